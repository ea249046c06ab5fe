// The program's one JSON encoder. Every byte of JSON the program writes (files,
// command output, protocol replies) goes through here so that all of it looks
// the same: keys of maps in ascending byte order, record fields in their
// declared order, <, > and & escaped as \u003c, \u003e, \u0026, numbers in
// their shortest round-trip form, invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Decodes a JSON text the way backend answers are read: numbers as doubles,
// invalid UTF-8 and lone surrogate escapes in strings as U+FFFD, the last of
// duplicate keys wins. Nothing when the text is not one valid JSON value.
std::optional<Value> decode(std::string_view text);

// The members of a JSON object text in order, each value as its raw text,
// checking the whole text on the way (one pass; invalid UTF-8 in strings is
// tolerated, the encoder replaces it on output). An empty list for null;
// nothing when the text is not valid JSON or holds another kind of value.
struct Member {
  std::string name;
  std::string_view raw;
};
std::optional<std::vector<Member>> object_members(std::string_view text);

// decode() then encode() in one pass, without building the value (keeps big
// answers fast and small): keys sorted, numbers rewritten from doubles,
// strings re-escaped. Nothing when the text is not one valid JSON value.
std::optional<std::string> reencode(std::string_view text, Style style);

// Walks a JSON text whose top level is an array of objects (null elements
// count as objects without fields) and calls on_object once per element with
// the decoded values of the requested keys, null where absent; everything
// else is checked but not kept. Returns false, possibly after some calls,
// when the text is not valid JSON or not such an array; true for null.
bool scan_object_array(std::string_view text, const std::vector<std::string>& keys,
                       const std::function<void(const std::vector<Value>& fields)>& on_object);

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
