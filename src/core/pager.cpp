/*
 * Chooses a pager command, counts the terminal lines a text takes, and shows text through a pager
 * run by the shell. run_pager() feeds the child through a pipe, closes it to signal the end of
 * input, and then waits until the child exits.
 */
#include "core/pager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/child_env.h"
#include "util/sigpipe.h"
#include "util/strings.h"
#include "util/utf8.h"

extern char** environ;

namespace orv {
namespace {

bool on_path(const Io& io, const std::string& program) {
  const std::string dirs = io.env_or("PATH");
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string dir = dirs.substr(at, end - at);
    // An empty entry in PATH stands for the current directory.
    const std::string path = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(path.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::string pager_command(const Io& io) {
  // ORVCLI_PAGER wins even when set to nothing, giving an empty command; an empty PAGER is passed
  // over.
  if (auto own = io.env ? io.env("ORVCLI_PAGER") : std::nullopt) return *own;
  if (std::string pager = io.env_or("PAGER"); !pager.empty()) return pager;
  return on_path(io, "less") ? "less -FRX" : "";
}

size_t display_lines(std::string_view text, int cols) {
  size_t lines = 0;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const size_t width = utf8::width(text.substr(0, end));
    const size_t c = cols > 0 ? static_cast<size_t>(cols) : 0;
    // Rounds up: 170 columns on an 80-column terminal take (170 + 79) / 80 = 3 lines. An empty
    // line takes one, as does any line when cols is not positive.
    lines += c > 0 && width > c ? (width + c - 1) / c : 1;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

Status run_pager(const std::string& command, std::string_view text) {
  int fds[2];
  // O_CLOEXEC keeps the write end out of the child, which would otherwise never see the end of its
  // input; the copy made by dup2 stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return make_error(std::string("cannot start the pager: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  ChildEnvironment env(environ);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), env.get());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (spawned != 0) {
    ::close(fds[1]);
    return make_error("cannot start the pager " + quote_go(command) + ": " +
                      std::strerror(spawned));
  }
  {
    // A pager the user quits early closes the pipe: the rest is dropped.
    SigpipeBlock quiet;
    while (!text.empty()) {
      const ssize_t n = ::write(fds[1], text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fds[1]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The pager's exit status is ignored; only failing to start it is an error.
  return Ok{};
}

}  // namespace orv
