// Sending requests: HTTP/1.1 over plain sockets or TLS (OpenSSL, linked in).
// A general-purpose HTTP library would load dozens of shared libraries
// (several MB of resident memory and milliseconds of start-up) for the one
// thing the program needs: a request, an answer, redirects and a time limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "core/http.h"
#include "core/ready_wait.h"
#include "core/url.h"
#include "util/memory.h"
#include "util/sigpipe.h"
#include "util/strings.h"

namespace orv {
namespace {

// The flag of the AbandonScope of this thread, if one lives.
thread_local const std::atomic<bool>* t_abandon = nullptr;

// How often a wait looks at that flag.
constexpr int kAbandonCheckMs = 50;

using SteadyClock = std::chrono::steady_clock;

bool has_header(const HttpRequest& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const auto& h) { return equal_fold(h.first, name); });
}

// "Post", "Get": how a failed request is named in its error.
std::string method_word(const std::string& method) {
  std::string w = to_lower(method);
  if (!w.empty()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  return w;
}

Error transfer_error(const HttpRequest& req, const std::string& text) {
  return make_error(method_word(req.method) + " " + quote_go(url::redacted(req.url)) + ": " + text);
}

// ---- where a request goes ----

struct Target {
  bool tls = false;
  std::string host;       // without brackets
  std::string port;       // always set
  std::string authority;  // the Host header: host[:port] as written
  std::string path;       // path and query, at least "/"
};

std::optional<Target> parse_target(const std::string& url) {
  Target t;
  const auto colon = url.find("://");
  if (colon == std::string::npos) return std::nullopt;
  const std::string scheme = to_lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  t.tls = scheme == "https";
  std::string rest = url.substr(colon + 3);
  if (auto hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
  const auto path_start = rest.find_first_of("/?");
  std::string authority = rest.substr(0, path_start);
  t.path = path_start == std::string::npos ? "/" : rest.substr(path_start);
  if (t.path[0] == '?') t.path.insert(0, "/");
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return std::nullopt;
  t.authority = authority;
  std::string port;
  if (authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      port = authority.substr(close + 2);
  } else if (auto c = authority.rfind(':'); c != std::string::npos) {
    t.host = authority.substr(0, c);
    port = authority.substr(c + 1);
  } else {
    t.host = authority;
  }
  if (t.host.empty()) return std::nullopt;
  t.port = port.empty() ? (t.tls ? "443" : "80") : port;
  if (port.empty()) t.authority = authority.substr(0, authority.size() - (authority.back() == ':'));
  return t;
}

std::string env_value(const char* upper, const char* lower_name) {
  for (const char* name : {upper, lower_name}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

bool is_loopback_host(const std::string& host) {
  if (to_lower(host) == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

// NO_PROXY: "*", or comma-separated names matching the host or a domain it is
// in (".example.com" and "example.com" alike), optionally with a port.
bool excluded_from_proxy(const Target& t) {
  if (is_loopback_host(t.host)) return true;
  const std::string list = env_value("NO_PROXY", "no_proxy");
  const std::string host = to_lower(t.host);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = to_lower(trim(std::string_view(list).substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (auto c = entry.rfind(':');
        c != std::string::npos && entry.find(']') == std::string::npos && entry.find(':') == c) {
      if (entry.substr(c + 1) != t.port) continue;
      entry.erase(c);
    }
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    if (host == entry || (host.size() > entry.size() &&
                          host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                          host[host.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// The proxy for a target from HTTPS_PROXY / HTTP_PROXY, like other command
// line tools; nullopt for a direct connection.
Result<std::optional<Target>> proxy_for(const Target& t) {
  std::string proxy =
      t.tls ? env_value("HTTPS_PROXY", "https_proxy") : env_value("HTTP_PROXY", "http_proxy");
  if (proxy.empty() || excluded_from_proxy(t)) return std::optional<Target>();
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  auto p = parse_target(proxy);
  if (!p || p->tls)
    return make_error("proxyconnect tcp: unsupported proxy " + quote_go(url::redacted(proxy)));
  return std::optional<Target>(*p);
}

// ---- TLS ----

// One context per trust store named by the environment (SSL_CERT_FILE and
// SSL_CERT_DIR, as OpenSSL reads them), made once and shared by all threads.
Result<SSL_CTX*> tls_context() {
  static std::mutex mu;
  // Never destroyed, like the contexts it holds: connections may still use
  // them while the process exits.
  static auto& contexts = *new std::map<std::string, SSL_CTX*>;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  const std::string key = std::string(file ? file : "") + '\n' + (dir ? dir : "");
  std::lock_guard lock(mu);
  if (auto it = contexts.find(key); it != contexts.end()) return it->second;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return make_error("tls: cannot create a TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  contexts[key] = ctx;  // kept for the life of the process
  return ctx;
}

std::string tls_error_text() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "connection closed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// ---- a connection with a deadline ----

// Where an answer's bytes come from: a connection, or memory when the
// answer parser is fed directly.
class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  // Bytes read, 0 at the end of the stream, -1 on failure (error set).
  virtual ssize_t read_some(char* buf, size_t size, std::string& error) = 0;
  virtual bool timed_out() const = 0;
};

class Connection : public AnswerSource {
 public:
  explicit Connection(SteadyClock::time_point deadline, bool has_deadline)
      : m_deadline(deadline), m_has_deadline(has_deadline) {}
  ~Connection() {
    if (m_ssl) SSL_free(m_ssl);
    if (m_fd >= 0) ::close(m_fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool timed_out() const override { return m_timed_out; }

  void set_deadline(SteadyClock::time_point deadline, bool has_deadline) {
    m_deadline = deadline;
    m_has_deadline = has_deadline;
    m_timed_out = false;
  }

  // An idle connection with nothing to read: the peer has neither closed it
  // nor sent anything unasked.
  bool quiet() const {
    if (m_ssl && SSL_pending(m_ssl) > 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  Status dial(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
      const bool no_host = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL;
      return make_error("dial tcp: lookup " + host + ": " +
                        (no_host ? "no such host" : gai_strerror(rc)));
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    std::string last = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
      int fd =
          ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        last = std::strerror(errno);
        continue;
      }
      const std::string where = address_text(a) + ": ";
      if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
        last = where + "connect: " + std::strerror(errno);
        ::close(fd);
        continue;
      }
      m_fd = fd;
      if (!wait_for(POLLOUT)) {
        ::close(fd);
        m_fd = -1;
        return make_error("dial tcp " + where + "i/o timeout");
      }
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last = where + "connect: " + std::strerror(err);
        ::close(fd);
        m_fd = -1;
        continue;
      }
      int yes = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      return Ok{};
    }
    return make_error("dial tcp " + last);
  }

  Status start_tls(const std::string& host) {
    auto ctx = tls_context();
    if (!ctx) return ctx.error();
    m_ssl = SSL_new(*ctx);
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) return make_error("tls: " + tls_error_text());
    in6_addr ip{};
    const bool literal =
        inet_pton(AF_INET, host.c_str(), &ip) == 1 || inet_pton(AF_INET6, host.c_str(), &ip) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
    if (literal) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
      SSL_set_tlsext_host_name(m_ssl, host.c_str());
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
    while (true) {
      ERR_clear_error();
      const int rc = SSL_connect(m_ssl);
      if (rc == 1) return Ok{};
      const int e = SSL_get_error(m_ssl, rc);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!wait_for(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
          return make_error("net/http: TLS handshake timeout");
        }
        continue;
      }
      const long verify = SSL_get_verify_result(m_ssl);
      if (verify != X509_V_OK) {
        return make_error(std::string("tls: failed to verify certificate: ") +
                          X509_verify_cert_error_string(verify));
      }
      return make_error("tls: " + tls_error_text());
    }
  }

  // Writes everything; false with `error` set otherwise.
  bool write_all(std::string_view data, std::string& error) {
    while (!data.empty()) {
      ssize_t n;
      if (m_ssl) {
        ERR_clear_error();
        const int rc =
            SSL_write(m_ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
        if (rc <= 0) {
          const int e = SSL_get_error(m_ssl, rc);
          if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
              wait_for(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
            continue;
          }
          error = m_timed_out ? "i/o timeout" : "write: " + tls_error_text();
          return false;
        }
        n = rc;
      } else {
        n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
          if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && wait_for(POLLOUT)) {
            continue;
          }
          error = m_timed_out ? "i/o timeout" : std::string("write: ") + std::strerror(errno);
          return false;
        }
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Waits for the answer to a request just written; reading at once would
  // only find nothing yet and cost a system call.
  void await_answer() {
    if (m_ssl && SSL_pending(m_ssl) > 0) return;
    wait_for(POLLIN);
  }

  // Reads what is available: bytes read, 0 at the end of the stream, -1 on
  // failure (error set).
  ssize_t read_some(char* buf, size_t size, std::string& error) override {
    while (true) {
      if (m_ssl) {
        ERR_clear_error();
        const int rc = SSL_read(m_ssl, buf, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (rc > 0) return rc;
        const int e = SSL_get_error(m_ssl, rc);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
            wait_for(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
          continue;
        }
        // A peer that closes without a TLS goodbye ends the stream like a
        // plain connection would; whether that cut an answer short is
        // judged from its framing.
        if (e == SSL_ERROR_SYSCALL && !m_timed_out && ERR_peek_error() == 0) return 0;
        if (e == SSL_ERROR_SSL &&
            ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          ERR_clear_error();
          return 0;
        }
        error = m_timed_out ? "i/o timeout" : "read: " + tls_error_text();
        return -1;
      }
      const ssize_t n = ::recv(m_fd, buf, size, 0);
      if (n >= 0) return n;
      if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && wait_for(POLLIN)) continue;
      error = m_timed_out ? "i/o timeout" : std::string("read: ") + std::strerror(errno);
      return -1;
    }
  }

 private:
  static std::string address_text(const addrinfo* a) {
    char host[INET6_ADDRSTRLEN] = {0};
    int port = 0;
    if (a->ai_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
      port = ntohs(in->sin_port);
      return std::string(host) + ":" + std::to_string(port);
    }
    auto* in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    port = ntohs(in->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }

  // Waits until the socket is ready for `events` or the deadline passes.
  bool wait_for(short events) {
    if (events == POLLIN && readable_soon(m_fd)) return true;
    while (true) {
      int timeout_ms = -1;
      if (m_has_deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - SteadyClock::now())
                .count();
        if (left <= 0) {
          m_timed_out = true;
          return false;
        }
        timeout_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      if (t_abandon) {
        if (t_abandon->load()) return false;
        if (timeout_ms < 0 || timeout_ms > kAbandonCheckMs) timeout_ms = kAbandonCheckMs;
      }
      pollfd p{m_fd, events, 0};
      const int rc = ::poll(&p, 1, timeout_ms);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
  }

  int m_fd = -1;
  SSL* m_ssl = nullptr;
  SteadyClock::time_point m_deadline;
  bool m_has_deadline;
  bool m_timed_out = false;
};

// ---- one exchange ----

constexpr size_t kMaxHead = 1 << 20;

struct Head {
  int status = 0;
  bool http11 = false;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string value(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return "";
  }
  bool has(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first == name; });
  }
};

bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A status line and header fields. Header names are tokens right before
// their colon, and values hold no line break: a lenient reading here would
// see a different answer than a proxy in between does.
std::optional<Head> parse_head(std::string_view text) {
  Head h;
  const auto line_end = text.find("\r\n");
  const std::string_view status_line = text.substr(0, line_end);
  if (status_line.substr(0, 7) != "HTTP/1." || status_line.size() < 12 ||
      (status_line[7] != '0' && status_line[7] != '1') || status_line[8] != ' ' ||
      (status_line.size() > 12 && status_line[12] != ' '))
    return std::nullopt;
  h.http11 = status_line[7] == '1';
  for (size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(status_line[i]))) return std::nullopt;
    h.status = h.status * 10 + (status_line[i] - '0');
  }
  if (h.status < 100) return std::nullopt;
  size_t pos = line_end == std::string_view::npos ? text.size() : line_end + 2;
  while (pos < text.size()) {
    auto end = text.find("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<long>(colon), is_token_char) ||
        line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
      return std::nullopt;
    }
    h.headers.emplace_back(to_lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return h;
}

// The body length an answer declares: digits only, and the same in every
// Content-Length it carries (or a list of equal values). nullopt with
// `error` set otherwise.
std::optional<unsigned long long> declared_length(const Head& head, std::string& error) {
  std::optional<std::string> value;
  for (const auto& [name, text] : head.headers) {
    if (name != "content-length") continue;
    size_t start = 0;
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      const std::string part = trim(std::string_view(text).substr(start, comma - start));
      start = comma + 1;
      if (part.empty() || part.size() > 19 ||
          !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        error = "net/http: malformed Content-Length " + quote_go(text);
        return std::nullopt;
      }
      if (value && *value != part) {
        error = "net/http: conflicting Content-Length values " + quote_go(*value) + " and " +
                quote_go(part);
        return std::nullopt;
      }
      value = part;
    }
  }
  return std::stoull(*value);
}

constexpr size_t kMaxChunkLine = 4096;

// A chunk-size line: hex digits, then optionally extensions after ";"
// (ignored). At most 2^40: a size no answer reaches, which also keeps every
// sum with it far from wrapping.
std::optional<size_t> chunk_size(std::string_view line) {
  size_t i = 0;
  size_t size = 0;
  for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    size = size * 16 + static_cast<size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    if (size > (size_t{1} << 40)) return std::nullopt;
  }
  if (i == 0) return std::nullopt;
  std::string_view rest = line.substr(i);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  return size;
}

// Answers up to this size get their whole storage when the head arrives.
constexpr size_t kPresizeCap = size_t{256} << 20;

// Resizes `s` to `size` bytes that are about to be overwritten.
void grow_for_write(std::string& s, size_t size) {
  reserve_mapped(s, size);
  s.resize(size);
}

struct Exchange {
  HttpResponse response;
  std::string location;              // for redirects
  std::optional<std::string> error;  // no answer arrived
  // With an error: not one byte of an answer arrived, and whether the
  // request could not even be written.
  bool nothing_received = false;
  bool write_failed = false;
  // The answer was read exactly to its end and the server keeps the
  // connection open: it can carry the next request.
  bool reusable = false;
};

class Reader {
 public:
  Reader(AnswerSource& c) : m_conn(c) {}

  // More bytes onto `into` (the head buffer unless said otherwise); false at
  // the end of the stream or on failure.
  bool fill(std::string& error, bool& eof) { return fill(m_buf, error, eof); }
  bool fill(std::string& into, std::string& error, bool& eof) {
    char buf[64 * 1024];
    const ssize_t n = m_conn.read_some(buf, sizeof buf, error);
    if (n <= 0) {
      eof = n == 0;
      return false;
    }
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  std::string m_buf;
  size_t m_pos = 0;

 private:
  AnswerSource& m_conn;
};

// Reads the answer to a request (`sent` when it was written whole).
Exchange read_answer(AnswerSource& conn, const std::string& method, bool sent,
                     const std::string& write_error, const BodyProgress& progress = nullptr,
                     std::uint64_t max_body = 0,
                     std::string_view max_body_hint = HttpRequest{}.max_body_hint) {
  Exchange x;
  std::string error;
  Reader r(conn);
  Head head;
  while (true) {
    size_t end;
    bool eof = false;
    while ((end = r.m_buf.find("\r\n\r\n", r.m_pos)) == std::string::npos) {
      if (r.m_buf.size() - r.m_pos > kMaxHead) {
        x.error = "net/http: server response headers exceeded " + std::to_string(kMaxHead) +
                  " bytes; aborted";
        return x;
      }
      if (!r.fill(error, eof)) {
        x.nothing_received = r.m_buf.empty();
        x.write_failed = !sent;
        if (!sent) {
          x.error = write_error;
        } else if (conn.timed_out()) {
          x.error = "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
        } else {
          x.error = eof ? (r.m_buf.size() == r.m_pos ? "EOF" : "unexpected EOF") : error;
        }
        return x;
      }
    }
    auto parsed = parse_head(std::string_view(r.m_buf).substr(r.m_pos, end + 4 - r.m_pos));
    if (!parsed) {
      x.error = "net/http: malformed HTTP response";
      return x;
    }
    r.m_pos = end + 4;
    // Interim answers (100 Continue and the like) precede the real one.
    if (parsed->status >= 100 && parsed->status < 200 && parsed->status != 101) continue;
    head = std::move(*parsed);
    break;
  }
  x.response.status = head.status;
  x.response.content_type = head.value("content-type");
  x.location = head.value("location");
  const bool keep_open =
      sent && head.http11 && to_lower(head.value("connection")).find("close") == std::string::npos;

  std::string body = r.m_buf.substr(r.m_pos);
  r.m_buf.clear();
  r.m_pos = 0;
  // The answer stops counting as one once it passes the limit; the
  // connection is dropped with it.
  const auto too_big = [&](std::uint64_t size) { return max_body != 0 && size > max_body; };
  const auto refuse_size = [&] {
    x.error =
        "answer larger than " + limit_text(max_body) + " (" + std::string(max_body_hint) + ")";
    return x;
  };
  const bool watched = progress && head.status >= 200 && head.status < 300;
  auto report = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (watched) progress(received, total);
  };
  auto cut_short = [&](bool eof) {
    x.response.body = std::move(body);
    x.response.read_error = conn.timed_out() ? "context deadline exceeded (Client.Timeout or "
                                               "context cancellation while reading body)"
                            : eof            ? "unexpected EOF"
                                             : error;
    return x;
  };

  if (method == "HEAD" || head.status == 204 || head.status == 304) {
    x.reusable = keep_open && body.empty();
    return x;
  }

  if (to_lower(head.value("transfer-encoding")).find("chunked") != std::string::npos) {
    // Decode in place as chunks arrive.
    std::string out;
    size_t pos = 0;
    auto malformed_chunks = [&] {
      x.response.body = std::move(out);
      x.response.read_error = "malformed chunked encoding";
      return x;
    };
    while (true) {
      size_t line_end;
      bool eof = false;
      while ((line_end = body.find("\r\n", pos)) == std::string::npos) {
        if (body.size() - pos > kMaxChunkLine) return malformed_chunks();
        if (!r.fill(body, error, eof)) {
          body = std::move(out);
          return cut_short(eof);
        }
      }
      if (line_end - pos > kMaxChunkLine) return malformed_chunks();
      const auto parsed_size = chunk_size(std::string_view(body).substr(pos, line_end - pos));
      if (!parsed_size) return malformed_chunks();
      const size_t size = *parsed_size;
      pos = line_end + 2;
      if (too_big(std::uint64_t{out.size()} + size)) return refuse_size();
      if (size == 0) {
        // Trailers (not needed) up to an empty line end the answer.
        const size_t trailers_start = pos;
        while (true) {
          while ((line_end = body.find("\r\n", pos)) == std::string::npos) {
            if (body.size() - trailers_start > kMaxHead) return malformed_chunks();
            if (!r.fill(body, error, eof)) {
              x.response.body = std::move(out);
              return x;  // the answer is whole; only the connection is spent
            }
          }
          const bool last = line_end == pos;
          pos = line_end + 2;
          if (last) break;
        }
        x.reusable = keep_open && pos == body.size();
        break;
      }
      while (body.size() < pos + size + 2) {
        if (!r.fill(body, error, eof)) {
          out.append(body, pos, std::min<size_t>(size, body.size() - pos));
          body = std::move(out);
          return cut_short(eof);
        }
      }
      if (body.compare(pos + size, 2, "\r\n") != 0) return malformed_chunks();
      out.append(body, pos, size);
      report(out.size(), std::nullopt);
      pos += size + 2;
      if (pos > (1 << 20)) {  // keep the undecoded rest small
        body.erase(0, pos);
        pos = 0;
      }
    }
    x.response.body = std::move(out);
    return x;
  }

  if (head.has("content-length")) {
    const auto declared = declared_length(head, error);
    if (!declared) {
      x.error = error;
      return x;
    }
    const unsigned long long length = *declared;
    if (too_big(length)) return refuse_size();
    // Read straight into the answer's own storage, sized up front. The
    // header is only a hint: a lying one must not make us allocate without
    // bound, so beyond the cap the storage grows as bytes arrive.
    bool eof = false;
    size_t got = body.size();
    report(std::min<std::uint64_t>(got, length), length);
    while (got < length) {
      if (got == body.size()) {
        const size_t step = static_cast<size_t>(std::min<unsigned long long>(
            length - got, got < kPresizeCap ? kPresizeCap - got : got));
        grow_for_write(body, got + step);
      }
      const ssize_t n = conn.read_some(body.data() + got, body.size() - got, error);
      if (n <= 0) {
        body.resize(got);
        eof = n == 0;
        return cut_short(eof);
      }
      got += static_cast<size_t>(n);
      report(std::min<std::uint64_t>(got, length), length);
    }
    // Bytes beyond the declared length are no part of this answer (and
    // leave the connection unfit for the next one).
    x.reusable = keep_open && got == length;
    body.resize(std::min<size_t>(got, static_cast<size_t>(length)));
    x.response.body = std::move(body);
    return x;
  }

  // No framing: the answer ends with the connection.
  while (true) {
    bool eof = false;
    if (!r.fill(body, error, eof)) {
      if (eof) break;
      return cut_short(false);
    }
    if (too_big(body.size())) return refuse_size();
    report(body.size(), std::nullopt);
  }
  x.response.body = std::move(body);
  return x;
}

Exchange exchange(Connection& conn, const std::string& request_text, const HttpRequest& req) {
  std::string error;
  // Ignore the result: a server may answer (and close) before reading a
  // whole body, and its answer is what counts.
  const bool sent = conn.write_all(request_text, error);
  if (sent) conn.await_answer();
  return read_answer(conn, req.method, sent, error, req.on_body, req.max_body, req.max_body_hint);
}

std::string request_text(const HttpRequest& req, const Target& t, bool via_proxy) {
  const std::string_view target =
      via_proxy ? std::string_view(req.url).substr(0, req.url.find('#')) : std::string_view(t.path);
  const std::string length = req.body.has_value() || req.method == "POST" || req.method == "PUT"
                                 ? std::to_string(req.body ? req.body->size() : 0)
                                 : std::string();
  std::string out;
  out.reserve(256 + target.size() + (req.body ? req.body->size() : 0));
  auto line = [&](std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
  };
  out.append(req.method).append(" ").append(target).append(" HTTP/1.1\r\n");
  line("Host", t.authority);
  if (!has_header(req, "User-Agent")) line("User-Agent", "orvcli");
  for (const auto& [name, value] : req.headers) line(name, value);
  if (!length.empty()) line("Content-Length", length);
  out.append("\r\n");
  if (req.body) out.append(*req.body);
  return out;
}

// A new connection to the target: directly, through a proxy for plain
// HTTP, or through a proxy's tunnel for TLS.
Result<std::unique_ptr<Connection>> open_connection(const Target& target,
                                                    const std::optional<Target>& proxy,
                                                    SteadyClock::time_point deadline,
                                                    bool has_deadline) {
  auto conn = std::make_unique<Connection>(deadline, has_deadline);
  const Target& first_hop = proxy ? *proxy : target;
  if (auto s = conn->dial(first_hop.host, first_hop.port); !s) {
    return make_error((proxy ? "proxyconnect tcp: " : "") + s.error().message);
  }
  if (proxy && target.tls) {
    // A tunnel through the proxy; TLS runs end to end inside it.
    std::string error;
    const std::string connect = "CONNECT " + target.host + ":" + target.port +
                                " HTTP/1.1\r\nHost: " + target.host + ":" + target.port +
                                "\r\n\r\n";
    if (!conn->write_all(connect, error)) return make_error("proxyconnect tcp: " + error);
    std::string head;
    char c;
    while (head.size() < kMaxHead && head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = conn->read_some(&c, 1, error);
      if (n <= 0) return make_error("proxyconnect tcp: " + (n == 0 ? std::string("EOF") : error));
      head += c;
    }
    auto parsed = parse_head(head);
    if (!parsed || parsed->status != 200) {
      return make_error("proxyconnect tcp: " +
                        (parsed ? "proxy answered " + std::to_string(parsed->status)
                                : std::string("malformed HTTP response")));
    }
  }
  if (target.tls) {
    if (auto s = conn->start_tls(target.host); !s) return s.error();
  }
  return conn;
}

// Idle kept-alive connections, by where they lead. Servers of this program
// call the backend from many threads; each connection serves one request at
// a time and goes back here when its answer was read to the end.
class Pool {
 public:
  std::unique_ptr<Connection> take(const std::string& key) {
    std::lock_guard lock(m_mu);
    auto it = m_idle.find(key);
    if (it == m_idle.end()) return nullptr;
    auto& list = it->second;
    while (!list.empty()) {
      Idle idle = std::move(list.back());
      list.pop_back();
      // A server closes idle connections after a while; one it has closed
      // (or that holds stray bytes) cannot carry a request.
      if (SteadyClock::now() - idle.since < kMaxIdle && idle.conn->quiet())
        return std::move(idle.conn);
    }
    return nullptr;
  }
  void give(const std::string& key, std::unique_ptr<Connection> conn) {
    std::lock_guard lock(m_mu);
    auto& list = m_idle[key];
    if (list.size() >= kMaxIdlePerKey) list.erase(list.begin());
    list.push_back({std::move(conn), SteadyClock::now()});
  }

 private:
  static constexpr auto kMaxIdle = std::chrono::seconds(30);
  static constexpr size_t kMaxIdlePerKey = 32;
  struct Idle {
    std::unique_ptr<Connection> conn;
    SteadyClock::time_point since;
  };
  std::mutex m_mu;
  std::map<std::string, std::vector<Idle>> m_idle;
};

// Never destroyed: connections may outlive the TLS library's own clean-up
// at exit, and the system closes their sockets anyway.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

bool idempotent(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS";
}

// One request to one URL, through a proxy when the environment names one,
// on a kept-alive connection when there is one.
Result<Exchange> send_once(const HttpRequest& req, SteadyClock::time_point deadline,
                           bool has_deadline) {
  auto target = parse_target(req.url);
  if (!target) return make_error("http: no Host in request URL");
  auto proxy = proxy_for(*target);
  if (!proxy) return proxy.error();
  const std::string key = std::string(target->tls ? "https://" : "http://") + target->host + ":" +
                          target->port +
                          (*proxy ? " via " + (*proxy)->host + ":" + (*proxy)->port : "");
  const std::string text = request_text(req, *target, *proxy && !target->tls);

  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> conn = attempt == 0 ? pool().take(key) : nullptr;
    const bool reused = conn != nullptr;
    if (reused) {
      conn->set_deadline(deadline, has_deadline);
    } else {
      auto opened = open_connection(*target, *proxy, deadline, has_deadline);
      if (!opened) return opened.error();
      conn = std::move(opened.value());
    }
    Exchange x = exchange(*conn, text, req);
    // A kept-alive connection the server closed just as it was reused: the
    // request is sent again on a new one when it cannot have been acted on
    // (not written) or acting twice does no harm.
    if (x.error && reused && x.nothing_received && (x.write_failed || idempotent(req.method))) {
      continue;
    }
    if (x.error) return make_error(*x.error);
    if (x.reusable) pool().give(key, std::move(conn));
    return x;
  }
}

// Resolves a Location header against the URL it came from.
std::string resolve_location(const std::string& base, const std::string& location) {
  const auto scheme_end = location.find("://");
  if (scheme_end != std::string::npos && location.find_first_of("/?#") > scheme_end) {
    return location;
  }
  const auto base_scheme_end = base.find("://");
  const std::string scheme = base.substr(0, base_scheme_end);
  if (location.rfind("//", 0) == 0) return scheme + ":" + location;
  const auto path_start = base.find_first_of("/?#", base_scheme_end + 3);
  const std::string origin = base.substr(0, path_start);
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string dir = path_start == std::string::npos ? "/" : base.substr(path_start);
  dir = dir.substr(0, dir.find_first_of("?#"));
  if (location.empty()) return origin + dir;
  if (location[0] == '?') return origin + dir + location;
  dir.erase(dir.rfind('/') + 1);
  return origin + dir + location;
}

std::string host_of(const std::string& url) {
  auto t = parse_target(url);
  return t ? to_lower(t->host) : "";
}

}  // namespace

ParsedAnswer parse_answer(std::string_view bytes, const std::string& method, size_t max_piece,
                          std::uint64_t max_body) {
  // Small pieces reach every place where the reader waits for more.
  class Memory : public AnswerSource {
   public:
    Memory(std::string_view bytes, size_t max_piece) : m_rest(bytes), m_max(max_piece) {}
    ssize_t read_some(char* buf, size_t size, std::string&) override {
      if (m_rest.empty()) return 0;
      const size_t n = std::min({size, m_rest.size(), 1 + m_rest.size() % m_max});
      std::memcpy(buf, m_rest.data(), n);
      m_rest.remove_prefix(n);
      return static_cast<ssize_t>(n);
    }
    bool timed_out() const override { return false; }

   private:
    std::string_view m_rest;
    size_t m_max;
  };
  Memory src(bytes, std::max<size_t>(max_piece, 1));
  Exchange x = read_answer(src, method, true, "", nullptr, max_body);
  return {x.error, std::move(x.response), x.reusable};
}

Result<HttpResponse> http_send(const HttpRequest& request,
                               std::chrono::milliseconds overall_timeout) {
  // Only the web's schemes: a URL handed over by a caller must not reach
  // local files or other protocols.
  const auto colon = request.url.find(':');
  const std::string_view scheme =
      std::string_view(request.url).substr(0, colon == std::string::npos ? 0 : colon);
  if (!equal_fold(scheme, "http") && !equal_fold(scheme, "https")) {
    std::string shown = colon == std::string::npos ? "" : request.url.substr(0, colon);
    return transfer_error(request, "unsupported protocol scheme " + quote_go(shown));
  }
  {
    std::string_view after(request.url);
    after.remove_prefix(colon + 1);
    if (after.substr(0, 2) != "//" || after.size() == 2 || after[2] == '/' || after[2] == '?' ||
        after[2] == '#') {
      return transfer_error(request, "http: no Host in request URL");
    }
  }
  // A line break in a header would let its text forge further headers.
  auto line_break = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  auto bad_in_name = [&](char c) { return line_break(c) || c == ':' || c == ' ' || c == '\t'; };
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || std::any_of(name.begin(), name.end(), bad_in_name)) {
      return transfer_error(request, "net/http: invalid header field name " + quote_go(name));
    }
    if (std::any_of(value.begin(), value.end(), line_break)) {
      return transfer_error(request, "net/http: invalid header field value for " + quote_go(name));
    }
  }

  const bool has_deadline = overall_timeout.count() > 0;
  const auto deadline = SteadyClock::now() + overall_timeout;
  // Plain sockets are written with MSG_NOSIGNAL, but TLS writes go through
  // write(2).
  std::optional<SigpipeBlock> no_sigpipe;
  // The request as sent at this hop: the caller's own until a redirect
  // changes it.
  std::optional<HttpRequest> redirected;
  for (int hop = 0;; ++hop) {
    const HttpRequest& req = redirected ? *redirected : request;
    if (!no_sigpipe && equal_fold(std::string_view(req.url).substr(0, 6), "https:"))
      no_sigpipe.emplace();
    Result<Exchange> x = [&]() -> Result<Exchange> {
      try {
        return send_once(req, deadline, has_deadline);
      } catch (const std::bad_alloc&) {
        return make_error("out of memory while reading the answer");
      }
    }();
    if (!x) return transfer_error(req, x.error().message);
    const int status = x->response.status;
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || x->location.empty() || x->response.read_error) return std::move(x->response);
    if (hop == 9) return transfer_error(req, "stopped after 10 redirects");

    const std::string next = resolve_location(req.url, x->location);
    const auto next_colon = next.find(':');
    const std::string next_scheme = to_lower(next.substr(0, next_colon));
    if (next_scheme != "http" && next_scheme != "https") {
      return transfer_error(req,
                            "unsupported protocol scheme " + quote_go(next.substr(0, next_colon)));
    }
    HttpRequest follow = req;
    // Credentials stay with the host they were meant for.
    if (host_of(next) != host_of(req.url)) {
      std::erase_if(follow.headers, [](const auto& h) {
        return equal_fold(h.first, "authorization") || equal_fold(h.first, "cookie");
      });
    }
    // 301/302/303 turn a request with a body into a GET without one.
    if ((status == 301 || status == 302 || status == 303) && req.method != "GET" &&
        req.method != "HEAD") {
      follow.method = "GET";
      follow.body.reset();
      std::erase_if(follow.headers, [](const auto& h) {
        return equal_fold(h.first, "content-type") || equal_fold(h.first, "content-length");
      });
    }
    auto normalized = normalize_url(next);
    follow.url = normalized ? *normalized : next;
    redirected = std::move(follow);
  }
}

AbandonScope::AbandonScope(const std::atomic<bool>& flag) : m_previous(t_abandon) {
  t_abandon = &flag;
}

AbandonScope::~AbandonScope() {
  t_abandon = m_previous;
}

std::string tls_library_version() {
  return OpenSSL_version(OPENSSL_VERSION);
}

}  // namespace orv
