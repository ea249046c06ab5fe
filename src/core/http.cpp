/*
 * Escapes query text and checks and repairs URLs, working on strings alone without touching the
 * network. normalize_url takes a URL apart from the outside in, validates each piece and joins
 * them again in the original order. http_send passes redirect targets through it, so what it
 * returns is what parse_target reads on the next hop.
 */
#include "core/http.h"

#include <cctype>
#include <cstring>

#include "core/url.h"
#include "util/strings.h"

namespace orv {
namespace {

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Expects a character is_hex has accepted. 'F' is lowered to 'f', which gives 5 + 10 = 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

const char kUpperHex[] = "0123456789ABCDEF";

// The unsigned parameter keeps both table indexes within 0 to 15: 0xE9 gives 14 and 9, hence
// "%E9".
void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 15];
}

}  // namespace

// ---- URLs ----

std::string query_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::optional<std::string> query_unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // The length test comes first, so a cut-off escape such as "a%4" (i = 1, 1 + 2 >= 3) is
      // refused before text[i + 2] is read.
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) {
        return std::nullopt;
      }
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> normalize_url(const std::string& url) {
  auto fail = [&](const std::string& why) {
    return make_error("parse " + quote_go(url::redacted(url)) + ": " + why);
  };
  for (unsigned char c : url) {
    // Refusing NUL here also matters to the strchr lookups below, which would match it against the
    // terminator of their lists.
    if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  }
  std::string rest = url;
  std::string fragment;
  // The fragment comes off before the scheme and query are sought, so a ':' or '?' inside it is
  // not mistaken for a delimiter.
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    fragment = rest.substr(hash);
    rest.erase(hash);
  }

  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to a colon.
  std::string scheme;
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      scheme = rest.substr(0, i + 1);
      rest.erase(0, i + 1);
    }
    break;
  }

  std::string query;
  bool has_query = false;
  if (auto q = rest.find('?'); q != std::string::npos) {
    has_query = true;
    query = rest.substr(q + 1);
    rest.erase(q);
  }

  std::string authority;
  if (rest.rfind("//", 0) == 0) {
    auto slash = rest.find('/', 2);
    authority = rest.substr(0, slash);
    rest = slash == std::string::npos ? "" : rest.substr(slash);
    std::string_view host(authority);
    host.remove_prefix(2);
    // The last '@' ends the user info, so an earlier one stays out of the host.
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    std::string_view port;
    if (!host.empty() && host[0] == '[') {
      auto close = host.find(']');
      if (close == std::string_view::npos) return fail("missing ']' in host");
      port = host.substr(close + 1);
      if (!port.empty() && port[0] != ':') {
        return fail("invalid port " + quote_go(port) + " after host");
      }
      host = host.substr(0, close + 1);
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    if (!port.empty()) {
      // The port still carries its colon, hence substr(1); a bare ":" has no digits to check and
      // passes.
      for (char c : port.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          return fail("invalid port " + quote_go(port) + " after host");
        }
      }
    }
    for (char ch : host) {
      unsigned char c = ch;
      if (std::isalnum(c) || c >= 0x80 || std::strchr("-._~!$&'()*+,;=:[]<>\"%", c)) continue;
      return fail("invalid character " + quote_go(std::string(1, ch)) + " in host name");
    }
  } else if (scheme.empty()) {
    auto seg_end = rest.find('/');
    if (rest.substr(0, seg_end).find(':') != std::string::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }

  // Path: escapes must be well formed; bytes that may not appear raw are escaped.
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if (c == '%') {
      if (i + 2 >= rest.size() || !is_hex(rest[i + 1]) || !is_hex(rest[i + 2])) {
        return fail("invalid URL escape " + quote_go(rest.substr(i, 3)));
      }
      // A valid escape is copied whole, so "%20" does not become "%2520".
      path += rest.substr(i, 3);
      i += 2;
    } else if (c == ' ' || c >= 0x80 || std::strchr("\"<>\\^`{|}", c)) {
      append_escaped(path, c);
    } else {
      path += static_cast<char>(c);
    }
  }
  std::string out = scheme + authority + path;
  // The flag, rather than a non-empty query, decides this, so a trailing "?" survives.
  if (has_query) {
    out += '?';
    for (unsigned char c : query) {
      if (c == ' ' || c >= 0x80) {
        append_escaped(out, c);
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += fragment;
  return out;
}

}  // namespace orv
