/*
 * Serves HTTP/1.1 from one epoll thread that owns each connection's state, with worker threads for
 * route handlers and for head checks that may block. A connection is read and parsed, may wait for
 * a head check, waits for its handler, writes the answer, then reads again, closes, or becomes a
 * chunked stream. Workers and stream handles leave answers and connection ids in a shared mailbox
 * and wake the loop through an eventfd, so connections need no lock. Routes and bind() come before
 * serve(), which blocks until a stop is requested or the loop fails.
 */
#include "net/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>

#include "util/strings.h"

namespace orv::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Frames data as one HTTP chunk, its size in hex: "hello" becomes "5\r\nhello\r\n". Empty data
// would give "0\r\n\r\n", which ends the whole body, so callers must not pass it.
std::string chunk_of(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// Leaves out the blank line that ends a head, so that the caller can still add its length or
// transfer headers and must then add that line itself.
std::string response_head(const HttpServerResponse& res) {
  std::string head =
      "HTTP/1.1 " + std::to_string(res.status) + " " + status_text(res.status) + "\r\n";
  for (const auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
  return head;
}

// A whole plain-text answer that ends the connection.
std::string closing_answer(int status, const std::string& text,
                           const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
  for (const auto& [k, v] : extra) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  return out;
}

// Where the workers and the streams leave work for the loop; it outlives
// the loop as long as a stream handle does, and drops what comes after.
struct Mailbox {
  struct Answer {
    uint64_t id;
    bool head_check;  // a head check's verdict rather than the route's answer
    // Empty on a head check means the request may go on; a value is the refusal to send.
    std::optional<HttpServerResponse> res;
  };
  std::mutex mu;
  // Set by Loop::run before the workers start and closed by ~Loop, so the mailbox itself does not
  // own it.
  int wake_fd = -1;
  bool dead = false;
  std::vector<Answer> answers;
  std::vector<uint64_t> dirty;  // streams with something to send

  // Called with mu held. An eventfd adds up what is written to it, so several wakes before the
  // loop's next read end in a single event.
  void wake() {
    const uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }
  void post(Answer a) {
    std::lock_guard<std::mutex> lock(mu);
    // ~Loop sets dead under this same lock before it closes wake_fd, so a late post cannot write
    // to a descriptor number that has been closed or given to something else.
    if (dead) return;
    answers.push_back(std::move(a));
    wake();
  }
  void mark_dirty(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu);
    if (dead) return;
    dirty.push_back(id);
    wake();
  }
};

// The stream owner's end of a streamed answer, usable from other threads than the loop. It touches
// its own buffer and the mailbox; the loop fetches the data with take(). It holds the connection's
// id rather than a pointer, because the connection may be gone by the time the owner pushes.
class StreamHandle : public EventStream {
 public:
  StreamHandle(std::shared_ptr<Mailbox> box, uint64_t id) : m_box(std::move(box)), m_id(id) {}

  // True means queued, not delivered: the client can still leave before the data is sent. False
  // tells the owner that the stream has closed or is ending.
  bool push(const std::string& data) override {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      if (m_closed || m_ending) return false;
      // An empty chunk would end the response body, so an empty push succeeds without sending.
      if (data.empty()) return true;
      m_pending += chunk_of(data);
      m_pushed = true;
    }
    // Called after m_mu is released, so the handle's lock and the mailbox's lock are not held
    // together.
    m_box->mark_dirty(m_id);
    return true;
  }
  bool closed() const override {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_closed;
  }
  // Keeps one callback, a later one replacing an earlier one. If the stream has already closed,
  // the callback runs at once on the caller's thread, so an owner who registers late still hears
  // of it. It runs without m_mu, which lets it call back into this handle.
  void on_close(std::function<void()> done) override {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      if (!m_closed) {
        m_on_close = std::move(done);
        return;
      }
    }
    if (done) done();
  }
  void set_farewell(std::string data) override {
    std::lock_guard<std::mutex> lock(m_mu);
    // Kept already framed as a chunk, since end_stream() joins it to the other output as it is.
    // Empty data clears it and adds no chunk.
    m_farewell = data.empty() ? std::string() : chunk_of(data);
  }
  void end() override {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      if (m_closed || m_ending) return;
      // What was pushed earlier still goes out: take() hands over the pending data together with
      // this flag, and stream_out() puts the last chunk behind it.
      m_ending = true;
    }
    m_box->mark_dirty(m_id);
  }

  // The loop's side: what to send, whether something was pushed since the
  // last take, whether the owner ended the stream.
  std::string take(bool& pushed, bool& ending) {
    std::lock_guard<std::mutex> lock(m_mu);
    pushed = m_pushed;
    ending = m_ending;
    // m_pushed is cleared by a take while m_ending stays set, so the end is reported again on
    // later takes; stream_out() guards against a second terminator with close_after_write.
    m_pushed = false;
    return std::exchange(m_pending, {});
  }
  std::string farewell() {
    std::lock_guard<std::mutex> lock(m_mu);
    // Refuses pushes from here on. end_stream() calls this before its take(), so no push can slip
    // in after that take and be lost while the owner is told it succeeded.
    m_ending = true;
    return m_farewell;
  }
  void close_now() {
    std::function<void()> done;
    {
      std::lock_guard<std::mutex> lock(m_mu);
      if (m_closed) return;
      m_closed = true;
      // Moved out under the lock and run after it, so the callback runs at most once and may use
      // the handle.
      done = std::move(m_on_close);
    }
    if (done) done();
  }

 private:
  std::shared_ptr<Mailbox> m_box;
  uint64_t m_id;
  mutable std::mutex m_mu;
  std::string m_pending;
  std::string m_farewell;
  std::function<void()> m_on_close;
  bool m_pushed = false;
  bool m_ending = false;
  bool m_closed = false;
};

// A fixed number of threads taking jobs in order.
class WorkerPool {
 public:
  ~WorkerPool() { finish(); }
  // How many threads started (the system may refuse some).
  size_t start(int n) {
    // A refused thread ends the loop without an error; the caller decides whether the number that
    // did start is enough.
    for (int i = 0; i < n; ++i) {
      try {
        m_threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return m_threads.size();
  }
  void run(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
  }
  // Lets the queued jobs finish, then the threads.
  void finish() {
    {
      // Queued jobs still run, because work() leaves only when the queue is empty. A second call
      // finds no threads, which matters since the destructor calls this again after Loop::run has.
      std::lock_guard<std::mutex> lock(m_mu);
      m_quit = true;
    }
    m_cv.notify_all();
    for (auto& t : m_threads) t.join();
    m_threads.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(m_mu);
        // The predicate is checked before sleeping too, so a job queued while this thread was busy
        // is not missed.
        m_cv.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
        if (m_jobs.empty()) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      // Runs outside the lock so that other workers can take jobs meanwhile. A job must not let an
      // exception escape, as that would end the process.
      job();
    }
  }

  std::mutex m_mu;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
  bool m_quit = false;
  std::vector<std::thread> m_threads;
};

// The soft limit of open files raised to the hard one; returns the soft
// limit in force.
rlim_t raise_open_files() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    if (want.rlim_max == RLIM_INFINITY) want.rlim_cur = 1 << 20;
    want.rlim_cur = std::min(want.rlim_cur, want.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  return rl.rlim_cur;
}

// These two ids mark the listening socket and the eventfd in epoll's user data. Connection ids
// start at 2 (next_id), so they cannot collide with them.
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
// The longest epoll wait and the least time between sweeps, so a deadline is noticed roughly this
// much late. It is also the pause before listening again.
constexpr int kTickMs = 50;
// A refused client may send this much more, or go on for kDrainMs, before the connection is closed
// regardless.
constexpr size_t kDrainBytes = size_t{1} << 20;
constexpr int kDrainMs = 200;

}  // namespace

// The lookup is exact, so the name must be given in lower case. A missing header and an empty one
// look the same to the caller.
std::string HttpServerRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

// Names are compared without regard to case: setting "Content-Type" where "content-type" exists
// changes the value and keeps the old spelling. Only the first match is changed.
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
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
  }
  // Codes outside the table still get a reason phrase, so 418 gives "HTTP/1.1 418 Status".
  return "Status";
}

// Takes "host:port" or "[v6]:port" and checks the port but not the host. In "[::1]:8080" the
// bracket closes at index 4, so the host is the 3 characters from index 1 and the port starts at
// index 6.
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
    // The last colon separates the port. ":8080" gives an empty host, which bind() turns into a
    // null node, meaning the wildcard address.
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  // At most five digits keeps std::stoi below its overflow: the largest value is 99999, which the
  // range check below then rejects. Port 0 is accepted.
  if (port.empty() || port.size() > 5) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  int p = std::stoi(port);
  if (p > 65535) return std::nullopt;
  return std::make_pair(host, p);
}

HttpServer::HttpServer() : HttpServer(Limits{}) {}

HttpServer::HttpServer(Limits limits) : m_limits(std::move(limits)) {}

// stop() returns once serve() is no longer running, so nothing else is using the listening socket
// when it is closed here. A loop that stopped in order has closed it already and left -1.
HttpServer::~HttpServer() {
  stop();
  if (m_listen_fd >= 0) ::close(m_listen_fd);
}

// Routes must be added before serve(): the loop and the workers read the list without a lock, and
// connections keep pointers into it.
void HttpServer::route(const std::string& method, const std::string& path, RouteHandler handler,
                       RouteOptions options) {
  m_routes.push_back({method, path, std::move(handler), std::move(options)});
}

void HttpServer::fallback(RouteHandler handler) {
  m_fallback = std::move(handler);
}

// Tries the resolved addresses in order and listens on the first that works, and on that one
// alone. The socket is non-blocking because accept_all() accepts until nothing is left.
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
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 4096) == 0) {
      // Asks the kernel which port was bound, since port 0 lets it choose one.
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
      m_port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
      m_listen_fd = fd;
      ::freeaddrinfo(res);
      return Ok{};
    }
    // Read before close(), which may change errno.
    last_error = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return make_error("listen tcp " + host + ":" + service + ": " + last_error);
}

// The first match in the order of registration wins, so a "*" route placed before a specific
// method hides it. Paths match whole. A known path with another method counts as no route and goes
// to the fallback or the 404.
const HttpServer::RouteEntry* HttpServer::find_route(const HttpServerRequest& req) const {
  for (const auto& r : m_routes) {
    if (r.path == req.path && (r.method == "*" || r.method == req.method)) return &r;
  }
  return nullptr;
}

// Runs on a worker, or on the loop thread for on_loop routes, so handlers can run at the same time
// as each other.
HttpServerResponse HttpServer::dispatch(const HttpServerRequest& req) const {
  if (const RouteEntry* r = find_route(req)) return r->handler(req);
  if (m_fallback) return m_fallback(req);
  HttpServerResponse res;
  res.status = 404;
  res.set_header("Content-Type", "text/plain; charset=utf-8");
  res.body = "404 page not found\n";
  return res;
}

// The loop: every connection's state, driven by epoll on one thread.
struct HttpServer::Loop {
  // The state decides what the socket is watched for: input is read in Reading, Streaming and
  // Draining, and left in the kernel in the others.
  enum class St {
    Reading,   // a request's head or body (or the wait for one)
    Checking,  // the route's head check runs on a worker
    Working,   // the route's handler runs on a worker
    Writing,   // the answer goes out
    Streaming,
    Draining,  // refused: what the client still sends is read and dropped
  };
  // What the connection's deadline stands for; None switches it off. When it passes, sweep()
  // answers 408 for Head and Body, closes on Drain, and on Idle closes or, for a limited
  // connection, answers 503.
  enum class Wait { None, Idle, Head, Body, Drain };
  struct Conn {
    // Epoll events, mail and jobs refer to a connection by this id. Ids are not reused, so a late
    // one finds nothing rather than a newer connection, as could happen with descriptor numbers.
    uint64_t id = 0;
    int fd = -1;
    std::string remote;
    St st = St::Reading;
    std::string in;
    std::string out;
    // How much of out has been sent; the buffer is cleared once the whole of it has gone.
    size_t out_off = 0;
    RequestParser parser;
    Wait wait = Wait::None;
    SteadyClock::time_point deadline{};
    // Set when a send first blocks and cleared when out is empty. Partial progress does not extend
    // it, so a client that reads a few bytes at a time still runs out of time.
    std::optional<SteadyClock::time_point> write_deadline;
    // The mask epoll was last given, kept to save system calls that would change nothing.
    uint32_t interest = 0;
    bool overflow = false;   // past the cap
    bool probation = false;  // past the unauthenticated share of it
    bool keep_alive = false;
    bool head_only = false;
    bool close_after_write = false;
    bool drain_after_write = false;
    size_t drained = 0;
    // Says whether unauth_pos is valid; the iterator must not be used otherwise.
    bool in_unauth = false;
    std::list<uint64_t>::iterator unauth_pos;
    // Null when no route matches; metrics and logs then say "other".
    const RouteEntry* route = nullptr;
    SteadyClock::time_point started{};  // the request's end, for its latency
    std::string request_id;
    std::string method;
    // Streams only.
    std::shared_ptr<StreamHandle> stream;
    std::string stream_key;
    // The owner's last push, for the idle timeout. last_sent counts bytes to the client,
    // keep-alives included, and times the next keep-alive.
    SteadyClock::time_point last_push{};
    SteadyClock::time_point last_sent{};

    explicit Conn(const HttpLimits& limits) : parser(limits) {}
    // Served only for a path kept past the cap (or, on probation, a head
    // that passes its check), with the short deadline.
    bool limited() const { return overflow || probation; }
  };

  HttpServer& srv;
  const HttpLimits& lim;
  int ep = -1;
  std::shared_ptr<Mailbox> box = std::make_shared<Mailbox>();
  // Declared after srv and box because its jobs use both through this: members are destroyed in
  // reverse, so the threads are joined while those still exist.
  WorkerPool pool;
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns;
  std::list<uint64_t> unauth;     // oldest first
  std::vector<uint64_t> reparse;  // connections with a request waiting in their buffer
  uint64_t next_id = 2;
  int cap = 0;
  // An open connection is counted in exactly one of regular, overflow and streams. open_stream()
  // moves it between them and close_conn() takes it out.
  int regular = 0;  // connections counted against the cap
  int overflow = 0;
  int streams = 0;
  std::unordered_map<std::string, int> streams_by_key;
  bool listening = true;
  std::optional<SteadyClock::time_point> relisten_at;
  bool stopping = false;
  std::mt19937_64 ids{std::random_device{}()};
  SteadyClock::time_point stop_deadline{};
  SteadyClock::time_point last_sweep = SteadyClock::now();

  Loop(HttpServer& server) : srv(server), lim(server.m_limits) {}
  ~Loop() {
    {
      // Marks the mailbox dead under its lock before closing the eventfd, since stream handles may
      // outlive the loop and go on pushing.
      std::lock_guard<std::mutex> lock(box->mu);
      box->dead = true;
    }
    if (box->wake_fd >= 0) ::close(box->wake_fd);
    if (ep >= 0) ::close(ep);
  }

  static auto ms(int n) { return std::chrono::milliseconds(n); }

  void set_interest(Conn& c, uint32_t want) {
    if (c.interest == want) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = c.id;
    ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
    c.interest = want;
  }
  // While an answer is being made no input is watched, so further bytes wait in the kernel and
  // slow the client down instead of filling c.in. EPOLLOUT is asked for only with output left, as
  // a writable socket would otherwise wake the loop on each turn.
  void update_interest(Conn& c) {
    uint32_t want = 0;
    if (c.st == St::Reading || c.st == St::Streaming || c.st == St::Draining) want |= EPOLLIN;
    if (c.out_off < c.out.size()) want |= EPOLLOUT;
    set_interest(c, want);
  }

  // Gives back a place in the unauthenticated share. It does nothing the second time, so passing a
  // check, becoming a stream and closing can all call it.
  void drop_unauth(Conn& c) {
    if (!c.in_unauth) return;
    unauth.erase(c.unauth_pos);
    c.in_unauth = false;
  }

  // Frees the connection, so references to it dangle afterwards. Methods that may lead here return
  // false, or the caller looks the id up again.
  void close_conn(uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = *it->second;
    ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    drop_unauth(c);
    // The stream test comes first: a stream opened from an overflow connection still has its
    // overflow flag set but was taken off that count in open_stream().
    if (c.stream) {
      --streams;
      if (--streams_by_key[c.stream_key] <= 0) streams_by_key.erase(c.stream_key);
      // The owner's on_close callback runs here on the loop thread, so a slow one holds up the
      // other connections.
      c.stream->close_now();
    } else if (c.overflow) {
      --overflow;
    } else {
      --regular;
    }
    conns.erase(it);
  }

  // Sends what it can; false when the connection was closed.
  bool flush(Conn& c) {
    while (c.out_off < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.out_off, c.out.size() - c.out_off,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      // The socket is full. The rest stays in out, and EPOLLOUT brings the loop back here when
      // there is room.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!c.write_deadline) c.write_deadline = SteadyClock::now() + ms(lim.write_timeout_ms);
        update_interest(c);
        return true;
      }
      if (n <= 0) {
        close_conn(c.id);
        return false;
      }
      c.out_off += static_cast<size_t>(n);
      if (c.stream) c.last_sent = SteadyClock::now();
    }
    // Cleared before written(), which may start the next request or close the connection.
    c.out.clear();
    c.out_off = 0;
    c.write_deadline.reset();
    return written(c);
  }

  // Everything queued has gone out.
  bool written(Conn& c) {
    // Tested before the other endings, so a refused connection drains first whatever its
    // keep-alive setting says.
    if (c.drain_after_write) {
      // Closing with the client's bytes unread would reset the connection
      // and could lose the answer, so they are read and dropped a moment.
      c.drain_after_write = false;
      ::shutdown(c.fd, SHUT_WR);
      c.st = St::Draining;
      c.wait = Wait::Drain;
      c.deadline = SteadyClock::now() + ms(kDrainMs);
      update_interest(c);
      return true;
    }
    if (c.close_after_write) {
      close_conn(c.id);
      return false;
    }
    // The answer is complete. With keep-alive the parser starts afresh for the next request; once
    // stopping, the connection closes instead.
    if (c.st == St::Writing) {
      if (!c.keep_alive || stopping) {
        close_conn(c.id);
        return false;
      }
      c.st = St::Reading;
      c.parser.reset();
      c.wait = Wait::Idle;
      c.deadline =
          SteadyClock::now() + ms(c.limited() ? lim.overflow_head_timeout_ms : lim.idle_timeout_ms);
      update_interest(c);
      // A pipelined request may wait in the buffer: read on the loop's next
      // turn rather than from here, which may be deep inside an answer.
      if (!c.in.empty()) reparse.push_back(c.id);
      return true;
    }
    // Reached by a stream that has caught up and after a "100 Continue": the state stays and only
    // the write interest is dropped.
    update_interest(c);
    return true;
  }

  // Appends behind unsent output so that bytes keep their order. The connection may be closed and
  // freed on return, which false reports.
  bool send(Conn& c, std::string data) {
    if (c.out.empty()) {
      c.out = std::move(data);
      c.out_off = 0;
    } else {
      c.out += data;
    }
    return flush(c);
  }

  // Answers and gives up the connection at whatever stage it is. The client may still be sending,
  // so the close goes through Draining.
  bool refuse(Conn& c, int status, const std::string& text,
              const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    c.st = St::Writing;
    c.wait = Wait::None;
    c.drain_after_write = true;
    return send(c, closing_answer(status, text, extra));
  }

  bool busy(Conn& c) {
    ++srv.m_metrics.refused;
    return refuse(c, 503, "server busy\n", {{"Retry-After", "1"}});
  }

  // Copies the loop's own counters to the metrics, where metrics_text() can read them from another
  // thread.
  void count_open() {
    srv.m_metrics.connections = regular + overflow;
    srv.m_metrics.streams = streams;
  }

  bool kept_past_cap(const std::string& path) const {
    const auto& kept = lim.paths_past_cap;
    return std::find(kept.begin(), kept.end(), path) != kept.end();
  }

  // Reads the requests in the buffer as far as they go; false when the
  // connection was closed.
  bool parse(Conn& c) {
    // Goes round again after a finished head, as the body may already be in the buffer. It ends as
    // soon as the connection leaves Reading, so a pipelined request waits until the current one is
    // answered.
    while (c.st == St::Reading) {
      const auto state = c.parser.advance(c.in);
      switch (state) {
        case RequestParser::State::Idle:
          return true;
        case RequestParser::State::Head:
          // The deadline is set when the head begins and not renewed by later bytes, so sending a
          // head slowly does not extend it.
          if (c.wait != Wait::Head) {
            c.wait = Wait::Head;
            c.deadline = SteadyClock::now() +
                         ms(c.limited() ? lim.overflow_head_timeout_ms : lim.head_timeout_ms);
          }
          return true;
        case RequestParser::State::Body:
          return true;
        case RequestParser::State::Refused: {
          const RequestRead& r = c.parser.result();
          return refuse(c, r.status, r.text);
        }
        case RequestParser::State::HeadDone:
          if (!head_done(c)) return false;
          // head_done() may have started a check or a refusal; the loop condition then ends the
          // parsing.
          continue;
        case RequestParser::State::Done:
          return request_done(c);
      }
    }
    return true;
  }

  bool head_done(Conn& c) {
    HttpServerRequest& req = c.parser.result().request;
    c.request_id = request_id_of(req.header("x-request-id"));
    req.request_id = c.request_id;
    // An overflow connection is served for the kept paths alone, whatever check the route has.
    if (c.overflow && !kept_past_cap(req.path)) return busy(c);
    c.route = srv.find_route(req);
    const bool checked = c.route && c.route->options.check_head;
    // On probation a route with a head check may go on, since that check decides; without one the
    // path must be among the kept ones.
    if (c.probation && !checked && !kept_past_cap(req.path)) return busy(c);
    if (checked) {
      if (c.route->options.check_may_block) {
        c.st = St::Checking;
        c.wait = Wait::None;
        update_interest(c);
        // The worker gets a copy, because the parser's request stays with the loop and the
        // connection may be freed while the check runs.
        HttpServerRequest head = req;
        head.remote_addr = c.remote;
        pool.run(
            [box = box, id = c.id, check = &c.route->options.check_head, head = std::move(head)] {
              std::optional<HttpServerResponse> verdict;
              try {
                verdict = (*check)(head);
              } catch (const std::exception& e) {
                // A check that throws refuses the request with a 500 rather than letting it
                // through.
                verdict = HttpServerResponse{};
                verdict->status = 500;
                verdict->body = std::string("internal error: ") + e.what() + "\n";
              }
              box->post({id, true, std::move(verdict)});
            });
        return true;
      }
      // A check not marked as blocking runs right here, so the other connections wait for as long
      // as it takes.
      req.remote_addr = c.remote;
      std::optional<HttpServerResponse> verdict = c.route->options.check_head(req);
      return head_checked(c, std::move(verdict));
    }
    return body_next(c);
  }

  bool head_checked(Conn& c, std::optional<HttpServerResponse> verdict) {
    if (verdict) {
      // Refused before its body is read: the body is never read, and the
      // connection ends with the answer.
      HttpServerResponse& res = *verdict;
      const HttpServerRequest& req = c.parser.result().request;
      const std::string route = c.route ? c.route->path : "other";
      // The duration is 0, since a request's clock starts only when it has been read to its end.
      srv.m_metrics.answered(route, res.status, 0);
      res.set_header("X-Request-Id", c.request_id);
      if (srv.m_access_log) {
        srv.m_access_log({c.request_id, req.method, route, res.status, 0, c.remote});
      }
      std::string out = response_head(res) + "Content-Length: " + std::to_string(res.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + res.body;
      c.st = St::Writing;
      c.wait = Wait::None;
      c.drain_after_write = true;
      return send(c, std::move(out));
    }
    // A passed check lifts the limits of probation: normal deadlines and keep-alive apply again,
    // and the place in the unauthenticated share is freed. An overflow connection stays limited.
    c.parser.result().request.head_checked = true;
    drop_unauth(c);
    c.probation = false;
    c.st = St::Reading;
    return body_next(c);
  }

  bool body_next(Conn& c) {
    // The deadline covers the whole body and is not renewed as parts arrive.
    c.wait = Wait::Body;
    c.deadline =
        SteadyClock::now() + ms(c.limited() ? lim.overflow_head_timeout_ms : lim.body_timeout_ms);
    update_interest(c);
    // The interim answer is skipped if bytes of the body are already here, as the client did not
    // wait for it.
    if (c.parser.wants_continue() && c.in.empty()) {
      return send(c, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    return true;
  }

  bool request_done(Conn& c) {
    HttpServerRequest req = std::move(c.parser.result().request);
    const bool http10 = c.parser.result().http10;
    req.remote_addr = c.remote;
    // A limited connection serves one request; the header is rewritten so that the handler sees
    // the same decision.
    if (c.limited()) req.headers["connection"] = "close";
    const std::string conn = to_lower(req.header("connection"));
    // HTTP/1.0 closes unless the client asked for keep-alive, HTTP/1.1 stays open unless it asked
    // for close.
    c.keep_alive = (http10 ? conn == "keep-alive" : conn != "close") && !c.limited();
    c.st = St::Working;
    c.wait = Wait::None;
    update_interest(c);
    c.head_only = req.method == "HEAD";
    c.started = SteadyClock::now();
    c.method = req.method;
    req.request_id = c.request_id;
    // An on_loop handler must be quick, as nothing else is served while it runs. False makes the
    // callers leave c alone.
    if (c.route && c.route->options.on_loop) {
      answered(c, run_handler(req));
      return false;  // the connection may be gone or on its next request
    }
    pool.run([this, id = c.id, req = std::move(req)] { box->post({id, false, run_handler(req)}); });
    return true;
  }

  // A plain client id is kept (it ties the client's logs to ours); anything
  // else is replaced, so that no header text of any kind reaches a log.
  std::string request_id_of(const std::string& given) {
    // Keeps up to 64 letters, digits, '-', '_' and '.': "job-42.a" stays, while "a b" or 65
    // characters gets 16 random hex digits instead. The generator has no lock, so this belongs to
    // the loop thread.
    const bool plain = !given.empty() && given.size() <= 64 &&
                       std::all_of(given.begin(), given.end(), [](char ch) {
                         return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
                                (ch >= 'A' && ch <= 'Z') || ch == '-' || ch == '_' || ch == '.';
                       });
    if (plain) return given;
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(ids()));
    return id;
  }

  // Turns a handler's std::exception into a 500, so that a failing request still gets an answer.
  // It may run on several threads at once and therefore touches no connection.
  HttpServerResponse run_handler(const HttpServerRequest& req) const {
    try {
      return srv.dispatch(req);
    } catch (const std::exception& e) {
      HttpServerResponse res;
      res.status = 500;
      res.set_header("Content-Type", "text/plain; charset=utf-8");
      res.body = std::string("internal error: ") + e.what() + "\n";
      return res;
    }
  }

  void answered(Conn& c, HttpServerResponse res) {
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - c.started).count();
    // Labels carry the registered path or "other", not the path the client sent, so clients cannot
    // add new series to the metrics.
    const std::string route = c.route ? c.route->path : "other";
    srv.m_metrics.answered(route, res.status, seconds);
    res.set_header("X-Request-Id", c.request_id);
    if (srv.m_access_log) {
      srv.m_access_log({c.request_id, c.method, route, res.status, seconds, c.remote, res.tool});
    }
    if (res.stream) return open_stream(c, std::move(res));
    std::string out = response_head(res);
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    // Tells the client what written() is about to do with the connection.
    if (!c.keep_alive || stopping) out += "Connection: close\r\n";
    out += "\r\n";
    // A HEAD answer carries the length of the body it leaves out.
    if (!c.head_only) out += res.body;
    c.st = St::Writing;
    send(c, std::move(out));
  }

  void open_stream(Conn& c, HttpServerResponse res) {
    if (stopping) {
      refuse(c, 503, "server shutting down\n", {{"Retry-After", "1"}});
      return;
    }
    // Counts a refusal once for either limit; the two tests below only choose the answer: 503 when
    // the server is full, 429 when this key is. With a limit of 2 per key, the third stream of a
    // key gets the 429.
    if (streams >= lim.max_streams ||
        (streams_by_key.count(res.stream_key) &&
         streams_by_key.at(res.stream_key) >= lim.max_streams_per_key)) {
      ++srv.m_metrics.refused;
    }
    if (streams >= lim.max_streams) {
      refuse(c, 503, "too many open streams\n", {{"Retry-After", "5"}});
      return;
    }
    auto key = streams_by_key.find(res.stream_key);
    if (key != streams_by_key.end() && key->second >= lim.max_streams_per_key) {
      refuse(c, 429, "too many open streams\n", {{"Retry-After", "5"}});
      return;
    }
    // From here the connection is a stream: it no longer holds a place
    // under the connection cap.
    drop_unauth(c);
    if (c.overflow) {
      --overflow;
    } else {
      --regular;
    }
    ++streams;
    ++streams_by_key[res.stream_key];
    c.stream_key = res.stream_key;
    c.stream = std::make_shared<StreamHandle>(box, c.id);
    c.st = St::Streaming;
    // Streams have no deadline of this kind; sweep() goes by last_push and last_sent instead.
    c.wait = Wait::None;
    c.last_push = c.last_sent = SteadyClock::now();
    c.in.clear();
    // Copied, because c may be freed by the send below.
    const uint64_t id = c.id;
    if (!send(c, response_head(res) + "Transfer-Encoding: chunked\r\n\r\n")) return;
    auto handle = c.stream;
    // The owner's code runs on the loop thread and should hand long work elsewhere. What it pushes
    // right away is sent below without waiting for the mailbox.
    res.stream(handle);
    if (conns.count(id)) stream_out(*conns.at(id));
  }

  // Moves what the stream's owner pushed to the socket.
  void stream_out(Conn& c) {
    // The mail that led here may be out of date, so the state is checked again.
    if (c.st != St::Streaming || !c.stream) return;
    bool pushed = false;
    bool ending = false;
    std::string data = c.stream->take(pushed, ending);
    if (pushed) c.last_push = SteadyClock::now();
    // Adds the last chunk once and closes when it has gone out.
    if (ending && !c.close_after_write) {
      data += "0\r\n\r\n";
      c.close_after_write = true;
    }
    // Counts what is unsent plus what is new: with 1000 bytes in out, 400 of them sent, and 500
    // more pushed, 1100 is held against the limit.
    if (c.out.size() - c.out_off + data.size() > lim.max_stream_backlog) {
      close_conn(c.id);  // a client that does not read its stream
      return;
    }
    if (!data.empty() || ending) send(c, std::move(data));
  }

  // The server ends a stream itself: its farewell, then the end.
  void end_stream(Conn& c) {
    if (c.close_after_write) return;
    // farewell() first shuts out new pushes, then take() collects what was pushed before; the
    // client gets the earlier data, the farewell and the last chunk in that order.
    std::string data = c.stream->farewell();
    bool pushed = false;
    bool ending = false;
    std::string rest = c.stream->take(pushed, ending);
    c.close_after_write = true;
    send(c, rest + data + "0\r\n\r\n");
  }

  void readable(Conn& c) {
    // One read for one event, so a fast sender cannot hold the loop. Epoll is level-triggered here
    // and reports the rest on the next turn.
    char buf[65536];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // The client's end or an error closes the connection. No input is watched while an answer is
    // being made, so a client that has shut just its sending side still gets that answer.
    if (n <= 0) {
      close_conn(c.id);
      return;
    }
    switch (c.st) {
      case St::Reading:
        c.in.append(buf, static_cast<size_t>(n));
        parse(c);
        return;
      case St::Draining:
        c.drained += static_cast<size_t>(n);
        if (c.drained >= kDrainBytes) close_conn(c.id);
        return;
      default:
        return;  // what a client sends on a stream is ignored; only its end counts
    }
  }

  void accept_all() {
    // Takes at most 256 connections a turn so that open ones are served too; the socket stays
    // readable if more are waiting.
    for (int i = 0; i < 256; ++i) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      const int fd = ::accept4(srv.m_listen_fd, reinterpret_cast<sockaddr*>(&ss), &len,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: stop listening a moment instead of spinning.
          ::epoll_ctl(ep, EPOLL_CTL_DEL, srv.m_listen_fd, nullptr);
          listening = false;
          relisten_at = SteadyClock::now() + ms(kTickMs);
        }
        return;
      }
      // Sends small writes such as stream chunks at once instead of holding them to be joined.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      bool over_cap = regular >= cap;
      if (over_cap && overflow >= lim.max_overflow_connections) {
        // Not even a spare slot: answer at once. The new socket's send
        // buffer is empty, so this does not block.
        const std::string out = closing_answer(503, "server busy\n", {{"Retry-After", "1"}});
        (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        ++srv.m_metrics.refused;
        continue;
      }
      // Connections that never passed a head check get half the cap; past
      // it a new one is on probation: a short deadline for its head, which
      // must pass its route's check or ask for a path kept past the cap.
      const bool probation = !over_cap && static_cast<int>(unauth.size()) >= cap / 2;
      // Numeric form needs no name lookup, which could block the loop. On failure the address
      // stays empty.
      char host[NI_MAXHOST] = "";
      ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST);
      auto conn = std::make_unique<Conn>(lim);
      Conn& c = *conn;
      c.id = next_id++;
      c.fd = fd;
      c.remote = host;
      c.overflow = over_cap;
      c.probation = probation;
      c.wait = Wait::Idle;
      c.deadline =
          SteadyClock::now() + ms(c.limited() ? lim.overflow_head_timeout_ms : lim.idle_timeout_ms);
      if (over_cap) {
        ++overflow;
      } else {
        ++regular;
        // With a cap of 100, the list takes 50 unchecked connections and the next one is on
        // probation. It counts as regular but is not listed, so the list does not grow past half
        // the cap.
        if (!probation) {
          c.unauth_pos = unauth.insert(unauth.end(), c.id);
          c.in_unauth = true;
        }
      }
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = c.id;
      c.interest = EPOLLIN;
      // The connection is not in conns yet, so close_conn() cannot undo it: the descriptor, the
      // count and the list entry are given back by hand.
      if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ::close(fd);
        if (over_cap) {
          --overflow;
        } else {
          --regular;
          if (c.in_unauth) unauth.erase(c.unauth_pos);
        }
        continue;
      }
      conns.emplace(c.id, std::move(conn));
    }
  }

  void sweep() {
    const auto now = SteadyClock::now();
    last_sweep = now;
    if (!listening && relisten_at && now >= *relisten_at && !stopping) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = kListenId;
      listening = ::epoll_ctl(ep, EPOLL_CTL_ADD, srv.m_listen_fd, &ev) == 0;
      relisten_at.reset();
      // If the socket cannot be watched again, another try follows one tick later.
      if (!listening) relisten_at = now + ms(kTickMs);
    }
    // Collects the ids first, because acting on a connection may erase it from conns and break the
    // iteration.
    std::vector<uint64_t> due;
    for (auto& [id, conn] : conns) {
      Conn& c = *conn;
      if ((c.write_deadline && now >= *c.write_deadline) ||
          (c.wait != Wait::None && now >= c.deadline) ||
          (c.st == St::Streaming && !c.close_after_write &&
           (now - c.last_sent >= ms(lim.stream_keepalive_ms) ||
            now - c.last_push >= ms(lim.stream_idle_timeout_ms)))) {
        due.push_back(id);
      }
    }
    for (uint64_t id : due) {
      auto it = conns.find(id);
      if (it == conns.end()) continue;
      Conn& c = *it->second;
      // Comes first: a client that does not read could not be sent a timeout answer either.
      if (c.write_deadline && now >= *c.write_deadline) {
        close_conn(id);  // the client stopped reading
      } else if (c.st == St::Streaming) {
        // Keep-alives move last_sent but not last_push, so they do not keep an abandoned stream
        // open.
        if (now - c.last_push >= ms(lim.stream_idle_timeout_ms)) {
          end_stream(c);
        } else {
          // A line starting with a colon is a comment in the server-sent events format, which
          // clients ignore.
          send(c, chunk_of(": keep-alive\n\n"));
        }
      } else if (c.wait == Wait::Head) {
        refuse(c, 408, "request header timeout\n");
      } else if (c.wait == Wait::Body) {
        refuse(c, 408, "request body timeout\n");
      } else if (c.wait == Wait::Idle && c.limited()) {
        // A limited connection that sent nothing in its short time is told the server is busy; an
        // ordinary idle one is closed without a word.
        busy(c);
      } else {
        close_conn(id);
      }
    }
  }

  void take_mail() {
    // Resets the eventfd before the mail is taken. The other way round, a post between the two
    // steps would lose its wake and its answer would wait for the next one.
    uint64_t n = 0;
    (void)!::read(box->wake_fd, &n, sizeof n);
    std::vector<Mailbox::Answer> answers;
    std::vector<uint64_t> dirty;
    {
      std::lock_guard<std::mutex> lock(box->mu);
      // Swapping keeps the lock short, and the answers are handled without it, so workers can go
      // on posting.
      answers.swap(box->answers);
      dirty.swap(box->dirty);
    }
    for (auto& a : answers) {
      auto it = conns.find(a.id);
      if (it == conns.end()) continue;  // the client left meanwhile
      Conn& c = *it->second;
      if (a.head_check && c.st == St::Checking) {
        // Bytes of the body may already be in c.in, for which no further read event will come, so
        // they are parsed now.
        if (head_checked(c, std::move(a.res))) parse(c);
      } else if (!a.head_check && c.st == St::Working && a.res) {
        answered(c, std::move(*a.res));
      }
    }
    for (uint64_t id : dirty) {
      auto it = conns.find(id);
      if (it != conns.end()) stream_out(*it->second);
    }
  }

  // Stopping: no new connections; what waits for a request goes now,
  // streams end with their farewell, answers being made are still sent.
  void begin_stop() {
    // Runs with srv.m_mu held. Connections being checked, answered or written are left to finish,
    // and written() then closes them because stopping is set.
    stopping = true;
    stop_deadline = SteadyClock::now() + ms(lim.shutdown_timeout_ms);
    // New connections are refused from here on, not left in the backlog.
    ::epoll_ctl(ep, EPOLL_CTL_DEL, srv.m_listen_fd, nullptr);
    ::close(srv.m_listen_fd);
    srv.m_listen_fd = -1;
    listening = false;
    // A copy of the ids, since the loop below erases connections.
    std::vector<uint64_t> ids;
    for (auto& [id, conn] : conns) ids.push_back(id);
    for (uint64_t id : ids) {
      auto it = conns.find(id);
      if (it == conns.end()) continue;
      Conn& c = *it->second;
      if (c.st == St::Streaming) {
        end_stream(c);
      } else if (c.st == St::Reading || c.st == St::Draining) {
        close_conn(id);
      }
    }
  }

  Status run() {
    ep = ::epoll_create1(EPOLL_CLOEXEC);
    box->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ep < 0 || box->wake_fd < 0)
      return make_error(std::string("epoll: ") + std::strerror(errno));
    const rlim_t files = raise_open_files();
    // Sets aside descriptors for streams, overflow and 64 more. With 65536 files, 1000 streams and
    // 100 overflow places that leaves 64372; with 1024 files it would be -140, which becomes 16.
    const long long room =
        static_cast<long long>(files) - 64 - lim.max_streams - lim.max_overflow_connections;
    cap = lim.max_connections > 0 ? lim.max_connections
                                  : static_cast<int>(std::clamp<long long>(room, 16, 1 << 20));
    srv.m_cap = cap;
    // Fewer threads than asked for are accepted, none is an error.
    if (pool.start(std::max(1, lim.worker_threads)) == 0) {
      return make_error("cannot start the server's worker threads");
    }
    for (auto [fd, id] :
         {std::pair{srv.m_listen_fd, kListenId}, std::pair{box->wake_fd, kWakeId}}) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = id;
      if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
        return make_error(std::string("epoll: ") + std::strerror(errno));
      }
    }
    {
      // Checking the flag and publishing the descriptor under one lock leaves no gap: a stop
      // request is either seen here or finds the eventfd to write to.
      std::lock_guard<std::mutex> lock(srv.m_mu);
      if (srv.m_stop_asked) return Ok{};
      srv.m_wake_fd = box->wake_fd;
    }
    std::vector<epoll_event> events(512);
    Status result = Ok{};
    for (;;) {
      // Requests waiting in reparse are already in memory and raise no event, so the wait is zero
      // while there are some.
      const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()),
                                 reparse.empty() ? kTickMs : 0);
      if (n < 0 && errno != EINTR) {
        result = make_error(std::string("accept: ") + std::strerror(errno));
        break;
      }
      for (int i = 0; i < n; ++i) {
        const uint64_t id = events[static_cast<size_t>(i)].data.u64;
        const uint32_t ev = events[static_cast<size_t>(i)].events;
        if (id == kListenId) {
          if (!stopping) accept_all();
          continue;
        }
        if (id == kWakeId) {
          take_mail();
          continue;
        }
        auto it = conns.find(id);
        // An earlier event of this batch may have closed the connection.
        if (it == conns.end()) continue;
        Conn& c = *it->second;
        if ((ev & EPOLLERR) || ((ev & EPOLLHUP) && !(ev & EPOLLIN))) {
          close_conn(id);
          continue;
        }
        if (ev & EPOLLOUT) {
          if (!flush(c)) continue;
        }
        if (ev & (EPOLLIN | EPOLLHUP)) {
          auto again = conns.find(id);
          if (again != conns.end()) readable(*again->second);
        }
      }
      std::vector<uint64_t> waiting;
      // Works on a swapped list, so requests queued during these parses wait a turn and a client
      // that pipelines many cannot hold the loop.
      waiting.swap(reparse);
      for (uint64_t id : waiting) {
        auto it = conns.find(id);
        if (it != conns.end() && it->second->st == St::Reading) parse(*it->second);
      }
      {
        std::lock_guard<std::mutex> lock(srv.m_mu);
        if (srv.m_stop_asked && !stopping) begin_stop();
      }
      if (SteadyClock::now() - last_sweep >= ms(kTickMs)) sweep();
      count_open();
      // Leaves when the last connection is gone or the shutdown time is up, whichever is first.
      if (stopping && (conns.empty() || SteadyClock::now() >= stop_deadline)) break;
    }
    std::vector<uint64_t> ids;
    for (auto& [id, conn] : conns) ids.push_back(id);
    for (uint64_t id : ids) close_conn(id);
    {
      // Withdrawn under the lock before ~Loop closes the descriptor, so request_stop() cannot
      // write to a closed one.
      std::lock_guard<std::mutex> lock(srv.m_mu);
      srv.m_wake_fd = -1;
    }
    // Waits for running and queued handlers even past the shutdown deadline, because their jobs
    // use this loop.
    pool.finish();
    // Answers made after the connections closed go nowhere.
    return result;
  }
};

// Blocks for the life of the server. It returns Ok at once if a stop was already asked for or
// another call is running.
Status HttpServer::serve() {
  if (m_listen_fd < 0) return make_error("server is not bound");
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_stop_asked || m_running) return Ok{};
    m_running = true;
  }
  Status result = Ok{};
  {
    // The scope destroys the loop before m_running is cleared, so nothing of it is left when
    // stop() returns.
    Loop loop(*this);
    result = loop.run();
  }
  std::lock_guard<std::mutex> lock(m_mu);
  m_running = false;
  // Notified with the lock held, so a destructor waiting in stop() cannot go on to destroy m_cv
  // during the call.
  m_cv.notify_all();
  return result;
}

// Returns without waiting. It takes a mutex, so it is not for signal handlers; StopOnSignals calls
// it from a thread.
void HttpServer::request_stop() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_stop_asked = true;
  // Without a descriptor the loop is not up yet or is already over, and the flag alone is enough.
  if (m_wake_fd >= 0) {
    const uint64_t one = 1;
    (void)!::write(m_wake_fd, &one, sizeof one);
  }
}

// Must not be called from a handler: serve() waits for its workers and its own loop, so the two
// would wait for each other.
void HttpServer::stop() {
  request_stop();
  std::unique_lock<std::mutex> lock(m_mu);
  m_cv.wait(lock, [this] { return !m_running; });
}

// Makes one JSON object in a line of its own, with the time in UTC. Status 500 and above is logged
// as "error", so a 404 is "info", and "tool" appears only when set.
std::string json_access_line(const AccessRecord& r, std::chrono::system_clock::time_point at) {
  const auto escaped = [](const std::string& s) {
    std::string out;
    for (unsigned char ch : s) {
      if (ch == '"' || ch == '\\') {
        out += '\\';
        out += static_cast<char>(ch);
      } else if (ch < 0x20 || ch == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", ch);
        out += buf;
      } else {
        out += static_cast<char>(ch);
      }
    }
    return out;
  };
  const std::time_t secs = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  // Takes the part below a second: 1700000000123 ms gives 123.
  const long long millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  char time[96];
  std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  char duration[32];
  // Seconds to milliseconds with three decimals: 0.0123456 becomes 12.346.
  std::snprintf(duration, sizeof duration, "%.3f", r.seconds * 1000);
  return std::string("{\"time\":\"") + time + "\",\"level\":\"" +
         (r.status >= 500 ? "error" : "info") + "\",\"request_id\":\"" + escaped(r.request_id) +
         "\",\"method\":\"" + escaped(r.method) + "\",\"route\":\"" + escaped(r.route) +
         "\",\"status\":" + std::to_string(r.status) + ",\"duration_ms\":" + duration +
         ",\"remote\":\"" + escaped(r.remote_addr) + "\"" +
         (r.tool.empty() ? std::string() : ",\"tool\":\"" + escaped(r.tool) + "\"") + "}\n";
}

void HttpServer::Metrics::answered(const std::string& route, int status, double seconds) {
  std::lock_guard<std::mutex> lock(mu);
  Route& r = routes[route];
  ++r.by_status[status];
  ++r.count;
  r.seconds += seconds;
  // Adds to each bucket whose bound is not below the duration, so the counts are cumulative as a
  // Prometheus histogram needs. With bounds of 0.1, 0.5 and 1, an answer after 0.3 s would count
  // in the last two.
  for (size_t i = 0; i < std::size(kBuckets); ++i)
    if (seconds <= kBuckets[i]) ++r.buckets[i];
}

// Writes the Prometheus text format. The lock is held throughout, so a route's buckets, sum and
// count agree with each other.
std::string HttpServer::metrics_text() const {
  const auto number = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return std::string(buf);
  };
  std::string out;
  std::lock_guard<std::mutex> lock(m_metrics.mu);
  out += "# HELP orvcli_http_requests_total Requests answered, by route and status.\n";
  out += "# TYPE orvcli_http_requests_total counter\n";
  for (const auto& [route, r] : m_metrics.routes)
    for (const auto& [status, n] : r.by_status)
      out += "orvcli_http_requests_total{route=\"" + route + "\",status=\"" +
             std::to_string(status) + "\"} " + std::to_string(n) + "\n";
  out += "# HELP orvcli_http_request_duration_seconds From a request's end to its answer.\n";
  out += "# TYPE orvcli_http_request_duration_seconds histogram\n";
  for (const auto& [route, r] : m_metrics.routes) {
    const std::string name = "orvcli_http_request_duration_seconds";
    const std::string label = "route=\"" + route + "\"";
    for (size_t i = 0; i < std::size(Metrics::kBuckets); ++i)
      out += name + "_bucket{" + label + ",le=\"" + number(Metrics::kBuckets[i]) + "\"} " +
             std::to_string(r.buckets[i]) + "\n";
    // The count doubles as the +Inf bucket, which takes in answers slower than the largest bound.
    out += name + "_bucket{" + label + ",le=\"+Inf\"} " + std::to_string(r.count) + "\n";
    out += name + "_sum{" + label + "} " + number(r.seconds) + "\n";
    out += name + "_count{" + label + "} " + std::to_string(r.count) + "\n";
  }
  out += "# HELP orvcli_http_connections_open Connections open, streams aside.\n";
  out += "# TYPE orvcli_http_connections_open gauge\n";
  // The gauges are as of the loop's last turn, when count_open() copied them.
  out += "orvcli_http_connections_open " + std::to_string(m_metrics.connections.load()) + "\n";
  out += "# HELP orvcli_http_streams_open Streamed answers open.\n";
  out += "# TYPE orvcli_http_streams_open gauge\n";
  out += "orvcli_http_streams_open " + std::to_string(m_metrics.streams.load()) + "\n";
  out += "# HELP orvcli_http_connections_refused_total Connections and streams refused as busy.\n";
  out += "# TYPE orvcli_http_connections_refused_total counter\n";
  out += "orvcli_http_connections_refused_total " + std::to_string(m_metrics.refused.load()) + "\n";
  return out;
}

struct StopOnSignals::State {
  sigset_t taken{};
  // The mask found at construction, put back by the destructor.
  sigset_t before{};
  int signal_fd = -1;
  int quit_fd = -1;
  std::thread watcher;
};

// Create this before other threads start: they inherit the blocked mask, and a thread that does
// not block these signals could take them by their default action. The server must outlive this
// object, as the watcher keeps a reference to it.
StopOnSignals::StopOnSignals(HttpServer& server) : m_state(std::make_unique<State>()) {
  State& st = *m_state;
  sigemptyset(&st.taken);
  sigaddset(&st.taken, SIGINT);
  sigaddset(&st.taken, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &st.taken, &st.before);
  st.signal_fd = ::signalfd(-1, &st.taken, SFD_CLOEXEC);
  st.quit_fd = ::eventfd(0, EFD_CLOEXEC);
  if (st.signal_fd < 0 || st.quit_fd < 0) return;
  st.watcher = std::thread([&st, &server] {
    int seen = 0;
    for (;;) {
      pollfd fds[2] = {{st.signal_fd, POLLIN, 0}, {st.quit_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the signal, so the destructor's request wins when both are ready.
      if (fds[1].revents) return;
      signalfd_siginfo info{};
      if (::read(st.signal_fd, &info, sizeof info) != sizeof info) continue;
      // The first signal asks for an orderly stop. A second one ends the process at once with the
      // shell's usual code: 130 for SIGINT, 143 for SIGTERM.
      if (++seen == 1) {
        server.request_stop();
      } else {
        ::_exit(128 + static_cast<int>(info.ssi_signo));
      }
    }
  });
}

StopOnSignals::~StopOnSignals() {
  State& st = *m_state;
  if (st.watcher.joinable()) {
    // Wakes the watcher from its endless poll. It must be joined before the descriptors it polls
    // are closed.
    const uint64_t one = 1;
    (void)!::write(st.quit_fd, &one, sizeof one);
    st.watcher.join();
  }
  for (int fd : {st.signal_fd, st.quit_fd})
    if (fd >= 0) ::close(fd);
  ::pthread_sigmask(SIG_SETMASK, &st.before, nullptr);
}

}  // namespace orv::net
