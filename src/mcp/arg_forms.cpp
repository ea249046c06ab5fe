/*
 * Turns a loosely typed argument object into the values a backend request carries, without ever
 * failing on a wrong type. Each form is one rule with two outcomes: a value to send, or nullopt,
 * which tells the caller to leave the key out. readArg applies the rule and gives JSON;
 * readQueryArg runs the same rule first and then flattens the result to text, so bodies and query
 * strings agree on which keys are sent.
 */
#include "mcp/arg_forms.h"

#include "core/output.h"

namespace orv::mcp {
namespace {

// The argument, or null when args has no such key (or is not an object).
const json::Value* find(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Absent, null and wrongly typed arguments all become "", so the caller can't tell them apart
// afterwards.
json::Value textOf(const json::Value* v) {
  return v && v->is_string() ? *v : json::Value("");
}

// A number as the client wrote it: an integer keeps every digit (a double
// holds only 53 bits, so 9007199254740993 would become ...992), anything
// else is a double.
json::Value numberOf(const json::Value* v) {
  if (!v || !v->is_number()) return json::Value(0.0);
  if (v->is_number_integer()) return *v;
  return json::Value(v->get<double>());
}

// An explicit null counts as not given, the same as a missing key.
bool given(const json::Value* v) {
  return v && !v->is_null();
}

}  // namespace

std::string_view formName(Form form) {
  switch (form) {
    case Form::Text:
      return "text";
    case Form::TextIfNonEmpty:
      return "text if non-empty";
    case Form::TextIfGiven:
      return "text if given";
    case Form::Number:
      return "number";
    case Form::NumberIfPositive:
      return "number if > 0";
    case Form::NumberIfGiven:
      return "number if given";
    case Form::Flag:
      return "flag";
    case Form::TrueOnly:
      return "true only";
    case Form::Raw:
      return "raw";
    case Form::RawIfPresent:
      return "raw if present";
    case Form::RawIfSet:
      return "raw if set";
    case Form::TextList:
      return "text list";
  }
  return "?";
}

// The value reflects the form, not only the argument: for the number 5, Text gives "",
// TextIfNonEmpty gives nothing and Raw gives 5.
std::optional<json::Value> readArg(const json::Value& args, std::string_view key, Form form) {
  const json::Value* v = find(args, key);
  switch (form) {
    case Form::Text:
      return textOf(v);
    case Form::TextIfNonEmpty:
      if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return *v;
      return std::nullopt;
    case Form::TextIfGiven:
      if (!given(v)) return std::nullopt;
      return textOf(v);
    case Form::Number:
      return numberOf(v);
    case Form::NumberIfPositive:
      // The double serves only for the comparison; the value sent comes from numberOf, so a large
      // integer keeps its digits.
      if (v && v->is_number() && v->get<double>() > 0) return numberOf(v);
      return std::nullopt;
    case Form::NumberIfGiven:
      if (!given(v)) return std::nullopt;
      return numberOf(v);
    case Form::Flag:
      return json::Value(v && v->is_boolean() && v->get<bool>());
    case Form::TrueOnly:
      if (v && v->is_boolean() && v->get<bool>()) return json::Value(true);
      return std::nullopt;
    case Form::Raw:
      return v ? *v : json::Value(nullptr);
    case Form::RawIfPresent:
      if (!v) return std::nullopt;
      return *v;
    case Form::RawIfSet:
      if (!given(v)) return std::nullopt;
      return *v;
    case Form::TextList: {
      // Emptiness is tested before the filter: [] sends nothing, ["a", 1] sends ["a"], and [1]
      // still sends an empty list.
      if (!v || !v->is_array() || v->empty()) return std::nullopt;
      json::Value list = json::Value::array();
      for (const auto& e : *v)
        if (e.is_string()) list.push_back(e);
      return list;
    }
  }
  return std::nullopt;
}

std::optional<std::string> readQueryArg(const json::Value& args, std::string_view key, Form form) {
  auto v = readArg(args, key, form);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_array()) {
    // A list travels as its elements joined by commas, the way list filters
    // are written in query texts.
    std::string out;
    for (const auto& e : *v) {
      if (!out.empty()) out += ",";
      out += e.is_string() ? e.get<std::string>() : FormatValue(e);
    }
    return out;
  }
  // Integers travel with every digit (FormatValue writes numbers as doubles).
  if (v->is_number_integer()) return v->dump();
  return FormatValue(*v);
}

// Unlike Form::TextList this always gives a list, so an absent argument and [] both end up as [].
json::Value stringElements(const json::Value& args, std::string_view key) {
  json::Value out = json::Value::array();
  const json::Value* v = find(args, key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v)
    if (e.is_string()) out.push_back(e);
  return out;
}

std::string textArg(const json::Value& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace orv::mcp
