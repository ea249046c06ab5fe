// The OAuth 2.0 pieces of the MCP HTTP transport: the interface of the store
// of access tokens and authorisation codes with its in-memory form, and the
// small cryptographic helpers they and the routes need. No token, code or
// secret is ever written to a log.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/result.h"

namespace orv::mcp {

using OAuthTime = std::chrono::system_clock::time_point;
// Where the stores read "now"; tests pass a clock they move by hand.
using OAuthClock = std::function<OAuthTime()>;
OAuthClock systemOAuthClock();

inline constexpr std::chrono::seconds kAccessTokenLifetime{86400};
inline constexpr std::chrono::seconds kCodeLifetime{300};
// Codes are issued to anyone who knows the public client id and a registered
// redirect URI, so their number is bounded: a login redeems its code within
// seconds, and a few thousand cover many at once.
inline constexpr size_t kMaxPendingCodes = 4096;

// n bytes from the cryptographic random source as 2n lowercase hex digits.
// Throws when the source fails: a guessable token is worse than no token.
std::string randomHex(size_t n);

using Digest = std::array<unsigned char, 32>;
Digest sha256(std::string_view data);

// Equality that takes the same time wherever the texts differ, and whatever
// their lengths (both sides are hashed first).
bool constantTimeEqual(std::string_view a, std::string_view b);
bool constantTimeEqual(const Digest& a, const Digest& b);

// The S256 code challenge of a PKCE code verifier: base64url(SHA-256), no padding.
std::string pkceS256(std::string_view verifier);
// 43 to 128 characters of the unreserved URL set, the form of both a PKCE
// verifier and an S256 challenge.
bool isPKCEText(std::string_view text);

// Access tokens and their expiry. Lookups share the lock; inserts and
// deletions take it alone. Each issue first forgets the tokens that have
// expired, so a long-running server keeps only live ones.
class oauthTokenStore {
 public:
  explicit oauthTokenStore(OAuthClock clock = systemOAuthClock());

  // A new token valid for lifetime from now.
  std::string issue(std::chrono::seconds lifetime);
  // Known and not expired. An expired token is forgotten.
  bool valid(const std::string& token);
  size_t size() const;

 private:
  void sweep(OAuthTime now);

  OAuthClock m_clock;
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, OAuthTime> tokens;
  std::multimap<OAuthTime, std::string> byExpiry;
};

struct oauthPendingCode {
  std::string redirectURI;
  OAuthTime expiry;
  std::string codeChallenge;  // S256 challenge; empty when the client sent none
  uint64_t serial = 0;        // its place in the order of issue
};

// Authorisation codes. The mutex is held for the whole of issue and consume,
// which makes a redemption single use under concurrent requests. Each issue
// first forgets the expired codes; past maxPending, the oldest codes go, so a
// flood of authorisation requests holds memory flat and a login started
// after it still works (refusing new codes instead would lock logins out for
// the codes' whole lifetime after one burst).
class oauthCodeStore {
 public:
  explicit oauthCodeStore(OAuthClock clock = systemOAuthClock(),
                          size_t maxPending = kMaxPendingCodes);

  std::string issue(const std::string& redirectURI, const std::string& codeChallenge = "");
  // True exactly once for a live code presented with the redirect URI it was
  // issued for (and the matching verifier when it was issued with a
  // challenge, and no verifier when it was issued without). An unknown or
  // expired code is deleted; a wrong redirect URI or verifier leaves the code
  // for the rightful client.
  bool consume(const std::string& code, const std::string& redirectURI,
               const std::string& codeVerifier = "");
  size_t size() const;

 private:
  void forget(std::unordered_map<std::string, oauthPendingCode>::iterator it);

  OAuthClock m_clock;
  size_t m_maxPending;
  mutable std::mutex mu;
  std::unordered_map<std::string, oauthPendingCode> codes;
  std::map<uint64_t, std::string> byAge;  // serial -> code, oldest first
  uint64_t m_nextSerial = 0;
};

// Where the OAuth routes keep access tokens and authorisation codes. An Error
// means the store could not be reached, and the request may be tried again;
// a refusal is false.
class OAuthStore {
 public:
  virtual ~OAuthStore() = default;
  virtual Result<std::string> issueToken(std::chrono::seconds lifetime) = 0;
  virtual Result<bool> validToken(const std::string& token) = 0;
  virtual Result<std::string> issueCode(const std::string& redirectURI,
                                        const std::string& codeChallenge) = 0;
  // The rules of oauthCodeStore::consume.
  virtual Result<bool> consumeCode(const std::string& code, const std::string& redirectURI,
                                   const std::string& codeVerifier) = 0;
};

// The default: one process's memory, which never fails; a restart forgets
// every token and code.
class MemoryOAuthStore final : public OAuthStore {
 public:
  MemoryOAuthStore(OAuthClock clock, size_t maxPendingCodes);

  Result<std::string> issueToken(std::chrono::seconds lifetime) override;
  Result<bool> validToken(const std::string& token) override;
  Result<std::string> issueCode(const std::string& redirectURI,
                                const std::string& codeChallenge) override;
  Result<bool> consumeCode(const std::string& code, const std::string& redirectURI,
                           const std::string& codeVerifier) override;

  oauthTokenStore& tokens() { return m_tokens; }
  oauthCodeStore& codes() { return m_codes; }

 private:
  oauthTokenStore m_tokens;
  oauthCodeStore m_codes;
};

}  // namespace orv::mcp
