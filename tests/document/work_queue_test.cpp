// The data base queue: order, the worker's identity, serialisation of outside accesses, and calls made on
// the queue itself that must not wait for it.
#include <QThread>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "work_queue.h"

namespace {

using namespace std::chrono_literals;

// The two vectors need no lock: the blocks fill them on the worker alone, and the main thread
// reads them only after a later sync has returned, by which time all 200 blocks queued before it
// have run.
TEST(WorkQueueTest, BlocksRunInTheOrderQueuedOnOneNamedThread) {
  WorkQueue queue(QStringLiteral("data base queue"));
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 200; ++i)
    queue.async([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  // Linux keeps at most 15 characters of a thread name plus the closing null, and "data base
  // queue" is exactly 15, so it comes back whole.
  char name[32] = {};
  queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[size_t(i)], i);
  for (auto id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_STREQ(name, "data base queue");
}

TEST(WorkQueueTest, IsCurrentOnlyOnTheWorker) {
  WorkQueue queue(QStringLiteral("q"));
  WorkQueue other(QStringLiteral("other"));
  // Both start at the opposite of the expected value, so a sync that never ran its block would
  // fail the test.
  bool onQueue = false, otherOnQueue = true;
  queue.sync([&] {
    onQueue = queue.isCurrent();
    otherOnQueue = other.isCurrent();
  });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(otherOnQueue);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_FALSE(queue.holdsEngine());
}

TEST(WorkQueueTest, CallsMadeOnTheQueueOrInsideExclusiveRunAtOnce) {
  WorkQueue queue(QStringLiteral("q"));
  std::vector<int> order;
  queue.sync([&] {
    order.push_back(1);
    queue.sync([&] { order.push_back(2); });       // would deadlock if it waited for the queue
    queue.exclusive([&] { order.push_back(3); });  // likewise
    order.push_back(4);
  });
  queue.exclusive([&] {
    queue.exclusive([&] { order.push_back(5); });
    queue.sync([&] { order.push_back(6); });
  });
  // The vector is complete without further waiting, because sync and exclusive return only after
  // their callable has run, nested or not.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(WorkQueueTest, ExclusiveNeverRunsBesideABlock) {
  WorkQueue queue(QStringLiteral("q"));
  std::atomic<bool> inBlock{false};
  std::atomic<int> overlaps{0};
  for (int i = 0; i < 100; ++i)
    queue.async([&] {
      inBlock = true;
      std::this_thread::sleep_for(200us);
      inBlock = false;
    });
  // Two other threads besides the main one, each entering many times while blocks keep running.
  auto access = [&] {
    // The flag is read before and after the pause, so a block that starts in the middle of an
    // access is counted as well as one already running when it enters.
    for (int i = 0; i < 100; ++i)
      queue.exclusive([&] {
        if (inBlock) ++overlaps;
        std::this_thread::sleep_for(50us);
        if (inBlock) ++overlaps;
      });
  };
  std::thread a(access), b(access);
  access();
  a.join();
  b.join();
  // Waits for blocks still queued. They write to inBlock, which is declared after the queue and so
  // is destroyed before it.
  queue.sync([] {});
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(WorkQueueTest, ExclusiveGoesBeforeBlocksStillWaiting) {
  WorkQueue queue(QStringLiteral("q"));
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  // Holds the worker so that the ten counting blocks pile up behind it. The release has to come
  // from a third thread, since the main thread is itself held in exclusive until this block ends.
  queue.async([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release = true;
  });
  // An access that took its turn behind the queued blocks would see 10, one let in first sees 0,
  // and -1 would mean it never ran.
  int seen = -1;
  queue.exclusive([&] { seen = ran.load(); });
  releaser.join();
  queue.sync([] {});
  EXPECT_EQ(seen, 0) << "the main thread waited only for the running block";
  EXPECT_EQ(ran.load(), 10);
}

TEST(WorkQueueTest, ABlockLetsWaitingAccessesInOnlyWhereItSaysSo) {
  WorkQueue queue(QStringLiteral("q"));
  EXPECT_FALSE(queue.letWaitingIn()) << "only a block of the queue can let anyone in";
  std::atomic<bool> inBlockWork{false};
  std::atomic<bool> blockRunning{false};
  std::atomic<bool> allIn{false};
  std::atomic<bool> laterBlockRan{false};
  std::atomic<int> overlaps{0};
  std::atomic<int> duringBlock{0};
  std::atomic<int> admittingPauses{0};
  std::atomic<int> emptyPauses{0};
  queue.async([&] {
    // A pause with nobody waiting (the accesses start once the block says it runs) returns at once.
    if (queue.letWaitingIn()) ++emptyPauses;
    blockRunning = true;
    // The loop normally ends through allIn. The bound on the rounds makes the test fail rather
    // than hang if the accesses are never admitted.
    for (int i = 0; i < 1000000 && !allIn; ++i) {
      inBlockWork = true;
      std::this_thread::sleep_for(20us);
      // The flag is lowered only around the pause, so an access that finds it raised got in
      // somewhere other than letWaitingIn.
      inBlockWork = false;
      if (queue.letWaitingIn()) ++admittingPauses;
    }
    blockRunning = false;
  });
  // Queued before the accesses begin, this block must still wait for the first one to end. Letting
  // accesses in must not let the next block start too.
  queue.async([&] { laterBlockRan = true; });
  while (!blockRunning) std::this_thread::sleep_for(100us);
  auto access = [&] {
    for (int i = 0; i < 30; ++i)
      queue.exclusive([&] {
        if (inBlockWork || laterBlockRan) ++overlaps;
        if (blockRunning) ++duringBlock;
        std::this_thread::sleep_for(20us);
        if (inBlockWork || laterBlockRan) ++overlaps;
      });
  };
  std::thread a(access), b(access);
  access();
  a.join();
  b.join();
  // Set only after all three threads have finished, so the first block outlasts their 3 * 30 = 90
  // accesses and duringBlock must reach exactly 90.
  allIn = true;
  queue.sync([] {});
  EXPECT_EQ(overlaps.load(), 0) << "an access ran beside the block's own work or a later block";
  EXPECT_EQ(duringBlock.load(), 90) << "every access got in while the block ran";
  EXPECT_GT(admittingPauses.load(), 0);
  EXPECT_EQ(emptyPauses.load(), 0);
  EXPECT_TRUE(laterBlockRan.load());
}

TEST(WorkQueueTest, AThrowingBlockLeavesTheQueueWorking) {
  WorkQueue queue(QStringLiteral("q"));
  // An exception leaving a thread's function ends the program through std::terminate, so the sync
  // below can run only if the queue catches it on the worker.
  queue.async([] { throw std::runtime_error("boom"); });
  bool ran = false;
  queue.sync([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(WorkQueueTest, DestructionRunsWhatWasQueued) {
  // Declared outside the inner scope so that it outlives the queue, whose destructor must finish
  // all 50 blocks before it returns.
  std::atomic<int> ran{0};
  {
    WorkQueue queue(QStringLiteral("q"));
    for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(WorkQueueTest, BlockFinishedAfterEveryBlockAndResultsReachTheMainThread) {
  WorkQueue queue(QStringLiteral("q"));
  QSignalSpy finished(&queue, &WorkQueue::blockFinished);
  QObject context;
  QThread* mainThread = QThread::currentThread();
  QThread* ranOn = nullptr;
  queue.async([&] { runOnMainThread(&context, [&] { ranOn = QThread::currentThread(); }); });
  queue.async([] {});
  queue.sync([] {});
  // The wait runs the main thread's event loop, without which the posted call would never be
  // carried out. ranOn can be a plain pointer because it is both set and read on the main thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ranOn != nullptr; }, 5000));
  EXPECT_EQ(ranOn, mainThread);
  // Three blocks were queued, two by async and one by sync.
  EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() >= 3; }, 5000));
}

TEST(WorkQueueTest, MainThreadHopIsDroppedWhenItsContextIsGone) {
  WorkQueue queue(QStringLiteral("q"));
  bool ran = false;
  auto* context = new QObject;
  // When sync returns the call is posted but not yet run, as the main thread has not been back to
  // its event loop. Deleting the context now must cancel it, and the wait afterwards gives a call
  // wrongly kept the chance to show itself.
  queue.sync([&] { runOnMainThread(context, [&] { ran = true; }); });
  delete context;
  QTest::qWait(50);
  EXPECT_FALSE(ran);
}

TEST(WorkQueueTest, NowOrLaterRunsAtOnceOnTheMainThreadAndLaterFromAnyOther) {
  QObject context;
  QThread* mainThread = QThread::currentThread();
  // A null guard must give the same results as a live one.
  for (QObject* guard : {&context, static_cast<QObject*>(nullptr)}) {
    bool ranAtOnce = false;
    runOnMainThreadNowOrLater(guard, [&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);
    WorkQueue queue(QStringLiteral("q"));
    std::atomic<bool> ranBeforeReturn{true};
    std::atomic<QThread*> ranOn{nullptr};
    // The main thread is blocked in this sync, so the call can only be posted. Waiting for it here
    // would deadlock, and ranBeforeReturn, read while still on the worker, must turn false.
    queue.sync([&] {
      runOnMainThreadNowOrLater(guard, [&] { ranOn = QThread::currentThread(); });
      ranBeforeReturn = ranOn.load() != nullptr;
    });
    EXPECT_FALSE(ranBeforeReturn.load());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ranOn.load() != nullptr; }, 5000));
    EXPECT_EQ(ranOn.load(), mainThread);
  }
  // From another thread, a context gone before the main thread gets to it drops the run.
  bool ran = false;
  auto* gone = new QObject;
  // Joining first makes sure the context is still alive when the call is posted and gone before
  // the event loop reaches it.
  std::thread([&] { runOnMainThreadNowOrLater(gone, [&] { ran = true; }); }).join();
  delete gone;
  QTest::qWait(50);
  EXPECT_FALSE(ran);
}

}  // namespace
