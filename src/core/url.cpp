#include "core/url.h"

#include <algorithm>
#include <cctype>

#include "core/http.h"
#include "util/strings.h"

namespace orv::url {
namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const bool dots = text == "." || text == "..";
  for (unsigned char c : text) {
    if (unreserved(c) && !(dots && c == '.')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string query_value(std::string_view text) {
  return query_escape(std::string(text));
}

std::string origin(std::string_view u) {
  auto sep = u.find("://");
  if (sep == std::string_view::npos) return "";
  auto end = u.find_first_of("/?#", sep + 3);
  std::string_view authority =
      u.substr(sep + 3, end == std::string_view::npos ? u.npos : end - sep - 3);
  return to_lower(u.substr(0, sep)) + "://" + to_lower(authority);
}

std::string redacted(std::string_view u) {
  const auto sep = u.find("://");
  if (sep == std::string_view::npos) return std::string(u);
  const auto start = sep + 3;
  const auto end = std::min(u.find_first_of("/?#", start), u.size());
  const auto at = u.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(u);
  const auto colon = u.substr(start, at).find(':');
  if (colon == std::string_view::npos) return std::string(u);
  return std::string(u.substr(0, start + colon + 1)) + "****" + std::string(u.substr(start + at));
}

Status check_base(std::string_view text) {
  const std::string_view scheme_end = "://";
  const auto sep = text.find(scheme_end);
  const std::string scheme = sep == std::string_view::npos ? "" : to_lower(text.substr(0, sep));
  if ((scheme != "http" && scheme != "https") || origin(text).size() <= sep + scheme_end.size())
    return make_error("want http:// or https:// and a host");
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || c == ' ') return make_error("control character or space");
  if (text.find_first_of("?#") != std::string_view::npos)
    return make_error("a base URL takes no query or fragment");
  const auto start = sep + scheme_end.size();
  std::string_view host = text.substr(start, text.find('/', start) - start);
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.empty() || host[0] == '@' || host[0] == ':') return make_error("no host");
  const auto close = host[0] == '[' ? host.find(']') : 0;
  if (close == std::string_view::npos) return make_error("missing ']' in host");
  if (const auto colon = host.find(':', close); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    const bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
      return make_error("invalid port " + quote_go(port) + ": want a number from 1 to 65535");
  }
  if (auto parsed = normalize_url(std::string(text)); !parsed) return parsed.error();
  return Ok{};
}

namespace {

Error refuse_path(std::string_view path, const char* why) {
  return make_error("invalid path " + quote_go(path) + ": " + why);
}

}  // namespace

Status check_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return refuse_path(path, "must start with \"/\"");
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\'))
    return refuse_path(path, "must not start with \"//\"");
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == ' ') return refuse_path(path, "control character or space");
    if (c == '\\') return refuse_path(path, "backslash");
  }
  return Ok{};
}

Result<std::string> join(std::string_view base, std::string_view path) {
  if (Status s = check_path(path); !s) return s.error();
  std::string_view trimmed = base;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string joined = std::string(trimmed) + std::string(path);
  const std::string want = origin(base);
  if (want.empty()) return make_error("invalid base URL " + quote_go(redacted(base)));
  // The base's own authority must end where it did: nothing in the path may
  // turn it into userinfo or a longer host.
  if (origin(joined) != want) return refuse_path(path, "changes the host");
  return joined;
}

}  // namespace orv::url
