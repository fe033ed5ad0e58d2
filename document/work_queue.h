// The serial "data base queue" of one document: one worker thread that runs blocks one at a time, in the
// order they were queued.
//
// The engine takes no locks, so every use of a document's engine goes through its queue: blocks queued
// with async() or sync(), or a short access from another thread with exclusive(), which runs on the
// caller's thread while no block runs (between two blocks, ahead of those still waiting) or while the block
// that runs has stopped to let such accesses in (letWaitingIn()). A call made on
// the queue itself, or inside exclusive(), never waits for the queue: it runs at once.
//
// Blocks must never wait for the main thread (hand results over with runOnMainThread instead): the main
// thread may be waiting in sync() or exclusive() for the very block that would wait for it.
//
// Owned by its document; the destructor runs every block already queued, then stops the thread.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class WorkQueue : public QObject {
  Q_OBJECT

 public:
  explicit WorkQueue(const QString& label, QObject* parent = nullptr);
  ~WorkQueue() override;

  // The thread's name, as debuggers and `ps -T` show it.
  QString label() const { return label_; }

  // Queues a block and returns at once.
  void async(std::function<void()> block);
  // Queues a block behind those already waiting and waits until it has run; on the queue, or inside
  // exclusive(), runs it at once.
  void sync(const std::function<void()>& block);
  // Runs `access` on the calling thread while no block of the queue runs, waiting at most for the block
  // running now (or until it lets the waiting accesses in); on the queue, or nested in another
  // exclusive(), runs it at once.
  void exclusive(const std::function<void()>& access);

  // From a block of this queue: lets the threads waiting in exclusive() in, each in turn as usual, and
  // returns once none is inside or waiting; true when any was let in. A long block that only reads the
  // engine calls it now and then, so that a short access need not wait for all of it; the block must then
  // find out itself whether what it reads changed meanwhile. Elsewhere it does nothing (false).
  bool letWaitingIn();

  // Whether the calling thread is the queue's worker.
  bool isCurrent() const;
  // Whether the calling thread may use the engine now: it is the worker, or inside exclusive().
  bool holdsEngine() const;

  // Blocks queued and not yet finished (the running one included).
  int pendingBlocks() const;
  // Whether the running block has stopped in letWaitingIn() (so an access inside exclusive() now runs in
  // the middle of that block, not between blocks).
  bool lettingWaitingIn() const;

 Q_SIGNALS:
  // After each block, from the worker thread: receivers on other threads get it queued.
  void blockFinished();

 private:
  void run();

  const QString label_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> blocks_;
  bool stopping_ = false;
  bool running_ = false;          // a block runs on the worker
  bool exclusiveActive_ = false;  // another thread is inside exclusive()
  bool paused_ = false;           // the running block lets the threads waiting in exclusive() in
  // Threads waiting to enter exclusive(): they go before the next block. Changed under the mutex; a block
  // that may let them in looks at it without the mutex first.
  std::atomic<int> exclusiveWaiting_{0};
  std::thread worker_;
};

// Runs `function` on the main thread, later (never at once, even when called there). With a context
// object, nothing runs when the object is gone by then.
void runOnMainThread(std::function<void()> function);
void runOnMainThread(QObject* context, std::function<void()> function);
// Runs `function` on the main thread: at once when called there (or when there is no application, whose
// event loop alone could run it later), else later as runOnMainThread does. With a context object, a later
// run is dropped when the object is gone by then; with none, nothing guards it.
void runOnMainThreadNowOrLater(QObject* context, std::function<void()> function);
// Runs `function` on a thread of the program's own pool, beside the main thread and the queues: work that
// may take a while (filtering many rows, telling a bomb, giving a file's pages back). Never on Qt's global
// pool, whose one thread the drawing waits for (ConfigureDrawingThreads).
void runInBackground(std::function<void()> function);
