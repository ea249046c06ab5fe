#include "rpc/server.h"

#include "core/secret.h"
#include "util/strings.h"

namespace orv::rpc {
namespace {

net::HttpServerResponse plain(int status, std::string text) {
  net::HttpServerResponse res;
  res.status = status;
  res.set_header("Content-Type", "text/plain; charset=utf-8");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.body = std::move(text);
  return res;
}

// Host and port of "host", "host:port" or "[v6]:port"; port -1 when absent.
bool split_authority(std::string_view authority, std::string& host, int& port) {
  if (authority.empty()) return false;
  bool bracketed = authority.front() == '[';
  size_t close = bracketed ? authority.find(']') : std::string_view::npos;
  if (bracketed && close == std::string_view::npos) return false;
  bool has_port =
      bracketed ? close + 1 < authority.size() : authority.find(':') != std::string_view::npos;
  if (!has_port) {
    host = std::string(bracketed ? authority.substr(1, close - 1) : authority);
    port = -1;
    return !host.empty();
  }
  auto split = net::split_host_port(std::string(authority));
  if (!split || split->first.empty()) return false;
  host = split->first;
  port = split->second;
  return true;
}

const char* kUnauthorized =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Unauthorized"}})"
    "\n";

}  // namespace

std::string refusalReason(const net::HttpServerRequest& req, int port,
                          const net::OriginPolicy& origins) {
  // Programs and command-line tools send no Origin, and a Host that names
  // the address they dialled; browsers always send both when it matters.
  if (auto it = req.headers.find("host"); it != req.headers.end()) {
    std::string host;
    int host_port = -1;
    bool ok = split_authority(it->second, host, host_port) && isLoopbackHost(host) &&
              (host_port == port || (host_port == -1 && port == 80));
    if (!ok) return "forbidden: Host must be a loopback address of this server\n";
  }
  if (!origins.allows(req)) {
    std::string refusal(net::kCrossOriginRefusal);
    refusal += '\n';
    return refusal;
  }
  return "";
}

Server::Server(const Dispatcher& dispatcher, std::string version, ServerOptions options)
    : m_dispatcher(dispatcher),
      m_version(std::move(version)),
      m_options(std::move(options)),
      m_http(m_options.limits) {
  // Every request passes the peer check, whatever its path.
  auto guarded = [this](auto handler) {
    return [this, handler](const net::HttpServerRequest& req) {
      std::string refusal = refusalReason(req, port(), m_options.origins);
      if (!refusal.empty()) return plain(403, refusal);
      return handler(req);
    };
  };
  // The peer and the secret are checked as soon as the head is in: a body
  // is only read for a request that may act.
  net::RouteOptions checked;
  checked.check_head =
      [this](const net::HttpServerRequest& req) -> std::optional<net::HttpServerResponse> {
    std::string refusal = refusalReason(req, port(), m_options.origins);
    if (!refusal.empty()) return plain(403, refusal);
    if (!authorized(req)) {
      net::HttpServerResponse res;
      res.status = 401;
      res.set_header("Content-Type", "application/json");
      res.set_header("WWW-Authenticate", "Bearer");
      res.body = kUnauthorized;
      return res;
    }
    return std::nullopt;
  };
  m_http.route(
      "*", "/rpc",
      [this, check = checked.check_head](const net::HttpServerRequest& req) {
        if (auto refusal = check(req)) return *refusal;
        return handleRPC(req);
      },
      checked);
  m_http.route(
      "GET", "/metrics",
      [this, check = checked.check_head](const net::HttpServerRequest& req) {
        if (auto refusal = check(req)) return *refusal;
        auto res = plain(200, m_http.metrics_text());
        res.set_header("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
        return res;
      },
      checked);
  // Health never waits, so it is answered on the loop even while every
  // worker is busy.
  m_http.route("*", "/health", guarded([this](const net::HttpServerRequest&) { return health(); }),
               net::RouteOptions{.on_loop = true});
  // Readiness for a load balancer: the server keeps no store, so serving
  // means ready (a stopping server no longer accepts connections).
  m_http.route("GET", "/ready", guarded([](const net::HttpServerRequest&) {
                 net::HttpServerResponse res;
                 res.set_header("Content-Type", "application/json");
                 res.body = R"({"ready":true})";
                 return res;
               }),
               net::RouteOptions{.on_loop = true});
  m_http.fallback(
      guarded([](const net::HttpServerRequest&) { return plain(404, "404 page not found\n"); }));
}

Status Server::listen(int port) {
  if (port < 0 || port > 65535) return make_error("invalid port " + std::to_string(port));
  return m_http.bind("127.0.0.1", port);
}

std::string Server::address() const {
  return "127.0.0.1:" + std::to_string(port());
}

bool Server::authorized(const net::HttpServerRequest& req) const {
  if (m_options.secret.empty()) return true;
  return sameSecret(req.header("authorization"), "Bearer " + m_options.secret);
}

net::HttpServerResponse Server::handleRPC(const net::HttpServerRequest& req) const {
  if (req.method != "POST") return plain(405, "POST only\n");
  net::HttpServerResponse res;
  res.body = m_dispatcher.handleBody(req.body);
  // Nothing to answer (notifications only): no content at all.
  if (res.body.empty()) {
    res.status = 204;
    return res;
  }
  res.set_header("Content-Type", "application/json");
  return res;
}

net::HttpServerResponse Server::health() const {
  json::Record body = json::Record::object();
  body["ok"] = true;
  body["version"] = m_version;
  net::HttpServerResponse res;
  res.set_header("Content-Type", "application/json");
  res.body = json::encode(body);
  return res;
}

}  // namespace orv::rpc
