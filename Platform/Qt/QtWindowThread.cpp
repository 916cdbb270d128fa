/*
 * Moves work onto the thread that owns this QObject through Qt's queued calls. Queue tags each
 * call with its owner's generation number. RemoveQueued raises that number, so calls already
 * posted find a mismatch and skip their function.
 */
#include "Platform/Qt/QtWindowThread.h"

#include <QMetaObject>
#include <QThread>

namespace Platform {

QtWindowThread::QtWindowThread() = default;

bool QtWindowThread::IsWindowThread() const {
  return QThread::currentThread() == thread();
}

void QtWindowThread::Synchronize(std::function<void()> fn) {
  if (IsWindowThread()) {
    fn();
    return;
  }
  // A blocking queued call made from the GUI thread itself would wait on itself forever, which is
  // why the thread check comes first.
  QMetaObject::invokeMethod(this, std::move(fn), Qt::BlockingQueuedConnection);
}

void QtWindowThread::Queue(const void* owner, std::function<void()> fn) {
  unsigned long long generation = 0;
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (owner) generation = Generations[owner];
  }
  QMetaObject::invokeMethod(
      this,
      [this, owner, generation, fn = std::move(fn)] {
        if (owner) {
          std::lock_guard<std::mutex> guard(Lock);
          // A call posted at generation 0 is skipped once RemoveQueued has raised the owner to 1;
          // calls without an owner always run.
          if (Generations[owner] != generation) return;
        }
        fn();
      },
      Qt::QueuedConnection);
}

void QtWindowThread::RemoveQueued(const void* owner) {
  if (!owner) return;
  std::lock_guard<std::mutex> guard(Lock);
  ++Generations[owner];
}

}  // namespace Platform
