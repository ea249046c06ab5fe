// Small text helpers with no domain knowledge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

std::vector<std::string> split_words(std::string_view text);  // on runs of spaces
std::string to_lower(std::string_view text);
// Equal when ASCII letter case is ignored.
bool equal_fold(std::string_view a, std::string_view b);
std::string trim(std::string_view text);
// trim for text a person typed: Unicode white space as well (the no-break
// space a word processor or web page leaves behind, the ideographic space),
// in UTF-8.
std::string trim_space(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// A boolean setting as people write it: true/false, 1/0, yes/no, on/off, in
// any letter case. Nothing for anything else, so that a misspelt switch
// stops the program instead of reading as off.
std::optional<bool> parse_bool(std::string_view text);

// Go's %q: double-quoted, with quotes, backslashes and control characters escaped.
std::string quote_go(std::string_view text);

// Levenshtein distance in bytes, ignoring letter case.
size_t edit_distance(std::string_view a, std::string_view b);

// A size limit the way messages name it: "32 MiB" when whole mebibytes,
// "1500 bytes" otherwise.
std::string limit_text(std::uint64_t bytes);

// %XX sequences decoded. Strict: a "%" that does not start two hex digits
// makes the text invalid (nothing is returned); lenient: it stays as it is.
// With plus_is_space, "+" is a space, as in a form.
struct PercentDecoding {
  bool strict = false;
  bool plus_is_space = false;
};
std::optional<std::string> percent_decode(std::string_view text, PercentDecoding how);

// The last element of a path on the file server, whose paths may use "/" or
// "\"; separators at the end are ignored. Empty when there is none.
std::string last_path_element(std::string_view path);

}  // namespace orv
