// Decoding helpers shared by everything that reads JSON answers.
#pragma once

#include <optional>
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

namespace detail {
// Builds the document like the parser's own builder, but keeps where a
// failure happened instead of throwing.
template <class Json>
struct QuietBuilder : nlohmann::detail::json_sax_dom_parser<Json> {
  using nlohmann::detail::json_sax_dom_parser<Json>::json_sax_dom_parser;
  std::size_t failed_at = 0;
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception&) {
    failed_at = position;
    return false;
  }
};
}  // namespace detail

// Parses a text that may hold secrets into out. Every failure (a syntax
// error, a number too large for a double, ...) comes back as the place where
// it went wrong, "line L, column C", never as the parser's message or an
// exception, since both may quote the text.
template <class Json>
std::optional<std::string> parse_quietly(std::string_view text, Json& out) {
  Json doc;
  detail::QuietBuilder<Json> sax(doc, false);
  if (!Json::sax_parse(text, &sax)) return error_place(text, sax.failed_at);
  out = std::move(doc);
  return std::nullopt;
}

// A member of an object, or null when v is not an object or has no such key.
const Value& field(const Value& v, std::string_view key);

}  // namespace orv::json
