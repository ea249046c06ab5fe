// `orvcli mcp serve` end to end: the built program on standard input/output
// against the sandbox.
#include <gtest/gtest.h>

#include <sstream>

#include "support.h"

namespace orv {
namespace {

using sandbox::Service;

// getline drops the newlines and opens no extra entry after a closing one, so "a\nb\n" gives two
// entries and an empty text none. That lets the session test count replies by the size of the
// result.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(McpStdio, ServesASessionInOrderWithNothingElseOnStdout) {
  test::SandboxHome home;
  home.login();
  // Ten messages go in and eight replies are expected: the notification carries no id and gets
  // none, and the last ping lacks its newline. The 3 MiB run of braces is a single line of invalid
  // JSON, which must cost one error reply and leave the lines behind it readable.
  std::string input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
      "\n"
      "this is not json\n"
      R"({"jsonrpc":"2.0","id":"two","method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"TRM-0101"}}})"
      "\n" +
      std::string(3 * 1024 * 1024, '{') + "\n" +
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_bom_cost_bulk","arguments":{"materialCodes":"HRN-1001"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"prompts/get","params":{"name":"manufacturing-planning"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":6,"method":"ping"})";  // unterminated: no reply
  test::RunResult r = home.run({"mcp", "serve"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  // Exact equality, so the two unparsable lines may not add a message here either.
  EXPECT_EQ(r.err, "orvcli mcp serve starting\n");
  auto replies = lines(r.out);
  // Fatal, because the checks below index up to parsed[7]. The output is cut to 2000 characters to
  // keep a failure message readable.
  ASSERT_EQ(replies.size(), 8u) << r.out.substr(0, 2000);
  std::vector<nlohmann::json> parsed;
  // parse throws on text that is not JSON, so a stray line on standard output fails the test even
  // if the count happens to fit.
  for (const auto& l : replies) parsed.push_back(nlohmann::json::parse(l));

  EXPECT_EQ(parsed[0]["id"], 0);
  EXPECT_EQ(parsed[0]["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(parsed[0]["result"]["serverInfo"]["name"], "orvik");
  EXPECT_EQ(parsed[1]["id"], 1);
  // A lower bound, so that adding tools does not break this test.
  EXPECT_GE(parsed[1]["result"]["tools"].size(), 34u);
  EXPECT_EQ(parsed[2]["error"]["code"], -32700);
  // -32700 is JSON-RPC's parse error. Its id is null because no id could be read from the line.
  EXPECT_TRUE(parsed[2]["id"].is_null());
  EXPECT_EQ(parsed[3]["id"], "two");
  // The tool's text is itself a JSON document inside a JSON string, hence the second parse.
  auto material =
      nlohmann::json::parse(parsed[3]["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(material["code"], "TRM-0101");
  EXPECT_FALSE(parsed[3]["result"].contains("isError"));
  EXPECT_EQ(parsed[4]["error"]["code"], -32700);
  // A text where an array is expected comes back as a tool result with isError set, not as a
  // protocol error, and the session goes on.
  EXPECT_EQ(parsed[5]["result"]["content"][0]["text"], "materialCodes required");
  EXPECT_EQ(parsed[5]["result"]["isError"], true);
  EXPECT_EQ(parsed[6]["result"]["messages"][0]["role"], "user");
  EXPECT_EQ(parsed[7], nlohmann::json::parse(R"({"jsonrpc":"2.0","id":5,"result":{}})"));

  // The one backend request of the session is the material lookup.
  std::vector<std::string> fns;
  for (const auto& e : home.box.journal(Service::WebApp))
    if (e.path == "/api/cli") fns.push_back(nlohmann::json::parse(e.body)["fn"]);
  // Comparing the whole vector fixes the number of calls too: the refused bulk cost call must not
  // show up here.
  EXPECT_EQ(fns, std::vector<std::string>{"dashboard:getMaterialByCode"});
}

TEST(McpStdio, LoggedOutToolCallsAreRefusedAsResults) {
  test::SandboxHome home;  // a configuration without a session
  test::RunResult r = home.run(
      {"mcp", "serve"},
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_materials_list"}})"
      "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared as raw text, so key order, the absence of spaces and the closing newline count as
  // well.
  EXPECT_EQ(
      r.out,
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Not authenticated. Run `orvcli login` first."}],"isError":true}})"
      "\n");
  // The refusal has to be made before a request leaves the program.
  EXPECT_TRUE(home.box.journal().empty());
}

TEST(McpStdio, HelpTexts) {
  test::SandboxHome home;
  test::RunResult r = home.run({"mcp", "--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* part :
       {"MCP (Model Context Protocol)", "claude_desktop_config.json", "\"mcpServers\"", "\"orvik\"",
        "\"args\": [\"mcp\", \"serve\"]", "orvik_materials_list", "orvik_email_inbox", "serve"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  r = home.run({"mcp", "serve", "--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* part : {"Stdio is the default transport", "--http :8322", "--secret",
                           "Start HTTP server on this address (e.g. :8322)",
                           "Bearer token secret for HTTP auth (or ORVIK_MCP_SECRET env)",
                           "OAuth client ID (or ORVIK_MCP_OAUTH_CLIENT_ID env)",
                           "OAuth client secret (or ORVIK_MCP_OAUTH_CLIENT_SECRET env)"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

}  // namespace
}  // namespace orv
