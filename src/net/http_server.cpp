#include "net/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "util/strings.h"

namespace orv::net {
namespace {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A connection's bytes, waited for until a deadline or the server's stop.
class SocketSource : public ByteSource {
 public:
  SocketSource(int fd, int wake_fd) : m_fd(fd), m_wake(wake_fd) {}
  Read read_more(std::string& buf, std::chrono::steady_clock::time_point deadline) override {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return Read::TimedOut;
      int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Read::Closed;
      if (r == 0) continue;  // the deadline is checked above
      if (fds[1].revents) return Read::Closed;
      char tmp[16384];
      ssize_t n = ::recv(m_fd, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Read::Closed;
      buf.append(tmp, static_cast<size_t>(n));
      return Read::Data;
    }
  }
  void send_continue() override { (void)send_all(m_fd, "HTTP/1.1 100 Continue\r\n\r\n"); }

 private:
  int m_fd;
  int m_wake;
};

// An error answer, then the end of the connection. The client may still be
// sending (a body too large, say); closing with its bytes unread would reset
// the connection and could lose the answer, so what it sends is read and
// dropped for a moment first.
void refuse_and_close(int fd, int status, const std::string& text,
                      const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
  for (const auto& [k, v] : extra) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  if (!send_all(fd, out)) return;
  ::shutdown(fd, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  size_t drained = 0;
  char sink[16384];
  while (drained < (size_t{1} << 20)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return;
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) return;
    drained += static_cast<size_t>(n);
  }
}

class SocketStream : public StreamWriter {
 public:
  SocketStream(int fd, int wake_fd) : m_fd(fd), m_wake(wake_fd) {}
  bool write(const std::string& data) override {
    if (m_closed) return false;
    // Chunked transfer: each write is one chunk, flushed at once.
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    if (data.empty()) return true;
    m_closed = !send_all(m_fd, std::string(size) + data + "\r\n");
    return !m_closed;
  }
  bool wait_closed(int ms) override {
    if (m_closed) return true;
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    int r = ::poll(fds, 2, ms);
    if (r <= 0) return false;
    if (fds[1].revents) return m_closed = true;
    char c;
    ssize_t n = ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    // Anything the client sends on a stream is ignored; only its end counts.
    if (n > 0) {
      char sink[4096];
      (void)::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT);
      return false;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    return m_closed = true;
  }
  void finish() {
    if (!m_closed) send_all(m_fd, "0\r\n\r\n");
  }

 private:
  int m_fd;
  int m_wake;
  bool m_closed = false;
};

std::string response_head(const HttpServerResponse& res) {
  std::string head =
      "HTTP/1.1 " + std::to_string(res.status) + " " + status_text(res.status) + "\r\n";
  for (const auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
  return head;
}

}  // namespace

std::string HttpServerRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

void HttpServerResponse::set_header(const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers) {
    if (to_lower(k) == to_lower(name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

const char* status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
  }
  return "Status";
}

std::optional<std::pair<std::string, int>> split_host_port(const std::string& addr) {
  std::string host;
  std::string port;
  if (!addr.empty() && addr[0] == '[') {
    auto close = addr.find(']');
    if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return std::nullopt;
    }
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  int p = std::stoi(port);
  if (p > 65535) return std::nullopt;
  return std::make_pair(host, p);
}

HttpServer::HttpServer() : HttpServer(Limits{}) {}

HttpServer::HttpServer(Limits limits) : m_limits(limits) {
  if (::pipe(m_wake_pipe) != 0) m_wake_pipe[0] = m_wake_pipe[1] = -1;
}

HttpServer::~HttpServer() {
  stop();
  if (m_listen_fd >= 0) ::close(m_listen_fd);
  for (int fd : m_wake_pipe)
    if (fd >= 0) ::close(fd);
}

void HttpServer::route(const std::string& method, const std::string& path, RouteHandler handler) {
  m_routes.push_back({method, path, std::move(handler)});
}

void HttpServer::fallback(RouteHandler handler) {
  m_fallback = std::move(handler);
}

Status HttpServer::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  const char* node = host.empty() ? nullptr : host.c_str();
  if (int rc = ::getaddrinfo(node, service.c_str(), &hints, &res); rc != 0) {
    return make_error("listen tcp " + host + ":" + service + ": " + gai_strerror(rc));
  }
  std::string last_error = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 512) == 0) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
      m_port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
      m_listen_fd = fd;
      ::freeaddrinfo(res);
      return Ok{};
    }
    last_error = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return make_error("listen tcp " + host + ":" + service + ": " + last_error);
}

Status HttpServer::serve() {
  if (m_listen_fd < 0) return make_error("server is not bound");
  while (!m_stopping) {
    pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return make_error(std::string("accept: ") + std::strerror(errno));
    }
    if (fds[1].revents || m_stopping) break;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(m_listen_fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: back off instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return make_error(std::string("accept: ") + std::strerror(errno));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char host[NI_MAXHOST] = "";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST);
    bool over_cap = false;
    {
      std::lock_guard<std::mutex> lock(m_mu);
      over_cap = m_serving >= m_limits.max_connections;
      if (over_cap && m_overflow >= m_limits.max_overflow_connections) {
        // Not even a spare slot: answer at once from here. The new socket's
        // send buffer is empty, so this does not block.
        send_all(fd, std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; "
                                 "charset=utf-8\r\nConnection: close\r\nRetry-After: 1\r\n"
                                 "Content-Length: 12\r\n\r\nserver busy\n"));
        ::close(fd);
        continue;
      }
      m_open_fds.insert(fd);
      ++m_active;
      ++(over_cap ? m_overflow : m_serving);
    }
    try {
      std::thread([this, fd, over_cap, remote = std::string(host)] {
        if (over_cap) {
          handle_overflow(fd, remote);
        } else {
          handle_connection(fd, remote);
        }
        std::lock_guard<std::mutex> lock(m_mu);
        m_open_fds.erase(fd);
        ::close(fd);
        --m_active;
        --(over_cap ? m_overflow : m_serving);
        m_cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: refuse this connection, keep serving the others.
      std::lock_guard<std::mutex> lock(m_mu);
      m_open_fds.erase(fd);
      ::close(fd);
      --m_active;
      --(over_cap ? m_overflow : m_serving);
    }
  }
  return Ok{};
}

void HttpServer::stop() {
  if (m_stopping.exchange(true)) {
    std::unique_lock<std::mutex> lock(m_mu);
    m_cv.wait(lock, [this] { return m_active == 0; });
    return;
  }
  if (m_wake_pipe[1] >= 0) {
    char c = 1;
    (void)!::write(m_wake_pipe[1], &c, 1);
  }
  std::unique_lock<std::mutex> lock(m_mu);
  for (int fd : m_open_fds) ::shutdown(fd, SHUT_RDWR);
  m_cv.wait(lock, [this] { return m_active == 0; });
}

HttpServerResponse HttpServer::dispatch(const HttpServerRequest& req) const {
  for (const auto& r : m_routes) {
    if (r.path == req.path && (r.method == "*" || r.method == req.method)) return r.handler(req);
  }
  if (m_fallback) return m_fallback(req);
  HttpServerResponse res;
  res.status = 404;
  res.set_header("Content-Type", "text/plain; charset=utf-8");
  res.body = "404 page not found\n";
  return res;
}

void HttpServer::handle_connection(int fd, std::string remote) {
  SocketSource src(fd, m_wake_pipe[0]);
  std::string buf;
  while (!m_stopping) {
    RequestRead in = read_request(src, buf, m_limits);
    if (in.kind == RequestRead::Kind::Closed) return;
    if (in.kind == RequestRead::Kind::Refused) return refuse_and_close(fd, in.status, in.text);
    in.request.remote_addr = remote;
    if (!respond(fd, in)) return;
  }
}

void HttpServer::handle_overflow(int fd, std::string remote) {
  SocketSource src(fd, m_wake_pipe[0]);
  std::string buf;
  HttpLimits limits = m_limits;
  limits.idle_timeout_ms = limits.head_timeout_ms = limits.body_timeout_ms =
      m_limits.overflow_head_timeout_ms;
  RequestRead in = read_request(src, buf, limits);
  if (in.kind == RequestRead::Kind::Refused) return refuse_and_close(fd, in.status, in.text);
  const auto& kept = m_limits.paths_past_cap;
  if (in.kind != RequestRead::Kind::Request ||
      std::find(kept.begin(), kept.end(), in.request.path) == kept.end()) {
    return refuse_and_close(fd, 503, "server busy\n", {{"Retry-After", "1"}});
  }
  in.request.remote_addr = remote;
  in.request.headers["connection"] = "close";
  respond(fd, in);
}

bool HttpServer::respond(int fd, const RequestRead& in) {
  const HttpServerRequest& req = in.request;
  HttpServerResponse res;
  try {
    res = dispatch(req);
  } catch (const std::exception& e) {
    res = HttpServerResponse{};
    res.status = 500;
    res.set_header("Content-Type", "text/plain; charset=utf-8");
    res.body = std::string("internal error: ") + e.what() + "\n";
  }

  std::string conn = to_lower(req.header("connection"));
  bool keep_alive = in.http10 ? conn == "keep-alive" : conn != "close";

  if (res.stream) {
    std::string head_out = response_head(res) + "Transfer-Encoding: chunked\r\n\r\n";
    if (!send_all(fd, head_out)) return false;
    SocketStream stream(fd, m_wake_pipe[0]);
    res.stream(stream);
    stream.finish();
    return false;
  }
  std::string out = response_head(res);
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  if (req.method != "HEAD") out += res.body;
  return send_all(fd, out) && keep_alive;
}

}  // namespace orv::net
