#include "file_lock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "atomic_file.h"
#include "localized_string.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kPollMs = 25;

QString userName(uid_t uid) {
  if (const passwd* user = ::getpwuid(uid)) return QString::fromLocal8Bit(user->pw_name);
  return QString::number(uid);
}

}  // namespace

FileLock::FileLock(const QString& documentPath)
    : lockPath_(documentPath.isEmpty() ? QString() : AtomicFile::resolvedPath(documentPath) + ".lock"_L1) {}

FileLock::~FileLock() { unlock(); }

int FileLock::attempt() {
  const QByteArray path = QFile::encodeName(lockPath_);
  const QString shown = QDir::toNativeSeparators(lockPath_);
  // Never through a link (a planted one would make us create or lock a file elsewhere), and never waiting on
  // a pipe put in its place.
  int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    // Another user's lock file in a shared folder: a lock can be taken on a file open for reading.
    fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) errno = EACCES;
  }
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    const bool present = ::lstat(path.constData(), &st) == 0;
    if (error == ELOOP || (present && S_ISLNK(st.st_mode))) {
      message_ = LocalizedStringForKey(
                     u"document.lock_blocked.link"_s,
                     u"The document cannot be saved: its lock file “%1” is a symbolic link. Remove it to save again."_s)
                     .arg(shown);
    } else if (present && st.st_uid != ::geteuid() && (error == EACCES || error == EPERM)) {
      message_ = LocalizedStringForKey(u"document.lock_blocked.owner"_s,
                                       u"The document cannot be saved: its lock file “%1” belongs to the user "
                                       u"%2. Remove it to save again."_s)
                     .arg(shown, userName(st.st_uid));
    } else if (present && !S_ISREG(st.st_mode)) {
      message_ = LocalizedStringForKey(
                     u"document.lock_blocked.not_a_file"_s,
                     u"The document cannot be saved: “%1” is in the place of its lock file. Remove it to save again."_s)
                     .arg(shown);
    } else {
      const QString folder = QFileInfo(lockPath_).absolutePath();
      message_ = AtomicFile::failureMessage(error, error == EACCES || error == EPERM ? folder : lockPath_);
    }
    return -1;
  }
  struct stat held {};
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    ::close(fd);
    message_ = LocalizedStringForKey(
                   u"document.lock_blocked.not_a_file"_s,
                   u"The document cannot be saved: “%1” is in the place of its lock file. Remove it to save again."_s)
                   .arg(shown);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK || error == EINTR) return 0;
    message_ = AtomicFile::failureMessage(error, lockPath_);
    return -1;
  }
  // The holder before us removes the file as it lets go: the lock counts only on the file still at the path.
  struct stat now {};
  if (::lstat(path.constData(), &now) != 0 || now.st_ino != held.st_ino || now.st_dev != held.st_dev) {
    ::close(fd);
    return 0;
  }
  fd_ = fd;
  return 1;
}

bool FileLock::lock(int waitMs) {
  if (fd_ >= 0) return true;
  message_.clear();
  busy_ = false;
  if (lockPath_.isEmpty()) return false;
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    const int result = attempt();
    if (result > 0) return true;
    if (result < 0) return false;
    if (waited.elapsed() >= waitMs) break;
    QThread::msleep(kPollMs);
  }
  busy_ = true;
  message_ = LocalizedStringForKey(u"document.file_locked"_s,
                                   u"The document is being saved by another program. Try again later."_s);
  return false;
}

void FileLock::unlock() {
  if (fd_ < 0) return;
  // Removed while still held, so that no one locks a file that is about to go; in a shared folder another
  // user's file stays, which is no harm.
  struct stat held {};
  struct stat now {};
  const QByteArray path = QFile::encodeName(lockPath_);
  if (::fstat(fd_, &held) == 0 && ::lstat(path.constData(), &now) == 0 && now.st_ino == held.st_ino &&
      now.st_dev == held.st_dev)
    ::unlink(path.constData());
  ::close(fd_);
  fd_ = -1;
}
