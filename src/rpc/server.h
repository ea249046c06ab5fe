// The JSON-RPC server: POST /rpc and /health on the loopback interface. It
// acts with the user's session. Without a secret it
// has no login of its own, so it only answers requests that come from this
// machine's own names: a browser page cannot reach it by rebinding a DNS name
// (Host) or by posting from another site or another local port (Origin). With
// a secret, other users of the machine are kept out too.
#pragma once

#include <string>
#include <string_view>

#include "net/http_server.h"
#include "net/origin_policy.h"
#include "rpc/dispatch.h"
#include "util/result.h"

namespace orv::rpc {

struct ServerOptions {
  // A bearer secret every /rpc request must carry; empty: none.
  std::string secret;
  net::OriginPolicy origins;
  net::HttpLimits limits;
};

class Server {
 public:
  Server(const Dispatcher& dispatcher, std::string version, ServerOptions options = {});

  // Listens on 127.0.0.1 at port (0 picks a free one).
  Status listen(int port);
  int port() const { return m_http.port(); }
  std::string address() const;  // "127.0.0.1:8400"
  // Serves until stop() or until accepting fails for good.
  Status serve() { return m_http.serve(); }
  void stop() { m_http.stop(); }
  net::HttpServer& http() { return m_http; }

 private:
  net::HttpServerResponse handleRPC(const net::HttpServerRequest& req) const;
  net::HttpServerResponse health() const;
  bool authorized(const net::HttpServerRequest& req) const;

  const Dispatcher& m_dispatcher;
  std::string m_version;
  ServerOptions m_options;
  net::HttpServer m_http;
};

using net::isLoopbackHost;

// Why a request is refused, or an empty text when it may be served: its Host
// header, when given, must name a loopback host at this server's port; its
// Origin header, when given, must be one the policy serves.
std::string refusalReason(const net::HttpServerRequest& req, int port,
                          const net::OriginPolicy& origins);

}  // namespace orv::rpc
