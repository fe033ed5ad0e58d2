// The document's own save of its file, by the rules of the engine's saves: the new content goes to a
// temporary file beside the target and replaces it by a rename only once it is complete on disk, so a failed
// save leaves the old file whole. Symbolic links are followed to the file they end at (a database linked
// into a synced folder stays there); the replacement keeps the file's mode, and its owner where the process
// may set it; a file without any write permission bit is refused also for a user whom the system lets write
// anything (root). Temporary files that a killed save left behind (of exactly this name form, held by no
// save) are removed by the next save of the same file.
//
// Every failure keeps the error the system gave (errno), so that what the user is told names its cause.
//
// A plain object used by one thread at a time; it touches no engine and no Qt object but its strings.
#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

class AtomicFile {
 public:
  // The file that a save of `path` replaces, and the file that a lock and a cache belong to: the absolute
  // path at the end of its chain of symbolic links (also when the last link dangles); `path` made
  // absolute when the chain does not end.
  static QString resolvedPath(const QString& path);

  // The message that tells a person why a file at `path` could not be written, from errno `error`:
  // permission (of the file or of its folder), a read-only file system, a full disk, or the system's own
  // words for anything else.
  static QString failureMessage(int error, const QString& path);

  explicit AtomicFile(const QString& path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Resolves the target, checks that it may be replaced and creates the temporary file. False with
  // error() and errorMessage() set.
  bool open();
  // The temporary file's descriptor, after open().
  int handle() const { return fd_; }
  // Writes all of `bytes`; false (with the error) when the system refused a part.
  bool write(const QByteArray& bytes);
  // Flushes the file to disk and moves it over the target. False with the error; the old file stays.
  bool commit();
  // Drops what was written.
  void cancel();

  // The path of the file that is replaced (after open()).
  const QString& targetPath() const { return target_; }
  int error() const { return error_; }
  QString errorMessage() const;
  // For a write that failed by other means than write() (a test's failing writer): its errno.
  void setError(int error) { error_ = error; }

 private:
  bool fail(int error, const QString& where);

  QString path_;
  QString target_;
  QString temp_;
  QString failedAt_;
  mode_t mode_ = 0600;
  bool existed_ = false;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};
