// Writing to a socket whose peer has gone raises SIGPIPE, which this program
// does not ignore (a pipe to `head` should end it quietly). Code that writes
// through a library using write(2) (TLS, hiredis) blocks the signal for the
// calling thread meanwhile; one raised by those writes is taken back before
// the old mask returns.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace orv {

class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    m_active = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0 && !sigismember(&m_old, SIGPIPE);
    if (m_active) m_was_pending = pending();
  }
  ~SigpipeBlock() {
    if (!m_active) return;
    if (!m_was_pending && pending()) {
      timespec zero{};
      sigtimedwait(&m_pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  static bool pending() {
    sigset_t set;
    sigemptyset(&set);
    return sigpending(&set) == 0 && sigismember(&set, SIGPIPE);
  }
  sigset_t m_pipe;
  sigset_t m_old;
  bool m_active = false;
  bool m_was_pending = false;
};

}  // namespace orv
