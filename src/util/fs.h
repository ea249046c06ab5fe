// File-system helpers with error texts that name the path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orv {

// The file's bytes, nullopt when it does not exist, an error otherwise.
Result<std::optional<std::string>> read_file_if_exists(const std::string& path);

// The bytes of a small settings file, nullopt when it does not exist. Only a
// regular file of at most max_bytes is read: a folder, a FIFO, a device or a
// bigger file is an error "cannot read <what> <path>: <reason>", so that a
// wrong path can neither hang the program nor fill its memory.
Result<std::optional<std::string>> read_small_file(const std::string& path, std::size_t max_bytes,
                                                   const std::string& what);

// 1 MiB: far more than any settings file of the program needs.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{1} << 20;

// Creates the folder and its missing parents with the given mode.
Status make_dirs(const std::string& path, mode_t mode);

// Called between the steps of a write that replaces a file, with the step's
// name; tests stop the process there. Null: nothing is called.
using StepHook = std::function<void(std::string_view step)>;

// Writes through a temporary file in the same folder, flushed to disk, then
// renamed over the target: readers see the old or the new text, never a mix.
// The temporary file has no name until it is complete (O_TMPFILE where the
// file system has it), and the write holds the folder's lock (DirLock), under
// which leftovers of writes killed in between (path + ".tmp-" and six
// characters) are removed first. Steps: "created", "written", "linked",
// "renamed".
Status write_file_atomic(const std::string& path, const std::string& text, mode_t mode,
                         const StepHook& at_step = nullptr);

// Files the user names for the program to write (downloads, saved labels).
// Unlike the settings files these may be anything: a FIFO or a character
// device (/dev/null, /dev/stdout) is written straight through; a symbolic
// link is followed and the file it points to replaced, the link staying; an
// existing regular file is replaced atomically and keeps its mode; a new
// file gets 0666 less the umask. Only the temporary file this write created
// is ever removed. Errors read "cannot write <path>: <reason>" with the
// user's path, never a temporary name or a step.

// The checks a write would make first, for callers that have work to do
// before writing (a download): a name that cannot be a file ("", ".", "..",
// "/", a trailing "/"), a folder, a file or folder the user may not write.
Status check_output_file(const std::string& path);

// Steps of a replacement, for tests: "created", "written", "linked",
// "renamed". A FIFO or a device has none.
Status write_output_file(const std::string& path, std::string_view text,
                         const StepHook& at_step = nullptr);

// How long a write waits for a reader to open a FIFO before it gives up.
inline constexpr int kFifoReaderWaitSeconds = 30;

// An exclusive flock() on a folder, held until destruction. Locks taken
// through different opens conflict even inside one process. When the folder
// cannot be opened there is no lock (held() is false) and callers go on.
class DirLock {
 public:
  explicit DirLock(const std::string& dir);
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  bool held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// A new file in a folder for writing, without a name where the file system
// allows (a kill then leaves nothing behind), else named prefix + six random
// characters + suffix. path is empty while it has no name.
struct NewFile {
  int fd = -1;
  std::string path;
};
Result<NewFile> create_new_file(const std::string& dir, const std::string& prefix,
                                const std::string& suffix, mode_t mode);
// Gives an unnamed file its name (prefix + six random characters + suffix, in
// dir); a named one keeps its name.
Status name_new_file(NewFile& file, const std::string& dir, const std::string& prefix,
                     const std::string& suffix);
// Removes the files of dir named prefix + six characters + suffix: what
// create_new_file() named for writers that died. Only under the folder's lock,
// where no live writer can own one.
void remove_leftovers(const std::string& dir, const std::string& prefix, const std::string& suffix);

std::string dir_name(const std::string& path);

// What users other than a file's owner may do with it, by its mode bits, in
// words for a warning: "read", "changed", "read and changed" (execute counts
// as neither). Reading by the file's group counts only when
// group_read_counts; empty when they may do nothing that counts.
std::string others_may(unsigned mode, bool group_read_counts);
std::string errno_message(const std::string& op, const std::string& path, int err);

}  // namespace orv
