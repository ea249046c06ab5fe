#include "core/url.h"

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
  if (want.empty()) return make_error("invalid base URL " + quote_go(base));
  // The base's own authority must end where it did: nothing in the path may
  // turn it into userinfo or a longer host.
  if (origin(joined) != want) return refuse_path(path, "changes the host");
  return joined;
}

}  // namespace orv::url
