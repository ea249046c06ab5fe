#include "mcp/oauth_redis.h"

#include <hiredis/hiredis.h>
#include <openssl/crypto.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "net/http_server.h"
#include "util/sigpipe.h"
#include "util/strings.h"

namespace orv::mcp {
namespace {

// Kept idle connections. The HTTP server runs a thread per client
// connection, so this many clients asking at once reuse connections; more
// open extra ones and close them afterwards.
constexpr size_t kMaxIdle = 128;
// Trusted tokens kept at most; past it the expired ones go, then all.
constexpr size_t kMaxTrusted = 8192;
// While Redis is down, calls fail at once for this long after a failed
// attempt instead of each waiting for its own connect timeout.
constexpr long long kRetryPauseMs = 200;

// Redeems a code in one step, so that two replicas presenting it at once
// cannot both win. The value is "<challenge> <redirect URI>" (a challenge
// holds no space; empty without PKCE, and then no verifier may be
// presented). A wrong redirect URI or verifier
// leaves the code for the rightful client; Redis drops it when it expires.
const char* kConsumeScript = R"(local v = redis.call('GET', KEYS[1])
if not v then return 0 end
local sp = string.find(v, ' ', 1, true)
if not sp then return 0 end
local challenge = string.sub(v, 1, sp - 1)
if string.sub(v, sp + 1) ~= ARGV[1] then return 0 end
if challenge ~= ARGV[2] then return 0 end
redis.call('DEL', KEYS[1])
return 1)";

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

timeval toTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

std::string hexDigest(std::string_view text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : sha256(text)) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes of the user part, so a password may hold '@' or ':'.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

void freeContext(redisContext* c) {
  if (c) redisFree(c);
}

}  // namespace

std::string RedisStoreAddress::shown() const {
  std::string h = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return "redis://" + h + ":" + std::to_string(port) + "/" + std::to_string(db);
}

Result<RedisStoreAddress> parseRedisStoreURL(const std::string& url) {
  const Error bad = make_error(
      "invalid OAuth store address: want redis://HOST:PORT[/DB], with an optional "
      "password as redis://:PASSWORD@HOST:PORT or in ORVIK_MCP_STORE_PASSWORD");
  const std::string scheme = "redis://";
  if (to_lower(url.substr(0, scheme.size())) != scheme) return bad;
  std::string_view rest = std::string_view(url).substr(scheme.size());
  RedisStoreAddress out;
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t colon = user.find(':');
    auto name = unescape(user.substr(0, colon));
    auto password = unescape(colon == std::string_view::npos ? "" : user.substr(colon + 1));
    if (!name || !password) return bad;
    out.username = std::move(*name);
    out.password = std::move(*password);
    // "redis://PASSWORD@host" is a common shorthand for the password alone.
    if (colon == std::string_view::npos) std::swap(out.username, out.password);
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
    std::string_view db = rest.substr(slash + 1);
    if (db.empty() || db.size() > 5 || db.find_first_not_of("0123456789") != std::string::npos)
      return bad;
    out.db = std::atoi(std::string(db).c_str());
  }
  auto hp = net::split_host_port(std::string(authority));
  if (!hp || hp->first.empty() || hp->second == 0) return bad;
  out.host = hp->first;
  out.port = hp->second;
  return out;
}

struct RedisOAuthStore::Reply {
  int type = REDIS_REPLY_NIL;
  long long integer = 0;
  std::string text;
};

RedisOAuthStore::RedisOAuthStore(RedisStoreOptions options, std::shared_ptr<LogSink> log)
    : m_options(std::move(options)), m_log(std::move(log)) {}

RedisOAuthStore::~RedisOAuthStore() {
  for (redisContext* c : m_idle) freeContext(c);
  OPENSSL_cleanse(m_options.address.password.data(), m_options.address.password.size());
}

std::string RedisOAuthStore::tokenKey(std::string_view token) const {
  return m_options.keyPrefix + "token:" + hexDigest(token);
}

std::string RedisOAuthStore::codeKey(std::string_view code) const {
  return m_options.keyPrefix + "code:" + hexDigest(code);
}

Error RedisOAuthStore::unreachable(const std::string& why) {
  m_retryAfterMs = nowMs() + kRetryPauseMs;
  if (!m_down.exchange(true))
    mcpLog(*m_log, "warn",
           "OAuth store " + m_options.address.shown() + " unreachable (" + why +
               "); requests that need it get 503 until it answers");
  return make_error("the OAuth store " + m_options.address.shown() + " is unreachable");
}

redisContext* RedisOAuthStore::connect(std::string& why) {
  redisContext* c = redisConnectWithTimeout(m_options.address.host.c_str(), m_options.address.port,
                                            toTimeval(m_options.connectTimeout));
  if (!c) {
    why = "out of memory";
    return nullptr;
  }
  auto fail = [&](std::string text) {
    why = std::move(text);
    freeContext(c);
    return nullptr;
  };
  if (c->err) return fail(c->errstr);
  if (redisSetTimeout(c, toTimeval(m_options.commandTimeout)) != REDIS_OK)
    return fail("cannot set the command timeout");
  auto setup = [&](std::vector<std::string> args) -> std::string {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    auto* r = static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
    for (auto& a : args) OPENSSL_cleanse(a.data(), a.size());
    if (!r) return c->errstr[0] ? c->errstr : "connection lost";
    std::string err = r->type == REDIS_REPLY_ERROR ? std::string(r->str, r->len) : "";
    freeReplyObject(r);
    return err;
  };
  const auto& a = m_options.address;
  if (!a.password.empty()) {
    std::string err =
        a.username.empty() ? setup({"AUTH", a.password}) : setup({"AUTH", a.username, a.password});
    if (!err.empty()) return fail("AUTH refused: " + err);
  }
  if (a.db != 0) {
    std::string err = setup({"SELECT", std::to_string(a.db)});
    if (!err.empty()) return fail("SELECT refused: " + err);
  }
  return c;
}

Result<RedisOAuthStore::Reply> RedisOAuthStore::run(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  SigpipeBlock noSigpipe;
  redisReply* r = nullptr;
  redisContext* c = nullptr;
  // An idle connection may have died with an earlier Redis (a restart, an
  // idle timeout): then the others in the pool likely did too, and the
  // command is sent once more on a new connection.
  for (int attempt = 0; attempt < 2 && !r; ++attempt) {
    {
      std::lock_guard lock(m_mu);
      if (!m_idle.empty()) {
        c = m_idle.back();
        m_idle.pop_back();
      }
    }
    const bool pooled = c != nullptr;
    if (!c) {
      if (m_down && nowMs() < m_retryAfterMs)
        return make_error("the OAuth store " + m_options.address.shown() + " is unreachable");
      std::string why;
      c = connect(why);
      if (!c) return unreachable(why);
    }
    r = static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
    if (r) break;
    // A context that failed cannot be used again.
    std::string why = c->errstr[0] ? c->errstr : "connection lost";
    freeContext(c);
    c = nullptr;
    if (!pooled) return unreachable(why);
    std::vector<redisContext*> stale;
    {
      std::lock_guard lock(m_mu);
      stale.swap(m_idle);
    }
    for (redisContext* s : stale) freeContext(s);
  }
  if (!r) return unreachable("connection lost");
  Reply out;
  out.type = r->type;
  out.integer = r->integer;
  if (r->str) out.text.assign(r->str, r->len);
  freeReplyObject(r);
  {
    std::lock_guard lock(m_mu);
    if (m_idle.size() < kMaxIdle) {
      m_idle.push_back(c);
      c = nullptr;
    }
  }
  freeContext(c);
  // Errors such as LOADING, READONLY or OOM: Redis answers but cannot serve.
  if (out.type == REDIS_REPLY_ERROR) return unreachable(out.text);
  if (m_down.exchange(false))
    mcpLog(*m_log, "info", "OAuth store " + m_options.address.shown() + " reachable again");
  return out;
}

Status RedisOAuthStore::ping() {
  auto r = run({"PING"});
  if (!r) return r.error();
  return Ok{};
}

Result<std::string> RedisOAuthStore::issueToken(std::chrono::seconds lifetime) {
  std::string token = randomHex(32);
  auto r = run({"SET", tokenKey(token), "1", "EX", std::to_string(lifetime.count())});
  if (!r) return r.error();
  return token;
}

Result<bool> RedisOAuthStore::validToken(const std::string& token) {
  const std::string key = tokenKey(token);
  const auto now = std::chrono::steady_clock::now();
  if (m_options.tokenCacheFor.count() > 0) {
    std::shared_lock lock(m_cacheMu);
    auto it = m_trusted.find(key);
    if (it != m_trusted.end() && now < it->second) return true;
  }
  // The time left in milliseconds; negative when the key is missing.
  auto r = run({"PTTL", key});
  if (!r) return r.error();
  if (r->type != REDIS_REPLY_INTEGER || r->integer < 0) return false;
  if (m_options.tokenCacheFor.count() > 0) {
    auto until = now + std::min<std::chrono::milliseconds>(m_options.tokenCacheFor,
                                                           std::chrono::milliseconds(r->integer));
    std::unique_lock lock(m_cacheMu);
    if (m_trusted.size() >= kMaxTrusted) {
      std::erase_if(m_trusted, [&](const auto& e) { return e.second <= now; });
      if (m_trusted.size() >= kMaxTrusted) m_trusted.clear();
    }
    m_trusted[key] = until;
  }
  return true;
}

Result<std::string> RedisOAuthStore::issueCode(const std::string& redirectURI,
                                               const std::string& codeChallenge) {
  std::string code = randomHex(24);
  auto r = run({"SET", codeKey(code), codeChallenge + " " + redirectURI, "EX",
                std::to_string(m_options.codeLifetime.count())});
  if (!r) return r.error();
  return code;
}

Result<bool> RedisOAuthStore::consumeCode(const std::string& code, const std::string& redirectURI,
                                          const std::string& codeVerifier) {
  // The script compares challenges: none for no verifier, which matches only
  // a code issued without one; a malformed verifier gets a text no challenge
  // equals (a challenge is never "-").
  std::string challenge = codeVerifier.empty()       ? ""
                          : isPKCEText(codeVerifier) ? pkceS256(codeVerifier)
                                                     : "-";
  auto r = run({"EVAL", kConsumeScript, "1", codeKey(code), redirectURI, challenge});
  if (!r) return r.error();
  return r->type == REDIS_REPLY_INTEGER && r->integer == 1;
}

}  // namespace orv::mcp
