#pragma once
// The window thread of the Qt front end: the thread that owns this object (the GUI thread).

#include <QObject>
#include <mutex>
#include <unordered_map>

#include "Platform/WindowThread.h"

namespace Platform {

class QtWindowThread : public QObject, public IWindowThread {
 public:
  // Constructed on the GUI thread.
  QtWindowThread();

  // From another thread: a blocking queued call; the GUI thread runs it while the caller
  // waits. On the GUI thread: runs at once.
  void Synchronize(std::function<void()> fn) override;
  // Posts a queued call. It does not run when RemoveQueued(owner) was called after it was
  // posted, nor after this object is gone.
  void Queue(const void* owner, std::function<void()> fn) override;
  void RemoveQueued(const void* owner) override;

  bool IsWindowThread() const;

 private:
  std::mutex Lock;
  // Posted calls carry the generation of their owner at posting; RemoveQueued starts a new one.
  std::unordered_map<const void*, unsigned long long> Generations;
};

}  // namespace Platform
