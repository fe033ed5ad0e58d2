// The temporary files that a save writes beside its target and renames over it once complete: their names
// (the target's name, shortened where the folder's limit on names needs it, then ".%08x.tmp"), and the
// removal of those that saves killed before their rename left behind. Shared by every writer of database
// files (the engine's own saves and the document's), so that each removes what the other left and never
// what the other is writing: every save holds a lock on its temporary file while it writes, and names
// the file as active in this process from before its creation until it is gone or renamed.
//
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace quenz {

// The length of ".%08x.tmp".
constexpr size_t kTempSuffixLength = 13;

// The start of every temporary name for a target name in a folder.
std::string TempStem(const std::string& folder, const std::string& name);

// Whether a file name is a temporary name of that stem.
bool IsTempNameOf(const std::string& candidate, const std::string& stem);

// Names (or no longer names) a temporary file that a save of this process is creating or writing.
void SetTempFileActive(const std::string& path, bool active);

// Removes the temporary files of that stem in the folder that no save holds: regular files, not active in
// this process and not locked by any. Failures are no concern of the save.
void RemoveStaleTempFiles(const std::string& folder, const std::string& stem);

}  // namespace quenz
