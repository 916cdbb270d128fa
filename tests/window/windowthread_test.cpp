// The Qt window thread: blocking calls from other threads, queued calls in order, and queued
// calls of an owner that has gone.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Qt/QtWindowThread.h"

namespace {

void ServeUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

TEST(QtWindowThread, SynchronizeRunsOnTheGuiThreadAndWaits) {
  Platform::QtWindowThread thread;
  std::vector<int> order;
  bool onGui = false;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    thread.Queue(nullptr, [&] { order.push_back(1); });
    thread.Synchronize([&] {
      onGui = QThread::currentThread() == QCoreApplication::instance()->thread();
      order.push_back(2);
    });
    // The call has run when Synchronize returns.
    order.push_back(3);
    finished = true;
  });
  ServeUntil([&] { return finished.load(); });
  worker.join();
  EXPECT_TRUE(onGui);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  // On the GUI thread itself the call runs at once.
  bool ran = false;
  thread.Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(QtWindowThread, RemovedCallsNeverRun) {
  Platform::QtWindowThread thread;
  int owner = 0;
  int other = 0;
  std::vector<int> ran;
  thread.Queue(&owner, [&] { ran.push_back(1); });
  thread.Queue(&other, [&] { ran.push_back(2); });
  thread.RemoveQueued(&owner);
  thread.Queue(&owner, [&] { ran.push_back(3); });  // posted after the removal: runs
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, (std::vector<int>{2, 3}));

  // Calls posted to a window thread that is gone do not run either.
  bool late = false;
  {
    Platform::QtWindowThread gone;
    gone.Queue(nullptr, [&] { late = true; });
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(late);
}
