// The one place where outside text becomes part of a URL. A request always
// goes to the origin (scheme, host and port) of the configured base it belongs
// to: callers give a path that starts with "/", and every value that comes
// from a user, a tool call or a backend answer enters as an encoded path
// segment or query value, never as raw URL text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orv::url {

// One path segment: every byte but the unreserved ones (letters, digits,
// "-", ".", "_", "~") as %XX, so "a/b", "..", "?x" and " " stay inside it.
// "." and ".." themselves are encoded too, so no segment can climb.
std::string segment(std::string_view text);

// One query key or value, form-style (space as "+").
std::string query_value(std::string_view text);

// The scheme, host and port of a URL ("https://h:8443"), lower-cased scheme
// and host; empty when the URL has no authority.
std::string origin(std::string_view absolute_url);

// The URL as it may be shown: a password in its userinfo becomes "****"
// ("http://ana:****@host/"), the user name stays so the user can tell which
// account it is. Anything else is returned unchanged.
std::string redacted(std::string_view url);

// Whether text may serve as the base URL of a backend: http or https with a
// host, a port (when given) from 1 to 65535, no control character or space,
// no query or fragment, and accepted by the client's own URL parser. The
// error gives the reason alone; callers name the URL and the setting.
Status check_base(std::string_view text);

// Whether path may follow a base URL: it starts with a single "/" and holds
// no backslash, no control character and no space. The error reads
// `invalid path "<path>": <reason>`.
Status check_path(std::string_view path);

// base + path, refused unless the result keeps the base's origin. The path
// must start with a single "/" and hold no backslash, no control character
// and no space; the error reads `invalid path "<path>": <reason>`.
Result<std::string> join(std::string_view base, std::string_view path);

}  // namespace orv::url
