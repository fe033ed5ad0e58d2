// The path forms of the file operations. A file is never written in place: the new content goes to a
// temporary file beside it, which replaces the old file only once it is complete on disk, so that a failed
// save leaves the previous file as it was.
//
// A save that dies before its rename (the process killed, the machine off) leaves its temporary file
// behind, as large as the database. The next save of the same path removes such files: only names of
// exactly the form made here, and only those that no save holds open. Every save holds a lock on its
// temporary file while it writes, so that neither this process nor another one removes it under a save.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "database.h"
#include "temp_files.h"
#include "trace.h"

namespace quenz {

namespace {

// Symbolic links followed to the file a save replaces, as the kernel follows them (ELOOP beyond).
constexpr int kMaxLinks = 40;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a save replaces: the final target of a chain of symbolic links (a database linked into a synced
// folder stays there), with the mode that the new file keeps. -2 when the target cannot be replaced: a
// link chain that does not end, something other than a regular file, a file the user may not write.
struct TSaveTarget {
  std::string Path;
  mode_t Mode = S_IRUSR | S_IWUSR;  // a new file: readable by its owner only (passwords, cloud token)
};

// Whether the user may write the file: by the system's own test, and by its mode bits, so that a file made
// read-only stays read-only also for a user whom the system lets write anything.
bool MayWriteFile(const std::string& path, const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
         ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool ResolveTarget(const std::string& path, TSaveTarget& target) {
  if (path.empty()) return false;
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      target.Path = current;  // a new file (also at the end of a dangling link)
      return true;
    }
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
      const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
      if (n <= 0 || static_cast<size_t>(n) >= link.size()) return false;
      const std::string next(link.data(), static_cast<size_t>(n));
      current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
      continue;
    }
    if (!S_ISREG(st.st_mode) || !MayWriteFile(current, st)) return false;
    target.Path = current;
    target.Mode = st.st_mode & 07777;
    return true;
  }
  return false;
}

// A file that takes the place of the target on Commit and is removed unless committed.
class ReplacementFile {
 public:
  explicit ReplacementFile(TSaveTarget target)
      : path_(std::move(target.Path)), mode_(target.Mode), folder_(FolderOf(path_)),
        stem_(TempStem(folder_, NameOf(path_))) {}
  ~ReplacementFile() {
    std::FILE* handle = stream_ ? stream_->ReleaseHandle() : nullptr;
    if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
    if (handle != nullptr) std::fclose(handle);  // after the unlink: the lock goes with the file
    if (!temp_.empty()) SetTempFileActive(temp_, false);
  }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Removes what earlier saves of the target left, then creates the temporary file, locked, with the
  // mode of the file it replaces (new files: readable by their owner only).
  bool Create() {
    RemoveStaleTempFiles(folder_, stem_);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[kTempSuffixLength + 1];
      std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
      const std::string candidate = folder_ + "/" + stem_ + suffix;
      SetTempFileActive(candidate, true);
      const int fd =
          ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
      if (fd < 0) {
        SetTempFileActive(candidate, false);
        if (errno == EEXIST || errno == EINTR) continue;
        return false;
      }
      temp_ = candidate;
      std::FILE* handle = nullptr;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || (mode_ != (S_IRUSR | S_IWUSR) && ::fchmod(fd, mode_) != 0) ||
          (handle = ::fdopen(fd, "wb")) == nullptr) {
        ::close(fd);
        return false;
      }
      stream_ = std::make_unique<OutputStream>(handle);
      return true;
    }
    return false;
  }

  // Only after Create succeeded.
  OutputStream& Stream() { return *stream_; }

  // Flushes the file to disk and moves it over the target, still holding the lock, so that no removal of
  // stale files can take it away in between.
  bool Commit() {
    std::FILE* handle = stream_ ? stream_->ReleaseHandle() : nullptr;
    if (handle == nullptr) return false;
    const bool written = std::fflush(handle) == 0 && std::ferror(handle) == 0 && ::fsync(::fileno(handle)) == 0;
    if (!written || std::rename(temp_.c_str(), path_.c_str()) != 0) {
      std::fclose(handle);
      return false;
    }
    committed_ = true;
    std::fclose(handle);  // flushed and synced already
    SyncFolder();
    return true;
  }

 private:
  // Makes the rename itself durable. The new file is in place already, so a failure here changes nothing.
  void SyncFolder() const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

  std::string path_;
  mode_t mode_;
  std::string folder_;
  std::string stem_;
  std::string temp_;
  std::unique_ptr<OutputStream> stream_;
  bool committed_ = false;
};

}  // namespace

int DataBase::LoadFile(const char* path) {
  std::FILE* handle = OpenRegularFile(path);
  if (handle == nullptr) return -2;
  InputStream in(handle);
  return Load(in);
}

int DataBase::SaveFile(const char* path) {
  if (!Opened) return 0;
  TSaveTarget target;
  if (path == nullptr || !ResolveTarget(path, target)) return -2;
  ReplacementFile file(std::move(target));
  if (!file.Create()) return -2;
  int code = WriteDatabase(FileOutput(file.Stream()));
  if (code == 0 && !file.Commit()) code = -2;
  Trace("saved: %d", code);
  return code;
}

int DataBase::MergeFile(const char* path) {
  std::FILE* handle = OpenRegularFile(path);
  if (handle == nullptr) return -2;
  InputStream in(handle);
  return Merge(in);
}

int DataBase::ReloadFile(const char* path) {
  if (!Opened) return 0;
  std::FILE* handle = OpenRegularFile(path);
  if (handle == nullptr) return -2;
  InputStream in(handle);
  TDBHeader h;
  uint32_t version = 0;
  const int code = ReadFileHeader(in, h, version);
  if (code != 0 && code != 2) return code;
  BeginUndo(1);
  int result = -1;
  try {
    result = MergeBody(in, version);
    RebuildExRates();
    ProcessScheduled();
  } catch (const std::bad_alloc&) {
    // What was merged stays; the step stays open as after any re-reading.
    result = -1;
  }
  return result;
}

int DataBase::SavePartialFile(const char* path) {
  if (SyncItems.empty()) return 6;
  TSaveTarget target;
  if (path == nullptr || !ResolveTarget(path, target)) return -2;
  ReplacementFile file(std::move(target));
  if (!file.Create()) return -2;
  std::vector<TAutomaticSyncItem> pending = SyncItems;
  int code = SavePartial(FileOutput(file.Stream()));
  if (code == 0 && !file.Commit()) code = -2;
  if (code != 0) SyncItems = std::move(pending);
  return code;
}

int DataBase::MergePartialFile(const char* path) {
  std::FILE* handle = OpenRegularFile(path);
  if (handle == nullptr) return -2;
  InputStream in(handle);
  return MergePartial(in);
}

}  // namespace quenz
