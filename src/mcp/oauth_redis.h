// The OAuth store that several replicas of the MCP HTTP server share: Redis,
// reached through hiredis. Keys are SHA-256 digests of the tokens and codes,
// so a copy of the database yields nothing to present; expiry is Redis's own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mcp/oauth.h"
#include "mcp/protocol.h"

struct redisContext;

namespace orv::mcp {

struct RedisStoreAddress {
  std::string host;
  int port = 6379;
  int db = 0;
  std::string username;  // empty: the default user
  std::string password;  // empty: no AUTH
  // "redis://HOST:PORT/DB", never with the credentials: what logs may show.
  std::string shown() const;
};

// "redis://[[USER]:PASSWORD@]HOST:PORT[/DB]". The error never repeats the
// text, which may hold a password.
Result<RedisStoreAddress> parseRedisStoreURL(const std::string& url);

struct RedisStoreOptions {
  RedisStoreAddress address;
  std::chrono::seconds codeLifetime = kCodeLifetime;
  std::chrono::milliseconds connectTimeout{1000};
  std::chrono::milliseconds commandTimeout{2000};
  // How long a replica trusts a token it has found in Redis before asking
  // again, never past the token's own expiry. Tokens are never revoked, so
  // this only bounds how long a token deleted from Redis by hand (or lost
  // with a Redis that restarted empty) still works here, and how long a
  // token in use keeps working when Redis goes away. Zero asks every time.
  std::chrono::milliseconds tokenCacheFor{5000};
  // Key names start with this, so one database can hold other data too.
  std::string keyPrefix = "orvcli:oauth:";
};

// A token found valid is trusted for a few seconds (tokenCacheFor), so a
// client's stream of requests costs one Redis round trip now and then, not
// one per request.
// Connections are pooled: a request takes an idle one or opens one, and
// gives it back unless it failed. While Redis is unreachable every call
// fails at once with an Error (one warning is logged per outage, and one
// line when Redis answers again); the next call after a short pause tries
// to connect anew, so the server recovers by itself.
class RedisOAuthStore final : public OAuthStore {
 public:
  RedisOAuthStore(RedisStoreOptions options, std::shared_ptr<LogSink> log);
  ~RedisOAuthStore() override;

  Result<std::string> issueToken(std::chrono::seconds lifetime) override;
  Result<bool> validToken(const std::string& token) override;
  Result<std::string> issueCode(const std::string& redirectURI,
                                const std::string& codeChallenge) override;
  Result<bool> consumeCode(const std::string& code, const std::string& redirectURI,
                           const std::string& codeVerifier) override;

  // Whether Redis answers now (logged like any other failure).
  Status ping();

  // The key under which a token or code is kept.
  std::string tokenKey(std::string_view token) const;
  std::string codeKey(std::string_view code) const;

 private:
  struct Reply;
  Result<Reply> run(const std::vector<std::string>& args);
  redisContext* connect(std::string& why);
  Error unreachable(const std::string& why);

  RedisStoreOptions m_options;
  std::shared_ptr<LogSink> m_log;
  std::mutex m_mu;
  std::vector<redisContext*> m_idle;
  // Token digest -> until when it is trusted without asking Redis.
  std::shared_mutex m_cacheMu;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> m_trusted;
  std::atomic<bool> m_down{false};
  std::atomic<long long> m_retryAfterMs{0};
};

}  // namespace orv::mcp
