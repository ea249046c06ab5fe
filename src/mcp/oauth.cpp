#include "mcp/oauth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace orv::mcp {

OAuthClock systemOAuthClock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::string randomHex(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("the random source failed");
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Digest sha256(std::string_view data) {
  Digest d{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return d;
}

bool constantTimeEqual(const Digest& a, const Digest& b) {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  return constantTimeEqual(sha256(a), sha256(b));
}

std::string pkceS256(std::string_view verifier) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  Digest d = sha256(verifier);
  std::string out;
  size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    unsigned v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // 32 bytes leave two: three characters, no padding.
  unsigned v = (d[i] << 16) | (d[i + 1] << 8);
  out += alphabet[(v >> 18) & 63];
  out += alphabet[(v >> 12) & 63];
  out += alphabet[(v >> 6) & 63];
  return out;
}

bool isPKCEText(std::string_view text) {
  if (text.size() < 43 || text.size() > 128) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

oauthTokenStore::oauthTokenStore(OAuthClock clock) : m_clock(std::move(clock)) {}

std::string oauthTokenStore::issue(std::chrono::seconds lifetime) {
  std::string token = randomHex(32);
  OAuthTime expiry = m_clock() + lifetime;
  std::unique_lock lock(mu);
  tokens[token] = expiry;
  return token;
}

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
  if (it != tokens.end() && m_clock() > it->second) tokens.erase(it);
  return false;
}

size_t oauthTokenStore::size() const {
  std::shared_lock lock(mu);
  return tokens.size();
}

oauthCodeStore::oauthCodeStore(OAuthClock clock) : m_clock(std::move(clock)) {}

std::string oauthCodeStore::issue(const std::string& redirectURI,
                                  const std::string& codeChallenge) {
  std::lock_guard lock(mu);
  std::string code = randomHex(24);
  codes[code] = {redirectURI, m_clock() + kCodeLifetime, codeChallenge};
  return code;
}

bool oauthCodeStore::consume(const std::string& code, const std::string& redirectURI,
                             const std::string& codeVerifier) {
  std::lock_guard lock(mu);
  auto it = codes.find(code);
  if (it == codes.end()) return false;
  if (m_clock() > it->second.expiry) {
    codes.erase(it);
    return false;
  }
  if (it->second.redirectURI != redirectURI) return false;
  if (!it->second.codeChallenge.empty() &&
      (!isPKCEText(codeVerifier) ||
       !constantTimeEqual(pkceS256(codeVerifier), it->second.codeChallenge)))
    return false;
  codes.erase(it);
  return true;
}

size_t oauthCodeStore::size() const {
  std::lock_guard lock(mu);
  return codes.size();
}

}  // namespace orv::mcp
