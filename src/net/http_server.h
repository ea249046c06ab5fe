// A small HTTP/1.1 server for the program's own servers (JSON-RPC, MCP over
// HTTP): exact-path routes, one thread per connection, keep-alive, whole
// bodies in memory, and streamed answers (server-sent events) that notice
// when the client goes away.
//
// The program does not link a server library: those pull TLS and compression
// libraries into every start of the program, which matters for a tool that
// shells and scripts run in loops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

  std::string header(const std::string& lower_name) const;
};

// Writes a streamed answer piece by piece. write() returns false once the
// client has gone away; the handler should then return.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(const std::string& data) = 0;
  // Waits up to ms for the client to go away or the server to stop; true when
  // either happened.
  virtual bool wait_closed(int ms) = 0;
};

struct HttpServerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set for a streamed answer: headers go out at once, then the function
  // writes the body until it returns (the connection then closes).
  std::function<void(StreamWriter&)> stream;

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
  int max_connections = 256;
  int max_overflow_connections = 8;
  int overflow_head_timeout_ms = 2'000;
  std::vector<std::string> paths_past_cap = {"/health"};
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

// Reads the next request from `src`; `buf` holds bytes already read and
// keeps those that follow the request (pipelining).
RequestRead read_request(ByteSource& src, std::string& buf, const HttpLimits& limits);

// Every request in `bytes`, in order, up to the first that is refused or
// cut short (that one included), handed to the reader in pieces of varied
// sizes below `max_piece`. For tests, fuzzing and benchmarks.
std::vector<RequestRead> read_requests(std::string_view bytes, const HttpLimits& limits,
                                       size_t max_piece = 61);

using RouteHandler = std::function<HttpServerResponse(const HttpServerRequest&)>;

// %XX decoded; with plus_is_space, "+" is a space as in a form.
std::string percent_decode(std::string_view s, bool plus_is_space);
// Parses "a=1&b=x+y" the form way ("+" is a space, %XX decoded).
std::map<std::string, std::string> parse_form(const std::string& text);
const char* status_text(int status);

class HttpServer {
 public:
  using Limits = HttpLimits;

  HttpServer();
  explicit HttpServer(Limits limits);
  ~HttpServer();

  // Exact path; method "*" for any method. The fallback answers everything else.
  void route(const std::string& method, const std::string& path, RouteHandler handler);
  void fallback(RouteHandler handler);

  // host "" or "0.0.0.0" listens on every interface; port 0 picks a free one.
  Status bind(const std::string& host, int port);
  int port() const { return m_port; }
  // Serves until stop(); returns an error when accepting fails for good.
  Status serve();
  void stop();

 private:
  void handle_connection(int fd, std::string remote);
  // A connection past the cap: only the paths kept answering get through.
  void handle_overflow(int fd, std::string remote);
  HttpServerResponse dispatch(const HttpServerRequest& req) const;
  // Answers one request; false when the connection is done with.
  bool respond(int fd, const RequestRead& in);

  struct RouteEntry {
    std::string method;
    std::string path;
    RouteHandler handler;
  };
  Limits m_limits;
  std::vector<RouteEntry> m_routes;
  RouteHandler m_fallback;
  int m_listen_fd = -1;
  int m_port = 0;
  int m_wake_pipe[2] = {-1, -1};
  std::atomic<bool> m_stopping{false};

  std::mutex m_mu;
  std::condition_variable m_cv;
  std::set<int> m_open_fds;
  int m_active = 0;    // threads running, for stop()
  int m_serving = 0;   // connections under the cap
  int m_overflow = 0;  // connections past it
};

// Splits "host:port", "[::1]:port" or ":port"; nullopt when malformed.
std::optional<std::pair<std::string, int>> split_host_port(const std::string& addr);

}  // namespace orv::net
