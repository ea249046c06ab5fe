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

namespace orv {

std::string errno_message(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}

std::string dir_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::optional<std::string>> read_file_if_exists(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return make_error(errno_message("open", path, errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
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

namespace {

std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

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
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return fail("larger than " + size_text(max_bytes));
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
    if (text.size() + static_cast<std::size_t>(n) > max_bytes)
      return fail("larger than " + size_text(max_bytes));
    text.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(text)};
}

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
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return make_error(errno_message("mkdir", path, errno));
  }
  return Ok{};
}

DirLock::DirLock(const std::string& dir) {
  m_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd < 0) return;
  while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

DirLock::~DirLock() {
  if (m_fd >= 0) ::close(m_fd);  // releases the flock
}

namespace {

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
  for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

bool is_leftover_name(std::string_view name, const std::string& prefix, const std::string& suffix) {
  if (name.size() != prefix.size() + kRandomChars + suffix.size()) return false;
  return name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

Status write_all(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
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

Result<NewFile> create_new_file(const std::string& dir, const std::string& prefix,
                                const std::string& suffix, mode_t mode) {
#if defined(O_TMPFILE)
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) return NewFile{fd, ""};
  // Refused where the kernel or the file system lacks it; a named file
  // does the same work, and remove_leftovers() covers a kill.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return make_error(errno_message("open", dir + "/" + prefix + "*" + suffix, errno));
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "/" + prefix + random_chars() + suffix;
    const int named = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (named >= 0) return NewFile{named, std::move(path)};
    if (errno != EEXIST) return make_error(errno_message("open", path, errno));
  }
  return make_error(errno_message("open", dir + "/" + prefix + "*" + suffix, EEXIST));
}

Status name_new_file(NewFile& file, const std::string& dir, const std::string& prefix,
                     const std::string& suffix) {
  if (!file.path.empty()) return Ok{};
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "/" + prefix + random_chars() + suffix;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file.path = std::move(path);
      return Ok{};
    }
    if (errno != EEXIST) return make_error(errno_message("link", path, errno));
  }
  return make_error(errno_message("link", dir + "/" + prefix + "*" + suffix, EEXIST));
}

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

Status write_file_atomic(const std::string& path, const std::string& text, mode_t mode,
                         const StepHook& at_step) {
  const auto step = [&](std::string_view name) {
    if (at_step) at_step(name);
  };
  const std::string dir = dir_name(path);
  const std::string prefix = base_name(path) + ".tmp-";
  DirLock lock(dir);
  if (lock.held()) remove_leftovers(dir, prefix, "");

  auto created = create_new_file(dir, prefix, "", mode);
  if (!created) return created.error();
  NewFile file = std::move(created.value());
  step("created");
  auto fail = [&](Status s) -> Status {
    if (file.fd >= 0) ::close(file.fd);
    if (!file.path.empty()) ::unlink(file.path.c_str());
    return s;
  };
  if (::fchmod(file.fd, mode) != 0) return fail(make_error(errno_message("chmod", path, errno)));
  if (Status s = write_all(file.fd, text, path); !s) return fail(s);
  if (::fsync(file.fd) != 0) return fail(make_error(errno_message("sync", path, errno)));
  step("written");
  if (Status s = name_new_file(file, dir, prefix, ""); !s) return fail(s);
  step("linked");
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return fail(make_error(errno_message("close", path, errno)));
  if (::rename(file.path.c_str(), path.c_str()) != 0)
    return fail(make_error(errno_message("rename", path, errno)));
  step("renamed");
  return Ok{};
}

}  // namespace orv
