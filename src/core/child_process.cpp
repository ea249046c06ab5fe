#include "core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/child_env.h"
#include "util/strings.h"

extern char** environ;

namespace orv {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

std::string exit_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal: " + to_lower(strsignal(WTERMSIG(wait_status)));
  return "unknown wait status " + std::to_string(wait_status);
}

}  // namespace

// Feeds input to the program and collects what it writes, both at once so
// that neither side can fill a buffer and stall the other. Standard input is
// a socket: sending with MSG_NOSIGNAL turns a program that stops reading into
// EPIPE instead of a SIGPIPE for this process.
Result<ChildRun> run_child(const std::vector<std::string>& argv, std::string_view input) {
  int in_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0)
    return make_error(std::string("socketpair: ") + std::strerror(errno));
  Fd in_parent(in_pair[0]), in_child(in_pair[1]);
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return make_error(std::string("pipe: ") + std::strerror(errno));
  Fd out_parent(out_pipe[0]), out_child(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_child.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_child.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, out_child.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling and nothing blocked, even
  // when this process ignores SIGPIPE (servers do).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  ChildEnvironment env(environ);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), env.get());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  in_child.reset();
  out_child.reset();
  if (rc != 0) {
    if (rc == ENOENT)
      return make_error("exec: \"" + argv[0] + "\": executable file not found in $PATH");
    return make_error("exec: \"" + argv[0] + "\": " + std::strerror(rc));
  }

  ChildRun ran;
  size_t sent = 0;
  if (input.empty()) in_parent.reset();
  bool reading = true;
  while (reading) {
    pollfd fds[2] = {{out_parent.get(), POLLIN, 0}, {in_parent.get(), POLLOUT, 0}};
    nfds_t n = in_parent.get() >= 0 ? 2 : 1;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::send(in_parent.get(), input.data() + sent, input.size() - sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<size_t>(w);
      // A program that stops reading early gets no more; what it says and
      // how it exits tell the rest.
      if (sent == input.size() || (w < 0 && errno != EINTR && errno != EAGAIN)) in_parent.reset();
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      char buf[4096];
      ssize_t r = ::read(out_parent.get(), buf, sizeof buf);
      if (r > 0) {
        ran.output.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        reading = false;
      }
    }
  }
  in_parent.reset();
  out_parent.reset();

  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return make_error(std::string("wait: ") + std::strerror(errno));
  }
  if (!(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0))
    ran.failure = exit_text(wait_status);
  return ran;
}

}  // namespace orv
