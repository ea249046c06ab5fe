// Writing an already-encoded JSON text (a raw value) into the output.
#pragma once

#include <string>
#include <string_view>

namespace orv::json::detail {

// Copies the text checked and with the output's own spacing and escaping;
// a text that is not one valid JSON value goes out as a JSON string of it.
void append_raw(std::string& out, std::string_view text, bool indent, int depth);

}  // namespace orv::json::detail
