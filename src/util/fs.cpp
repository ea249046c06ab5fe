/*
 * Reads files whole, creates folders and replaces files so that a reader finds the old or the new
 * content. Both replacing writers run the same sequence: create a temporary file in the target's
 * folder, fill it, flush it, name it if it has no name yet, close it and rename it over the
 * target. write_file_atomic() does so under a folder lock and clears leftovers first, while
 * write_output_file() first resolves links and checks permissions, and writes FIFOs and character
 * devices directly.
 */
#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "util/sigpipe.h"
#include "util/strings.h"

namespace orv {

std::string errno_message(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}

// Works on the text alone: "a" gives ".", "/a" gives "/", and "a/b/" gives "a/b", because only the
// last slash and what follows it are dropped.
std::string dir_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::optional<std::string>> read_file_if_exists(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as absent; a refused permission stays an error, so callers do not take an
    // unreadable file for a missing one.
    if (errno == ENOENT) return std::optional<std::string>{};
    return make_error(errno_message("open", path, errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return make_error(errno_message("read", path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(text)};
}

Result<std::optional<std::string>> read_small_file(const std::string& path, std::size_t max_bytes,
                                                   const std::string& what) {
  const auto fail = [&](const std::string& reason) {
    return make_error("cannot read " + what + " " + path + ": " + reason);
  };
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(std::strerror(errno));
  }
  // Closes the descriptor on each return below, after the returned value, and so the errno text in
  // it, has been built.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  // fstat() looked at the open descriptor, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return fail("larger than " + limit_text(max_bytes));
  // The size may change while reading: never keep more than the limit.
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    // Tested before appending: with a limit of 10, 8 bytes held and 3 just read, 11 exceeds 10 and
    // the call fails. Exactly 10 bytes pass.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes)
      return fail("larger than " + limit_text(max_bytes));
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(text)};
}

// Climbs to the nearest existing folder, then creates on the way back: with only "a" present,
// "a/b/c" makes "a/b" and then "a/b/c". Existing folders keep their mode, and the umask reduces
// the mode of new ones.
Status make_dirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Ok{};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok{};
    return make_error(errno_message("mkdir", path, ENOTDIR));
  }
  std::string parent = dir_name(path);
  if (parent != path && parent != "." && parent != "/") {
    if (Status s = make_dirs(parent, mode); !s) return s;
  }
  // EEXIST is accepted because another process may create the folder after the stat(), and because
  // the parent of "a/b/" is "a/b", which the recursion has just made.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return make_error(errno_message("mkdir", path, errno));
  }
  return Ok{};
}

DirLock::DirLock(const std::string& dir) {
  // A flock belongs to the open file description, which a forked child shares; O_CLOEXEC keeps a
  // program started by that child from holding on to the lock.
  m_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd < 0) return;
  // Waits until the present holder lets go; a signal that interrupts the wait only restarts it.
  while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

DirLock::~DirLock() {
  if (m_fd >= 0) ::close(m_fd);  // releases the flock
}

namespace {

// Serves both to build names and to recognise leftovers, so after a change files named with the
// old length are no longer matched.
constexpr std::size_t kRandomChars = 6;

std::string random_chars() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomChars] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Uniqueness comes from the retries on EEXIST; this only spreads names.
    const auto seed = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr));
    for (std::size_t i = 0; i < kRandomChars; ++i) bytes[i] = static_cast<unsigned char>(seed >> i);
  }
  std::string out;
  // sizeof counts the closing NUL, hence the - 1: a byte of 200 gives 200 % 62 = 14, the letter
  // "O".
  for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

bool is_leftover_name(std::string_view name, const std::string& prefix, const std::string& suffix) {
  // Checked first so that the substr() offsets below stay inside the name. The six middle
  // characters are not examined: with prefix "a.tmp-" and no suffix, a 12-character name that
  // begins so matches.
  if (name.size() != prefix.size() + kRandomChars + suffix.size()) return false;
  return name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

Status write_all(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  // write() may take only part of the text, so each round resumes at done.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_message("write", path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return Ok{};
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

// create_new_file() and name_new_file() with the system's error number, for
// callers that word the failure themselves. 0: done.
int create_temp(const std::string& dir, const std::string& prefix, const std::string& suffix,
                mode_t mode, NewFile& out, std::string& tried) {
#if defined(O_TMPFILE)
  // O_EXCL is left out on purpose of the later step: with it, linkat() in name_temp() could not
  // give the file a name.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    out = NewFile{fd, ""};
    return 0;
  }
  // Refused where the kernel or the file system lacks it; a named file
  // does the same work, and remove_leftovers() covers a kill.
  tried = dir + "/" + prefix + "*" + suffix;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    tried = dir + "/" + prefix + random_chars() + suffix;
    // O_EXCL makes an existing name, even a dangling symbolic link, fail with EEXIST, which draws
    // another name. Other errors return at once, since a new name would not cure them.
    const int named = ::open(tried.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (named >= 0) {
      out = NewFile{named, tried};
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  // After 100 collisions no single name is to blame, so the caller's message gets the pattern.
  tried = dir + "/" + prefix + "*" + suffix;
  return EEXIST;
}

int name_temp(NewFile& file, const std::string& dir, const std::string& prefix,
              const std::string& suffix, std::string& tried) {
  // A file that create_temp() had to name already has its path, so callers run this step in both
  // cases.
  if (!file.path.empty()) return 0;
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tried = dir + "/" + prefix + random_chars() + suffix;
    // The /proc entry is itself a link; AT_SYMLINK_FOLLOW makes linkat() name the open file behind
    // it. linkat() does not replace an existing name, so a collision gives EEXIST and another try.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tried.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file.path = tried;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  tried = dir + "/" + prefix + "*" + suffix;
  return EEXIST;
}

}  // namespace

// The caller owns the returned descriptor and any named file: NewFile has no destructor that
// closes or removes them.
Result<NewFile> create_new_file(const std::string& dir, const std::string& prefix,
                                const std::string& suffix, mode_t mode) {
  NewFile file;
  std::string tried;
  if (const int err = create_temp(dir, prefix, suffix, mode, file, tried))
    return make_error(errno_message("open", tried, err));
  return file;
}

Status name_new_file(NewFile& file, const std::string& dir, const std::string& prefix,
                     const std::string& suffix) {
  std::string tried;
  if (const int err = name_temp(file, dir, prefix, suffix, tried))
    return make_error(errno_message("link", tried, err));
  return Ok{};
}

// Failures are ignored: a leftover that stays takes up space but does not block a write, as new
// files get a name not yet in use.
void remove_leftovers(const std::string& dir, const std::string& prefix,
                      const std::string& suffix) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    if (!is_leftover_name(e->d_name, prefix, suffix)) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// The final rename acts on path itself, so a symbolic link there is replaced, whereas
// write_output_file() follows it first.
Status write_file_atomic(const std::string& path, const std::string& text, mode_t mode,
                         const StepHook& at_step) {
  const auto step = [&](std::string_view name) {
    if (at_step) at_step(name);
  };
  const std::string dir = dir_name(path);
  // For "/etc/app.json" the folder is "/etc" and temporary names are "app.json.tmp-" plus six
  // characters.
  const std::string prefix = base_name(path) + ".tmp-";
  // Lives until the function returns, so the lock covers the rename as well as the cleanup in
  // fail().
  DirLock lock(dir);
  // Without the lock a matching name could belong to a live writer, so nothing is removed.
  if (lock.held()) remove_leftovers(dir, prefix, "");

  auto created = create_new_file(dir, prefix, "", mode);
  if (!created) return created.error();
  NewFile file = std::move(created.value());
  step("created");
  // Undoes whatever stage was reached: fd -1 means there is nothing to close, an empty path that
  // there is no name to remove.
  auto fail = [&](Status s) -> Status {
    if (file.fd >= 0) ::close(file.fd);
    if (!file.path.empty()) ::unlink(file.path.c_str());
    return s;
  };
  // The umask may have reduced the mode given at creation; fchmod() sets it exactly, before the
  // text goes in.
  if (::fchmod(file.fd, mode) != 0) return fail(make_error(errno_message("chmod", path, errno)));
  if (Status s = write_all(file.fd, text, path); !s) return fail(s);
  // Must come before the rename, or a crash could leave the target's name on a file whose data had
  // not reached the disk.
  if (::fsync(file.fd) != 0) return fail(make_error(errno_message("sync", path, errno)));
  step("written");
  if (Status s = name_new_file(file, dir, prefix, ""); !s) return fail(s);
  step("linked");
  const int fd = file.fd;
  // Cleared before close() so that fail() does not close the same number again, when it may
  // already belong to another open file.
  file.fd = -1;
  if (::close(fd) != 0) return fail(make_error(errno_message("close", path, errno)));
  if (::rename(file.path.c_str(), path.c_str()) != 0)
    return fail(make_error(errno_message("rename", path, errno)));
  step("renamed");
  return Ok{};
}

}  // namespace orv

namespace orv {
namespace {

Error cannot_write(const std::string& path, int err) {
  return make_error("cannot write " + path + ": " + std::strerror(err));
}

// Judges the text alone: "out/" and "a/.." are refused without a look at the disk.
bool names_no_file(const std::string& path) {
  if (path.empty() || path.back() == '/') return true;
  const std::string base = base_name(path);
  return base == "." || base == "..";
}

// The path a write reaches once symbolic links are followed: the file a
// link points to is replaced, never the link itself. A link to nowhere
// gives the path the new file is created at.
Result<std::string> follow_links(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A failed lstat() also ends the walk, so a missing file yields its path; inspect_output()
    // then meets other errors in its own stat().
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    // The reported size can be too small for some links, such as those under /proc, hence the
    // spare room. readlink() adds no closing NUL, so the text is cut to the count it returns.
    std::string target(static_cast<std::size_t>(st.st_size) + 256, '\0');
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return cannot_write(path, errno);
    target.resize(static_cast<std::size_t>(n));
    // A relative target counts from the link's own folder: "/a/l" pointing to "b/c" leads to
    // "/a/b/c".
    at = !target.empty() && target[0] == '/' ? target : dir_name(at) + "/" + target;
  }
  return cannot_write(path, ELOOP);
}

// What stands at the (followed) path, checked as the write will use it.
struct OutputTarget {
  std::string real;  // after links
  bool exists = false;
  bool straight = false;  // FIFO or character device: no temporary file
  // Filled only when exists is true; open_straight() takes the file type from it,
  // write_output_file() the owner and mode.
  struct stat st {};
};

Result<OutputTarget> inspect_output(const std::string& path) {
  if (names_no_file(path))
    return make_error("cannot write " + quote_go(path) + ": not a file name");
  auto real = follow_links(path);
  if (!real) return real.error();
  OutputTarget t;
  t.real = std::move(real.value());
  if (::stat(t.real.c_str(), &t.st) == 0) {
    t.exists = true;
    if (S_ISDIR(t.st.st_mode)) return cannot_write(path, EISDIR);
    if (S_ISFIFO(t.st.st_mode) || S_ISCHR(t.st.st_mode)) {
      t.straight = true;
      // AT_EACCESS tests the effective user and group, as open() will. This branch returns before
      // the folder check below, since writing to /dev/null needs no right to create files in /dev.
      if (::faccessat(AT_FDCWD, t.real.c_str(), W_OK, AT_EACCESS) != 0)
        return cannot_write(path, errno);
      return t;
    }
    if (!S_ISREG(t.st.st_mode))
      return make_error("cannot write " + path + ": not a regular file, FIFO or character device");
    // Like cp: a file the user may not write is not replaced behind their back.
    if (::faccessat(AT_FDCWD, t.real.c_str(), W_OK, AT_EACCESS) != 0)
      return cannot_write(path, errno);
  } else if (errno != ENOENT) {
    return cannot_write(path, errno);
  }
  // The new file is made in the folder and renamed there.
  if (::faccessat(AT_FDCWD, dir_name(t.real).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return cannot_write(path, errno);
  return t;
}

// Opens a FIFO or device for writing. A FIFO without a reader would block
// the open for good: wait for one, but not forever.
Result<int> open_straight(const std::string& path, const OutputTarget& t) {
  if (!S_ISFIFO(t.st.st_mode)) {
    const int fd = ::open(t.real.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return cannot_write(path, errno);
    return fd;
  }
  // 30 * 20 = 600 pauses of 50 ms make about 30 seconds, followed by one last attempt.
  const int waits = kFifoReaderWaitSeconds * 20;
  for (int i = 0;; ++i) {
    // With O_NONBLOCK the open fails at once with ENXIO while the FIFO has no reader, which lets
    // the loop count its waiting time.
    const int fd = ::open(t.real.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Blocking mode is restored so that a full pipe makes write() wait instead of failing with
      // EAGAIN.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return cannot_write(path, err);
      }
      return fd;
    }
    if (errno != ENXIO) return cannot_write(path, errno);
    if (i == waits)
      return make_error("cannot write " + path + ": no process opened the FIFO for reading");
    struct timespec pause {
      0, 50 * 1000 * 1000
    };
    ::nanosleep(&pause, nullptr);
  }
}

Status write_straight(const std::string& path, const OutputTarget& t, std::string_view text) {
  auto opened = open_straight(path, t);
  if (!opened) return opened.error();
  const int fd = opened.value();
  // A reader that goes away is an error (EPIPE), not the end of the process.
  SigpipeBlock no_sigpipe;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return cannot_write(path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // EINTR is not counted as a failure: write() has taken the whole text by then, and Linux has
  // already released the descriptor.
  if (::close(fd) != 0 && errno != EINTR) return cannot_write(path, errno);
  return Ok{};
}

}  // namespace

// Changes nothing on disk and reserves nothing, so write_output_file() inspects the path again
// when it runs.
Status check_output_file(const std::string& path) {
  auto t = inspect_output(path);
  if (!t) return t.error();
  return Ok{};
}

Status write_output_file(const std::string& path, std::string_view text, const StepHook& at_step) {
  const auto step = [&](std::string_view name) {
    if (at_step) at_step(name);
  };
  auto inspected = inspect_output(path);
  if (!inspected) return inspected.error();
  const OutputTarget& t = inspected.value();
  if (t.straight) return write_straight(path, t, text);

  // A name no other file has (O_EXCL, or a link that fails on any existing
  // name): nothing of the user's is ever overwritten or removed but the target.
  const std::string dir = dir_name(t.real);
  // For "out.txt" the names are ".out.txt.tmp-" plus six characters. No DirLock is taken and
  // remove_leftovers() is not called here, so keeping clear of other writers rests on the EEXIST
  // retries alone.
  const std::string prefix = "." + base_name(t.real) + ".tmp-";
  NewFile file;
  std::string tried;
  if (const int err = create_temp(dir, prefix, "", 0666, file, tried))
    return cannot_write(path, err);
  step("created");
  // Takes the number by value, so errno is read before close() and unlink() can change it.
  const auto fail = [&](int err) -> Status {
    if (file.fd >= 0) ::close(file.fd);
    if (!file.path.empty()) ::unlink(file.path.c_str());
    return cannot_write(path, err);
  };
  if (t.exists) {
    // The replacement keeps the file's owner where allowed and its mode
    // (chown first: it clears set-id bits).
    if (t.st.st_uid != ::geteuid() || t.st.st_gid != ::getegid())
      (void)!::fchown(file.fd, t.st.st_uid, t.st.st_gid);
    // The mask drops the file type bits: 0100644 becomes 0644. A new file skips this block and
    // keeps 0666 less the umask from its creation.
    if (::fchmod(file.fd, t.st.st_mode & 07777) != 0) return fail(errno);
  }
  std::size_t done = 0;
  // The same loop as write_all(), which words its errors differently; here they must go through
  // cannot_write().
  while (done < text.size()) {
    const ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) return fail(errno);
  step("written");
  if (const int err = name_temp(file, dir, prefix, "", tried)) return fail(err);
  step("linked");
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return fail(errno);
  if (::rename(file.path.c_str(), t.real.c_str()) != 0) return fail(errno);
  step("renamed");
  return Ok{};
}

// Group write counts as a change whatever the flag says. 0640 gives "read" when group_read_counts
// is set and an empty text when not; 0622 gives "changed".
std::string others_may(unsigned mode, bool group_read_counts) {
  const bool read = (mode & S_IROTH) != 0 || (group_read_counts && (mode & S_IRGRP) != 0);
  const bool change = (mode & (S_IWGRP | S_IWOTH)) != 0;
  if (read && change) return "read and changed";
  if (read) return "read";
  if (change) return "changed";
  return "";
}

}  // namespace orv
