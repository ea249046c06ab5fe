// Reading JSON texts the way backend answers are read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_encoder.h"

namespace orv::json {

// Decodes a JSON text the way backend answers are read: numbers as doubles,
// invalid UTF-8 and lone surrogate escapes in strings as U+FFFD, the last of
// duplicate keys wins. Nothing when the text is not one valid JSON value.
std::optional<Value> decode(std::string_view text);
// The same, but an integer a 64-bit integer holds stays that integer: for
// requests whose ids and arguments must come back or go on digit for digit.
std::optional<Value> decode_keeping_integers(std::string_view text);

// The members of a JSON object text in order, each value as its raw text,
// checking the whole text on the way (one pass; invalid UTF-8 in strings is
// tolerated, the encoder replaces it on output). An empty list for null;
// nothing when the text is not valid JSON or holds another kind of value.
struct Member {
  std::string name;
  std::string_view raw;
};
std::optional<std::vector<Member>> object_members(std::string_view text);

// Walks a JSON text whose top level is an array of objects (null elements
// count as objects without fields) and calls on_object once per element with
// the decoded values of the requested keys, null where absent; everything
// else is checked but not kept. Returns false, possibly after some calls,
// when the text is not valid JSON or not such an array; true for null.
bool scan_object_array(std::string_view text, const std::vector<std::string>& keys,
                       const std::function<void(const std::vector<Value>& fields)>& on_object);

}  // namespace orv::json
