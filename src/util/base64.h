// Base64 (RFC 4648): the standard alphabet with padding, and the URL-safe one
// without, as JSON bytes, HTTP Basic credentials and PKCE challenges use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::base64 {

std::string encode(std::string_view bytes);
// The URL-safe alphabet ("-" and "_"), no padding.
std::string encode_url(std::string_view bytes);
// The standard alphabet; padding is required where the length needs it.
// Nothing for text that is not base64 (white space included).
std::optional<std::string> decode(std::string_view text);

}  // namespace orv::base64
