// A raw client socket for tests that send what no client library would:
// reads give up after a while, so that a server which never answers fails
// the test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::test {

class RawSocketClient {
 public:
  // A receive buffer size above 0 is asked for before connecting (a client
  // that reads slowly).
  explicit RawSocketClient(int port, int receive_buffer = 0) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
      ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawSocketClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RawSocketClient(const RawSocketClient&) = delete;
  RawSocketClient& operator=(const RawSocketClient&) = delete;

  bool connected() const { return m_connected; }

  // False once the server has closed or reset the connection.
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // What arrives until `until` is in it (never, when empty), the server
  // closes, or `wait` passes without a byte. `closed` tells whether the
  // server ended it.
  std::string read_until(std::string_view until = {},
                         std::chrono::milliseconds wait = std::chrono::seconds(5),
                         bool* closed = nullptr) {
    std::string out;
    char buf[16384];
    if (closed) *closed = false;
    while (until.empty() || out.find(until) == std::string::npos) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
      ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Everything until the server closes the connection or `wait` passes
  // without a byte.
  std::string read_all(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    return read_until({}, wait);
  }

  // True when the server closed the connection (without `wait` passing).
  bool closed_by_server(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    return ::recv(m_fd, &c, 1, MSG_PEEK) <= 0;
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

}  // namespace orv::test
