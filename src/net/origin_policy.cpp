/*
 * Reduces web origins to one normal form and decides with it whether a request may be served. Text
 * is split into scheme and authority, lower-cased and checked, then written back by Origin::text()
 * without a default port. OriginPolicy::make stores the configured origins in that form, and
 * allows() brings the Origin header into the same form, so plain string equality is enough. An
 * origin that is not listed can still pass on a loopback host, if it matches the request's Host
 * header.
 */
#include "net/origin_policy.h"

#include <arpa/inet.h>

#include <cctype>
#include <optional>

#include "util/strings.h"

namespace orv::net {
namespace {

struct Authority {
  std::string host;  // lower case, without brackets
  int port = -1;     // -1: none written
};

// "host", "host:port" or "[v6]:port"; nothing when malformed.
std::optional<Authority> parse_authority(std::string_view text) {
  Authority a;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    // A close of 1 is "[]", a host with no characters.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    a.host = to_lower(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else {
    // The first colon ends the host, so IPv6 without brackets fails: "::1" leaves an empty host,
    // and "fe80::1" leaves the port text ":1", which is not all digits.
    size_t colon = text.find(':');
    a.host = to_lower(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = text.substr(colon + 1);
      if (port_text.empty()) return std::nullopt;
    }
    if (a.host.empty()) return std::nullopt;
  }
  for (unsigned char c : a.host) {
    // Names, addresses and nothing that could end or extend an authority.
    bool ok = std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '_';
    if (!ok) return std::nullopt;
  }
  if (!port_text.empty()) {
    // Five digits reach at most 99999, so the sum cannot overflow an int before the range check.
    // Leading zeros vanish: "00080" is port 80.
    if (port_text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    a.port = port;
  }
  return a;
}

struct Origin {
  std::string scheme;  // "http" or "https"
  Authority authority;

  int port() const {
    if (authority.port != -1) return authority.port;
    return scheme == "https" ? 443 : 80;
  }
  std::string text() const {
    bool v6 = authority.host.find(':') != std::string::npos;
    std::string out = scheme + "://" + (v6 ? "[" + authority.host + "]" : authority.host);
    if (port() != (scheme == "https" ? 443 : 80)) out += ":" + std::to_string(port());
    return out;
  }
};

std::optional<Origin> parse_origin(std::string_view text) {
  Origin o;
  for (std::string_view scheme : {"http", "https"}) {
    std::string prefix = std::string(scheme) + "://";
    if (to_lower(text.substr(0, prefix.size())) == prefix) {
      o.scheme = std::string(scheme);
      text.remove_prefix(prefix.size());
      break;
    }
  }
  // Browsers send the Origin "null" for pages without a usable origin; it has no scheme and ends
  // here, so allows() refuses it.
  if (o.scheme.empty()) return std::nullopt;
  auto authority = parse_authority(text);
  if (!authority) return std::nullopt;
  o.authority = std::move(*authority);
  return o;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  if (to_lower(host) == "localhost") return true;
  // inet_pton needs a terminated string, which a view does not promise.
  std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= gives the text after the last comma its own pass; the step past the end then stops the
  // loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string item = trim(std::string(text.substr(start, comma - start)));
    if (!item.empty()) out.push_back(std::move(item));
    start = comma + 1;
  }
  return out;
}

Result<OriginPolicy> OriginPolicy::make(const std::vector<std::string>& allowed) {
  OriginPolicy policy;
  for (const auto& item : allowed) {
    std::string_view text = item;
    // "http://host:port/" is how origins are often copied from an address bar.
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    auto origin = parse_origin(text);
    if (!origin)
      return make_error("invalid allowed origin " + quote_go(item) +
                        ": want http://host[:port] or https://host[:port]");
    policy.m_allowed.push_back(origin->text());
  }
  return policy;
}

bool OriginPolicy::allows(const HttpServerRequest& req) const {
  auto header = req.headers.find("origin");
  if (header == req.headers.end()) return true;
  auto origin = parse_origin(header->second);
  if (!origin) return false;
  for (const auto& listed : m_allowed)
    if (listed == origin->text()) return true;
  if (!isLoopbackHost(origin->authority.host)) return false;
  // The page must be the server itself, reached by the name the browser
  // used: another loopback port is any other program's page. The servers
  // speak plain HTTP, so a Host without a port means 80 and an https page
  // is never their own.
  auto host_header = req.headers.find("host");
  if (host_header == req.headers.end()) return false;
  auto host = parse_authority(host_header->second);
  if (!host) return false;
  const int host_port = host->port != -1 ? host->port : 80;
  return origin->scheme == "http" && host->host == origin->authority.host &&
         host_port == origin->port();
}

}  // namespace orv::net
