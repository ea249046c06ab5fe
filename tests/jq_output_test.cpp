// --jq on any command: the output filtered by a jq expression (strings raw,
// one per line, other values compact JSON), a bad expression refused before
// anything is sent, and the jq library loaded only by the runs that filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "support.h"

namespace orv {
namespace {

class JqOutput : public test::CommandTest {};

TEST_F(JqOutput, FiltersTheJsonOutputOfCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // strings come out raw, one per line
      {{"materials", "get", "KBL-0001", "--jq", ".name"}, "Kablo FLRY-B 0,35 mm² Siyah\n"},
      {{"materials", "list", "--jq", ".[] | select(.priority == \"high\") | .code"},
       "KBL-0001\nTRM-0101\nHRN-1002\n"},
      // other values compact, keys sorted and <, >, & escaped as all JSON output is
      {{"materials", "get", "KBL-0001", "--jq", "{unit, code, tag: \"<a&b>\"}"},
       "{\"code\":\"KBL-0001\",\"tag\":\"\\u003ca\\u0026b\\u003e\",\"unit\":\"m\"}\n"},
      {{"recipes", "list", "--jq", "map(.recipeCode)"},
       "[\"REC-HRN-1001\",\"REC-HRN-1002\",\"REC-HRN-1003\"]\n"},
      // --jq implies -o json, whatever -o says
      {{"recipes", "list", "-o", "csv", "--jq", "length"}, "3\n"},
      {{"--jq", "length", "sales-orders", "list"}, "3\n"},
      // a list answer under a key (calibration templates) and a raw answer
      {{"calibration", "templates", "--jq", ".templates[].intervalUnit"}, "months\nyears\n"},
      {{"--jq=.[0].code", "employees", "list"}, "EMP-001\n"},
      // an expression with no result prints nothing
      {{"materials", "list", "--jq", ".[] | select(.code == \"none\")"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::joined(c.args));
    const test::Ran r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(JqOutput, ABadExpressionFailsBeforeAnyRequest) {
  const test::Ran r = run({"materials", "list", "--jq", ".[] | select(.code =="});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: invalid jq expression \".[] | select(.code ==\": jq: error: ", 0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("compile error"), std::string::npos) << r.err;
  EXPECT_TRUE(box.journal().empty());
}

TEST_F(JqOutput, AFailingExpressionAndOutputThatIsNotJsonAreErrors) {
  const test::Ran index = run({"materials", "list", "--jq", ".[0].code.name"});
  EXPECT_EQ(index.status, 1);
  EXPECT_EQ(index.out, "");
  EXPECT_EQ(index.err.rfind("Error: jq: error: Cannot index string with string \"name\"\n", 0), 0u)
      << index.err;

  const test::Ran text = run({"version", "--jq", "."});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err.rfind("Error: the output is not JSON, so --jq cannot filter it: ", 0), 0u)
      << text.err;
}

// The program links no jq: `orvcli version` never maps the library, and a
// run with --jq loads it.
TEST(JqLibrary, IsLoadedOnlyByRunsThatFilter) {
  const std::string ldd = test::find_on_path("ldd");
  ASSERT_FALSE(ldd.empty());
  const test::RunResult linked = test::run_program(ldd, {ORVCLI_BINARY}, {});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out.find("libjq"), std::string::npos) << linked.out;

  test::SandboxHome h;
  h.login();
  const test::RunResult r = h.run({"materials", "list", "--jq", "[.[].unit] | unique"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[\"adet\",\"m\",\"rulo\"]\n");
}

}  // namespace
}  // namespace orv
