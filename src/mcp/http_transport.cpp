// The MCP HTTP transport. Every answer's status, headers and body are fixed
// by the clients that already talk to it; the additions for current OAuth
// clients (protected-resource metadata, PKCE) sit beside them.
#include "mcp/http_transport.h"

#include <openssl/crypto.h>

#include <exception>
#include <map>
#include <optional>

#include "mcp/catalogue.h"
#include "mcp/dynamic_toolsets.h"
#include "mcp/oauth_redis.h"
#include "rpc/server.h"
#include "util/base64.h"
#include "util/strings.h"
#include "util/visible.h"

namespace orv::mcp {
namespace {

using net::HttpServerRequest;
using net::HttpServerResponse;

// Many callers pass JSON text, which still goes out as text/plain with a newline added. The
// nosniff header keeps a browser from guessing another type.
HttpServerResponse plainError(int status, const std::string& text) {
  HttpServerResponse res;
  res.status = status;
  res.set_header("Content-Type", "text/plain; charset=utf-8");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.body = text + "\n";
  return res;
}

// Takes a response that may already carry headers, so a caller can set its CORS or cache headers
// first; the status, content type and body are filled in here.
HttpServerResponse jsonAnswer(int status, const json::Record& body,
                              HttpServerResponse res = HttpServerResponse{}) {
  res.status = status;
  res.set_header("Content-Type", "application/json");
  res.body = json::encode(body) + "\n";
  return res;
}

// Form-style encoding with the keys in sorted order, as a redirect's query.
std::string encodeQuery(const std::map<std::string, std::string>& params) {
  static const char* hex = "0123456789ABCDEF";
  auto escape = [](const std::string& s) {
    std::string out;
    // The unsigned type matters: as a negative char, a byte such as 0xC3 would index outside the
    // hex table. Here it becomes "%C3", and "a b&c" becomes "a+b%26c".
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += escape(k) + "=" + escape(v);
  }
  return out;
}

// The host part of a Host header ("[::1]:8322" -> "::1").
std::string hostPart(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    // The second argument is a length: in "[::1]:8322" the bracket closes at position 4, so three
    // characters from position 1 are taken. Without a closing bracket the length is 0 and the host
    // comes out empty.
    return std::string(authority.substr(1, close == std::string_view::npos ? 0 : close - 1));
  }
  size_t colon = authority.rfind(':');
  // Without a colon the search gives npos and the whole text is kept, so "localhost" stays as it
  // is.
  return std::string(authority.substr(0, colon));
}

// A Host header fit to be placed in URLs and a quoted header parameter.
bool plainAuthority(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    // Quotes, spaces, slashes and control characters fall outside this set, so a Host value can
    // neither end the quoted resource_metadata parameter nor add a path to a URL. The colon and
    // brackets are there for ports and IPv6 addresses.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// Form-style parameters where the first of repeated values counts.
std::map<std::string, std::string> firstValues(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  // The text is split at each ampersand here and parsed one pair at a time, which keeps the order
  // of the pairs. As emplace leaves an existing key alone, "a=1&a=2" gives 1.
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    for (auto& [k, v] : net::parse_form(std::string(text.substr(start, amp - start))))
      out.emplace(k, v);
    start = amp + 1;
  }
  return out;
}

std::map<std::string, std::string> queryOf(const HttpServerRequest& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::map<std::string, std::string>{}
                                : firstValues(std::string_view(req.target).substr(q + 1));
}

// The client id and secret of an "Authorization: Basic" header: base64 of
// both form-encoded, joined by a colon.
std::optional<std::pair<std::string, std::string>> basicCredentials(std::string_view header) {
  // The scheme is compared without regard to case. Wherever this function gives nothing, token()
  // goes on with the client id and secret of the form instead of refusing at once.
  if (header.size() < 6 || !equal_fold(header.substr(0, 6), "basic ")) return std::nullopt;
  auto decoded = base64::decode(trim(header.substr(6)));
  if (!decoded) return std::nullopt;
  // Split before decoding: a colon within the id arrives as "%3A" and would be taken for the
  // separator if it were decoded first. Further colons stay in the secret.
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::pair{
      *percent_decode(std::string_view(*decoded).substr(0, colon), {.plus_is_space = true}),
      *percent_decode(std::string_view(*decoded).substr(colon + 1), {.plus_is_space = true})};
}

// token() puts these headers on its refusals as well as its answers, since a page cannot read a
// cross-origin answer without them.
void tokenCORS(HttpServerResponse& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

// Settings are checked before a service is made; should a malformed list
// slip through, only the server's own origin is served.
net::OriginPolicy originPolicy(const std::vector<std::string>& allowed) {
  auto policy = net::OriginPolicy::make(allowed);
  return policy ? std::move(*policy) : net::OriginPolicy{};
}

// Neither empty nor "memory": the store replicas share.
bool sharedStore(const std::string& store) {
  // The banner, the settings check and the server's start all ask here, so they agree on when the
  // store's text is a URL that has to parse.
  return !store.empty() && store != "memory";
}

// There is no id in this body: the gate works from the request's head, before a body has been
// decoded.
const char* kMcpUnauthorized =
    R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Unauthorized"}})";

// The answers while the shared OAuth store cannot be reached: the request
// was neither refused nor served, and may be sent again.
const char* kStoreUnavailable = "the OAuth token store is unreachable; try again shortly";
const char* kMcpUnavailable =
    R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Service unavailable: the OAuth token store is unreachable; try again shortly"}})";
const char* kPlainUnavailable =
    R"({"error":"Service unavailable: the OAuth token store is unreachable; try again shortly"})";
const char* kAuthorizeUnavailable =
    "Service unavailable: the OAuth token store is unreachable; try again shortly";

// Measured on the steady clock, so setting the system's time during a call cannot distort its
// duration.
double secondsSince(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Asks the client to wait five seconds. The answer for a full session table uses this too;
// counting store failures is left to storeFailed.
HttpServerResponse storeUnavailable(HttpServerResponse res) {
  res.set_header("Retry-After", "5");
  return res;
}

}  // namespace

// Checks the form of an absolute URL and nothing more: schemes other than http and https pass, so
// an app's own scheme can be registered. Whether the URL is one of the registered ones is decided
// in authorize().
bool isRedirectURL(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // A scheme starts with a letter; digits, plus, minus and dot may follow from the second
    // character on.
    bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  for (unsigned char c : text) {
    // Spaces and control characters do not belong in a Location header, and a fragment would
    // swallow the query that authorize() appends with the code.
    if (c <= 0x20 || c == 0x7f || c == '#') return false;
  }
  std::string scheme = to_lower(text.substr(0, colon));
  if (scheme == "http" || scheme == "https") {
    std::string_view rest = text.substr(colon + 1);
    // Web addresses need a host: nothing after the two slashes, or a third slash or a question
    // mark right there, means that there is none.
    if (rest.substr(0, 2) != "//" || rest.size() == 2 || rest[2] == '/' || rest[2] == '?')
      return false;
  }
  return true;
}

// Names the logins in force without printing the secret or the client secret. It expects settings
// that httpSettingsProblem has passed: the words "loopback only" hold because that check refuses
// an open server on other addresses.
std::string httpBanner(const HttpServeSettings& s) {
  std::string out = "MCP HTTP server listening on " + s.address + "\n";
  const bool secret = !s.secret.empty();
  const bool oauth = !s.oauthClientID.empty() && !s.oauthClientSecret.empty();
  if (secret && oauth)
    out += "Auth: Bearer token required (--secret or an OAuth token)\n";
  else if (secret)
    out += "Auth: Bearer token required (--secret)\n";
  else if (oauth)
    out += "Auth: Bearer token required (an OAuth token)\n";
  else
    out += "Auth: NONE (no --secret or OAuth; loopback only)\n";
  if (oauth) out += "OAuth: enabled (client_id=" + s.oauthClientID + ")\n";
  if (sharedStore(s.store))
    if (auto address = parseRedisStoreURL(s.store))
      out += "OAuth store: " + address->shown() + "\n";
  return out;
}

std::string unsupportedProtocolVersion(std::string_view header) {
  if (header.empty()) return "";  // the transport rules' default, 2025-03-26
  for (const char* v : kProtocolVersions)
    if (header == v) return "";
  std::string supported;
  for (const char* v : kProtocolVersions)
    supported += (supported.empty() ? "" : ", ") + std::string(v);
  // The client's text is echoed, so it is cut to 64 bytes and its control characters are replaced;
  // a long or garbled header cannot spoil the message.
  std::string shown(header.substr(0, 64));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "Unsupported MCP-Protocol-Version \"" + shown + "\" (supported: " + supported + ")";
}

// Gives the first problem found, or "" when the settings can be served. runMCPHTTPServer
// dereferences the parsed listen address and store URL without checking them again, so both tests
// have to stay here.
std::string httpSettingsProblem(const HttpServeSettings& s) {
  auto hp = net::split_host_port(s.address);
  if (!hp)
    return "invalid listen address \"" + s.address + "\": want host:port, e.g. 127.0.0.1:8322";
  // Comparing the two tests is true when exactly one of the values is empty; both empty simply
  // means no OAuth.
  if (s.oauthClientID.empty() != s.oauthClientSecret.empty())
    return "OAuth needs both a client id and a client secret (--oauth-client-id and "
           "--oauth-client-secret)";
  // Looking at the client id is enough, as the test above has made sure that the client secret is
  // present or absent along with it.
  bool open = s.secret.empty() && s.oauthClientID.empty();
  if (open && !rpc::isLoopbackHost(hp->first))
    return "refusing to serve MCP on " + s.address +
           " without authentication: anyone who can reach it would act as the logged-in user; "
           "set --secret (or ORVIK_MCP_SECRET) or OAuth (--oauth-client-id and "
           "--oauth-client-secret), or listen on a loopback address such as 127.0.0.1:" +
           std::to_string(hp->second);
  for (const auto& uri : s.oauthRedirectURIs)
    if (!isRedirectURL(uri)) return "invalid OAuth redirect URI \"" + uri + "\"";
  if (auto origins = net::OriginPolicy::make(s.allowedOrigins); !origins)
    return origins.error().message;
  if (sharedStore(s.store)) {
    if (auto address = parseRedisStoreURL(s.store); !address) return address.error().message;
    if (s.oauthClientID.empty())
      return "the OAuth store (--store or ORVIK_MCP_STORE) holds OAuth tokens and codes: set "
             "--oauth-client-id and --oauth-client-secret too, or leave the store out";
  }
  return "";
}

// m_store is a reference to the shared store if one was given and to m_memory otherwise, so both
// have to be constructed before it. The rest of the class uses m_store without knowing which one
// it has.
McpHttpService::McpHttpService(const McpEnv& env, McpHttpOptions options)
    : m_env(env),
      m_secret(std::move(options.settings.secret)),
      m_clientID(std::move(options.settings.oauthClientID)),
      m_redirectURIs(std::move(options.settings.oauthRedirectURIs)),
      m_defaultHost(std::move(options.defaultHost)),
      m_origins(originPolicy(options.settings.allowedOrigins)),
      m_memory(options.clock, options.maxPendingCodes),
      m_shared(std::move(options.store)),
      m_store(m_shared ? *m_shared : static_cast<OAuthStore&>(m_memory)),
      m_tokenLifetime(options.tokenLifetime),
      m_clock(options.clock),
      m_sessionIdle(options.sessionIdle),
      m_maxSessions(options.maxSessions),
      m_maxSessionsPerLogin(options.maxSessionsPerLogin) {
  if (env.toolsets) {
    m_start = env.toolsets->selection();
    // A copy, so that System is added for the routes without a session alone; m_start, which new
    // sessions begin with, stays as it was selected.
    ToolSelection fixed = *m_start;
    fixed.domains.push_back(Domain::System);
    m_plainTools = std::make_unique<Catalogue>(selectTools(env.toolsets->all(), fixed));
    m_plainEnv = std::make_unique<McpEnv>(env);
    // These routes have no session in which a toolset could be switched on, so their environment
    // drops the toolsets and points at a fixed catalogue. m_plainTools owns that catalogue and has
    // to live as long as the pointer is used.
    m_plainEnv->toolsets = nullptr;
    m_plainEnv->tools = m_plainTools.get();
  }
  std::string& clientSecret = options.settings.oauthClientSecret;
  m_oauth = !m_clientID.empty() && !clientSecret.empty();
  // token() compares digests, so the digest is what the service keeps; the plain text is wiped
  // from its copy of the options.
  if (m_oauth) m_clientSecretDigest = sha256(clientSecret);
  // Clearing the string alone would leave its bytes in memory, and an ordinary overwrite before it
  // might be optimised away; OPENSSL_cleanse is made not to be.
  OPENSSL_cleanse(clientSecret.data(), clientSecret.size());
  clientSecret.clear();
}

// A page on an origin the server serves reads every answer, refusals
// included: a browser hides a 401 and its WWW-Authenticate from a page
// unless the answer names the page's origin, and OAuth starts from there.
void McpHttpService::allowPage(const HttpServerRequest& req, HttpServerResponse& res) const {
  const std::string origin = req.header("origin");
  // Without an Origin header there is no page to inform, and a page on an origin that is not
  // served gets no permission from here.
  if (origin.empty() || !m_origins.allows(req)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  // The answer now depends on the Origin header, so a cache must not hand the copy made for one
  // origin to a page on another.
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Expose-Headers", "Mcp-Session-Id, WWW-Authenticate");
}

void McpHttpService::install(net::HttpServer& server) {
  // Kept as a plain pointer that refused() and metrics() dereference, so install has to run before
  // requests arrive, and the server has to stay alive while the service answers them. The handlers
  // capture this service in turn.
  m_server = &server;
  auto route = [&](const char* path,
                   std::function<HttpServerResponse(const HttpServerRequest&)> answer,
                   net::HeadCheck check = nullptr, bool onLoop = false) {
    net::RouteOptions options;
    options.on_loop = onLoop;
    if (check) {
      // A refusal from the head check is given the page's headers here, because it is sent in
      // place of the handler's answer, which would otherwise have received them below.
      options.check_head = [this, check = std::move(check)](const HttpServerRequest& r) {
        auto res = check(r);
        if (res) allowPage(r, *res);
        return res;
      };
      // A shared store answers over the network: not on the server's loop.
      options.check_may_block = m_shared != nullptr;
    }
    server.route(
        "*", path,
        [this, answer = std::move(answer)](const HttpServerRequest& r) {
          HttpServerResponse res = answer(r);
          allowPage(r, res);
          return res;
        },
        std::move(options));
  };
  // The routes that need a login check it as soon as the head is in, so
  // that no body is read for a request that will be refused.
  auto plainGate = [this](const HttpServerRequest& r) {
    return gate(r, R"({"error":"Unauthorized"})", kPlainUnavailable);
  };
  // Health never waits: answered on the loop, even while every worker is busy.
  route(
      "/health", [this](const HttpServerRequest&) { return health(); }, nullptr, true);
  // Unlike /health this stays off the loop, as its ping may have to wait for the shared store.
  route("/ready", [this](const HttpServerRequest&) { return ready(); });
  route(
      "/tools", [this](const HttpServerRequest& r) { return tools(r); }, plainGate);
  route(
      "/metrics", [this](const HttpServerRequest& r) { return metrics(r); }, plainGate);
  route(
      "/call", [this](const HttpServerRequest& r) { return call(r); }, plainGate);
  route(
      "/mcp", [this](const HttpServerRequest& r) { return mcp(r); },
      [this](const HttpServerRequest& r) -> std::optional<HttpServerResponse> {
        // A browser sends its preflight without credentials, so demanding a login here would keep
        // pages from making the real request. mcp() answers it before its own gate.
        if (r.method == "OPTIONS") return std::nullopt;
        return gate(r, kMcpUnauthorized, kMcpUnavailable);
      });
  route("/.well-known/oauth-authorization-server",
        [this](const HttpServerRequest& r) { return authServerMetadata(r); });
  // The metadata of a resource with a path is looked up with that path appended (RFC 9728), so the
  // form for /mcp is answered beside the bare one.
  for (const char* path :
       {"/.well-known/oauth-protected-resource", "/.well-known/oauth-protected-resource/mcp"})
    route(path, [this](const HttpServerRequest& r) { return resourceMetadata(r); });
  route("/oauth/authorize", [this](const HttpServerRequest& r) { return authorize(r); });
  route("/oauth/token", [this](const HttpServerRequest& r) { return token(r); });
  server.fallback([this](const HttpServerRequest& r) {
    HttpServerResponse res = plainError(404, "404 page not found");
    allowPage(r, res);
    return res;
  });
}

std::optional<HttpServerResponse> McpHttpService::gate(const HttpServerRequest& req,
                                                       const char* unauthorizedBody,
                                                       const char* unavailableBody) {
  // The handlers call the gate again after the head check. A request marked as checked skips the
  // second store lookup; one that arrives without the mark still gets the full check here.
  if (req.head_checked) return std::nullopt;
  // Host and Origin come first, so a foreign page is turned away with a 403 before its credentials
  // are looked at or the store is asked.
  if (auto refusal = refused(req)) return *refusal;
  auto allowed = authorized(req);
  // The result has two layers: no value means the store failed and gives a 503, while a value of
  // false means the credentials were turned down and gives a 401.
  if (!allowed) return storeFailed(plainError(503, unavailableBody));
  if (!*allowed) return unauthorized(req, unauthorizedBody);
  return std::nullopt;
}

Result<bool> McpHttpService::authorized(const HttpServerRequest& req) {
  std::string header = req.header("authorization");
  // The fixed secret is tried before the store, so it works even while the store is out of reach.
  // It has to come with the exact "Bearer " prefix, and the comparison takes constant time so that
  // its duration does not tell how much of a guess was right.
  if (!m_secret.empty() && constantTimeEqual(header, "Bearer " + m_secret)) return true;
  if (m_oauth) {
    // An OAuth token is accepted with the prefix or bare; without the prefix the whole header is
    // taken as the token.
    std::string token = starts_with(header, "Bearer ") ? header.substr(7) : header;
    if (!token.empty()) {
      // An unreachable store is not a refusal: a 401 would make the client
      // throw its token away and start a new login.
      auto valid = m_store.validToken(token);
      // A failed lookup and a valid token both return here; a token the store does not know falls
      // through to the last line.
      if (!valid || *valid) return valid;
    }
  }
  return openMode();
}

std::optional<HttpServerResponse> McpHttpService::refused(const HttpServerRequest& req) const {
  // The Host check guards open mode against DNS rebinding; with a secret or
  // OAuth a rebound page has nothing to present. A foreign Origin is refused
  // in every mode: the page may run in a browser that holds a token.
  const std::string refusal = openMode() ? rpc::refusalReason(req, m_server->port(), m_origins)
                              : m_origins.allows(req) ? std::string()
                                                      : std::string(net::kCrossOriginRefusal);
  if (refusal.empty()) return std::nullopt;
  // The refusal is trimmed because plainError adds a newline of its own.
  return plainError(403, trim(refusal));
}

// "https://" and the Host the client used. A client that reached the server
// by a loopback name talks to it directly, without a TLS front end, so it
// gets plain http: its OAuth library checks that the metadata names the URL
// it connected to.
std::string McpHttpService::baseURL(const HttpServerRequest& req) const {
  std::string host = req.header("host");
  // The client's Host ends up in metadata URLs and in a quoted header value, so a text that is not
  // a plain authority gives way to the configured default.
  if (!plainAuthority(host)) host = m_defaultHost;
  // The port and brackets are taken off for the loopback test alone; the URL keeps the host as it
  // was sent, port included.
  return (rpc::isLoopbackHost(hostPart(host)) ? "http://" : "https://") + host;
}

HttpServerResponse McpHttpService::unauthorized(const HttpServerRequest& req,
                                                const char* body) const {
  auto res = plainError(401, body);
  // Only a server with OAuth points clients at its metadata: with a secret
  // alone, a login could never succeed.
  if (m_oauth)
    res.set_header("WWW-Authenticate", "Bearer resource_metadata=\"" + baseURL(req) +
                                           "/.well-known/oauth-protected-resource\"");
  else
    res.set_header("WWW-Authenticate", "Bearer");
  return res;
}

// Has to stay free of waits: install has it run on the server's loop, where a blocking call would
// hold up other connections. It reads fixed values and asks for no login.
HttpServerResponse McpHttpService::health() const {
  json::Record body;
  body["mode"] = "mcp-http";
  body["ok"] = true;
  body["version"] = m_env.version;
  return jsonAnswer(200, body);
}

// Whether a load balancer should send requests here: not while the shared
// store is out of reach, as every login would fail.
HttpServerResponse McpHttpService::ready() const {
  // With the in-memory store m_shared is null, the cast gives null as well, and the server counts
  // as ready. The ping is made only for a Redis store.
  if (auto redis = std::dynamic_pointer_cast<RedisOAuthStore>(m_shared); redis && !redis->ping())
    return storeFailed(plainError(503, kPlainUnavailable));
  json::Record body;
  body["ready"] = true;
  return jsonAnswer(200, body);
}

HttpServerResponse McpHttpService::metrics(const HttpServerRequest& req) {
  if (auto refusal = gate(req, R"({"error":"Unauthorized"})", kPlainUnavailable)) return *refusal;
  if (req.method != "GET") return plainError(405, R"({"error":"Method not allowed"})");
  HttpServerResponse res;
  res.set_header("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  res.body = m_server->metrics_text() + toolMetrics();
  return res;
}

HttpServerResponse McpHttpService::tools(const HttpServerRequest& req) {
  if (auto refusal = gate(req, R"({"error":"Unauthorized"})", kPlainUnavailable)) return *refusal;
  if (req.method != "GET") return plainError(405, R"({"error":"Method not allowed"})");
  // The routes without a session offer the tools a session starts with.
  const Catalogue& offered = plainEnv().catalogue();
  json::Record body;
  body["count"] = offered.rows().size();
  body["tools"] = json::make_raw_record(offered.listing());
  return jsonAnswer(200, body);
}

HttpServerResponse McpHttpService::call(const HttpServerRequest& req) {
  if (auto refusal = gate(req, R"({"error":"Unauthorized"})", kPlainUnavailable)) return *refusal;
  if (req.method != "POST") return plainError(405, R"({"error":"Method not allowed"})");
  auto doc = json::decode_keeping_integers(req.body);
  std::string name;
  // Stands in when "arguments" is absent or null, so the tool gets an empty object. Otherwise args
  // points into doc, which therefore has to live until the tool has returned.
  static const json::Value empty = json::Value::object();
  const json::Value* args = &empty;
  // Null counts as absent, but a wrong type spoils the request: {"name":5} is answered with
  // "Invalid JSON", while {"name":null} gets as far as "Missing tool name".
  bool fits = doc && doc->is_object();
  if (fits) {
    if (auto it = doc->find("name"); it != doc->end() && !it->is_null()) {
      if (it->is_string())
        name = it->get<std::string>();
      else
        fits = false;
    }
    if (auto it = doc->find("arguments"); it != doc->end() && !it->is_null()) {
      if (it->is_object())
        args = &*it;
      else
        fits = false;
    }
  }
  if (!fits) return plainError(400, R"({"error":"Invalid JSON"})");
  if (name.empty()) return plainError(400, R"({"error":"Missing tool name"})");
  // No lock of this transport is held while the tool runs.
  const auto began = std::chrono::steady_clock::now();
  mcpToolResult result = callMCPTool(plainEnv(), name, *args);
  // callMCPTool is given the name as sent, whereas the metrics and the access record see "unknown"
  // unless the catalogue lists it.
  const std::string tool = plainEnv().catalogue().find(name) ? name : "unknown";
  countToolCall(tool, !result.IsError, secondsSince(began));
  HttpServerResponse res;
  res.tool = tool;
  // A tool that failed is answered with 200 as well: its failure is part of the result, while the
  // 4xx codes above concern the request itself.
  return jsonAnswer(200, toRecord(result), std::move(res));
}

// One client's session: its toolsets, the environment its requests run
// with, and its open event streams.
struct McpHttpService::Session {
  // The copied environment is redirected to the session's own toolsets. It holds their address, so
  // a Session must not be copied or moved; openSession builds it in place. base.toolsets is
  // dereferenced and has to be set.
  Session(const McpEnv& base, const ToolSelection& start, const Digest& owner)
      : toolsets(base.toolsets->all(), start), env(base), login(owner) {
    env.toolsets = &toolsets;
  }
  DynamicToolsets toolsets;
  McpEnv env;
  // The digest of the whole Authorization header that opened the session. findSession asks for the
  // same one, so a client that comes with a new token has to start a new session.
  const Digest login;
  SessionKey key{};
  // With the service's m_sessionMu held:
  OAuthTime lastUsed;
  // While a stream is open here the session does not expire, however long ago its last request
  // was.
  std::vector<std::shared_ptr<net::EventStream>> streams;
  // Set when the session leaves the table. A request may still hold the session then, and this
  // keeps a late stream from joining it and a second endSession from repeating the work.
  bool ended = false;
};

McpHttpService::~McpHttpService() = default;

size_t McpHttpService::openSessions() const {
  std::lock_guard lock(m_sessionMu);
  return m_sessions.size();
}

namespace {

// The JSON-RPC error answer of a request the transport refuses.
HttpServerResponse rpcRefusal(int status, const json::Value& id, int code, std::string message) {
  json::Record error;
  error["code"] = code;
  error["message"] = std::move(message);
  json::Record body;
  body["jsonrpc"] = "2.0";
  body["id"] = json::Record(id);
  body["error"] = error;
  return jsonAnswer(status, body);
}

HttpServerResponse sessionRefusal(int status, const json::Value& id) {
  // findSession gives 400 and 404, openSession gives 429 and 503; the last of these is handled by
  // the default branch.
  switch (status) {
    case 400:
      return rpcRefusal(400, id, -32000,
                        "Bad Request: no Mcp-Session-Id header; start a session with initialize");
    case 404:
      return rpcRefusal(404, id, -32001,
                        "Session not found: it ended or expired; start a new one with initialize");
    case 429:
      return rpcRefusal(429, id, -32000,
                        "Too many sessions for this login: end one (DELETE /mcp) or wait until "
                        "one expires");
    default:
      return storeUnavailable(rpcRefusal(
          503, id, -32000,
          "Service unavailable: the server holds as many sessions as it may; try again later"));
  }
}

// The blank line at the end closes the event; without it a client would go on waiting for more
// data lines.
const char* kListChangedEvent =
    "event: message\n"
    R"(data: {"jsonrpc":"2.0","method":"notifications/tools/list_changed"})"
    "\n\n";

}  // namespace

// Gives null with refusalStatus set when a limit is reached. On success id receives the new
// session id, to be sent to the client; the table itself keeps the digest of the id as its key.
std::shared_ptr<McpHttpService::Session> McpHttpService::openSession(const HttpServerRequest& req,
                                                                     std::string& id,
                                                                     int& refusalStatus) {
  const Digest login = sha256(req.header("authorization"));
  auto session = std::make_shared<Session>(m_env, *m_start, login);
  // A toolset the session enables is announced on its own streams only.
  Session* self = session.get();
  // The listener holds a plain pointer because it is stored in the session's own toolsets: a
  // shared pointer would make the session own itself, and it would never be freed.
  session->toolsets.setListener([this, self] {
    std::vector<std::shared_ptr<net::EventStream>> streams;
    {
      // The streams are copied under the lock and written to after it is released, as a stream's
      // close callback takes the same mutex.
      std::lock_guard lock(m_sessionMu);
      streams = self->streams;
    }
    for (const auto& stream : streams) stream->push(kListChangedEvent);
  });
  // One lock covers the clearing, the counting and the insertion. If it were released in between,
  // two initialize requests at once could both take the last free place.
  std::lock_guard lock(m_sessionMu);
  const OAuthTime now = m_clock();
  // Expired sessions go first, so that they do not count against either limit below.
  dropIdle(now);
  size_t mine = 0;
  // The comparison adds 1 for a session of the same login and 0 for another, so mine is the number
  // this login already holds.
  for (const auto& entry : m_sessions) mine += entry.second->login == login;
  if (mine >= m_maxSessionsPerLogin) {
    refusalStatus = 429;
    return nullptr;
  }
  if (m_sessions.size() >= m_maxSessions) {
    refusalStatus = 503;
    return nullptr;
  }
  id = randomHex(32);
  session->key = sha256(id);
  session->lastUsed = now;
  m_sessions.emplace(session->key, session);
  return session;
}

std::shared_ptr<McpHttpService::Session> McpHttpService::findSession(const HttpServerRequest& req,
                                                                     int& refusalStatus) {
  const std::string id = req.header("mcp-session-id");
  if (id.empty()) {
    refusalStatus = 400;
    return nullptr;
  }
  // Another login's session is not found: it is never told apart from one
  // that does not exist.
  const Digest login = sha256(req.header("authorization"));
  // Set before the lookup, so that the null returns below mean 404 alike, whether the id is
  // unknown, the login differs or the session has expired.
  refusalStatus = 404;
  std::lock_guard lock(m_sessionMu);
  auto it = m_sessions.find(sha256(id));
  if (it == m_sessions.end() || !constantTimeEqual(it->second->login, login)) return nullptr;
  Session& session = *it->second;
  const OAuthTime now = m_clock();
  // The age is tested here too, because dropIdle runs only when a session is opened; an expired
  // session could otherwise be revived by a late request.
  if (session.streams.empty() && now - session.lastUsed > m_sessionIdle) {
    session.ended = true;
    m_sessions.erase(it);
    return nullptr;
  }
  // Each request that finds its session starts the idle time anew.
  session.lastUsed = now;
  return it->second;
}

// The caller has to hold m_sessionMu. Sessions with an open stream are passed over, so there are
// no streams to end here, and a request still working with a dropped session keeps it alive
// through its shared pointer.
void McpHttpService::dropIdle(OAuthTime now) {
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    Session& session = *it->second;
    if (session.streams.empty() && now - session.lastUsed > m_sessionIdle) {
      session.ended = true;
      // erase returns the next entry, so the loop does not advance an iterator that is no longer
      // valid.
      it = m_sessions.erase(it);
    } else {
      ++it;
    }
  }
}

void McpHttpService::endSession(const std::shared_ptr<Session>& session) {
  std::vector<std::shared_ptr<net::EventStream>> streams;
  {
    std::lock_guard lock(m_sessionMu);
    // Two requests may end the same session at once; the second finds the flag set and leaves
    // without touching the table or the streams.
    if (session->ended) return;
    session->ended = true;
    m_sessions.erase(session->key);
    // The streams are taken out under the lock but ended after it, because their close callbacks
    // take m_sessionMu themselves and would deadlock if they ran in here.
    streams.swap(session->streams);
  }
  for (const auto& stream : streams) stream->end();
}

HttpServerResponse McpHttpService::sessionStream(std::shared_ptr<Session> session) {
  HttpServerResponse res;
  res.set_header("Content-Type", "text/event-stream");
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Connection", "keep-alive");
  res.set_header("Access-Control-Allow-Origin", "*");
  // The key comes from the login, not from the session, so streams of several sessions of one
  // login share the same key.
  res.stream_key.assign(session->login.begin(), session->login.end());
  // The callbacks hold the session weakly: a stream that is waiting or open does not keep an ended
  // session in memory.
  res.stream = [this,
                weak = std::weak_ptr<Session>(session)](std::shared_ptr<net::EventStream> stream) {
    ++m_streams;
    stream->set_farewell("event: close\ndata: {}\n\n");
    stream->push("event: ping\ndata: {}\n\n");
    bool joined = false;
    if (auto s = weak.lock()) {
      // The flag is tested and the stream added under one lock, so endSession either finds the
      // stream in the list or has already set the flag and the stream is ended below.
      std::lock_guard lock(m_sessionMu);
      if (!s->ended) {
        s->streams.push_back(stream);
        joined = true;
      }
    }
    // Closed, the stream leaves its session, whose idle time starts anew.
    net::EventStream* raw = stream.get();
    // Registered before a stream that found no session is ended, so that its closing still lowers
    // m_streams. The plain pointer serves for comparison; a shared one would let the stream be
    // held by its own callback.
    stream->on_close([this, weak, raw] {
      --m_streams;
      if (auto s = weak.lock()) {
        std::lock_guard lock(m_sessionMu);
        std::erase_if(s->streams, [raw](const auto& open) { return open.get() == raw; });
        s->lastUsed = m_clock();
      }
    });
    // The session ended before its stream opened.
    if (!joined) stream->end();
  };
  return res;
}

// Handles a request in stages: preflight, login, protocol version, the GET and DELETE forms, the
// body, and then the session. The order matters, because later stages rely on the earlier ones: no
// session is looked up or opened for a request without a valid login, and none is opened for a
// body that cannot be decoded.
HttpServerResponse McpHttpService::mcp(const HttpServerRequest& req) {
  if (req.method == "OPTIONS") {
    HttpServerResponse res;
    res.status = 204;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Methods", "POST, GET, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers",
                   "Authorization, Content-Type, MCP-Protocol-Version, Mcp-Session-Id, "
                   "Last-Event-ID");
    res.set_header("Access-Control-Max-Age", "600");
    return res;
  }
  if (auto refusal = gate(req, kMcpUnauthorized, kMcpUnavailable)) return *refusal;
  if (std::string problem = unsupportedProtocolVersion(req.header("mcp-protocol-version"));
      !problem.empty()) {
    // The request's id when the body can be read, so that the client can
    // match the refusal to its request.
    auto request = decodeMCPRequest(req.body);
    return rpcRefusal(400, request && request->ID ? *request->ID : json::Value(nullptr), -32600,
                      problem);
  }
  // Without sessions both methods pass this block: GET opens the plain stream below, and DELETE
  // ends in the 405.
  if (sessions() && (req.method == "GET" || req.method == "DELETE")) {
    int status = 0;
    auto session = findSession(req, status);
    if (!session) return sessionRefusal(status, nullptr);
    if (req.method == "GET") return sessionStream(std::move(session));
    // Takes the session out of the table, so repeating the DELETE is answered with 404.
    endSession(session);
    HttpServerResponse res;
    res.status = 204;
    res.set_header("Access-Control-Allow-Origin", "*");
    return res;
  }
  if (req.method == "GET") {
    HttpServerResponse res;
    res.set_header("Content-Type", "text/event-stream");
    res.set_header("Cache-Control", "no-cache");
    res.set_header("Connection", "keep-alive");
    res.set_header("Access-Control-Allow-Origin", "*");
    // The stream holds no thread: it is registered, pinged once, and then
    // only kept alive by the server until the client leaves. It counts
    // against its credentials' share of streams.
    const Digest key = sha256(req.header("authorization"));
    res.stream_key.assign(key.begin(), key.end());
    res.stream = [this](std::shared_ptr<net::EventStream> stream) {
      ++m_streams;
      // Without a session there is nothing else to tidy up: the callback just takes the stream off
      // the count that was raised above.
      stream->on_close([this] { --m_streams; });
      stream->set_farewell("event: close\ndata: {}\n\n");
      stream->push("event: ping\ndata: {}\n\n");
    };
    return res;
  }
  if (req.method != "POST")
    return plainError(
        405, R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Method not allowed"}})");

  auto request = decodeMCPRequest(req.body);
  if (!request) return jsonAnswer(400, toRecord(parseErrorReply()));
  // With sessions, initialize starts one and every other request names its
  // session, whose toolsets it works with.
  std::shared_ptr<Session> session;
  std::string newSession;
  if (sessions()) {
    int status = 0;
    // initialize opens a new session even if the request carries a session id; that header is read
    // for the other methods.
    session = request->Method == "initialize" ? openSession(req, newSession, status)
                                              : findSession(req, status);
    if (!session) return sessionRefusal(status, request->ID.value_or(nullptr));
  }
  // A reference into the session, which the local shared pointer keeps alive even if another
  // request ends the session while this one is being handled.
  const McpEnv& env = session ? session->env : m_env;
  mcpResponse reply;
  std::optional<std::string> failure;
  const auto began = std::chrono::steady_clock::now();
  // An exception is kept as text instead of being answered on the spot, because a session opened
  // for this request has to be withdrawn first.
  try {
    reply = handleMCPRequest(env, *request);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  // A session starts only with an initialize that was answered.
  if (!newSession.empty() && (failure || reply.skip || reply.Error)) {
    // Left in the table, the session would take up one of the login's places although the client
    // never learns its id.
    endSession(session);
    newSession.clear();
  }
  if (failure) {
    m_env.log->write("MCP HTTP recovered from panic: " + visible(*failure) + "\n");
    reply = internalErrorReply(request->ID.value_or(nullptr), *failure);
  } else if (reply.skip) {
    // A message that calls for no reply, such as a notification, is acknowledged with 202 and an
    // empty body.
    HttpServerResponse res;
    res.status = 202;
    return res;
  }
  HttpServerResponse res;
  res.set_header("Access-Control-Allow-Origin", "*");
  if (!newSession.empty()) res.set_header("Mcp-Session-Id", newSession);
  if (request->Method == "tools/call" && request->Params && request->Params->is_object()) {
    auto name = request->Params->find("name");
    // Only the catalogue's names become labels: a client cannot grow the
    // metrics with names of its own.
    const std::string tool = name != request->Params->end() && name->is_string() &&
                                     env.catalogue().find(name->get<std::string>())
                                 ? name->get<std::string>()
                                 : "unknown";
    // The mere presence of isError counts as a failure, whatever its value, and so does a reply
    // without a result.
    const bool ok = reply.Result && !reply.Result->contains("isError");
    countToolCall(tool, ok, secondsSince(began));
    res.tool = tool;
  }
  return jsonAnswer(200, toRecord(reply), std::move(res));
}

void McpHttpService::countToolCall(const std::string& tool, bool ok, double seconds) {
  std::lock_guard lock(m_toolMu);
  // A tool's entry comes into being with its first call, so a tool that has not been called yet
  // has no line in the metrics.
  ToolCalls& calls = m_toolCalls[tool];
  ++(ok ? calls.ok : calls.error);
  calls.seconds += seconds;
}

// Raises the error counter and adds the retry header. A 503 caused by the store has to pass
// through here to show up in orvcli_mcp_store_errors_total.
HttpServerResponse McpHttpService::storeFailed(HttpServerResponse res) const {
  ++m_storeErrors;
  return storeUnavailable(std::move(res));
}

std::string McpHttpService::toolMetrics() const {
  // Two texts are built in one pass over the tools, because the Prometheus format wants the lines
  // of one metric kept together under their own HELP and TYPE lines.
  std::string calls =
      "# HELP orvcli_mcp_tool_calls_total Tool calls answered, by tool and result.\n"
      "# TYPE orvcli_mcp_tool_calls_total counter\n";
  std::string time =
      "# HELP orvcli_mcp_tool_call_seconds Time tool calls took, mostly waiting for the "
      "backend.\n"
      "# TYPE orvcli_mcp_tool_call_seconds summary\n";
  {
    std::lock_guard lock(m_toolMu);
    // The names go into the labels unescaped; what countToolCall receives from this file is a name
    // from the catalogue or "unknown", not free text of a client.
    for (const auto& [tool, c] : m_toolCalls) {
      const std::string label = "tool=\"" + tool + "\"";
      calls +=
          "orvcli_mcp_tool_calls_total{" + label + ",result=\"ok\"} " + std::to_string(c.ok) + "\n";
      calls += "orvcli_mcp_tool_calls_total{" + label + ",result=\"error\"} " +
               std::to_string(c.error) + "\n";
      char sum[64];
      std::snprintf(sum, sizeof sum, "%.6f", c.seconds);
      time += "orvcli_mcp_tool_call_seconds_sum{" + label + "} " + sum + "\n";
      // The count covers both results: 3 successes and 1 error give 4, matching the seconds, which
      // are summed for both as well.
      time += "orvcli_mcp_tool_call_seconds_count{" + label + "} " +
              std::to_string(c.ok + c.error) + "\n";
    }
  }
  return calls + time +
         "# HELP orvcli_mcp_store_errors_total Requests answered 503 because the token store "
         "failed.\n"
         "# TYPE orvcli_mcp_store_errors_total counter\n"
         "orvcli_mcp_store_errors_total " +
         std::to_string(m_storeErrors.load()) + "\n";
}

// Open to callers without a login, as a client reads it in order to find out how to log in. The
// URLs are built on the host the client used, so issuer and endpoints match the server it is
// talking to.
HttpServerResponse McpHttpService::authServerMetadata(const HttpServerRequest& req) const {
  if (!m_oauth) return plainError(404, "OAuth not configured");
  std::string base = baseURL(req);
  json::Record body;  // keys in sorted order
  body["authorization_endpoint"] = base + "/oauth/authorize";
  // These lists have to agree with the code: authorize() takes S256 and the response type code,
  // and token() takes the two grants and the secret by Basic header or form body.
  body["code_challenge_methods_supported"] = {"S256"};
  body["grant_types_supported"] = {"authorization_code", "client_credentials"};
  body["issuer"] = base;
  body["response_types_supported"] = {"code"};
  body["token_endpoint"] = base + "/oauth/token";
  body["token_endpoint_auth_methods_supported"] = {"client_secret_basic", "client_secret_post"};
  HttpServerResponse res;
  res.set_header("Access-Control-Allow-Origin", "*");
  return jsonAnswer(200, body, std::move(res));
}

HttpServerResponse McpHttpService::resourceMetadata(const HttpServerRequest& req) const {
  if (!m_oauth) return plainError(404, "OAuth not configured");
  std::string base = baseURL(req);
  json::Record body;
  // The server is its own authorization server, so a client that follows this entry arrives at
  // authServerMetadata on the same base.
  body["authorization_servers"] = {base};
  body["bearer_methods_supported"] = {"header"};
  body["resource"] = base + "/mcp";
  HttpServerResponse res;
  res.set_header("Access-Control-Allow-Origin", "*");
  return jsonAnswer(200, body, std::move(res));
}

// Answers with a redirect that carries a fresh code. The redirect URI and the challenge are stored
// with the code, and token() hands the store the URI and verifier it receives, together with the
// code, before it issues a token.
HttpServerResponse McpHttpService::authorize(const HttpServerRequest& req) {
  if (!m_oauth) return plainError(404, "OAuth not configured");
  if (auto refusal = refused(req)) return *refusal;
  const auto query = queryOf(req);
  auto param = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  if (!constantTimeEqual(param("client_id"), m_clientID))
    return plainError(400, "invalid client_id");
  // A problem with the request is answered with a plain 400 and not by redirect, so nothing is
  // sent to an address that has not been matched.
  std::string redirect = param("redirect_uri");
  if (redirect.empty()) return plainError(400, "missing redirect_uri");
  bool registered = false;
  // The match is exact, so a trailing slash or another query makes a different URI. With an empty
  // list no redirect is accepted at all.
  for (const auto& uri : m_redirectURIs) registered = registered || uri == redirect;
  if (!isRedirectURL(redirect) || !registered) return plainError(400, "invalid redirect_uri");
  // Only the authorization code flow is served; an implicit grant would put
  // the token itself in the redirect.
  if (param("response_type") != "code") return plainError(400, "unsupported_response_type");

  // The challenge is optional: without one, an empty text is stored with the code.
  std::string challenge = param("code_challenge");
  if (!challenge.empty()) {
    // Only S256: "plain" would hand the verifier to anyone who sees the URL.
    if (param("code_challenge_method") != "S256")
      return plainError(400, "unsupported code_challenge_method");
    if (!isPKCEText(challenge)) return plainError(400, "invalid code_challenge");
  }

  auto issued = m_store.issueCode(redirect, challenge);
  if (!issued) return storeFailed(plainError(503, kAuthorizeUnavailable));
  const std::string& code = *issued;
  size_t q = redirect.find('?');
  std::map<std::string, std::string> target;
  // Parameters in the registered URI's own query are kept, while code and state replace entries of
  // the same name. A query of "app=1" with code X and state Y becomes "app=1&code=X&state=Y".
  if (q != std::string::npos) target = net::parse_form(redirect.substr(q + 1));
  target["code"] = code;
  if (std::string state = param("state"); !state.empty()) target["state"] = state;
  HttpServerResponse res;
  res.status = 302;
  res.set_header("Location", redirect.substr(0, q) + "?" + encodeQuery(target));
  // The Location holds the code, so the answer must not be kept by a cache.
  res.set_header("Cache-Control", "no-store");
  return res;
}

HttpServerResponse McpHttpService::token(const HttpServerRequest& req) {
  HttpServerResponse cors;
  tokenCORS(cors);
  // For the answers that are built afresh; those made by the error helper below start from cors
  // and have the headers already.
  auto with = [&](HttpServerResponse res) {
    tokenCORS(res);
    return res;
  };
  if (req.method == "OPTIONS") {
    cors.status = 204;
    return cors;
  }
  if (req.method != "POST") return with(plainError(405, R"({"error":"method_not_allowed"})"));
  if (!m_oauth) return with(plainError(404, R"({"error":"oauth_not_configured"})"));
  if (auto refusal = refused(req)) return with(*refusal);

  // Body values first, then the query's, as form parsing does; the first of
  // repeated values counts. The client secret never comes from the query: a
  // URL ends up in logs and histories.
  std::map<std::string, std::string> form;
  // A body of another content type is ignored, which leaves the query and the Basic header as
  // sources.
  if (starts_with(to_lower(req.header("content-type")), "application/x-www-form-urlencoded"))
    form = firstValues(req.body);
  // Noted before the query is merged in, as it cannot be told afterwards where a value came from.
  // If the body had no client_secret, one taken from the query is erased again.
  const bool secretInBody = form.count("client_secret") > 0;
  for (auto& [k, v] : queryOf(req)) form.emplace(k, v);
  if (!secretInBody) form.erase("client_secret");
  // HTTP Basic credentials (RFC 6749 2.3.1) stand in for the body's.
  if (auto basic = basicCredentials(req.header("authorization"))) {
    // Overwrites what the form held, so the header wins when both are sent.
    form["client_id"] = basic->first;
    form["client_secret"] = basic->second;
  }
  auto value = [&](const char* key) {
    auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
  };
  // Set on cors before the helpers below copy it, so that their errors and the token itself are
  // kept out of caches.
  cors.set_header("Cache-Control", "no-store");
  auto error = [&](int status, const char* code) {
    json::Record body;
    body["error"] = code;
    return jsonAnswer(status, body, cors);
  };
  // A wrong id and a wrong secret get the same answer, so a caller cannot tell which of the two
  // was wrong.
  if (!constantTimeEqual(value("client_id"), m_clientID)) return error(401, "invalid_client");
  // Digests have one fixed length, so the comparison does not depend on how long the given secret
  // is.
  if (!constantTimeEqual(sha256(value("client_secret")), m_clientSecretDigest))
    return error(401, "invalid_client");
  std::string grant = value("grant_type");
  auto unavailable = [&] {
    json::Record body;
    body["error"] = "temporarily_unavailable";
    body["error_description"] = kStoreUnavailable;
    return storeFailed(jsonAnswer(503, body, cors));
  };
  if (grant == "authorization_code") {
    auto consumed =
        m_store.consumeCode(value("code"), value("redirect_uri"), value("code_verifier"));
    // As in the gate, the outer layer tells that the store failed, which the client may retry, and
    // the inner one that the code was refused, which it may not.
    if (!consumed) return unavailable();
    if (!*consumed) return error(400, "invalid_grant");
  } else if (grant != "client_credentials") {
    // The client_credentials grant needs nothing beyond the client's id and secret checked above,
    // so it goes straight on to the token.
    return error(400, "unsupported_grant_type");
  }
  auto token = m_store.issueToken(m_tokenLifetime);
  if (!token) return unavailable();
  json::Record body;
  body["access_token"] = *token;
  body["expires_in"] = m_tokenLifetime.count();
  body["token_type"] = "Bearer";
  return jsonAnswer(200, body, cors);
}

// Checks the settings, builds the server, the store and the service, and then hands control to
// serve(). A settings problem or a failed bind is returned before a request is served.
Status runMCPHTTPServer(const McpEnv& env, const HttpServeSettings& settings) {
  if (std::string problem = httpSettingsProblem(settings); !problem.empty())
    return make_error(problem);
  auto hp = net::split_host_port(settings.address);
  env.log->write(httpBanner(settings));
  net::HttpServer::Limits limits;
  // 16 MiB, or 16,777,216 bytes.
  limits.max_body_bytes = 16 * 1024 * 1024;
  limits.shutdown_timeout_ms = settings.shutdownTimeoutSeconds * 1000;
  net::HttpServer server(limits);
  if (settings.logFormat == "json")
    server.set_access_log([log = env.log](const net::AccessRecord& r) {
      log->write(net::json_access_line(r, std::chrono::system_clock::now()));
    });
  // server is declared before signals and service, both of which refer to it, so it is destroyed
  // after them.
  net::StopOnSignals signals(server);
  McpHttpOptions options{settings};
  if (sharedStore(settings.store)) {
    RedisStoreOptions store;
    store.address = *parseRedisStoreURL(settings.store);
    // A password in the store's URL wins; the separate setting fills in when the URL has none.
    if (store.address.password.empty()) store.address.password = settings.storePassword;
    auto shared = std::make_shared<RedisOAuthStore>(std::move(store), env.log);
    // An unreachable store is logged now rather than at the first login;
    // the server starts anyway and uses it once it answers.
    (void)shared->ping();
    options.store = std::move(shared);
  }
  McpHttpService service(env, std::move(options));
  // The routes are in place before the port is bound, so the first connection already finds them.
  service.install(server);
  if (auto st = server.bind(hp->first, hp->second); !st) return st;
  return server.serve();
}

}  // namespace orv::mcp
