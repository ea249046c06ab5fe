// A small HTTP/1.1 server for the program's own servers (JSON-RPC, MCP over
// HTTP): exact-path routes, keep-alive, pipelining, whole bodies in memory,
// and streamed answers (server-sent events). One thread owns every socket
// (epoll): reading, writing and every deadline happen there, so a waiting
// connection costs its buffers and no thread. Route handlers run on a small
// pool of worker threads and their answers go back through the loop.
//
// The program does not link a server library: those pull TLS and compression
// libraries into every start of the program, which matters for a tool that
// shells and scripts run in loops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orv::net {

struct HttpServerRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::string path;                            // without the query, percent-decoded
  std::map<std::string, std::string> query;    // last value wins
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string remote_addr;
  // The route's head check passed before the body was read.
  bool head_checked = false;
  // The client's X-Request-Id when it is a plain word of up to 64
  // characters, else one made here; the answer carries it back.
  std::string request_id;

  std::string header(const std::string& lower_name) const;
};

// An open streamed answer. Its owner pushes pieces from any thread; the
// server's loop sends them. It holds no thread: the server tells it when
// the client has left, the stream sat idle too long, or the server stops.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // Queues one piece; false once the stream is closed.
  virtual bool push(const std::string& data) = 0;
  virtual bool closed() const = 0;
  // Runs once when the stream closes, on the server's loop (at once when it
  // already has); it must not block.
  virtual void on_close(std::function<void()> done) = 0;
  // What the server sends before it ends the stream itself (shutdown, idle
  // limit); nothing by default.
  virtual void set_farewell(std::string data) = 0;
  // Ends the stream from the owner's side.
  virtual void end() = 0;
};

struct HttpServerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set for a streamed answer: the headers go out, then the function gets
  // the stream to push into (on the loop: it must not block). The stream
  // counts as its key's (a token's digest, say) against the caps on streams.
  std::function<void(std::shared_ptr<EventStream>)> stream;
  std::string stream_key;
  // The tool a call ran, for the access log; empty for other requests.
  std::string tool;

  void set_header(const std::string& name, const std::string& value);
};

// What one connection may ask of the server. A client that trickles its
// bytes is cut off by the deadlines for the whole head and the whole body,
// not only by the wait for each read.
struct HttpLimits {
  size_t max_header_bytes = 64 * 1024;  // request head, and chunked trailers
  size_t max_body_bytes = 64 * 1024 * 1024;
  int idle_timeout_ms = 30'000;   // a kept-alive connection waiting for its next request
  int head_timeout_ms = 10'000;   // from a request's first byte to the end of its head
  int body_timeout_ms = 120'000;  // from the end of the head to the end of the body
  // Connections served at once. Past it a new connection is answered 503
  // and closed, except requests for the paths below, which stay answered
  // (one at a time per spare slot, with a short head deadline of their own).
  // 0: as many as the limit of open files allows (raised to its hard limit
  // when serving starts), less what streams and spare slots may take.
  // Connections that have not yet passed a route's head check get at most
  // half of the cap; past it a new connection has the short head deadline
  // below and is served only when its head passes its route's check or asks
  // for one of the paths kept answering.
  int max_connections = 0;
  int max_overflow_connections = 8;
  int overflow_head_timeout_ms = 2'000;
  std::vector<std::string> paths_past_cap = {"/health"};
  // An answer must be taken by the client within this long once it is
  // waiting to be sent; a client that stops reading is cut off.
  int write_timeout_ms = 30'000;
  // Streamed answers: never counted as connections above, capped in total
  // and per key. A stream hears a keep-alive comment after each quiet
  // interval and is ended after idling this long without a pushed piece.
  int max_streams = 1024;
  int max_streams_per_key = 256;
  int stream_keepalive_ms = 15'000;
  int stream_idle_timeout_ms = 600'000;
  size_t max_stream_backlog = 1024 * 1024;  // unsent bytes before it is cut off
  // Threads that run route handlers.
  int worker_threads = 64;
  // On stop(), answers being made get this long to go out.
  int shutdown_timeout_ms = 10'000;
};

// Where a request's bytes come from: a socket in the server, memory when a
// test or a fuzzer feeds the parser directly.
class ByteSource {
 public:
  enum class Read { Data, Closed, TimedOut };
  virtual ~ByteSource() = default;
  // Appends what arrives before `deadline` to `buf`.
  virtual Read read_more(std::string& buf, std::chrono::steady_clock::time_point deadline) = 0;
  // The client asked to hear that its head was accepted before it sends the
  // body ("Expect: 100-continue"): tell it to go on.
  virtual void send_continue() {}
};

// One request read off a connection, or why there is none.
struct RequestRead {
  enum class Kind { Request, Closed, Refused } kind = Kind::Closed;
  HttpServerRequest request;  // Kind::Request
  bool http10 = false;
  // Kind::Refused: the answer to send before closing the connection.
  int status = 0;
  std::string text;
};

// Reads requests as their bytes arrive, one at a time: the loop of the
// server and read_request() below both drive it.
class RequestParser {
 public:
  enum class State {
    Idle,      // nothing of a request yet
    Head,      // a head has begun; more bytes needed
    HeadDone,  // the head is complete and checked (reported once); body next
    Body,      // more body bytes needed
    Done,      // result() holds the request
    Refused,   // result() holds the refusal
  };
  explicit RequestParser(const HttpLimits& limits) : m_limits(&limits) {}
  // Consumes what it can of `buf` (what follows a request stays there).
  State advance(std::string& buf);
  // The request so far (its head once HeadDone was reported), or the refusal.
  RequestRead& result() { return m_out; }
  // The client waits for "100 Continue" before it sends the body.
  bool wants_continue() const { return m_wants_continue; }
  // Ready for the connection's next request.
  void reset();

 private:
  enum class Phase { Start, Head, ChunkSize, ChunkData, Trailers, Length, Finished, Stopped };
  State refuse(int status, std::string text);

  const HttpLimits* m_limits;
  RequestRead m_out;
  Phase m_phase = Phase::Start;
  bool m_begun = false;
  bool m_wants_continue = false;
  size_t m_scanned = 0;
  size_t m_left = 0;  // body bytes still due: Content-Length or the chunk's
  size_t m_trailers = 0;
};

// Reads the next request from `src`; `buf` holds bytes already read and
// keeps those that follow the request (pipelining).
RequestRead read_request(ByteSource& src, std::string& buf, const HttpLimits& limits);

// Every request in `bytes`, in order, up to the first that is refused or
// cut short (that one included), handed to the reader in pieces of varied
// sizes below `max_piece`. For tests, fuzzing and benchmarks.
std::vector<RequestRead> read_requests(std::string_view bytes, const HttpLimits& limits,
                                       size_t max_piece = 61);

using RouteHandler = std::function<HttpServerResponse(const HttpServerRequest&)>;
// Runs once a request's head is complete, before its body is read: an answer
// refuses the request (the body is then never read and the connection
// closes), nothing lets it go on.
using HeadCheck = std::function<std::optional<HttpServerResponse>(const HttpServerRequest&)>;
struct RouteOptions {
  HeadCheck check_head;
  // The check may wait (on a shared store): it runs on a worker, not the loop.
  bool check_may_block = false;
  // The handler never waits (health): it answers on the loop, so that it
  // answers even while every worker is busy.
  bool on_loop = false;
};

// Parses "a=1&b=x+y" the form way ("+" is a space, %XX decoded).
std::map<std::string, std::string> parse_form(const std::string& text);
const char* status_text(int status);

// One answered request, for an access log. Names no header but the id, so
// that no credential can reach a log.
struct AccessRecord {
  std::string request_id;
  std::string method;
  std::string route;  // the route's path, or "other"
  int status = 0;
  double seconds = 0;
  std::string remote_addr;
  std::string tool;  // the tool a call ran, when it ran one
};
// One JSON object on a line: time (UTC), level, request_id, method, route,
// status, duration_ms, remote, and tool when there is one.
std::string json_access_line(const AccessRecord& record, std::chrono::system_clock::time_point at);

class HttpServer {
 public:
  using Limits = HttpLimits;

  HttpServer();
  explicit HttpServer(Limits limits);
  ~HttpServer();

  // Exact path; method "*" for any method. The fallback answers everything else.
  void route(const std::string& method, const std::string& path, RouteHandler handler,
             RouteOptions options = {});
  void fallback(RouteHandler handler);

  // host "" or "0.0.0.0" listens on every interface; port 0 picks a free one.
  Status bind(const std::string& host, int port);
  int port() const { return m_port; }
  // Serves until stop(); returns an error when accepting fails for good.
  Status serve();
  // Stops accepting, ends every connection and stream, and returns once
  // serve() has (at once when it is not running).
  void stop();
  // The same without waiting: safe from any thread.
  void request_stop();
  // Called on the server's loop for every answer; it must not block long.
  void set_access_log(std::function<void(const AccessRecord&)> log) {
    m_access_log = std::move(log);
  }

  // The connection cap serve() works with (after raising the open-file limit).
  int connection_cap() const { return m_cap.load(); }

  // The server's counters in the Prometheus text format: requests by route
  // and status, their latency, connections and streams open, connections
  // refused. Per process, from its start.
  std::string metrics_text() const;

 private:
  struct Loop;
  friend struct Loop;
  struct RouteEntry {
    std::string method;
    std::string path;
    RouteHandler handler;
    RouteOptions options;
  };
  const RouteEntry* find_route(const HttpServerRequest& req) const;
  HttpServerResponse dispatch(const HttpServerRequest& req) const;

  Limits m_limits;
  std::vector<RouteEntry> m_routes;
  RouteHandler m_fallback;
  std::function<void(const AccessRecord&)> m_access_log;
  int m_listen_fd = -1;
  int m_port = 0;
  std::atomic<int> m_cap{0};

  struct Metrics {
    static constexpr double kBuckets[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
    struct Route {
      std::map<int, uint64_t> by_status;
      uint64_t buckets[std::size(kBuckets)] = {};
      uint64_t count = 0;
      double seconds = 0;
    };
    mutable std::mutex mu;
    std::map<std::string, Route> routes;  // the route's path, or "other"
    std::atomic<int> connections{0};
    std::atomic<int> streams{0};
    std::atomic<uint64_t> refused{0};
    void answered(const std::string& route, int status, double seconds);
  };
  Metrics m_metrics;

  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_stop_asked = false;
  bool m_running = false;
  int m_wake_fd = -1;  // the running loop's eventfd
};

// Stops a server on SIGTERM or SIGINT: the first asks it to stop (calls in
// flight get the server's shutdown timeout, streams their farewell), a
// second ends the process at once. The signals are taken on a thread of its
// own; make it before any other thread starts, so that every thread blocks
// them.
class StopOnSignals {
 public:
  explicit StopOnSignals(HttpServer& server);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Splits "host:port", "[::1]:port" or ":port"; nullopt when malformed.
std::optional<std::pair<std::string, int>> split_host_port(const std::string& addr);

}  // namespace orv::net
