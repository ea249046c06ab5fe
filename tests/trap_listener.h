// A listener that no request should ever reach: it accepts connections on a
// loopback port and keeps whatever bytes arrive, so a test can show that a
// request (and the credentials it would carry) went nowhere else.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace orv::test {

class TrapListener {
 public:
  TrapListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 16) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~TrapListener() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  TrapListener(const TrapListener&) = delete;
  TrapListener& operator=(const TrapListener&) = delete;

  int port() const { return m_port; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(m_port); }
  int connections() const { return m_connections.load(); }
  std::string received() const {
    std::lock_guard lock(m_mu);
    return m_received;
  }

 private:
  void run() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      ++m_connections;
      // Whatever the client sends within a moment; then it is left hanging up.
      char buf[4096];
      for (int waits = 0; waits < 10; ++waits) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 20) <= 0) continue;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::lock_guard lock(m_mu);
        m_received.append(buf, static_cast<size_t>(n));
      }
      ::close(c);
    }
  }

  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  mutable std::mutex m_mu;
  std::string m_received;
  std::thread m_thread;
};

}  // namespace orv::test
