// Decoding helpers shared by everything that reads JSON answers.
#pragma once

#include <string>
#include <string_view>

#include "core/json_encode.h"

namespace orv::json {

// The decoder's message without its internal exception tag.
std::string clean_error(std::string_view what);

// Where a JSON text stops being valid, as "line L, column C" (from 1, columns
// in bytes), given the count of bytes the parser had read. Messages about
// files that may hold secrets say this and never quote the text.
std::string error_place(std::string_view text, std::size_t bytes_read);

// A member of an object, or null when v is not an object or has no such key.
const Value& field(const Value& v, std::string_view key);

}  // namespace orv::json
