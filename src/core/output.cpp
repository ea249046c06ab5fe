/*
 * Turns JSON answers and ready-made rows into the text that commands print. A list answer is
 * scanned into a CellGrid, each field passing through append_cell_text(); the grid then goes to
 * print_table() or print_csv(), templates that read it and plain Rows through the same size(),
 * width() and cell() calls. JSON output bypasses the cells and re-encodes the answer itself.
 * append_value() supplies the text form of values and local_time() the basis of dates, for the
 * cells and the public helpers alike.
 */
#include "core/output.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "util/strings.h"
#include "util/utf8.h"
#include "util/visible.h"

namespace orv {

namespace {

constexpr std::size_t kMaxColumnWidth = 50;

// Numbers as %v prints them: exponent below 1e-4 and from 1e6 up.
void append_shortest(std::string& out, double d) {
  json::append_shortest(out, d, -4, 6);
}

void append_value(std::string& out, const json::Value& v) {
  using T = json::Value::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "<nil>";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      // Integers take the same path as floats, so 999999 stays as it is while 1000000 becomes
      // 1e+06.
      append_shortest(out, static_cast<double>(v.get<std::int64_t>()));
      return;
    case T::number_unsigned:
      append_shortest(out, static_cast<double>(v.get<std::uint64_t>()));
      return;
    case T::number_float:
      append_shortest(out, v.get<double>());
      return;
    case T::string:
      out += v.get_ref<const std::string&>();
      return;
    case T::binary:
      // Raw values carry text that is already in its final form, so their bytes are copied; other
      // binary values go through the encoder.
      if (json::is_raw(v)) {
        const auto& bin = v.get_binary();
        out.append(bin.begin(), bin.end());
      } else {
        out += json::encode(v);
      }
      return;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(' ');
        first = false;
        // Nested values use the same rules, so a null inside an array shows as <nil> even though a
        // cell that is null itself stays empty.
        append_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      // std::map keeps the keys in ascending order already.
      out += "map[";
      bool first = true;
      for (const auto& [key, member] : v.get_ref<const json::Value::object_t&>()) {
        if (!first) out.push_back(' ');
        first = false;
        out += key;
        out.push_back(':');
        append_value(out, member);
      }
      out.push_back(']');
      return;
    }
  }
}

// One cell padded or cut to a width in terminal columns; a cut keeps whole
// characters and ends in "...".
void append_cell(std::string& line, std::string_view cell, std::size_t width) {
  // print_table() makes each column as wide as its widest cell up to kMaxColumnWidth, so from
  // there a cut happens only at 50 columns: 47 are kept and the dots fill the rest.
  const std::size_t cols = utf8::width(cell);
  if (cols > width) {
    const std::size_t keep = width >= 3 ? width - 3 : 0;
    const std::string_view kept = cell.substr(0, utf8::cut_columns(cell, keep));
    line.append(kept);
    line += "...";
    // A two-column character that does not fit whole is left out: if only 46 of the 47 columns are
    // used, the cell measures 49 with its dots and needs one space to keep the next column
    // aligned.
    const std::size_t used = utf8::width(kept) + 3;
    if (used < width) line.append(width - used, ' ');
  } else {
    line.append(cell);
    line.append(width - cols, ' ');
  }
}

// Milliseconds since 1970 as local broken-down time; false when unreadable.
bool local_time(const json::Value& v, std::tm& tm) {
  // TZ is read once per process unless someone calls tzset() again.
  static const bool tz_ready = (tzset(), true);
  (void)tz_ready;
  const auto f = toFloat(v);
  // Zero counts as no time at all, not as the start of 1970, and NaN and infinities have no date.
  if (!f || *f == 0 || !std::isfinite(*f)) return false;
  const double ms_d = std::trunc(*f);
  // Converting a double outside the range of int64 is undefined, so values are refused just below
  // 2^63, about 9.22e18.
  if (std::fabs(ms_d) >= 9.2e18) return false;
  const auto ms = static_cast<std::int64_t>(ms_d);
  std::int64_t secs = ms / 1000;
  // Division rounds toward zero, so times before 1970 need a step down: -1500 ms gives -1 with
  // remainder -500 and becomes -2, while -2000 ms divides evenly and stays -2.
  if (ms % 1000 < 0) --secs;  // whole seconds before the instant
  const auto t = static_cast<std::time_t>(secs);
  return localtime_r(&t, &tm) != nullptr;
}

bool needs_quotes(std::string_view cell) {
  // A plain loop: find_first_of searches the set once per character.
  return std::any_of(cell.begin(), cell.end(),
                     [](char c) { return c == ',' || c == '"' || c == '\n'; });
}

void append_csv_cell(std::string& line, std::string_view cell) {
  if (!needs_quotes(cell)) {
    line.append(cell);
    return;
  }
  line.push_back('"');
  std::size_t start = 0;
  // Each pass copies up to and including the next quote and then adds a second one, so a"b comes
  // out as "a""b". What follows the last quote is appended after the loop.
  for (std::size_t q; (q = cell.find('"', start)) != std::string_view::npos; start = q + 1) {
    line.append(cell.substr(start, q + 1 - start));
    line.push_back('"');  // a quote inside is doubled
  }
  line.append(cell.substr(start));
  line.push_back('"');
}

// Rows as the printers read them: a count, and the cells of each row.
struct RowsView {
  // Held by reference, so the rows must outlive the view; PrintTable() and PrintCSV() build it
  // just for the call.
  const Rows& rows;
  std::size_t size() const { return rows.size(); }
  std::size_t width(std::size_t r) const { return rows[r].size(); }
  std::string_view cell(std::size_t r, std::size_t i) const { return rows[r][i]; }
};

// The cells of a list's rows in one buffer. Thousands of rows as a vector of
// strings each cost an allocation per row and per long cell, and on a
// virtual machine the page faults of all that memory cost more still.
class CellGrid {
 public:
  explicit CellGrid(std::size_t columns) : m_columns(columns) {}
  // The next cell's text is appended here, then end_cell().
  std::string& text() { return m_text; }
  // Only the end of a cell is stored, since its start is the end of the one before. An empty cell
  // still needs this call, or all later cells would shift by one place.
  void end_cell() { m_ends.push_back(m_text.size()); }
  // Rows are only counted: cell() computes positions from m_columns, so exactly that many cells
  // must have been ended before each call.
  void end_row() { ++m_rows; }
  std::size_t size() const { return m_rows; }
  std::size_t width(std::size_t) const { return m_columns; }
  std::string_view cell(std::size_t r, std::size_t i) const {
    // With two columns and the cells "ab", "", "c", "d" the ends are 2, 2, 3, 4. Cell (1, 0) has k
    // = 2, begins at m_ends[1] = 2 and ends at 3, which gives "c".
    const std::size_t k = r * m_columns + i;
    const std::size_t begin = k ? m_ends[k - 1] : 0;
    // The view points into m_text, so it must not be used after more text is appended or the grid
    // is cleared.
    return std::string_view(m_text).substr(begin, m_ends[k] - begin);
  }
  void clear() {
    m_text.clear();
    m_ends.clear();
    m_rows = 0;
  }

 private:
  std::size_t m_columns;
  std::size_t m_rows = 0;
  std::string m_text;
  std::vector<std::size_t> m_ends;
};

// A cell as a table shows it: control characters from the data (an escape
// sequence, a carriage return, a line break, a tab) as visible escapes, so
// that no cell can move the cursor, restyle the terminal or break a row.
// Most cells need nothing; only those that do are copied into scratch.
std::string_view shown(std::string_view cell, std::string& scratch) {
  // The result refers either to the cell's own memory or to scratch, and the next call with the
  // same scratch may overwrite it; callers measure or copy it at once.
  if (!needs_escape(cell)) return cell;
  scratch = visible(cell);
  return scratch;
}

// Output goes out in pieces of about this size.
constexpr std::size_t kOutputChunk = 64 * 1024;

// Makes two passes over the rows, because the widths must be known before the first line is
// written: one to measure the cells, one to print them. Both use shown(), since an escape takes
// more columns than the character it replaces. Table is RowsView or CellGrid.
template <typename Table>
void print_table(std::ostream& out, const std::vector<std::string>& headers, const Table& rows) {
  // Without rows not even the headers are printed.
  if (rows.size() == 0) {
    out << "No results.\n";
    return;
  }
  std::string scratch;
  std::vector<std::size_t> widths(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i)
    widths[i] = utf8::width(shown(headers[i], scratch));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A row may be shorter or longer than the header list; cells beyond the last header are
    // neither measured nor printed.
    const std::size_t n = std::min(rows.width(r), widths.size());
    for (std::size_t i = 0; i < n; ++i)
      widths[i] = std::max(widths[i], utf8::width(shown(rows.cell(r, i), scratch)));
  }
  // The cap comes after measuring, so a column with only short cells stays narrow and one with a
  // long cell stops at 50.
  for (auto& w : widths) w = std::min(w, kMaxColumnWidth);

  std::string buf;
  auto print_line = [&](auto cell_at) {
    for (std::size_t i = 0; i < widths.size(); ++i) {
      if (i > 0) buf += "  ";
      append_cell(buf, shown(cell_at(i), scratch), widths[i]);
    }
    buf.push_back('\n');
    // Checked after whole lines, so a piece can exceed the limit by part of a line, and memory
    // stays bounded however many rows there are.
    if (buf.size() >= kOutputChunk) {
      out << buf;
      buf.clear();
    }
  };
  print_line([&](std::size_t i) -> std::string_view { return headers[i]; });
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) buf += "  ";
    buf.append(widths[i], '-');
  }
  buf.push_back('\n');
  for (std::size_t r = 0; r < rows.size(); ++r) {
    print_line([&](std::size_t i) -> std::string_view {
      // A short row is filled up with empty cells, which append_cell() pads to the column's width.
      return i < rows.width(r) ? rows.cell(r, i) : std::string_view();
    });
  }
  buf += "\n(" + std::to_string(rows.size()) + " rows)\n";
  out << buf;
}

// Works in one pass, as CSV needs no widths. Each row is written with its own number of cells,
// whatever the number of headers, and an empty list still gives the header line.
template <typename Table>
void print_csv(std::ostream& out, const std::vector<std::string>& headers, const Table& rows) {
  std::string buf;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) buf.push_back(',');
    buf += headers[i];
  }
  buf.push_back('\n');
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows.width(r); ++i) {
      if (i > 0) buf.push_back(',');
      append_csv_cell(buf, rows.cell(r, i));
    }
    buf.push_back('\n');
    if (buf.size() >= kOutputChunk) {
      out << buf;
      buf.clear();
    }
  }
  out << buf;
}

// Appends the cell text of one column for one field, as Cell() returns it.
void append_cell_text(std::string& out, const Column& column, const json::Value& field) {
  // When a grid is being filled, out already holds the cells before this one; the default and the
  // length limit below must look only at the text from here on.
  const std::size_t start = out.size();
  switch (column.kind) {
    case Column::Text:
      // Null leaves the cell empty, where append_value() would write <nil>.
      if (!field.is_null()) append_value(out, field);
      break;
    case Column::Date:
      out += EpochToDate(field);
      break;
    case Column::DateTime:
      out += EpochToDateTime(field);
      break;
  }
  // Runs before the cut, so a default text is shortened like any other. It also replaces an empty
  // date, as when the timestamp is 0.
  if (column.use_def) {
    const std::string_view text = std::string_view(out).substr(start);
    if (text.empty() || text == "<nil>") {
      out.resize(start);
      out += column.def;
    }
  }
  // The limit counts bytes, not columns: with trunc 10, a cell of 14 ASCII bytes keeps 7 and gets
  // the dots. A trunc of zero or less means no limit, which the next line tests on the signed
  // value.
  const auto limit = static_cast<std::size_t>(column.trunc);
  if (column.trunc > 0 && out.size() - start > limit) {
    const std::string_view text = std::string_view(out).substr(start);
    out.resize(start + utf8::cut(text, limit >= 3 ? limit - 3 : 0));
    out += "...";
  }
}

// The grid of an answer's rows; false when the answer is not a list of
// objects (or not JSON).
bool extract_grid(std::string_view raw_json, const std::vector<Column>& columns, CellGrid& grid) {
  std::vector<std::string> keys;
  keys.reserve(columns.size());
  for (const auto& c : columns) keys.push_back(c.key);
  // The values in f stand in the order of keys, which is the order of columns, so index i serves
  // both.
  const bool ok = json::scan_object_array(raw_json, keys, [&](const std::vector<json::Value>& f) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      append_cell_text(grid.text(), columns[i], f[i]);
      grid.end_cell();
    }
    grid.end_row();
  });
  // Rows may have been added before the scan failed; dropping them means an answer gives all its
  // rows or none.
  if (!ok) grid.clear();
  return ok;
}

}  // namespace

// Never fails: an unknown name means a table. OutputFormatName() is the strict counterpart that
// reports it.
Format ParseFormat(std::string_view name) {
  std::string lower(name);
  // Only ASCII letters are changed, so the result does not depend on the locale.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (lower == "json") return Format::Json;
  if (lower == "csv") return Format::Csv;
  return Format::Table;
}

Result<std::string> OutputFormatName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (lower != "table" && lower != "json" && lower != "csv")
    return make_error("invalid output format " + quote_go(name) + ": want table, json or csv");
  return lower;
}

// Uses raw only for JSON and headers and rows only for the other two; the caller has to see that
// both describe the same answer.
void Render(std::ostream& out, std::ostream& err, Format fmt,
            const std::vector<std::string>& headers, const Rows& rows, std::string_view raw) {
  switch (fmt) {
    case Format::Csv:
      PrintCSV(out, headers, rows);
      return;
    case Format::Json:
      PrintRawJSON(out, err, raw);
      return;
    case Format::Table:
      PrintTable(out, headers, rows);
      return;
  }
}

void PrintTable(std::ostream& out, const std::vector<std::string>& headers, const Rows& rows) {
  print_table(out, headers, RowsView{rows});
}

void PrintCSV(std::ostream& out, const std::vector<std::string>& headers, const Rows& rows) {
  print_csv(out, headers, RowsView{rows});
}

void PrintJSON(std::ostream& out, std::ostream& err, const json::Value& value) {
  auto text = json::try_encode(value, json::Style::Indented);
  // The text is encoded in full before anything is written, so a failure leaves nothing on out.
  if (!text) {
    err << "json error: " << text.error().message << "\n";
    return;
  }
  text->push_back('\n');
  out << *text;
}

void PrintJSON(std::ostream& out, std::ostream& err, const json::Record& value) {
  auto text = json::try_encode(value, json::Style::Indented);
  if (!text) {
    err << "json error: " << text.error().message << "\n";
    return;
  }
  text->push_back('\n');
  out << *text;
}

void PrintRawJSON(std::ostream& out, std::ostream& /*err*/, std::string_view bytes) {
  // Decoded answers hold no NaN or infinity, so re-encoding cannot fail.
  auto text = json::reencode(bytes, json::Style::Indented);
  if (!text) {
    // Not JSON: text for a person, whose control characters stay visible.
    out << visible(bytes, Breaks::Keep) << '\n';
    return;
  }
  out << *text << '\n';
}

std::string FormatValue(const json::Value& v) {
  std::string out;
  append_value(out, v);
  return out;
}

std::string Str(const json::Value& v) {
  // This is where Str() differs from FormatValue(), which gives <nil> for null; nulls nested in
  // arrays and objects still read <nil>.
  if (v.is_null()) return "";
  return FormatValue(v);
}

std::string Str(const json::Value& v, std::string_view key) {
  return Str(Field(v, key));
}

std::string StrDef(const json::Value& v, std::string_view def) {
  std::string s = Str(v);
  // Str() has already made null empty, so the second test is for values such as a string that
  // itself reads <nil>.
  if (s.empty() || s == "<nil>") return std::string(def);
  return s;
}

std::string StrDef(const json::Value& v, std::string_view key, std::string_view def) {
  return StrDef(Field(v, key), def);
}

// Returns a reference into v, or to one shared null value, so a result found in v is valid only as
// long as v lives and is unchanged. Calls can be chained, since a missing field gives a null on
// which the next lookup gives null again.
const json::Value& Field(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  if (!v.is_object()) return kNull;
  const auto& obj = v.get_ref<const json::Value::object_t&>();
  auto it = obj.find(std::string(key));
  return it == obj.end() ? kNull : it->second;
}

std::string Truncate(std::string_view text, int n) {
  // A negative n counts as 0 instead of wrapping to a huge size.
  return utf8::shorten(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string pad(std::string_view text, int width) {
  std::string out(text);
  const std::size_t cols = utf8::width(text);
  // A text that is already wide enough is returned whole, never cut. The sign test comes first
  // because a negative width would become huge when converted.
  if (width > 0 && cols < static_cast<std::size_t>(width))
    out.append(static_cast<std::size_t>(width) - cols, ' ');
  return out;
}

// A string of digits is not a number here and gives nothing, so the date functions return an empty
// text for it.
std::optional<double> toFloat(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::number_float:
      return v.get<double>();
    case json::Value::value_t::number_integer:
      return static_cast<double>(v.get<std::int64_t>());
    case json::Value::value_t::number_unsigned:
      return static_cast<double>(v.get<std::uint64_t>());
    default:
      return std::nullopt;
  }
}

std::string EpochToDate(const json::Value& v) {
  std::tm tm{};
  if (!local_time(v, tm)) return "";
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0: March 2024 is 124 and 2. The buffer has room for
  // three ints of any size.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string EpochToDateTime(const json::Value& v) {
  std::tm tm{};
  if (!local_time(v, tm)) return "";
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min);
  return buf;
}

std::vector<std::string> Headers(const std::vector<Column>& columns) {
  std::vector<std::string> headers;
  headers.reserve(columns.size());
  for (const auto& c : columns) headers.push_back(c.header);
  return headers;
}

// Shares append_cell_text() with the grid, so a single cell reads exactly as it would in a list.
std::string Cell(const Column& column, const json::Value& field) {
  std::string text;
  append_cell_text(text, column, field);
  return text;
}

bool IsRowList(const json::Value& v) {
  // An empty array passes, since all_of is true when there is nothing to test: it is a list that
  // happens to have no rows.
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const json::Value& e) {
           return e.is_object() || e.is_null();
         });
}

Rows extract_rows(std::string_view raw_json, const std::vector<Column>& columns) {
  CellGrid grid(columns.size());
  Rows rows;
  // No rows are returned both for an answer that is not a row list and for an empty list;
  // IsRowList() tells them apart.
  if (!extract_grid(raw_json, columns, grid)) return rows;
  rows.reserve(grid.size());
  for (std::size_t r = 0; r < grid.size(); ++r) {
    Row row;
    // Each cell is copied into its own string, because the grid's views end with this function.
    for (std::size_t i = 0; i < columns.size(); ++i) row.emplace_back(grid.cell(r, i));
    rows.push_back(std::move(row));
  }
  return rows;
}

void RenderList(std::ostream& out, std::ostream& err, Format fmt,
                const std::vector<Column>& columns, std::string_view raw) {
  if (fmt == Format::Json) {
    PrintRawJSON(out, err, raw);
    return;
  }
  CellGrid grid(columns.size());
  // The result can be ignored: on failure the grid is empty, so a table says there are no results
  // and CSV prints just its header line.
  extract_grid(raw, columns, grid);
  if (fmt == Format::Csv) {
    print_csv(out, Headers(columns), grid);
  } else {
    print_table(out, Headers(columns), grid);
  }
}

}  // namespace orv
