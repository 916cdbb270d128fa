#pragma once
// The window thread: the one thread that may touch the front end's controls. Engine threads
// hand it work through this interface.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Platform {

class IWindowThread {
 public:
  virtual ~IWindowThread() = default;
  // Called on any thread: runs `fn` on the window thread and returns when it has run. A call
  // made on the window thread itself runs at once. Calls keep their order.
  virtual void Synchronize(std::function<void()> fn) = 0;
  // Called on any thread: posts `fn` to the window thread and returns at once. `owner`
  // groups posted calls so that RemoveQueued can drop those that have not run yet.
  virtual void Queue(const void* owner, std::function<void()> fn) = 0;
  // Drops the calls of `owner` that have not run yet. After it returns, none of them runs.
  virtual void RemoveQueued(const void* owner) = 0;
};

// A window thread without a window system: the thread that calls Run (or ProcessPending)
// is the window thread. Serves the console front end and the tests.
class EventLoop : public IWindowThread {
 public:
  // The constructing thread becomes the window thread.
  EventLoop();

  void Synchronize(std::function<void()> fn) override;
  void Queue(const void* owner, std::function<void()> fn) override;
  void RemoveQueued(const void* owner) override;

  // Window thread only: serves posted calls until `done` returns true (checked after each
  // call and whenever Wake is called).
  void RunUntil(const std::function<bool()>& done);
  // Window thread only: runs the calls that are pending now, without waiting.
  void ProcessPending();
  // Any thread: makes RunUntil look at its condition again.
  void Wake();

  bool IsWindowThread() const { return std::this_thread::get_id() == Owner; }

 private:
  struct Call {
    const void* Owner;
    std::function<void()> Fn;
  };
  bool RunOne(std::unique_lock<std::mutex>& lock);

  std::thread::id Owner;
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<Call> Calls;
  unsigned long long Wakes = 0;
};

}  // namespace Platform
