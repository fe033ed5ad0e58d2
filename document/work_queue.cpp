#include "work_queue.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <exception>
#include <future>
#include <pthread.h>

namespace {

// The queue whose worker is the calling thread, and the queues whose exclusive() the calling thread is
// inside (one thread may hold the engines of several documents, one inside the other).
thread_local const WorkQueue* tCurrentQueue = nullptr;
thread_local std::vector<const WorkQueue*> tHeldQueues;

void runGuarded(const std::function<void()>& block, const QString& label) {
  // A block that throws must not take the worker, and with it every later block of the document, down.
  try {
    block();
  } catch (const std::exception& e) {
    qWarning().noquote() << label << "block failed:" << e.what();
  } catch (...) {
    qWarning().noquote() << label << "block failed";
  }
}

}  // namespace

WorkQueue::WorkQueue(const QString& label, QObject* parent) : QObject(parent), label_(label) {
  worker_ = std::thread([this] { run(); });
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) {
    // Destroyed from one of its own blocks (the last owner let go there): the thread cannot join itself.
    if (isCurrent())
      worker_.detach();
    else
      worker_.join();
  }
}

void WorkQueue::run() {
  tCurrentQueue = this;
  // Linux keeps 15 bytes of a thread name; "data base queue" fits exactly.
  pthread_setname_np(pthread_self(), label_.toUtf8().left(15).constData());
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return (stopping_ && blocks_.empty()) ||
             (!blocks_.empty() && exclusiveWaiting_ == 0 && !exclusiveActive_);
    });
    if (blocks_.empty()) break;
    std::function<void()> block = std::move(blocks_.front());
    blocks_.pop_front();
    running_ = true;
    lock.unlock();
    runGuarded(block, label_);
    block = nullptr;  // what the block captured goes while the engine is still ours
    Q_EMIT blockFinished();
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

void WorkQueue::async(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  changed_.notify_all();
}

void WorkQueue::sync(const std::function<void()>& block) {
  if (holdsEngine()) {
    block();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  async([&block, &done] {
    runGuarded(block, QString());
    done.set_value();
  });
  finished.wait();
}

void WorkQueue::exclusive(const std::function<void()>& access) {
  if (holdsEngine()) {
    access();
    return;
  }
  {
    std::unique_lock lock(mutex_);
    ++exclusiveWaiting_;
    changed_.wait(lock, [this] { return (!running_ || paused_) && !exclusiveActive_; });
    --exclusiveWaiting_;
    exclusiveActive_ = true;
  }
  struct Release {
    WorkQueue* queue;
    ~Release() {
      tHeldQueues.pop_back();
      {
        std::lock_guard lock(queue->mutex_);
        queue->exclusiveActive_ = false;
      }
      queue->changed_.notify_all();
    }
  };
  tHeldQueues.push_back(this);
  Release release{this};
  access();
}

bool WorkQueue::letWaitingIn() {
  if (!isCurrent() || exclusiveWaiting_.load(std::memory_order_relaxed) == 0) return false;
  std::unique_lock lock(mutex_);
  if (exclusiveWaiting_ == 0) return false;
  paused_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return exclusiveWaiting_ == 0 && !exclusiveActive_; });
  paused_ = false;
  return true;
}

bool WorkQueue::isCurrent() const { return tCurrentQueue == this; }

bool WorkQueue::holdsEngine() const {
  if (isCurrent()) return true;
  for (const WorkQueue* held : tHeldQueues)
    if (held == this) return true;
  return false;
}

bool WorkQueue::lettingWaitingIn() const {
  std::lock_guard lock(mutex_);
  return running_ && paused_;
}

int WorkQueue::pendingBlocks() const {
  std::lock_guard lock(mutex_);
  return int(blocks_.size()) + (running_ ? 1 : 0);
}

void runOnMainThread(std::function<void()> function) {
  runOnMainThread(QCoreApplication::instance(), std::move(function));
}

void runOnMainThread(QObject* context, std::function<void()> function) {
  if (context == nullptr) return;
  // A functor queued to a context object runs in the context's thread; the contexts handed here live on
  // the main thread, and Qt drops the call when the context is destroyed first.
  QMetaObject::invokeMethod(context, std::move(function), Qt::QueuedConnection);
}

Q_GLOBAL_STATIC(QThreadPool, gBackgroundPool)

void runInBackground(std::function<void()> function) { gBackgroundPool()->start(std::move(function)); }

void runOnMainThreadNowOrLater(QObject* context, std::function<void()> function) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) {
    function();
    return;
  }
  if (context != nullptr)
    runOnMainThread(context, std::move(function));
  else
    runOnMainThread(std::move(function));
}
