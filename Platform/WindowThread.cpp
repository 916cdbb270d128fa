/*
 * Serves the window thread from a locked queue of calls that RunUntil or ProcessPending drain on
 * the constructing thread. Each call runs with the lock released, so it may queue more calls or
 * wake the loop without deadlock.
 */
#include "Platform/WindowThread.h"

namespace Platform {

EventLoop::EventLoop() : Owner(std::this_thread::get_id()) {}

void EventLoop::Synchronize(std::function<void()> fn) {
  if (IsWindowThread()) {
    fn();
    return;
  }
  std::mutex doneLock;
  std::condition_variable doneChanged;
  bool done = false;
  // Posted without an owner so RemoveQueued never drops it and strands the caller; the stack-held
  // mutex, condition and flag outlive the call because this function waits for it.
  Queue(nullptr, [&] {
    fn();
    std::lock_guard<std::mutex> guard(doneLock);
    done = true;
    doneChanged.notify_all();
  });
  std::unique_lock<std::mutex> wait(doneLock);
  doneChanged.wait(wait, [&] { return done; });
}

void EventLoop::Queue(const void* owner, std::function<void()> fn) {
  std::lock_guard<std::mutex> guard(Lock);
  Calls.push_back({owner, std::move(fn)});
  Changed.notify_all();
}

void EventLoop::RemoveQueued(const void* owner) {
  std::lock_guard<std::mutex> guard(Lock);
  // A null owner matches nothing, which keeps Synchronize's calls queued.
  std::erase_if(Calls, [owner](const Call& c) { return c.Owner == owner && owner != nullptr; });
}

bool EventLoop::RunOne(std::unique_lock<std::mutex>& lock) {
  if (Calls.empty()) return false;
  Call call = std::move(Calls.front());
  Calls.pop_front();
  lock.unlock();
  call.Fn();
  lock.lock();
  return true;
}

void EventLoop::RunUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(Lock);
  for (;;) {
    while (RunOne(lock)) {
    }
    lock.unlock();
    // `done` runs unlocked since it may queue or wake; the loop returns only once `done` holds and
    // nothing is queued.
    const bool finished = done();
    lock.lock();
    if (finished && Calls.empty()) return;
    const unsigned long long wakes = Wakes;
    // Sleeps until a call arrives or Wake moves the counter past the value read here.
    Changed.wait(lock, [&] { return !Calls.empty() || Wakes != wakes; });
  }
}

void EventLoop::ProcessPending() {
  std::unique_lock<std::mutex> lock(Lock);
  while (RunOne(lock)) {
  }
}

void EventLoop::Wake() {
  std::lock_guard<std::mutex> guard(Lock);
  ++Wakes;
  Changed.notify_all();
}

}  // namespace Platform
