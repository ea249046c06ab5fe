// Rewriting a JSON text in the encoder's form without building its value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_encoder.h"

namespace orv::json {

// decode() then encode() in one pass, without building the value (keeps big
// answers fast and small): keys sorted, numbers rewritten from doubles,
// strings re-escaped. Nothing when the text is not one valid JSON value.
std::optional<std::string> reencode(std::string_view text, Style style);

}  // namespace orv::json
