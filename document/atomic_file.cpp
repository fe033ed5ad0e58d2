#include "atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "localized_string.h"
#include "temp_files.h"

using namespace Qt::StringLiterals;

namespace {

// Links followed, as the kernel follows them (ELOOP beyond).
constexpr int kMaxLinks = 40;

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString fromNative(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

}  // namespace

QString AtomicFile::resolvedPath(const QString& path) {
  if (path.isEmpty()) return {};
  QString current = QFileInfo(path).absoluteFilePath();
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    const std::string at = native(current);
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> link(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
    if (n <= 0 || size_t(n) >= link.size()) break;
    const QString next = fromNative(std::string(link.data(), size_t(n)));
    current = QDir::cleanPath(next.startsWith(u'/') ? next : folderOf(current) + u'/' + next);
  }
  // The folders on the way are the system's to resolve: two spellings of one folder give one file.
  const QFileInfo info(current);
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

QString AtomicFile::failureMessage(int error, const QString& path) {
  const QString shown = QDir::toNativeSeparators(path);
  switch (error) {
    case EACCES:
    case EPERM:
      if (QFileInfo(path).isDir())
        return LocalizedStringForKey(u"document.save_failed.folder_permission"_s,
                                     u"The document could not be saved: you may not write in the folder “%1”."_s)
            .arg(shown);
      return LocalizedStringForKey(u"document.save_failed.file_permission"_s,
                                   u"The document could not be saved: the file “%1” is read-only."_s)
          .arg(shown);
    case EROFS:
      return LocalizedStringForKey(u"document.save_failed.read_only_file_system"_s,
                                   u"The document could not be saved: “%1” is on a read-only file system."_s)
          .arg(shown);
    case ENOSPC:
    case EDQUOT:
      return LocalizedStringForKey(u"document.save_failed.disk_full"_s,
                                   u"The document could not be saved: the disk of “%1” is full."_s)
          .arg(shown);
    default:
      return LocalizedStringForKey(u"document.save_failed.other"_s,
                                   u"The document could not be saved: “%1”: %2."_s)
          .arg(shown, QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO)));
  }
}

AtomicFile::AtomicFile(const QString& path) : path_(path) {}

AtomicFile::~AtomicFile() { cancel(); }

bool AtomicFile::fail(int error, const QString& where) {
  error_ = error;
  failedAt_ = where;
  return false;
}

bool AtomicFile::open() {
  if (path_.isEmpty()) return fail(ENOENT, path_);
  target_ = resolvedPath(path_);
  const std::string target = native(target_);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(EISDIR, target_);
    // Write bits first: the system lets root write anything, but a file made read-only stays read-only.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fail(EACCES, target_);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno, target_);
    existed_ = true;
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  } else if (errno != ENOENT) {
    return fail(errno, target_);
  }
  const QString folder = folderOf(target_);
  // The engine's own temporary names: each kind of save removes what the other left behind.
  const std::string stem = quenz::TempStem(native(folder), native(QFileInfo(target_).fileName()));
  quenz::RemoveStaleTempFiles(native(folder), stem);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[quenz::kTempSuffixLength + 1];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
    const std::string candidate = native(folder) + "/" + stem + suffix;
    quenz::SetTempFileActive(candidate, true);
    // A new file is readable by its owner only: a database can carry a password and a cloud token.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int error = errno;
      quenz::SetTempFileActive(candidate, false);
      if (error == EEXIST || error == EINTR) continue;
      return fail(error, error == EACCES || error == EPERM ? folder : target_);
    }
    temp_ = fromNative(candidate);
    fd_ = fd;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || (mode_ != 0600 && ::fchmod(fd_, mode_) != 0)) {
      const int error = errno;
      cancel();
      return fail(error, target_);
    }
    // Only root may give a file away; anyone may keep its group when a member of it.
    if (existed_ && ::fchown(fd_, owner_, group_) != 0 && ::fchown(fd_, uid_t(-1), group_) != 0) {
      // Neither: the file becomes the user's, as a save by any other program would make it.
    }
    // The mode again: changing the owner clears the set-ID bits.
    if (existed_ && mode_ != 0600) ::fchmod(fd_, mode_);
    return true;
  }
  return fail(EEXIST, folder);
}

bool AtomicFile::write(const QByteArray& bytes) {
  const char* at = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, at, size_t(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, target_);
    }
    at += n;
    left -= n;
  }
  return true;
}

bool AtomicFile::commit() {
  if (fd_ < 0) return false;
  if (::fsync(fd_) != 0) return fail(errno, target_);
  if (::rename(native(temp_).c_str(), native(target_).c_str()) != 0) return fail(errno, target_);
  committed_ = true;
  ::close(fd_);  // the lock goes with it, after the rename: no removal of stale files takes it before
  fd_ = -1;
  // Makes the rename itself durable; the new file is in place already, so a failure here changes nothing.
  const int folder = ::open(native(folderOf(target_)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

void AtomicFile::cancel() {
  if (!temp_.isEmpty() && !committed_) ::unlink(native(temp_).c_str());
  if (fd_ >= 0) ::close(fd_);  // after the unlink: the lock goes with the file
  fd_ = -1;
  if (!temp_.isEmpty()) quenz::SetTempFileActive(native(temp_), false);
  temp_.clear();
}

QString AtomicFile::errorMessage() const {
  return failureMessage(error_, failedAt_.isEmpty() ? (target_.isEmpty() ? path_ : target_) : failedAt_);
}
