// How a tool reads one argument from the call's argument object. Tools never
// reject an argument of the wrong type: each form says when the key goes into
// the backend request and what value it then carries, and the backend decides
// what to make of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_encode.h"

namespace orv::mcp {

enum class Form {
  Text,              // always: the string, else ""
  TextIfNonEmpty,    // a non-empty string only
  TextIfGiven,       // key present and not null: the string, else ""
  Number,            // always: the number, else 0
  NumberIfPositive,  // a number greater than 0 only
  NumberIfGiven,     // key present and not null: the number, else 0
  Flag,              // always: the boolean, else false
  TrueOnly,          // the boolean true only
  Raw,               // always: the value unchanged, null when absent
  RawIfPresent,      // key present, even with null: the value unchanged
  RawIfSet,          // key present and not null: the value unchanged
  TextList,          // a non-empty list: its string elements (possibly none)
};

// "text", "text if non-empty", ... as the forms are spoken of.
std::string_view formName(Form form);

// The value sent for args[key] read by `form`, or nothing when the key is not
// sent. args that is not an object counts as an empty one.
std::optional<json::Value> readArg(const json::Value& args, std::string_view key, Form form);

// The same for a query parameter, where every value travels as text: strings
// as they are, other values in their default text form ("5", "true").
std::optional<std::string> readQueryArg(const json::Value& args, std::string_view key, Form form);

// A text argument as given, or "" when it is absent or not a text.
std::string textArg(const json::Value& args, const char* key);

// The string elements of a list argument in order, others dropped; an empty
// list when the argument is absent or not a list. For the bulk tools that
// always send their list.
json::Value stringElements(const json::Value& args, std::string_view key);

}  // namespace orv::mcp
