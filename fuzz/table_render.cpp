// Tables, CSV and cut cells from outside text (every cell comes from the
// backend). A table's lines are all as wide as its header line, whatever the
// characters (wide, combining, invalid bytes) and wherever a cut falls; a cut
// never ends inside a character of valid UTF-8 and never grows the text past
// its limit; CSV reads back into the same cells; a list answer gives one
// row per object.
#include <sstream>

#include "core/output.h"
#include "fuzz_support.h"
#include "util/utf8.h"

using namespace orv;

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80                 ? 1
                      : b >= 0xC2 && b <= 0xDF ? 2
                      : b >= 0xE0 && b <= 0xEF ? 3
                      : b >= 0xF0 && b <= 0xF4 ? 4
                                               : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (len == 3) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F)) return false;
    }
    if (len == 4) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F)) return false;
    }
    i += len;
  }
  return true;
}

// Cells as RFC 4180 reads them: quoted cells with doubled quotes, rows
// ending at a line feed outside quotes.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n') {
      row.push_back(std::move(cell));
      cell.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else {
      cell += c;
    }
  }
  fuzz::check(!quoted && cell.empty() && row.empty(), "CSV does not end with a whole row");
  return rows;
}

void check_cut(const std::string& text, int n) {
  const std::string cut = Truncate(text, n);
  const auto limit = static_cast<std::size_t>(std::max(n, 3));
  if (text.size() <= static_cast<std::size_t>(std::max(n, 0))) {
    fuzz::check(cut == text, "a text that fits was changed");
    return;
  }
  fuzz::check(cut.size() <= limit, "a cut text is longer than its limit");
  fuzz::check(cut.size() >= 3 && cut.compare(cut.size() - 3, 3, "...") == 0,
              "a cut text does not end in ...");
  const std::string kept = cut.substr(0, cut.size() - 3);
  fuzz::check(text.compare(0, kept.size(), kept) == 0, "a cut text is no prefix of the text");
  if (valid_utf8(text)) fuzz::check(valid_utf8(kept), "a cut fell inside a character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::split_fields(fuzz::as_text(data, size), 9);
  const std::vector<std::string> headers = {f[0], "B", "C"};
  Rows rows;
  for (std::size_t i = 1; i + 2 < f.size(); i += 3) rows.push_back({f[i], f[i + 1], f[i + 2]});

  bool line_breaks = false;
  bool all_valid = true;
  for (const auto& text : f) {
    line_breaks |= text.find('\n') != std::string::npos;
    all_valid &= valid_utf8(text);
    for (int n : {0, 2, 3, 4, 7, 50}) check_cut(text, n);
  }

  std::ostringstream table;
  PrintTable(table, headers, rows);
  const std::string t = table.str();
  if (all_valid) fuzz::check(valid_utf8(t), "the table is not valid UTF-8");
  if (!line_breaks) {
    std::istringstream lines(t);
    std::string line, first;
    std::getline(lines, first);
    for (std::size_t i = 0; i < rows.size() + 1 && std::getline(lines, line); ++i)
      fuzz::check(utf8::width(line) == utf8::width(first),
                  "a table line is not as wide as the header: " + t);
  }

  // Headers are the program's own words and go out unquoted: only a plain
  // one lets the text be read back.
  if (f[0].find_first_of(",\"\n") == std::string::npos) {
    std::ostringstream csv;
    PrintCSV(csv, headers, rows);
    Rows back = read_csv(csv.str());
    fuzz::check(!back.empty(), "CSV without a header line");
    back.erase(back.begin());
    fuzz::check(back == rows, "CSV does not read back into its cells: " + csv.str());
  }

  // The same cells as a list answer, with a text among the objects in every
  // second run: one row per object, or none at all.
  json::Value list = json::Value::array();
  for (const auto& r : rows) list.push_back({{"a", r[0]}, {"b", r[1]}, {"c", r[2]}});
  const bool mixed = size % 2 == 1;
  if (mixed) list.push_back(f[0]);
  const std::vector<Column> columns = {{"A", "a", 5}, {"B", "b"}, {"C", "c", 12}};
  const Rows extracted = extract_rows(json::encode(list), columns);
  fuzz::check(extracted.size() == (mixed ? 0 : rows.size()), "rows for a list answer");
  for (const auto& r : extracted) {
    fuzz::check(r[0].size() <= 5 && r[2].size() <= 12, "a column's cut was not applied");
  }
  return 0;
}
