// Rewriting a JSON text in the encoder's form without building its value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_encoder.h"

namespace orv::json {

// decode() then encode() in one pass, without building the value (keeps big
// answers fast and small): keys sorted, strings re-escaped, numbers
// rewritten from doubles except integers, which keep the digits they were
// sent with (an id of 20 digits must not come out rounded). Nothing when the
// text is not one valid JSON value.
std::optional<std::string> reencode(std::string_view text, Style style);

}  // namespace orv::json
