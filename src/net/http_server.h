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
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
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

using RouteHandler = std::function<HttpServerResponse(const HttpServerRequest&)>;

// Parses "a=1&b=x+y" the form way ("+" is a space, %XX decoded).
std::map<std::string, std::string> parse_form(const std::string& text);
const char* status_text(int status);

class HttpServer {
 public:
  struct Limits {
    size_t max_header_bytes = 64 * 1024;
    size_t max_body_bytes = 64 * 1024 * 1024;
    int idle_timeout_ms = 30'000;
  };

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
  HttpServerResponse dispatch(const HttpServerRequest& req) const;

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
  int m_active = 0;
};

// Splits "host:port", "[::1]:port" or ":port"; nullopt when malformed.
std::optional<std::pair<std::string, int>> split_host_port(const std::string& addr);

}  // namespace orv::net
