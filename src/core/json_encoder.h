// The program's one JSON encoder (see core/json_encode.h for the rules all
// of its output follows), and the value types it writes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orv::json {

using Value = nlohmann::json;           // maps: keys kept sorted
using Record = nlohmann::ordered_json;  // records: keys kept in insertion order

enum class Style { Compact, Indented };  // Indented: two spaces, no prefix

// NaN and infinities have no JSON form: encode() writes them as null,
// try_encode() fails with "json: unsupported value: NaN" (or +Inf, -Inf).
// Nesting deeper than 1000 levels is treated the same way ("json: nesting
// too deep"); texts nested that deep are not read as JSON either.
std::string encode(const Value& v, Style style = Style::Compact);
std::string encode(const Record& v, Style style = Style::Compact);
Result<std::string> try_encode(const Value& v, Style style = Style::Compact);
Result<std::string> try_encode(const Record& v, Style style = Style::Compact);

// A JSON text that is already encoded and is written as it stands (backend
// answers spliced into replies). Stored in a Value/Record as a binary value
// with a private subtype; encode() writes it unquoted. Compact output drops the
// whitespace between its tokens (a reply stays on one line), indented output
// re-indents it; inside its strings the same escaping rules apply as
// everywhere (<, >, &, U+2028/U+2029, invalid UTF-8). A text that is not
// valid JSON is written as a JSON string holding that text, so the output
// stays valid JSON.
Value make_raw(std::string_view json_text);
Record make_raw_record(std::string_view json_text);
bool is_raw(const Value& v);
bool is_raw(const Record& v);

// Encodes one text as a JSON string literal (quotes included).
std::string quote(std::string_view text);

// A number the way encode() writes it: shortest form that reads back to the
// same double, exponent only below 1e-6 or from 1e21 up.
std::string number(double d);

// Shortest round-trip digits of d, with an exponent ("1e+06", "1.5e-07", at
// least two exponent digits) when the decimal exponent is below exp_min or at
// least exp_limit, else in plain decimal ("123456.5", "-0"). Not-a-number and
// infinities are written "NaN", "+Inf" and "-Inf".
void append_shortest(std::string& out, double d, int exp_min, int exp_limit);

}  // namespace orv::json
