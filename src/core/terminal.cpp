#include "core/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orv {
namespace {

// Saved terminal state for the signal handler; only touched while echo is off.
struct termios g_saved;
volatile sig_atomic_t g_fd = -1;
struct sigaction g_old_int, g_old_term, g_old_hup, g_old_quit;

void restore_and_reraise(int sig) {
  if (g_fd >= 0) tcsetattr(g_fd, TCSAFLUSH, &g_saved);
  // Put the previous handler back and deliver the signal again, so the
  // process ends (or not) exactly as it would have without us.
  struct sigaction* old = sig == SIGINT    ? &g_old_int
                          : sig == SIGTERM ? &g_old_term
                          : sig == SIGHUP  ? &g_old_hup
                                           : &g_old_quit;
  sigaction(sig, old, nullptr);
  raise(sig);
}

}  // namespace

Result<std::string> read_password_from_terminal(int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return make_error(std::strerror(errno));
  g_saved = t;
  struct sigaction sa {};
  sa.sa_handler = restore_and_reraise;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_old_int);
  sigaction(SIGTERM, &sa, &g_old_term);
  sigaction(SIGHUP, &sa, &g_old_hup);
  sigaction(SIGQUIT, &sa, &g_old_quit);
  g_fd = fd;

  t.c_lflag &= static_cast<tcflag_t>(~ECHO);
  t.c_lflag &= static_cast<tcflag_t>(~ECHONL);
  t.c_lflag |= ICANON;
  Result<std::string> out = make_error("");
  if (tcsetattr(fd, TCSAFLUSH, &t) != 0) {
    out = make_error(std::strerror(errno));
  } else {
    std::string line;
    char c;
    for (;;) {
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out = make_error(std::strerror(errno));
        break;
      }
      if (n == 0 || c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out = std::move(line);
        break;
      }
      line.push_back(c);
    }
  }
  tcsetattr(fd, TCSAFLUSH, &g_saved);
  g_fd = -1;
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
  sigaction(SIGHUP, &g_old_hup, nullptr);
  sigaction(SIGQUIT, &g_old_quit, nullptr);
  return out;
}

}  // namespace orv
