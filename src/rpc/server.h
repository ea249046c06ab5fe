// The JSON-RPC server: POST /rpc and /health on the loopback interface, one
// thread per connection. It acts with the user's session and has no login
// of its own, so it only answers requests that come from this machine's own
// names: a browser page elsewhere cannot reach it by rebinding a DNS name
// (Host) or by posting across sites (Origin).
#pragma once

#include <string>
#include <string_view>

#include "net/http_server.h"
#include "rpc/dispatch.h"
#include "util/result.h"

namespace orv::rpc {

class Server {
 public:
  Server(const Dispatcher& dispatcher, std::string version);

  // Listens on 127.0.0.1 at port (0 picks a free one).
  Status listen(int port);
  int port() const { return m_http.port(); }
  std::string address() const;  // "127.0.0.1:8400"
  // Serves until stop() or until accepting fails for good.
  Status serve() { return m_http.serve(); }
  void stop() { m_http.stop(); }

 private:
  net::HttpServerResponse handleRPC(const net::HttpServerRequest& req) const;
  net::HttpServerResponse health() const;

  const Dispatcher& m_dispatcher;
  std::string m_version;
  net::HttpServer m_http;
};

// "localhost" in any letter case, an IPv4 address in 127.0.0.0/8, or ::1
// (also as an IPv4-mapped 127 address).
bool isLoopbackHost(std::string_view host);

// Why a request is refused, or an empty text when it may be served: its Host
// header, when given, must name a loopback host at this server's port; its
// Origin header, when given, must be an http(s) origin on a loopback host.
std::string refusalReason(const net::HttpServerRequest& req, int port);

}  // namespace orv::rpc
