// Decoding helpers shared by everything that reads JSON answers.
#pragma once

#include <string>
#include <string_view>

#include "core/json_encode.h"

namespace orv::json {

// The decoder's message without its internal exception tag.
std::string clean_error(std::string_view what);

// A member of an object, or null when v is not an object or has no such key.
const Value& field(const Value& v, std::string_view key);

}  // namespace orv::json
