/*
 * Mints random tokens and codes, holds them in process memory until they expire or are spent, and
 * hashes and compares the PKCE values that guard a code. Both stores pair a hash map, searched by
 * the text itself, with an ordered index that says what to drop next, and the two must change
 * together under the store's lock. Tokens are indexed by expiry because each call picks its own
 * lifetime, while codes share one lifetime and are indexed by serial. Cleanup runs when something
 * is issued, so no background thread is needed. The memory store passes its calls straight to
 * these two.
 */
#include "mcp/oauth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

#include "core/secret.h"
#include "util/base64.h"

namespace orv::mcp {

// The lambda reads the clock on each call, so a store that keeps it sees time move on. This is
// wall-clock time: setting the machine's clock back or forward lengthens or shortens what has
// already been issued.
OAuthClock systemOAuthClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// Each byte becomes two digits, high half first, so 32 bytes give 64 characters and 24 give 48.
// The count is narrowed to int for the random source, so n must fit in one.
std::string randomHex(size_t n) {
  std::vector<unsigned char> bytes(n);
  // Success is exactly 1; failure may be reported as 0 or as a negative number, so testing for
  // non-zero would let a failed call through with a buffer of zeros.
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("the random source failed");
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    // For the byte 0xa7, the shift gives 10, which is 'a', and the mask on the next line gives 7.
    // The bytes must stay unsigned, since a negative value would index before the digit table.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Digest sha256(std::string_view data) {
  Digest d{};
  // The length is passed explicitly, so zero bytes inside the text are hashed like others. The
  // function writes 32 bytes, exactly the size of Digest.
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return d;
}

bool constantTimeEqual(const Digest& a, const Digest& b) {
  // An ordinary memcmp may stop at the first difference and so reveal through timing how much
  // matched. The array type fixes both sides at 32 bytes, so one size serves for both.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  return sameSecret(a, b);
}

std::string pkceS256(std::string_view verifier) {
  const Digest d = sha256(verifier);
  // The raw 32 bytes are encoded, not their hex form. They are 256 bits at 6 bits a character, so
  // the result has 43 characters, which is also the shortest text isPKCEText accepts.
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

bool isPKCEText(std::string_view text) {
  // Checking the length first also bounds the loop below to 128 steps, however long the input is.
  if (text.size() < 43 || text.size() > 128) return false;
  for (char c : text) {
    // Explicit ASCII ranges keep the answer independent of the locale. Bytes above 127, for
    // instance from UTF-8 letters, match none of them, whether char is signed or not.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

oauthTokenStore::oauthTokenStore(OAuthClock clock) : m_clock(std::move(clock)) {}

// The caller must hold mu exclusively. The index is sorted by expiry, so the loop stops at the
// first live token and costs only as much as there is to drop. The strict comparison keeps a token
// that expires exactly now, in step with valid, which still accepts it.
void oauthTokenStore::sweep(OAuthTime now) {
  while (!byExpiry.empty() && byExpiry.begin()->first < now) {
    // The token's text lives in the index entry, so the map entry has to go first; erasing the
    // index entry first would destroy the key needed here.
    tokens.erase(byExpiry.begin()->second);
    byExpiry.erase(byExpiry.begin());
  }
}

std::string oauthTokenStore::issue(std::chrono::seconds lifetime) {
  // The token is generated before the lock is taken, so lookups don't wait for the random source.
  std::string token = randomHex(32);
  const OAuthTime now = m_clock();
  std::unique_lock lock(mu);
  sweep(now);
  // Map and index get the same expiry, because valid later uses the map's value to find the index
  // entry. With a lifetime of 60 seconds, a token issued at second 1000 is accepted up to and
  // including 1060.
  tokens[token] = now + lifetime;
  byExpiry.emplace(now + lifetime, token);
  return token;
}

// Works in two passes, since a shared lock cannot be turned into an exclusive one. The first
// answers for unknown and live tokens, so the usual request never blocks other readers; only an
// expired token reaches the second, which looks it up afresh because the earlier iterator may no
// longer be valid once the lock is released.
bool oauthTokenStore::valid(const std::string& token) {
  {
    std::shared_lock lock(mu);
    auto it = tokens.find(token);
    if (it == tokens.end()) return false;
    if (m_clock() <= it->second) return true;
  }
  std::unique_lock lock(mu);
  // Another request may have deleted it meanwhile; erase copes.
  auto it = tokens.find(token);
  if (it != tokens.end() && m_clock() > it->second) {
    // Tokens issued at the same instant with the same lifetime share an expiry, so the key alone
    // does not identify the entry. The range narrows the search and the text picks the right one.
    auto [first, last] = byExpiry.equal_range(it->second);
    for (auto e = first; e != last; ++e) {
      if (e->second == token) {
        // The erased iterator must not be advanced, so the loop has to end here.
        byExpiry.erase(e);
        break;
      }
    }
    // This comes after the index search because that search reads the expiry through this
    // iterator.
    tokens.erase(it);
  }
  return false;
}

size_t oauthTokenStore::size() const {
  std::shared_lock lock(mu);
  // Expired tokens count too until a later issue, or a failed check of that token, removes them.
  return tokens.size();
}

oauthCodeStore::oauthCodeStore(OAuthClock clock, size_t maxPending)
    : m_clock(std::move(clock)), m_maxPending(maxPending < 1 ? 1 : maxPending) {}

// The caller must hold mu and pass a valid iterator, not end(). The index goes first because its
// key, the serial, is stored in the map entry that the second erase destroys.
void oauthCodeStore::forget(std::unordered_map<std::string, oauthPendingCode>::iterator it) {
  byAge.erase(it->second.serial);
  codes.erase(it);
}

std::string oauthCodeStore::issue(const std::string& redirectURI,
                                  const std::string& codeChallenge) {
  std::lock_guard lock(mu);
  const OAuthTime now = m_clock();
  // Codes all live equally long, so the oldest expire first.
  while (!byAge.empty()) {
    // The result is used without a check against end(), which holds only while every serial in
    // byAge has its code in codes. Any new way to remove a code must therefore go through forget.
    auto oldest = codes.find(byAge.begin()->second);
    // Stops only when the oldest code is live and there is room for one more. With a limit of 3
    // and three live codes, the first pass drops the oldest, the second sees 2 < 3 and stops, and
    // the new code brings the count back to 3.
    if (now <= oldest->second.expiry && codes.size() < m_maxPending) break;
    forget(oldest);
  }
  std::string code = randomHex(24);
  // Serials only grow, so the first entry of byAge is the code issued longest ago, even when
  // several were issued at the same clock reading.
  const uint64_t serial = m_nextSerial++;
  // The values are matched to the fields of oauthPendingCode by position, so reordering that
  // struct means reordering this list.
  codes[code] = {redirectURI, now + kCodeLifetime, codeChallenge, serial};
  byAge.emplace(serial, code);
  return code;
}

// Checks run from lookup through expiry and redirect URI to the verifier. Expiry and success
// remove the code; a mismatch returns early without touching it, so the same code can be presented
// again until it expires.
bool oauthCodeStore::consume(const std::string& code, const std::string& redirectURI,
                             const std::string& codeVerifier) {
  std::lock_guard lock(mu);
  auto it = codes.find(code);
  if (it == codes.end()) return false;
  // A code is still good at the exact moment of expiry, the same boundary issue uses when it
  // decides what to drop.
  if (m_clock() > it->second.expiry) {
    forget(it);
    return false;
  }
  if (it->second.redirectURI != redirectURI) return false;
  // A verifier for a code issued without a challenge is a downgrade: someone
  // stripped the challenge from the authorisation request.
  if (it->second.codeChallenge.empty()
          ? !codeVerifier.empty()
          : !isPKCEText(codeVerifier) ||
                !constantTimeEqual(pkceS256(codeVerifier), it->second.codeChallenge))
    return false;
  forget(it);
  return true;
}

size_t oauthCodeStore::size() const {
  std::lock_guard lock(mu);
  // Includes expired codes that no issue or redemption has cleared yet.
  return codes.size();
}

// The clock is copied into both stores; moving it into the first would leave the second without a
// usable one.
MemoryOAuthStore::MemoryOAuthStore(OAuthClock clock, size_t maxPendingCodes)
    : m_tokens(clock), m_codes(clock, maxPendingCodes) {}

// The plain string turns into a successful Result. A failed random source still leaves as an
// exception from randomHex, not as an Error, and the same goes for issueCode.
Result<std::string> MemoryOAuthStore::issueToken(std::chrono::seconds lifetime) {
  return m_tokens.issue(lifetime);
}

// A refused token is a successful Result that holds false, so callers have to test the Result
// first and then the value inside it.
Result<bool> MemoryOAuthStore::validToken(const std::string& token) {
  return m_tokens.valid(token);
}

Result<std::string> MemoryOAuthStore::issueCode(const std::string& redirectURI,
                                                const std::string& codeChallenge) {
  return m_codes.issue(redirectURI, codeChallenge);
}

Result<bool> MemoryOAuthStore::consumeCode(const std::string& code, const std::string& redirectURI,
                                           const std::string& codeVerifier) {
  return m_codes.consume(code, redirectURI, codeVerifier);
}

}  // namespace orv::mcp
