// The path forms of the file operations. A file is never written in place: the new content goes to a
// temporary file beside it, which replaces the old file only once it is complete on disk, so that a failed
// save leaves the previous file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "database.h"

namespace quenz {

namespace {

// A file that takes the place of `path` on Commit and is removed unless committed.
class ReplacementFile {
 public:
  explicit ReplacementFile(const char* path) : path_(path) {}
  ~ReplacementFile() {
    if (stream_)
      if (std::FILE* handle = stream_->ReleaseHandle()) std::fclose(handle);
    if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
  }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary file, readable by its owner only: a database can hold a password and a cloud
  // token.
  bool Create() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
      const std::string candidate = path_ + suffix;
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
      if (fd < 0) {
        if (errno == EEXIST || errno == EINTR) continue;
        return false;
      }
      temp_ = candidate;
      std::FILE* handle = ::fdopen(fd, "wb");
      if (handle == nullptr) {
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

  // Flushes the file to disk and moves it over the target.
  bool Commit() {
    std::FILE* handle = stream_ ? stream_->ReleaseHandle() : nullptr;
    if (handle == nullptr) return false;
    bool ok = std::fflush(handle) == 0 && std::ferror(handle) == 0;
    ok = ::fsync(::fileno(handle)) == 0 && ok;
    ok = std::fclose(handle) == 0 && ok;
    if (!ok || std::rename(temp_.c_str(), path_.c_str()) != 0) return false;
    committed_ = true;
    SyncFolder();
    return true;
  }

 private:
  // Makes the rename itself durable. The new file is in place already, so a failure here changes nothing.
  void SyncFolder() const {
    const size_t slash = path_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

  std::string path_;
  std::string temp_;
  std::unique_ptr<OutputStream> stream_;
  bool committed_ = false;
};

}  // namespace

int DataBase::LoadFile(const char* path) {
  std::FILE* handle = std::fopen(path, "rb");
  if (handle == nullptr) return -2;
  InputStream in(handle);
  return Load(in);
}

int DataBase::SaveFile(const char* path) {
  if (!Opened) return 0;
  ReplacementFile file(path);
  if (!file.Create()) return -2;
  int code = WriteDatabase(FileOutput(file.Stream()));
  if (code == 0 && !file.Commit()) code = -2;
  std::printf("saved: %d\n", code);
  return code;
}

int DataBase::MergeFile(const char* path) {
  std::FILE* handle = std::fopen(path, "rb");
  if (handle == nullptr) return -2;
  InputStream in(handle);
  return Merge(in);
}

int DataBase::ReloadFile(const char* path) {
  if (!Opened) return 0;
  std::FILE* handle = std::fopen(path, "rb");
  if (handle == nullptr) return -2;
  InputStream in(handle);
  TDBHeader h;
  uint32_t version = 0;
  const int code = ReadFileHeader(in, h, version);
  if (code != 0 && code != 2) return code;
  BeginUndo(1);
  const int result = MergeBody(in, version);
  RebuildExRates();
  ProcessScheduled();
  return result;
}

int DataBase::SavePartialFile(const char* path) {
  if (SyncItems.empty()) return 6;
  ReplacementFile file(path);
  if (!file.Create()) return -2;
  std::vector<TAutomaticSyncItem> pending = SyncItems;
  int code = SavePartial(FileOutput(file.Stream()));
  if (code == 0 && !file.Commit()) code = -2;
  if (code != 0) SyncItems = std::move(pending);
  return code;
}

int DataBase::MergePartialFile(const char* path) {
  std::FILE* handle = std::fopen(path, "rb");
  if (handle == nullptr) return -2;
  InputStream in(handle);
  return MergePartial(in);
}

}  // namespace quenz
