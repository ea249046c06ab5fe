// The MCP HTTP transport: the routes around handleMCPRequest (bearer check,
// the OAuth 2.0 authorisation server, the plain JSON tool routes and the
// server-sent event stream), installed on the program's own HTTP server.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcp/catalogue.h"
#include "mcp/oauth.h"
#include "mcp/protocol.h"
#include "net/http_server.h"
#include "net/origin_policy.h"

namespace orv::mcp {

inline constexpr std::chrono::seconds kSessionIdle{30 * 60};
inline constexpr size_t kMaxSessions = 1024;
inline constexpr size_t kMaxSessionsPerLogin = 64;

struct McpHttpOptions {
  HttpServeSettings settings;
  OAuthClock clock = systemOAuthClock();
  // Authorisation codes waiting to be redeemed; past this many, the oldest
  // is dropped for each new one.
  size_t maxPendingCodes = kMaxPendingCodes;
  // Tokens and codes shared with other replicas; none keeps them in memory.
  std::shared_ptr<OAuthStore> store;
  std::chrono::seconds tokenLifetime = kAccessTokenLifetime;
  // Public host name of the metadata when a request names none.
  std::string defaultHost = "localhost";
  // Sessions, served when the environment's toolsets are dynamic: how long
  // one lives without a request or an open stream, and how many may be open
  // in all and per login. Past a cap a new session is refused; none is
  // dropped to make room.
  std::chrono::seconds sessionIdle = kSessionIdle;
  size_t maxSessions = kMaxSessions;
  size_t maxSessionsPerLogin = kMaxSessionsPerLogin;
};

class McpHttpService {
 public:
  // The secret is hashed at once; only the digest stays.
  McpHttpService(const McpEnv& env, McpHttpOptions options);
  ~McpHttpService();
  McpHttpService(const McpHttpService&) = delete;
  McpHttpService& operator=(const McpHttpService&) = delete;

  // Registers every route on server; the server's port is read per request
  // for the open mode's Host check.
  void install(net::HttpServer& server);

  bool oauthEnabled() const { return m_oauth; }
  // Neither a bearer secret nor OAuth: anyone who reaches the port may act.
  bool openMode() const { return m_secret.empty() && !m_oauth; }

  // The in-memory stores; they stay empty when a shared store serves.
  oauthTokenStore& tokens() { return m_memory.tokens(); }
  oauthCodeStore& codes() { return m_memory.codes(); }
  // Event streams currently open.
  int openStreams() const { return m_streams.load(); }
  // Each client enables its own toolsets, in a session of its own.
  bool sessions() const { return m_start.has_value(); }
  size_t openSessions() const;

 private:
  net::HttpServerResponse health() const;
  net::HttpServerResponse ready() const;
  net::HttpServerResponse metrics(const net::HttpServerRequest& req);
  // The CORS headers that let a page on a served origin read an answer.
  void allowPage(const net::HttpServerRequest& req, net::HttpServerResponse& res) const;
  // 401 with the WWW-Authenticate header every refusal of a login carries.
  net::HttpServerResponse unauthorized(const net::HttpServerRequest& req, const char* body) const;
  net::HttpServerResponse tools(const net::HttpServerRequest& req);
  net::HttpServerResponse call(const net::HttpServerRequest& req);
  net::HttpServerResponse mcp(const net::HttpServerRequest& req);
  net::HttpServerResponse authServerMetadata(const net::HttpServerRequest& req) const;
  net::HttpServerResponse resourceMetadata(const net::HttpServerRequest& req) const;
  net::HttpServerResponse authorize(const net::HttpServerRequest& req);
  net::HttpServerResponse token(const net::HttpServerRequest& req);

  // The refusal of a request that may not act (Origin, Host, login), with
  // the bodies of the route's dialect; nothing once its head passed.
  std::optional<net::HttpServerResponse> gate(const net::HttpServerRequest& req,
                                              const char* unauthorizedBody,
                                              const char* unavailableBody);
  // Whether the request may act; an Error when the token store cannot say.
  Result<bool> authorized(const net::HttpServerRequest& req);
  // The 403 for a request from a web page the server does not serve (in any
  // mode) or, in open mode, from outside this machine; nothing otherwise.
  std::optional<net::HttpServerResponse> refused(const net::HttpServerRequest& req) const;
  std::string baseURL(const net::HttpServerRequest& req) const;

  // Sessions (dynamic toolsets only). Each has its own toolsets and so its
  // own tool list; it belongs to the login that started it. They live in
  // this process's memory: behind a load balancer, with the token store
  // shared by replicas, a session's requests must reach the replica that
  // started it (sticky routing on the Mcp-Session-Id header).
  struct Session;
  using SessionKey = Digest;  // of the id: lookups time nothing about ids
  // A new session for the request's login and its id; none past a cap,
  // with the status that refuses it (429 for the login's, 503 for the
  // server's).
  std::shared_ptr<Session> openSession(const net::HttpServerRequest& req, std::string& id,
                                       int& refusalStatus);
  // The session the request's Mcp-Session-Id names, if it is the request's
  // login's and still alive; otherwise the status that refuses it (400
  // without the header, 404 for an unknown, expired or foreign one).
  std::shared_ptr<Session> findSession(const net::HttpServerRequest& req, int& refusalStatus);
  void endSession(const std::shared_ptr<Session>& session);
  // Forgets the sessions idle too long (they have no open stream); with
  // m_sessionMu held.
  void dropIdle(OAuthTime now);
  net::HttpServerResponse sessionStream(std::shared_ptr<Session> session);
  const McpEnv& plainEnv() const { return m_plainEnv ? *m_plainEnv : m_env; }

  const McpEnv& m_env;
  std::string m_secret;
  std::string m_clientID;
  Digest m_clientSecretDigest{};
  bool m_oauth = false;
  std::vector<std::string> m_redirectURIs;
  std::string m_defaultHost;
  net::OriginPolicy m_origins;
  MemoryOAuthStore m_memory;
  std::shared_ptr<OAuthStore> m_shared;
  OAuthStore& m_store;
  std::chrono::seconds m_tokenLifetime;
  const net::HttpServer* m_server = nullptr;
  std::atomic<int> m_streams{0};
  OAuthClock m_clock;
  // Set in the dynamic mode: what each session starts from, and the fixed
  // tools of the routes that have no session (/tools, /call).
  std::optional<ToolSelection> m_start;
  std::unique_ptr<Catalogue> m_plainTools;
  std::unique_ptr<McpEnv> m_plainEnv;
  std::chrono::seconds m_sessionIdle;
  size_t m_maxSessions;
  size_t m_maxSessionsPerLogin;
  mutable std::mutex m_sessionMu;
  std::map<SessionKey, std::shared_ptr<Session>> m_sessions;
  // Tool calls by tool and result, with the time they took (the backend's
  // answers, mostly), and the requests the token store failed: for /metrics.
  struct ToolCalls {
    std::uint64_t ok = 0, error = 0;
    double seconds = 0;
  };
  void countToolCall(const std::string& tool, bool ok, double seconds);
  std::string toolMetrics() const;
  // The store's failure answer (503 with Retry-After), counted.
  net::HttpServerResponse storeFailed(net::HttpServerResponse res) const;
  mutable std::mutex m_toolMu;
  std::map<std::string, ToolCalls> m_toolCalls;
  mutable std::atomic<std::uint64_t> m_storeErrors{0};
};

// The start-up lines written to standard error before listening.
std::string httpBanner(const HttpServeSettings& settings);

// Why a request's MCP-Protocol-Version header cannot be served, or empty: an
// absent header means 2025-03-26, as the transport rules say.
std::string unsupportedProtocolVersion(std::string_view header);

// Why the settings cannot be served (empty when they can): a malformed
// address, open mode on an address other machines reach, a malformed
// registered redirect URI or allowed origin.
std::string httpSettingsProblem(const HttpServeSettings& settings);

// An absolute URL with a scheme, no white space, no fragment.
bool isRedirectURL(std::string_view text);

}  // namespace orv::mcp
