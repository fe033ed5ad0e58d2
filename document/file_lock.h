// The lock that takes the saves of one database file in turn, among every program that saves it: the
// kernel's advisory lock (flock) on "<file>.lock" beside the resolved file (see AtomicFile::resolvedPath),
// so that a program that opened a symbolic link and one that opened its target take the same lock. The
// kernel lets the lock go when its holder ends, however it ends: a lock never goes stale, and the file a
// killed program leaves behind is simply taken by the next save.
//
// Only another program's save is waited for. What can never be taken fails at once and says what it is and
// where: a symbolic link or something other than a file at the lock's path, a lock file of another user
// that this user may not open, a folder that cannot be written, a read-only file system, a full disk.
//
// A plain object of one thread; held for one save.
#pragma once

#include <QString>

class FileLock {
 public:
  // The lock of the file that `documentPath` names (through any links).
  explicit FileLock(const QString& documentPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock, waiting at most `waitMs` while another program holds it. False with errorMessage().
  bool lock(int waitMs);
  void unlock();
  bool isLocked() const { return fd_ >= 0; }

  const QString& lockPath() const { return lockPath_; }
  // Whether the lock was held by another program until the wait ran out (and not blocked for good).
  bool busy() const { return busy_; }
  const QString& errorMessage() const { return message_; }

 private:
  // One attempt: 1 taken, 0 held by another program, -1 never to be taken (message_ says why).
  int attempt();

  QString lockPath_;
  QString message_;
  int fd_ = -1;
  bool busy_ = false;
};
