// Which web pages may drive the program's local servers. A browser names the
// page behind every request it sends across sites in the Origin header, and
// a page on this machine (a development server, a local app) is as foreign
// as any other: only the server's own origin on a loopback name, and the
// origins the user lists, are served. Programs and curl send no Origin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/http_server.h"
#include "util/result.h"

namespace orv::net {

// "localhost" in any letter case, an IPv4 address in 127.0.0.0/8, or ::1
// (also as an IPv4-mapped 127 address).
bool isLoopbackHost(std::string_view host);

// The items of a comma-separated list, trimmed, empty ones left out.
std::vector<std::string> splitList(std::string_view text);

class OriginPolicy {
 public:
  OriginPolicy() = default;

  // Each listed origin is "http://host[:port]" or "https://host[:port]"; the
  // error names the first that is not.
  static Result<OriginPolicy> make(const std::vector<std::string>& allowed);

  // True when the request carries no Origin, or an origin this policy serves:
  // an http origin on a loopback name whose host and port are those of the
  // request's Host header (80 when it names none), or a listed one.
  bool allows(const HttpServerRequest& req) const;

  const std::vector<std::string>& allowed() const { return m_allowed; }

 private:
  std::vector<std::string> m_allowed;  // normalised: lower case, no default port
};

// The refusal text both servers answer with 403.
inline constexpr const char* kCrossOriginRefusal =
    "forbidden: cross-origin requests are not accepted";

}  // namespace orv::net
