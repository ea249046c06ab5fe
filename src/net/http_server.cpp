#include "net/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "util/strings.h"

namespace orv::net {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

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

// Reads more bytes into buf; false on end of input, error, idle timeout or stop.
bool read_more(int fd, int wake_fd, std::string& buf, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int r = ::poll(fds, 2, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (fds[1].revents) return false;
    char tmp[16384];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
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

std::map<std::string, std::string> parse_form(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string::npos) amp = text.size();
    std::string_view pair(text.data() + i, amp - i);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key = percent_decode(pair.substr(0, eq), true);
      std::string value =
          eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
      out[key] = value;
    }
    i = amp + 1;
  }
  return out;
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
    {
      std::lock_guard<std::mutex> lock(m_mu);
      m_open_fds.insert(fd);
      ++m_active;
    }
    try {
      std::thread([this, fd, remote = std::string(host)] {
        handle_connection(fd, remote);
        std::lock_guard<std::mutex> lock(m_mu);
        m_open_fds.erase(fd);
        ::close(fd);
        --m_active;
        m_cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: refuse this connection, keep serving the others.
      std::lock_guard<std::mutex> lock(m_mu);
      m_open_fds.erase(fd);
      ::close(fd);
      --m_active;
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
  std::string buf;
  const int wake = m_wake_pipe[0];
  auto plain = [&](int status, const std::string& text) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                      "Content-Length: " +
                      std::to_string(text.size()) + "\r\n\r\n" + text;
    send_all(fd, out);
  };

  while (!m_stopping) {
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > m_limits.max_header_bytes) return plain(431, "request header too large\n");
      if (!read_more(fd, wake, buf, m_limits.idle_timeout_ms)) return;
    }
    HttpServerRequest req;
    req.remote_addr = remote;
    std::string_view head(buf.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto words = split_words(request_line);
    if (words.size() != 3 || !starts_with(words[2], "HTTP/1.")) return plain(400, "bad request\n");
    req.method = words[0];
    req.target = words[1];
    bool http10 = words[2] == "HTTP/1.0";
    size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string_view::npos) e = head.size();
      std::string_view line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return plain(400, "bad header line\n");
      req.headers[to_lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
      pos = e + 2;
    }
    buf.erase(0, head_end + 4);

    if (!req.header("transfer-encoding").empty()) {
      if (to_lower(req.header("transfer-encoding")) != "chunked") {
        return plain(501, "unsupported transfer encoding\n");
      }
      // Chunked body: size line, data, CRLF, until a zero-size chunk.
      for (;;) {
        size_t eol;
        while ((eol = buf.find("\r\n")) == std::string::npos) {
          if (buf.size() > 1024) return plain(400, "bad chunk\n");
          if (!read_more(fd, wake, buf, m_limits.idle_timeout_ms)) return;
        }
        size_t size = 0;
        try {
          size = std::stoul(buf.substr(0, eol), nullptr, 16);
        } catch (const std::exception&) {
          return plain(400, "bad chunk\n");
        }
        if (req.body.size() + size > m_limits.max_body_bytes) return plain(413, "body too large\n");
        buf.erase(0, eol + 2);
        while (buf.size() < size + 2) {
          if (!read_more(fd, wake, buf, m_limits.idle_timeout_ms)) return;
        }
        req.body.append(buf, 0, size);
        buf.erase(0, size + 2);
        if (size == 0) break;
      }
    } else if (std::string cl = req.header("content-length"); !cl.empty()) {
      size_t length = 0;
      if (cl.find_first_not_of("0123456789") != std::string::npos || cl.size() > 18) {
        return plain(400, "bad content length\n");
      }
      length = std::stoull(cl);
      if (length > m_limits.max_body_bytes) return plain(413, "body too large\n");
      while (buf.size() < length) {
        if (!read_more(fd, wake, buf, m_limits.idle_timeout_ms)) return;
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);
    }

    size_t q = req.target.find('?');
    req.path = percent_decode(std::string_view(req.target).substr(0, q), false);
    if (q != std::string::npos) req.query = parse_form(req.target.substr(q + 1));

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
    bool keep_alive = http10 ? conn == "keep-alive" : conn != "close";

    if (res.stream) {
      std::string head_out = response_head(res) + "Transfer-Encoding: chunked\r\n\r\n";
      if (!send_all(fd, head_out)) return;
      SocketStream stream(fd, wake);
      res.stream(stream);
      stream.finish();
      return;
    }
    std::string out = response_head(res);
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    if (req.method != "HEAD") out += res.body;
    if (!send_all(fd, out) || !keep_alive) return;
  }
}

}  // namespace orv::net
