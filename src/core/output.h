// What commands print on standard output: aligned text tables, indented JSON
// or CSV, and the cell texts that go into tables. Keeps no state; nothing
// here fails towards the caller (encoding failures are reported on the error
// stream, undecodable JSON is printed as text).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_encode.h"
#include "util/result.h"

namespace orv {

enum class Format { Table, Json, Csv };

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// "json" and "csv" in any letter case; anything else is a table.
Format ParseFormat(std::string_view name);
// A format a person named (-o, config set output_format), in any letter
// case, as the lower-case name that is stored; an error naming the formats
// for anything else.
Result<std::string> OutputFormatName(std::string_view name);

// csv -> PrintCSV(headers, rows); json -> PrintRawJSON(raw); table -> PrintTable.
void Render(std::ostream& out, std::ostream& err, Format fmt,
            const std::vector<std::string>& headers, const Rows& rows, std::string_view raw);

// Columns as wide as their widest cell (bytes), at most 50; longer cells cut
// with "..."; "No results." when there are no rows; a row count at the end.
void PrintTable(std::ostream& out, const std::vector<std::string>& headers, const Rows& rows);

// Headers as given, then cells quoted only when they hold a comma, a double
// quote or a line feed.
void PrintCSV(std::ostream& out, const std::vector<std::string>& headers, const Rows& rows);

// Indented JSON and a line break; "json error: ..." on err when the value has
// no JSON form (NaN, infinities).
void PrintJSON(std::ostream& out, std::ostream& err, const json::Value& value);
void PrintJSON(std::ostream& out, std::ostream& err, const json::Record& value);

// Re-encodes a JSON answer indented with sorted keys; bytes that are not JSON
// (an empty answer included) are printed as they are, with a line break.
void PrintRawJSON(std::ostream& out, std::ostream& err, std::string_view bytes);

// The value's default text form, as %v prints it: "<nil>" for null, numbers
// in shortest form with an exponent below 1e-4 and from 1e6 up ("1e+06"),
// arrays as "[a b]", objects as "map[k:v ...]" with sorted keys.
std::string FormatValue(const json::Value& v);

// Cell text of a value: empty for null (and for an absent field), otherwise
// FormatValue.
std::string Str(const json::Value& v);
// Str of a field of an object; empty when v is not an object or lacks it.
std::string Str(const json::Value& v, std::string_view key);
// Str, but def when that is empty or "<nil>".
std::string StrDef(const json::Value& v, std::string_view def);
std::string StrDef(const json::Value& v, std::string_view key, std::string_view def);

// The field of an object, or a null value when v is not an object or lacks it.
const json::Value& Field(const json::Value& v, std::string_view key);

// At most n bytes: longer texts keep as many whole characters as fit in
// n - 3 bytes and get "...".
std::string Truncate(std::string_view text, int n);

// The text followed by spaces up to width terminal columns.
std::string pad(std::string_view text, int width);

// Any JSON number as a double; nothing for every other kind.
std::optional<double> toFloat(const json::Value& v);

// A millisecond timestamp in the machine's local time: "2024-03-15" and
// "2024-03-15 14:05". Empty for 0, for non-numbers and for unrepresentable
// times.
std::string EpochToDate(const json::Value& v);
std::string EpochToDateTime(const json::Value& v);

// One column of a list command: the cell is the text of field `key` of each
// row object, as Str (or StrDef with `def` when use_def), or as a date, then
// cut to `trunc` bytes when trunc > 0.
struct Column {
  enum Kind { Text, Date, DateTime };

  std::string header;
  std::string key;
  int trunc = 0;
  Kind kind = Text;
  std::string def = {};
  bool use_def = false;
};

std::vector<std::string> Headers(const std::vector<Column>& columns);

// The cell text of one column for one field value (null when absent).
std::string Cell(const Column& column, const json::Value& field);

// The one rule for which list answers have rows: an array whose elements are
// all objects, a null element counting as an object without fields. Any
// other answer, an array holding a number or a text among objects included,
// has none: a row made of a scalar would be a blank line posing as data.
bool IsRowList(const json::Value& v);

// Rows of an answer that is an array of objects, one per object (a null
// element gives a row of absent fields). Any other answer, or one that is not
// valid JSON, gives no rows. Only the named fields are kept while reading, so
// memory stays close to the size of the rows themselves.
Rows extract_rows(std::string_view raw_json, const std::vector<Column>& columns);

// The list output of a data command: json prints the answer as PrintRawJSON
// does, table and csv print the extracted rows.
void RenderList(std::ostream& out, std::ostream& err, Format fmt,
                const std::vector<Column>& columns, std::string_view raw);

}  // namespace orv
