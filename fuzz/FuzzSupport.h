#pragma once
// What every fuzz target shares: message boxes that go nowhere (a target shows thousands of
// them), and a check that turns a broken promise of the code under test into a crash that
// libFuzzer reports.

#include <cstdio>
#include <cstdlib>

#include "Platform/MessageBox.h"

namespace fuzz {

class SilentMessageBoxes : public Platform::IMessageBoxService {
 public:
  SilentMessageBoxes() { Platform::SetMessageBoxService(this); }
  void Show(const std::u16string&, const std::u16string&, Platform::BoxIcon) override {}
};

inline void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

}  // namespace fuzz
