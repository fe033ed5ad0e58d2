#include "temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

namespace quenz {

namespace {

// The names of the temporary files that saves of this process are writing: the removal of stale ones
// passes them by even in the moment between a file's creation and its lock.
std::mutex& ActiveMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& ActiveNames() {
  static std::set<std::string> names;
  return names;
}

bool IsTempFileActive(const std::string& path) {
  std::lock_guard<std::mutex> lock(ActiveMutex());
  return ActiveNames().count(path) != 0;
}

}  // namespace

void SetTempFileActive(const std::string& path, bool active) {
  std::lock_guard<std::mutex> lock(ActiveMutex());
  if (active) {
    ActiveNames().insert(path);
  } else {
    ActiveNames().erase(path);
  }
}

// The start of every temporary name for a target name: the whole name when the suffix still fits within
// the folder's limit on names, else as much of it as fits, cut where no UTF-8 character is split.
std::string TempStem(const std::string& folder, const std::string& name) {
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  const size_t most = static_cast<size_t>(limit);
  const size_t room = most > kTempSuffixLength ? most - kTempSuffixLength : 0;
  if (name.size() <= room) return name;
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

bool IsTempNameOf(const std::string& candidate, const std::string& stem) {
  if (candidate.size() != stem.size() + kTempSuffixLength || candidate.compare(0, stem.size(), stem) != 0)
    return false;
  const char* tail = candidate.c_str() + stem.size();
  if (tail[0] != '.') return false;
  for (int i = 1; i <= 8; ++i) {
    const char c = tail[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return std::string(tail + 9) == ".tmp";
}

// Removes the temporary files that earlier saves of the target left behind: regular files of the
// engine's own name form that no save holds locked. Failures are no concern of the save.
void RemoveStaleTempFiles(const std::string& folder, const std::string& stem) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* item = ::readdir(dir))
    if (IsTempNameOf(item->d_name, stem)) stale.push_back(item->d_name);
  ::closedir(dir);
  for (const std::string& name : stale) {
    const std::string path = folder + "/" + name;
    if (IsTempFileActive(path)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A lock held means that a save (of any process) is writing the file. A save of another process caught
    // between creating its file and locking it loses the file and fails (-2), leaving the target as it was.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat now {};
      // Still the same file under that name.
      if (::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
        ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace quenz
