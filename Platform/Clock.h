#pragma once
// The high-resolution counter: steady_clock in nanoseconds.

#include <chrono>
#include <cstdint>

namespace Platform {

constexpr int64_t CounterFrequency = 1'000'000'000;  // ticks per second

inline int64_t PerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace Platform
