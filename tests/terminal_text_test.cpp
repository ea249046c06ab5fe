// Text from the backend on the terminal: control characters in names and
// messages are shown as visible escapes wherever orvcli prints them for a
// person (tables, labelled lines, errors, the interactive mode), and kept
// exact where a format carries them (JSON, CSV).
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "util/strings.h"
#include "util/visible.h"

namespace orv::test {
namespace {

using sandbox::Service;

TEST(Visible, EscapesEveryControlAndNothingElse) {
  struct Case {
    std::string text;
    std::string escaped;        // Breaks::Escape
    std::string keeping_lines;  // Breaks::Keep
  };
  const std::vector<Case> cases = {
      {"Kablo 2,5 mm² Çelik", "Kablo 2,5 mm² Çelik", "Kablo 2,5 mm² Çelik"},
      {"\x1b]2;pwned\x07", "\\e]2;pwned\\x07", "\\e]2;pwned\\x07"},
      {"\x1b[31mred", "\\e[31mred", "\\e[31mred"},
      {"row\rover", "row\\rover", "row\\rover"},
      {"two\nlines\tand tab", "two\\nlines\\tand tab", "two\nlines\tand tab"},
      {std::string("nul\0byte", 8), "nul\\x00byte", "nul\\x00byte"},
      {"del\x7f", "del\\x7f", "del\\x7f"},
      // C1 controls as UTF-8: CSI (U+009B) and OSC (U+009D).
      {"\xc2\x9b"
       "31m\xc2\x9d",
       "\\u009b31m\\u009d", "\\u009b31m\\u009d"},
      // The first character after the C1 range is text.
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      // Bytes that are not UTF-8, a lone C1 byte among them.
      {"bad\x9b\xff", "bad\\x9b\\xff", "bad\\x9b\\xff"},
      {"\xe2\x82", "\\xe2\\x82", "\\xe2\\x82"},
      // Backslashes stay as written.
      {"C:\\stok\\e", "C:\\stok\\e", "C:\\stok\\e"},
      {"漢字🔧", "漢字🔧", "漢字🔧"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote_go(c.text));
    EXPECT_EQ(visible(c.text), c.escaped);
    EXPECT_EQ(visible(c.text, Breaks::Keep), c.keeping_lines);
    EXPECT_EQ(needs_escape(c.text), c.escaped != c.text);
    EXPECT_EQ(visible(visible(c.text)), c.escaped) << "escaping twice changes nothing more";
  }
}

// A name that would retitle the terminal, overwrite a row, recolour the
// output and split a table row, with a C1 CSI for good measure.
const std::string kNasty =
    "A\x1b]2;pwned\x07"
    "B\rC\x1b[31mD\nE\tF\xc2\x9bG";
const std::string kShown = "A\\e]2;pwned\\x07B\\rC\\e[31mD\\nE\\tF\\u009bG";

// The text as a JSON string body.
std::string json_escape(const std::string& text) {
  const std::string quoted = nlohmann::json(text).dump();
  return quoted.substr(1, quoted.size() - 2);
}

// No byte of the text can act on a terminal: nothing below a blank but line
// breaks and tabs, no DEL, no C1 control.
void expect_inert(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    ASSERT_FALSE((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
        << "byte " << int(c) << " at " << i << " in:\n"
        << text;
    if (c == 0xc2 && i + 1 < text.size()) {
      ASSERT_GE(static_cast<unsigned char>(text[i + 1]), 0xa0) << "C1 control at " << i;
    }
  }
}

class TerminalTextTest : public CommandTest {};

TEST_F(TerminalTextTest, TablesShowControlCharactersAsEscapesInAlignedRows) {
  proxy_answers(
      R"([{"code":"M1","name":")" + json_escape(kNasty) +
      R"(","unit":"m","categoryCode":"C"},{"code":"M2","name":"plain","unit":"m","categoryCode":"C"}])");
  Ran r = run({"materials", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_inert(r.out);
  EXPECT_NE(r.out.find(kShown), std::string::npos) << r.out;
  // One line per row: the header, the rule, two rows, then the count.
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[2].size(), lines[3].size()) << "rows as wide as each other:\n" << r.out;
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(r.out.find('\t'), std::string::npos) << "no tab in a table";

  // CSV and JSON keep the data exact.
  Ran csv = run({"materials", "list", "-o", "csv"});
  EXPECT_NE(csv.out.find("\"" + kNasty + "\""), std::string::npos) << csv.out;
  Ran js = run({"materials", "list", "-o", "json"});
  EXPECT_NE(js.out.find(json_escape(kNasty)), std::string::npos) << js.out;
}

TEST_F(TerminalTextTest, LinesAndErrorsOfEveryKindShowEscapes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> answer;
    int status;
    std::string input = "";
    std::string shown = kShown;
  };
  const std::string session =
      R"({"user":{"email":"a@b.example","fullName":")" + json_escape(kNasty) +
      R"(","isAdmin":false,"_id":"U1"},"org":{"name":")" + json_escape(kNasty) + R"("}})";
  const std::vector<Case> cases = {
      {"whoami", {"whoami"}, [&] { proxy_answers(session); }, 0},
      {"a refused confirmation",
       {"todo", "create", "--text", "t"},
       [&] { proxy_answers(R"({"ok":false,"error":")" + json_escape(kNasty) + R"("})"); },
       1},
      {"a confirmation after an answer that is not JSON",
       {"backup", "trigger"},
       [&] { route_answers(Service::WebApp, "/api/backup/trigger", kNasty); },
       0,
       "",
       // Text for a person keeps its lines and tabs.
       "A\\e]2;pwned\\x07B\\rC\\e[31mD\nE\tF\\u009bG"},
      {"the proxy's error",
       {"materials", "list"},
       [&] {
         box.set_fault(Service::WebApp, "/api/cli",
                       {sandbox::Fault::Kind::Status, 200,
                        R"({"ok":false,"error":")" + json_escape(kNasty) + R"("})"});
       },
       1},
      {"an HTTP error's body",
       {"materials", "list"},
       [&] {
         box.set_fault(Service::WebApp, "/api/cli", {sandbox::Fault::Kind::Status, 500, kNasty});
       },
       1},
      {"the interactive mode",
       {"interactive"},
       [&] {
         box.set_fault(Service::WebApp, "/api/cli",
                       {sandbox::Fault::Kind::Status, 200,
                        R"({"ok":false,"error":")" + json_escape(kNasty) + R"("})"});
       },
       0,
       "materials\nquit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.clear_faults();
    c.answer();
    Ran r = run_in_process(c.args, env, home.file("orvcli"), c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    expect_inert(r.out);
    expect_inert(r.err);
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
}  // namespace orv::test
