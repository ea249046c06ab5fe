/*
 * Tests the layer that turns a JSON answer into a table, CSV or indented JSON on a stream. Rows of
 * text are extracted from an answer by a list of columns and then laid out, while the JSON format
 * prints the whole answer and leaves the columns aside. Most tests compare the full output byte
 * for byte, so padding, trailing spaces and final newlines are part of what is fixed. Dates follow
 * the process's time zone, so a ScopedTZ has to be alive before a date is formatted.
 */
#include "core/output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "scoped_tz.h"

namespace orv {
namespace {

using json::Value;

using test::ScopedTZ;

// Collects the printed table in a string, so that trailing padding can be compared as well as the
// visible text.
std::string table(const std::vector<std::string>& headers, const Rows& rows) {
  std::ostringstream out;
  PrintTable(out, headers, rows);
  return out.str();
}

std::string csv(const std::vector<std::string>& headers, const Rows& rows) {
  std::ostringstream out;
  PrintCSV(out, headers, rows);
  return out.str();
}

// Letter case is ignored, but the name must otherwise match in full: " json" is not trimmed and
// "jsonl" is not taken for its prefix. Unknown and empty names fall back to the table without an
// error.
TEST(Output, ParseFormat) {
  struct Case {
    std::string name;
    Format want;
  };
  for (const auto& c : std::vector<Case>{{"json", Format::Json},
                                         {"JSON", Format::Json},
                                         {"Json", Format::Json},
                                         {"csv", Format::Csv},
                                         {"CSV", Format::Csv},
                                         {"", Format::Table},
                                         {"table", Format::Table},
                                         {"yaml", Format::Table},
                                         {"jsonl", Format::Table},
                                         {" json", Format::Table}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseFormat(c.name), c.want);
  }
}

TEST(OutputTable, WidthsAreCappedAndLongCellsCut) {
  const std::string name60(60, 'n');
  const Rows rows = {{"ABCDEFGHIJ", name60}, {"0123456789", "short"}};
  // 47 characters and three dots make exactly the cap of 50 columns.
  const std::string cut = std::string(47, 'n') + "...";
  // Cells are padded to the column's width, even in the last column: NAME gets 46 spaces and
  // "short" gets 45 to reach 50. Two spaces separate columns.
  EXPECT_EQ(table({"CODE", "NAME"}, rows),
            "CODE        NAME" + std::string(46, ' ') + "\n" + std::string(10, '-') + "  " +
                std::string(50, '-') + "\n" + "ABCDEFGHIJ  " + cut + "\n" + "0123456789  short" +
                std::string(45, ' ') + "\n" + "\n(2 rows)\n");
}

TEST(OutputTable, Layout) {
  // Header wider than the cells, a short row, a row with extra cells,
  // terminal columns counted rather than bytes.
  const Rows rows = {{"a"}, {"\xc3\xa9\xc3\xa9", "b", "ignored"}};
  // The short row reads "a", 9 spaces of padding, 2 between the columns and 1 for the absent cell,
  // 12 in all. The accented cell is 4 bytes but 2 columns, so 8 and 2 spaces follow it. The third
  // cell has no header and is dropped.
  EXPECT_EQ(table({"LONGHEADER", "X"}, rows),
            "LONGHEADER  X\n"
            "----------  -\n"
            "a" +
                std::string(12, ' ') + "\n" + "\xc3\xa9\xc3\xa9" + std::string(10, ' ') +
                "b\n"
                "\n(2 rows)\n");
  // The footer says "rows" even for a single one.
  EXPECT_EQ(table({"ID"}, {{"7"}}), "ID\n--\n7 \n\n(1 rows)\n");
  // With no rows the headers are not printed either.
  EXPECT_EQ(table({"A", "B"}, {}), "No results.\n");
  const std::string wide_header(55, 'H');
  // Headers obey the same cap: 55 letters are cut to 47 and dots, and the rule below is 50 dashes.
  EXPECT_EQ(table({wide_header}, {{"x"}}), std::string(47, 'H') + "...\n" + std::string(50, '-') +
                                               "\n" + "x" + std::string(49, ' ') +
                                               "\n\n(1 rows)\n");
}

// Lines of a table keep one width in terminal columns whatever the script,
// and a cut cell keeps whole characters.
TEST(OutputTable, ColumnsLineUpWithNonAsciiText) {
  const std::string tr = "Ye\xc5\x9fil/Sar\xc4\xb1";     // 10 columns, 12 bytes
  const std::string cjk = "\xe6\x97\xa5\xe6\x9c\xac";    // 4 columns, 6 bytes
  const std::string combining = "e\xcc\x81te\xcc\x81s";  // 4 columns: e and a combining accent
  const std::string emoji = "\xf0\x9f\x98\x80ok";        // 4 columns
  // The first cell is the widest at 10 columns and sets the width. The cells of 4 columns get 6
  // spaces of padding and the 2 between columns, although they run from 6 to 7 bytes.
  const Rows rows = {{tr, "1"}, {cjk, "2"}, {combining, "3"}, {emoji, "4"}, {"ascii", "5"}};
  const std::string out = table({"NAME", "N"}, rows);
  EXPECT_EQ(out,
            "NAME        N\n"
            "----------  -\n" +
                tr + "  1\n" + cjk + "        2\n" + combining + "        3\n" + emoji +
                "        4\nascii       5\n\n(5 rows)\n");

  // Cut at the cap of 50 columns: 47 columns kept, then "...". A wide
  // character that would straddle the cut is left out and the cell padded.
  struct Cut {
    std::string cell;
    std::string shown;  // the first column of the first row
  };
  const std::string i2 = "\xc4\xb1";  // Turkish dotless i, 2 bytes, 1 column
  const std::string han = "\xe6\x97\xa5";
  std::string han24, i47;
  for (int k = 0; k < 24; ++k) han24 += han;
  for (int k = 0; k < 47; ++k) i47 += i2;
  // The first cell is 51 columns of narrow letters, so 47 stay. In the second, "xx" and 22 wide
  // characters fill 46 columns; a 23rd would reach 48, so it is left out and one space brings the
  // cell back to 50. The third keeps 23 wide characters, again 46 columns, and is padded the same
  // way.
  for (const auto& c : std::vector<Cut>{
           {i47 + i2 + i2 + i2 + i2, i47 + "..."},
           {"xx" + han24 + han, "xx" + han24.substr(0, 22 * 3) + "... "},
           {han24 + han + han, han24.substr(0, 23 * 3) + "... "},
       }) {
    SCOPED_TRACE(c.cell);
    const std::string got = table({"A"}, {{c.cell}});
    // Skips two newlines, the ends of the header and of the rule, to reach the first data row.
    const std::string first_row = got.substr(got.find('\n', got.find('\n') + 1) + 1);
    EXPECT_EQ(first_row.substr(0, first_row.find('\n')), c.shown);
  }
}

// A comma, a double quote or a newline makes a cell quoted, and inner quotes are doubled, so a
// lone quote becomes four. A bare carriage return and outer spaces do not cause quoting.
TEST(OutputCsv, Quoting) {
  struct Case {
    std::string cell;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{"plain", "plain"},
                                         {"", ""},
                                         {"a,b", "\"a,b\""},
                                         {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                         {"line\nbreak", "\"line\nbreak\""},
                                         {"cr\ronly", "cr\ronly"},
                                         {" spaced ", " spaced "},
                                         {"\"", "\"\"\"\""}}) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(csv({"H"}, {{c.cell}}), "H\n" + c.want + "\n");
  }
}

TEST(OutputCsv, Layout) {
  EXPECT_EQ(csv({"CODE", "NA,ME"}, {}), "CODE,NA,ME\n");
  // Unlike the table, CSV keeps cells beyond the headers and does not fill up short rows.
  EXPECT_EQ(csv({"A", "B"}, {{"1", "2", "3"}, {"x"}}), "A,B\n1,2,3\nx\n");
}

TEST(Output, RenderPicksTheFormat) {
  const std::vector<std::string> headers = {"K"};
  const Rows rows = {{"v,1"}};
  // The key is a small "k" and the header a capital "K", so the output shows whether it came from
  // the raw text or from the rows.
  const std::string raw = R"([{"k":"v,1"}])";
  struct Case {
    Format fmt;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{Format::Csv, "K\n\"v,1\"\n"},
                                         {Format::Json, "[\n  {\n    \"k\": \"v,1\"\n  }\n]\n"},
                                         {Format::Table, "K  \n---\nv,1\n\n(1 rows)\n"}}) {
    std::ostringstream out, err;
    Render(out, err, c.fmt, headers, rows, raw);
    EXPECT_EQ(out.str(), c.want);
    EXPECT_EQ(err.str(), "");
  }
}

TEST(OutputJson, PrintJSON) {
  std::ostringstream out, err;
  Value v = {{"b", "<x> & y"}, {"a", Value::array({1, 2.5})}};
  PrintJSON(out, err, v);
  EXPECT_EQ(out.str(),
            "{\n  \"a\": [\n    1,\n    2.5\n  ],\n  \"b\": \"\\u003cx\\u003e \\u0026 y\"\n}\n");
  EXPECT_EQ(err.str(), "");

  std::ostringstream out2, err2;
  json::Record r;
  r["z"] = 1;
  // JSON has no form for NaN. The message goes to the error stream and the output stays empty,
  // without even the valid "z" field that comes before it.
  r["a"] = std::numeric_limits<double>::quiet_NaN();
  PrintJSON(out2, err2, r);
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(err2.str(), "json error: json: unsupported value: NaN\n");

  std::ostringstream out3, err3;
  // A Record keeps the order in which its fields were set, where a Value would have put "a" first.
  json::Record ordered;
  ordered["z"] = 1;
  ordered["a"] = 2;
  PrintJSON(out3, err3, ordered);
  EXPECT_EQ(out3.str(), "{\n  \"z\": 1,\n  \"a\": 2\n}\n");
}

// Text that does not parse, a cut-off object included, passes through unchanged with a newline
// added. Text that parses is printed again with indentation, sorted keys and normalised numbers:
// 1.0 becomes 1 and 0.0000001 becomes 1e-7. Nothing goes to the error stream in either case.
TEST(OutputJson, PrintRawJSON) {
  struct Case {
    std::string in;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"not json", "not json\n"},
           {"", "\n"},
           {"<html><body>502 Bad Gateway</body></html>",
            "<html><body>502 Bad Gateway</body></html>\n"},
           {"{\"a\":1", "{\"a\":1\n"},
           {"null", "null\n"},
           {R"({"z":1,"a":{"y":"<b>","x":1000000}})",
            "{\n  \"a\": {\n    \"x\": 1000000,\n    \"y\": \"\\u003cb\\u003e\"\n  },\n  \"z\": "
            "1\n}\n"},
           {"[1e21, 1.0, 0.0000001]", "[\n  1e+21,\n  1,\n  1e-7\n]\n"},
           // An id the backend sent as a long integer comes out with its digits.
           {R"({"id":12345678901234567890,"n":-98765432109876543210})",
            "{\n  \"id\": 12345678901234567890,\n  \"n\": -98765432109876543210\n}\n"},
       }) {
    SCOPED_TRACE(c.in);
    std::ostringstream out, err;
    PrintRawJSON(out, err, c.in);
    EXPECT_EQ(out.str(), c.want);
    EXPECT_EQ(err.str(), "");
  }
}

// The two functions differ in one case: a null on its own is "<nil>" for FormatValue and empty for
// Str. A null inside an array or object reads "<nil>" in both.
TEST(OutputValues, FormatValueAndStr) {
  struct Case {
    Value v;
    std::string format;  // FormatValue
    std::string str;     // Str
  };
  // Numbers turn to exponent form from 1000000 up and below 0.0001, so 999999 and 0.0001 stay
  // plain. Integers follow the same rule as doubles, unlike in the JSON output, where 1000000
  // keeps its digits. Large integers can lose digits here, as 12345678901234567890 does. Object
  // keys are listed in sorted order.
  const std::vector<Case> cases = {
      {Value(nullptr), "<nil>", ""},
      {Value(true), "true", "true"},
      {Value(false), "false", "false"},
      {Value(42), "42", "42"},
      {Value(42.0), "42", "42"},
      {Value(-3), "-3", "-3"},
      {Value(1000000), "1e+06", "1e+06"},
      {Value(1000000.0), "1e+06", "1e+06"},
      {Value(1234567.0), "1.234567e+06", "1.234567e+06"},
      {Value(999999.0), "999999", "999999"},
      {Value(123456.5), "123456.5", "123456.5"},
      {Value(0.00001), "1e-05", "1e-05"},
      {Value(0.0001), "0.0001", "0.0001"},
      {Value(0.1), "0.1", "0.1"},
      {Value(-0.0), "-0", "-0"},
      {Value(0), "0", "0"},
      {Value(1e21), "1e+21", "1e+21"},
      {Value(1.5e-7), "1.5e-07", "1.5e-07"},
      {Value(123456789012.0), "1.23456789012e+11", "1.23456789012e+11"},
      {Value(12345678901234567890ULL), "1.2345678901234567e+19", "1.2345678901234567e+19"},
      {Value(1e100), "1e+100", "1e+100"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "NaN", "NaN"},
      {Value(-std::numeric_limits<double>::infinity()), "-Inf", "-Inf"},
      {Value("x y"), "x y", "x y"},
      {Value(""), "", ""},
      {Value::array(), "[]", "[]"},
      {Value::array({1, "a", nullptr, true, 2.5}), "[1 a <nil> true 2.5]", "[1 a <nil> true 2.5]"},
      {Value::object(), "map[]", "map[]"},
      {Value{{"b", 1}, {"a", Value::array({2, 3})}, {"c", Value{{"k", "v"}}}},
       "map[a:[2 3] b:1 c:map[k:v]]", "map[a:[2 3] b:1 c:map[k:v]]"},
      {Value::array({Value{{"k", nullptr}}}), "[map[k:<nil>]]", "[map[k:<nil>]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatValue(c.v), c.format);
    EXPECT_EQ(Str(c.v), c.str);
  }
}

TEST(OutputValues, FieldsAndDefaults) {
  const Value obj = {
      {"code", "A1"}, {"none", nullptr}, {"empty", ""}, {"nil", "<nil>"}, {"zero", 0}};
  EXPECT_EQ(Str(obj, "code"), "A1");
  EXPECT_EQ(Str(obj, "missing"), "");
  EXPECT_EQ(Str(obj, "none"), "");
  // Asking a value that is not an object for a field gives the same empty text as a missing key.
  EXPECT_EQ(Str(Value("text"), "code"), "");
  // An array is not indexed by a key that looks like a number.
  EXPECT_TRUE(Field(Value::array({1}), "0").is_null());
  EXPECT_EQ(Field(obj, "code"), "A1");

  struct Case {
    std::string key;
    std::string want;
  };
  // The default replaces missing, null and empty values, and also the literal text "<nil>". Zero
  // is a real value and stays.
  for (const auto& c : std::vector<Case>{{"missing", "-"},
                                         {"none", "-"},
                                         {"empty", "-"},
                                         {"nil", "-"},
                                         {"zero", "0"},
                                         {"code", "A1"}}) {
    SCOPED_TRACE(c.key);
    // Looking up by key and passing the field itself must agree.
    EXPECT_EQ(StrDef(obj, c.key, "-"), c.want);
    EXPECT_EQ(StrDef(Field(obj, c.key), "-"), c.want);
  }
}

TEST(OutputValues, TruncateAndPad) {
  struct Case {
    std::string in;
    int n;
    std::string want;
  };
  // The limit is in bytes and includes the three dots. With limit 14, 11 bytes are left for
  // "Yeşil/Sarı kablo"; the 11th is the first half of "ı", so the cut moves back to 10 bytes and
  // the result has 13. The emoji needs 6 bytes after "ok" is counted, so it is lost at limit 8 and
  // kept at 9.
  for (const auto& c : std::vector<Case>{
           {"hello", 5, "hello"},
           {"hello!", 5, "he..."},
           {"", 5, ""},
           {std::string(41, 'x'), 40, std::string(37, 'x') + "..."},
           {std::string(40, 'x'), 40, std::string(40, 'x')},
           {"a\xc3\xa9\xc3\xa9", 5, "a\xc3\xa9\xc3\xa9"},   // 5 bytes fit
           {"a\xc3\xa9\xc3\xa9\xc3\xa9", 5, "a..."},        // a limit inside a character
           {"Ye\xc5\x9fil/Sar\xc4\xb1 kablo", 6, "Ye..."},  // inside \xc5\x9f
           {"Ye\xc5\x9fil/Sar\xc4\xb1 kablo", 14, "Ye\xc5\x9fil/Sar..."},  // inside \xc4\xb1
           {"Ye\xc5\x9fil/Sar\xc4\xb1 kablo", 12, "Ye\xc5\x9fil/Sa..."},
           {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 8, "\xe6\x97\xa5..."},
           {"ok\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 8, "ok..."},
           {"ok\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 9, "ok\xf0\x9f\x98\x80..."},
       }) {
    SCOPED_TRACE(c.in);
    const std::string got = Truncate(c.in, c.n);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), static_cast<std::size_t>(c.n));
  }
  EXPECT_EQ(pad("ab", 5), "ab   ");
  EXPECT_EQ(pad("\xc4\xb1\xc5\x9f", 4), "\xc4\xb1\xc5\x9f  ") << "columns, not bytes";
  EXPECT_EQ(pad("\xe6\x97\xa5", 4), "\xe6\x97\xa5  ");
  // pad only adds spaces; text already wider than the column comes back whole.
  EXPECT_EQ(pad("abcdef", 3), "abcdef");
  EXPECT_EQ(pad("", 2), "  ");
}

// Only JSON numbers convert. A numeric string and a boolean give an empty optional, not 12 or 1.
TEST(OutputValues, ToFloat) {
  EXPECT_EQ(toFloat(Value(2.5)), 2.5);
  EXPECT_EQ(toFloat(Value(-4)), -4.0);
  EXPECT_EQ(toFloat(Value(7u)), 7.0);
  for (const Value& v :
       {Value("12"), Value(true), Value(nullptr), Value::array({1}), Value::object({{"a", 1}})}) {
    SCOPED_TRACE(v.dump());
    EXPECT_FALSE(toFloat(v).has_value());
  }
}

TEST(OutputDates, LocalTime) {
  struct Case {
    const char* tz;
    Value v;
    std::string date;
    std::string datetime;
  };
  // Values are milliseconds since 1970. 1700000039999.9 is just short of 22:14 and still shows
  // 22:13, so minutes are cut, not rounded. -1 falls in the last minute of 1969. Zero, non-numbers
  // and values out of range such as 1e300 give empty text. In these POSIX zone strings the sign is
  // reversed, so JST-9 is nine hours ahead of UTC; the EST5EDT cases cover both winter and summer
  // time.
  const std::vector<Case> cases = {
      {"UTC", Value(1700000000000LL), "2023-11-14", "2023-11-14 22:13"},
      {"UTC", Value(1700000000000.0), "2023-11-14", "2023-11-14 22:13"},
      {"UTC", Value(1700000039999.9), "2023-11-14", "2023-11-14 22:13"},
      {"UTC", Value(-1), "1969-12-31", "1969-12-31 23:59"},
      {"UTC", Value(86400000), "1970-01-02", "1970-01-02 00:00"},
      {"JST-9", Value(1700000000000LL), "2023-11-15", "2023-11-15 07:13"},
      {"EST5EDT,M3.2.0,M11.1.0", Value(1700000000000LL), "2023-11-14", "2023-11-14 17:13"},
      {"EST5EDT,M3.2.0,M11.1.0", Value(1689000000000LL), "2023-07-10", "2023-07-10 10:40"},
      {"UTC", Value(0), "", ""},
      {"UTC", Value(0.0), "", ""},
      {"UTC", Value(nullptr), "", ""},
      {"UTC", Value("1700000000000"), "", ""},
      {"UTC", Value(true), "", ""},
      {"UTC", Value(1e300), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.v.dump());
    // Set anew for each case and kept until both functions have run, since both read the local
    // zone.
    ScopedTZ tz(c.tz);
    EXPECT_EQ(EpochToDate(c.v), c.date);
    EXPECT_EQ(EpochToDateTime(c.v), c.datetime);
  }
}

// The number after the key limits the length of the text, and 0 sets no limit. DAY and AT read the
// same field in two ways, and OWNER has "-" as its default.
const std::vector<Column> kColumns = {
    {"CODE", "code"},
    {"NAME", "name", 10},
    {"QTY", "qty"},
    {"DAY", "when", 0, Column::Date},
    {"AT", "when", 0, Column::DateTime},
    {"TAGS", "tags"},
    {"META", "meta"},
    {"OWNER", "owner", 0, Column::Text, "-", true},
};

TEST(OutputRows, ExtractRows) {
  ScopedTZ tz("UTC");
  const std::string answer = R"([
    {"code":"A1","name":"a very long name indeed","qty":1000000,"when":1700000000000,
     "tags":["x","y"],"meta":{"z":1,"a":null},"owner":"ann","other":{"deep":[1,2,{"q":"\u0041"}]}},
    null,
    {"co\u0064e":"B2","qty":0.5,"owner":null,"code":"B3","extra":"ignored"},
    {}
  ])";
  const Rows rows = extract_rows(answer, kColumns);
  // A null item and an empty object still each take a row, with blanks and the OWNER default. The
  // name is cut to 7 letters and dots, 10 in all.
  const Rows want = {
      {"A1", "a very ...", "1e+06", "2023-11-14", "2023-11-14 22:13", "[x y]", "map[a:<nil> z:1]",
       "ann"},
      {"", "", "", "", "", "", "", "-"},
      {"B3", "", "0.5", "", "", "", "", "-"},
      {"", "", "", "", "", "", "", "-"},
  };
  EXPECT_EQ(rows, want);
  EXPECT_EQ(Headers(kColumns), (std::vector<std::string>{"CODE", "NAME", "QTY", "DAY", "AT", "TAGS",
                                                         "META", "OWNER"}));
}

TEST(OutputRows, TextsAreDecoded) {
  // The escapes become a real newline and "é", and the stray byte \xff, which is not valid UTF-8,
  // becomes the replacement character U+FFFD. The characters <&> stay as they are, since they are
  // escaped only when JSON is printed.
  const Rows rows = extract_rows("[{\"code\":\"a\\n\\u00e9\xff\",\"name\":\"<&>\"}]",
                                 {{"CODE", "code"}, {"NAME", "name"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Row{"a\n\xc3\xa9\xef\xbf\xbd", "<&>"}));
}

// The answer is taken whole or not at all: a good first item gives no row if a later item is a
// number, a string or an array. The same goes for a syntax error after the list or inside a field
// no column reads, and for a raw control character in a string.
TEST(OutputRows, WrongShapesGiveNoRows) {
  for (const std::string answer :
       {"", "null", " null ", "[]", "{}", R"({"items":[{"code":"A"}]})", "[1,2]",
        R"([{"code":"A"},5])", R"([{"code":"A"},"B"])", R"([{"code":"A"},[]])",
        "<html><body>Bad Gateway</body></html>", R"([{"code":"A"})", R"([{"code":"A"}] x)",
        R"([{"code":"A"},])", R"([{"code":"A","skip":[1,}])", "\"text\"", "42", "true",
        "[{\"code\":\"A\",\"x\":\"\x01\"}]"}) {
    SCOPED_TRACE(answer);
    EXPECT_TRUE(extract_rows(answer, kColumns).empty());
    std::ostringstream out, err;
    RenderList(out, err, Format::Table, kColumns, answer);
    // Bad answers look just like empty lists: the table says there are no results, and CSV still
    // prints its header line.
    EXPECT_EQ(out.str(), "No results.\n");
    std::ostringstream csv_out;
    RenderList(csv_out, err, Format::Csv, kColumns, answer);
    EXPECT_EQ(csv_out.str(), "CODE,NAME,QTY,DAY,AT,TAGS,META,OWNER\n");
  }
}

TEST(OutputRows, RenderListJsonIsTheWholeAnswer) {
  std::ostringstream out, err;
  // The name is in no column yet appears in full, so JSON output is neither filtered nor cut by
  // the column list.
  RenderList(out, err, Format::Json, {{"CODE", "code"}},
             R"([{"code":"A","name":"a name longer than any cut"}])");
  EXPECT_EQ(out.str(),
            "[\n  {\n    \"code\": \"A\",\n    \"name\": \"a name longer than any cut\"\n  }\n]\n");
}

// Builds a JSON array of numbered records that hold more fields than the test reads, including a
// nested object, so skipping is exercised as well. The row number shows in the id and the code,
// and the group repeats every 40 rows.
std::string list_answer(int rows) {
  std::string s = "[";
  for (int i = 0; i < rows; ++i) {
    if (i) s += ",";
    s +=
        R"({"_id":"jd7f)" + std::to_string(100000 + i) +
        R"(x2k9","_creationTime":1700000000000.5,)"
        R"("code":"MAT-)" +
        std::to_string(i) +
        R"(","name":"Cable FLRY-B 0.35 mm2 black, long description of the material",)"
        R"("unit":"m","groupCode":"G)" +
        std::to_string(i % 40) +
        R"(","categoryCode":"CAT-7","description":"Insulated automotive cable for wire harnesses",)"
        R"("supplier":{"name":"Supplier Ltd","country":"DE"},"active":true})";
  }
  return s + "]";
}

TEST(OutputRows, BigList) {
  const std::vector<Column> columns = {{"CODE", "code"},
                                       {"NAME", "name", 40},
                                       {"UNIT", "unit"},
                                       {"GROUP", "groupCode"},
                                       {"CATEGORY", "categoryCode"}};
  const std::string answer = list_answer(10000);
  // Makes sure the input really is large, more than 200 bytes a row on average, should the record
  // template ever be shortened.
  ASSERT_GT(answer.size(), 2'000'000u);

  const Rows rows = extract_rows(answer, columns);

  ASSERT_EQ(rows.size(), 10000u);
  // The last row shows that the reading stayed in step to the end: 9999 modulo 40 is 39, hence
  // G39, and the name is cut to 37 characters and dots for its limit of 40.
  EXPECT_EQ(rows[9999],
            (Row{"MAT-9999", "Cable FLRY-B 0.35 mm2 black, long des...", "m", "G39", "CAT-7"}));

  std::ostringstream out;
  PrintTable(out, Headers(columns), rows);
  EXPECT_NE(out.str().find("\n(10000 rows)\n"), std::string::npos);
}

}  // namespace
}  // namespace orv
