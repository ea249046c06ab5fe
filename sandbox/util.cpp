/*
 * Provides the helpers that the sandbox's backends share, from JSON handling, ids and random text
 * to request decoding, replies and routing. A request enters through Router::dispatch, which picks
 * one handler; the handler reads its input with bearer_token, query_params and parse_json and
 * answers through reply_json or reply_text. Bad input mostly comes back as an empty string, a null
 * pointer or an empty optional, while a failing OpenSSL call throws. Apart from new_id, which
 * advances the counter in State, the free functions keep no state between calls.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "internal.h"

namespace orv::sandbox {

// Writes compact JSON and leaves UTF-8 unescaped. Invalid UTF-8 is replaced by U+FFFD, where the
// library's default would throw.
std::string dump(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

void normalize_numbers(json& v) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) v = static_cast<std::int64_t>(d);
  } else if (v.is_structured()) {
    for (auto& child : v) normalize_numbers(child);
  }
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through unharmed
// and the locale plays no part.
std::string to_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return s;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The alphabet must not be empty when n is above zero, because its size is the divisor below.
std::string random_text(size_t n, const std::string& alphabet) {
  std::string bytes(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random source failed");
  std::string out;
  out.reserve(n);
  // The alphabets used here are small, so the modulo bias is irrelevant for test secrets.
  for (unsigned char b : bytes) out.push_back(alphabet[b % alphabet.size()]);
  return out;
}

// Each character carries four bits, hence two per byte: random_hex(16) returns 32 characters.
std::string random_hex(size_t bytes) {
  return random_text(bytes * 2, "0123456789abcdef");
}

// Returns "" alike for a non-object, a missing key and a value that is not a string, so callers
// cannot tell these apart.
std::string str(const json& o, const char* key) {
  if (!o.is_object()) return "";
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

// Returns the first match. The pointer leads into the array itself, so it must not be used after
// rows are added or removed. Searching for "" also finds a row that lacks the key.
json* find_row(json& rows, const char* key, const std::string& value) {
  for (auto& r : rows)
    if (str(r, key) == value) return &r;
  return nullptr;
}

std::string new_id(State& st, char table) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c59%028ld", table, ++st.counter);
  return buf;
}

// Returns 64 lower-case hex digits for the 32-byte digest, high half of each byte first.
std::string hmac_sha256_hex(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &len))
    throw std::runtime_error("HMAC-SHA256 failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// The scheme is matched in any case, so "BEARER abc" gives "abc". Once seven characters have
// matched, substr(7) cannot be out of range.
std::string bearer_token(const httplib::Request& req) {
  std::string value = req.get_header_value("Authorization");
  if (to_lower(value.substr(0, 7)) != "bearer ") return "";
  return value.substr(7);
}

// Decodes "a+b%20c" to "a b c". A percent sign without two hex digits after it is kept as it
// stands, so "%zz" stays "%zz".
std::string form_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits before decoding, so an encoded %26 stays inside its value. For "a=1&a=2&b" the result is
// a = "1" and b = "": emplace keeps the first of duplicate keys.
std::map<std::string, std::string> query_params(const httplib::Request& req) {
  std::map<std::string, std::string> out;
  size_t q = req.target.find('?');
  if (q == std::string::npos) return out;
  std::string query = req.target.substr(q + 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key = form_decode(pair.substr(0, eq));
      std::string value = eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1));
      out.emplace(key, value);
    }
    start = end + 1;
  }
  return out;
}

// An empty optional means invalid text, which includes empty text. The valid document null comes
// back as a JSON null value instead.
std::optional<json> parse_json(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

void reply_json(httplib::Response& res, int status, const json& body) {
  json copy = body;
  normalize_numbers(copy);
  res.status = status;
  res.set_content(dump(copy), "application/json");
}

void reply_text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/plain; charset=utf-8");
}

void Router::add(const std::string& method, const std::string& path, Handler handler) {
  m_routes.push_back({method, path, false, std::move(handler)});
}

void Router::add_prefix(const std::string& method, const std::string& prefix, Handler handler) {
  m_routes.push_back({method, prefix, true, std::move(handler)});
}

// The method is checked before routes are ranked, so a longer prefix registered for another method
// does not hide a shorter one that fits. Among equal candidates the first registered stays. HEAD
// may use a GET route, and 405 is sent only if some route matched the path.
void Router::dispatch(const httplib::Request& req, httplib::Response& res) const {
  const Route* best = nullptr;
  bool path_known = false;
  auto method_ok = [&](const Route& r) {
    return r.method == "*" || r.method == req.method || (req.method == "HEAD" && r.method == "GET");
  };
  for (const auto& r : m_routes) {
    bool match = r.prefix ? starts_with(req.path, r.path) : req.path == r.path;
    if (!match) continue;
    path_known = true;
    if (!method_ok(r)) continue;
    // Exact routes beat prefixes; among prefixes the longest wins.
    if (!best || (!r.prefix && best->prefix) ||
        (r.prefix && best->prefix && r.path.size() > best->path.size()))
      best = &r;
  }
  if (best) {
    best->handler(req, res);
    // httplib starts a response with status -1, so a handler that sets none ends up with 200.
    if (res.status == -1) res.status = 200;
    return;
  }
  if (path_known)
    reply_text(res, 405, "405 method not allowed");
  else
    reply_text(res, 404, "404 page not found");
}

}  // namespace orv::sandbox
