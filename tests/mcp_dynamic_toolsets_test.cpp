// Toolsets enabled by the assistant as it goes (mcp serve --dynamic-toolsets)
// and the block that tells an MCP client how to start the server.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mcp/catalogue.h"
#include "mcp/dynamic_toolsets.h"
#include "mcp_fixture.h"

namespace orv::mcp::testing {
namespace {

using Json = nlohmann::json;

// Every line the server wrote, decoded.
std::vector<Json> dynServe(const McpEnv& env, const std::vector<std::string>& lines) {
  // Feeds the server one message per line and reads its output only after it has returned at the
  // end of the input. Notifications are in the result along with the replies, so an index counts
  // written lines, not requests.
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  std::istringstream in(input);
  std::ostringstream out;
  // EXPECT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(runMCPServer(env, in, out, 1).ok());
  std::vector<Json> messages;
  std::istringstream written(out.str());
  // Json::parse throws on anything that is not JSON, so a stray line on the output fails the
  // calling test.
  for (std::string l; std::getline(written, l);) messages.push_back(Json::parse(l));
  return messages;
}

// Keeps the order of the listing, which the first test compares as it stands.
std::vector<std::string> toolNames(const Json& listReply) {
  std::vector<std::string> names;
  for (const auto& t : listReply["result"]["tools"]) names.push_back(t["name"]);
  return names;
}

std::string onlyText(const Json& reply) {
  return reply["result"]["content"][0]["text"];
}

class McpDynamicToolsets : public McpFixture {};

TEST_F(McpDynamicToolsets, StartsSmallAndAnEnabledToolsetIsAnnouncedThenServed) {
  login();
  // The empty selection enables no toolset at the start. The server changes this object through
  // the pointer in e, so it must outlive the call, and a later listing in the same session sees
  // the change.
  DynamicToolsets toolsets(programCatalogue(), {});
  McpEnv e = env();
  e.toolsets = &toolsets;
  auto out = dynServe(e, {initializeRequest(), rpcRequest(1, "tools/list"),
                          toolCallRequest(2, "orvik_materials_get", {{"code", "KBL-0001"}}),
                          toolCallRequest(3, "orvik_enable_toolset", {{"toolset", "materials"}}),
                          rpcRequest(4, "tools/list"),
                          toolCallRequest(5, "orvik_materials_get", {{"code", "KBL-0001"}}),
                          toolCallRequest(6, "orvik_enable_toolset", {{"toolset", "materials"}}),
                          toolCallRequest(7, "orvik_enable_toolset", {{"toolset", "nope"}})});
  // Eight requests give nine lines: the one enabling call that changes something also writes a
  // notification, at index 3. Replies from there on sit one place after their request.
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[0]["result"]["capabilities"]["tools"], (Json{{"listChanged", true}}));

  // The system tools and the three own ones, in a small listing.
  EXPECT_EQ(toolNames(out[1]),
            (std::vector<std::string>{"orvik_ping", "orvik_version", "orvik_update",
                                      "orvik_list_toolsets", "orvik_list_toolset_tools",
                                      "orvik_enable_toolset"}));
  // Keeps the starting list small, which is the point of the dynamic mode; the bound is on the
  // encoded result in bytes.
  EXPECT_LT(out[1]["result"].dump().size(), 8000u);

  // The tool exists but is not served yet. The answer is a tool error whose text names the toolset
  // and the exact call to make, so that an assistant can go on by itself.
  EXPECT_EQ(out[2]["result"]["isError"], true);
  EXPECT_EQ(onlyText(out[2]),
            "tool orvik_materials_get is in toolset \"materials\", which is not enabled: call "
            "orvik_enable_toolset with {\"toolset\": \"materials\"} first");

  // The notification comes before the reply of the call that caused it.
  EXPECT_EQ(out[3], (Json{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}}));
  // The expected number is computed from the catalogue with the same selection, so adding a
  // materials tool does not break the test.
  const size_t materials =
      selectTools(programCatalogue(), {{Domain::Materials}, false}).rows().size();
  EXPECT_EQ(onlyText(out[4]),
            "Toolset materials enabled: " + std::to_string(materials) + " tools added.");

  const auto names = toolNames(out[5]);
  // The six tools listed at the start stay, and the toolset's tools are added to them.
  EXPECT_EQ(names.size(), 6 + materials);
  EXPECT_NE(std::find(names.begin(), names.end(), "orvik_materials_get"), names.end());
  // A tool of another toolset must still be missing, which shows that enabling is limited to the
  // one that was named.
  EXPECT_EQ(std::find(names.begin(), names.end(), "orvik_sales_orders_list"), names.end());
  EXPECT_EQ(Json::parse(onlyText(out[6]))["code"], "KBL-0001");

  // Enabling twice changes nothing and announces nothing.
  EXPECT_EQ(onlyText(out[7]), "Toolset materials is already enabled.");
  EXPECT_EQ(out[8]["result"]["isError"], true);
  // rfind with position 0 finds a match only at the start, so this checks a prefix. The rest of
  // the list of valid names is left open on purpose.
  EXPECT_EQ(onlyText(out[8]).rfind("unknown toolset \"nope\" (valid: system, materials", 0), 0u);
}

TEST_F(McpDynamicToolsets, ListingsDescribeToolsetsAndReadOnlyStillFilters) {
  login();
  // Starts with orders enabled and the read-only flag set. The flag also has to hold for toolsets
  // enabled later, which the second half of the test checks.
  DynamicToolsets toolsets(programCatalogue(), {{Domain::Orders}, true});
  McpEnv e = env();
  e.toolsets = &toolsets;
  auto out =
      dynServe(e, {toolCallRequest(1, "orvik_list_toolsets"),
                   toolCallRequest(2, "orvik_list_toolset_tools", {{"toolset", "materials"}}),
                   toolCallRequest(3, "orvik_enable_toolset", {{"toolset", "materials"}}),
                   rpcRequest(4, "tools/list"), toolCallRequest(5, "orvik_list_toolset_tools")});
  // Five calls and one notification: the listings are at 0 and 1, the notification at 2, the
  // enabling reply at 3, the new tool list at 4 and the refused call at 5.
  ASSERT_EQ(out.size(), 6u);
  const Json sets = Json::parse(onlyText(out[0]));
  ASSERT_EQ(sets.size(), allDomains().size() - 1);  // all but the system tools
  for (const auto& s : sets) {
    EXPECT_GT(s["description"].get<std::string>().size(), 10u) << s;
    const Domain d = *domainFromName(s["name"].get<std::string>());
    // The announced count is that of the tools left after the read-only filter, not of the whole
    // toolset.
    EXPECT_EQ(s["tools"], selectTools(programCatalogue(), {{d}, true}).rows().size()) << s;
    // Only orders was enabled at the start, and this listing was made before materials was
    // enabled.
    EXPECT_EQ(s["enabled"], d == Domain::Orders) << s;
  }

  const Json tools = Json::parse(onlyText(out[1]));
  EXPECT_EQ(tools["toolset"], "materials");
  // Listing a toolset's tools must not enable it; that takes the call that follows.
  EXPECT_EQ(tools["enabled"], false);
  std::vector<std::string> listed;
  for (const auto& t : tools["tools"]) listed.push_back(t["name"]);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "orvik_materials_get"), listed.end());
  // --read-only hides what writes, in the listing and once enabled.
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "orvik_materials_update"), listed.end());
  EXPECT_EQ(out[2], (Json{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}}));
  for (const auto& name : toolNames(out[4])) {
    const ToolRow* row = programCatalogue().find(name);
    // find() gives null for names that are not in the catalogue, such as the dynamic mode's own
    // tools, which have no row to check.
    if (row) {
      EXPECT_TRUE(readsOnly(*row)) << name;
    }
  }
  // The last call left out the toolset argument, which is answered with a message instead of an
  // empty listing.
  EXPECT_EQ(onlyText(out[5]), "toolset required");
}

TEST_F(McpDynamicToolsets, APromptSaysWhichToolsetsToEnable) {
  DynamicToolsets none(programCatalogue(), {});
  DynamicToolsets withMaterials(programCatalogue(), {{Domain::Materials}, false});
  // Fetches the same prompt under a given set of toolsets and cuts the text at the first line
  // break, since the hint is put in front as a line of its own.
  const auto firstLine = [&](DynamicToolsets& ts) {
    McpEnv e = env();
    e.toolsets = &ts;
    // Only the one request is sent, so its reply is the first line.
    auto out = dynServe(e, {rpcRequest(1, "prompts/get", {{"name", "manufacturing-planning"}})});
    const std::string text = out.at(0)["result"]["messages"][0]["content"]["text"];
    return text.substr(0, text.find('\n'));
  };
  const std::string all = firstLine(none);
  EXPECT_EQ(all.rfind("Before you start: the tools this task uses are in toolsets that are not "
                      "enabled yet. Call orvik_enable_toolset for each of: materials",
                      0),
            0u)
      << all;
  EXPECT_NE(all.find("orders"), std::string::npos) << all;
  // With materials enabled the line must drop that name but keep orders, so the hint follows the
  // current state rather than a fixed text.
  const std::string rest = firstLine(withMaterials);
  EXPECT_EQ(rest.find("materials"), std::string::npos) << rest;
  EXPECT_NE(rest.find("orders"), std::string::npos) << rest;

  // Without the dynamic mode the prompt is as written.
  auto plain =
      dynServe(env(), {rpcRequest(1, "prompts/get", {{"name", "manufacturing-planning"}})});
  EXPECT_EQ(plain.at(0)["result"]["messages"][0]["content"]["text"].get<std::string>().find(
                "Before you start"),
            std::string::npos);
}

TEST(McpDynamicToolsetsCommand, TheOwnToolsAnswerWhenFixed) {
  test::SandboxHome home;
  home.login();
  // Runs the program itself with both requests on its input, so the command line's default is
  // tested and not just the library.
  auto served = home.run({"mcp", "serve"}, toolCallRequest(1, "orvik_list_toolsets") + "\n" +
                                               rpcRequest(2, "tools/list") + "\n");
  ASSERT_EQ(served.status, 0) << served.err;
  // The whole catalogue, without the dynamic mode's own tools.
  std::istringstream lines(served.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(Json::parse(first)["result"]["isError"], true) << first;
  const auto names = toolNames(Json::parse(second));
  // The sizes match exactly, so nothing is missing from the catalogue and no tool has been added
  // to it.
  EXPECT_EQ(names.size(), programCatalogue().rows().size());
  EXPECT_EQ(std::find(names.begin(), names.end(), "orvik_enable_toolset"), names.end());
}

// The official SDK client follows the server's list_changed notification
// and calls a tool of the toolset it enabled.
TEST(McpDynamicToolsetsSdk, ClientRefreshesItsListAndCallsAnEnabledTool) {
  test::SandboxHome home;
  home.login();
  test::RunResult r = test::run_mcp_sdk_script(home, "dynamic_client.mjs", 120);
  EXPECT_EQ(r.status, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  // The closing words are checked besides the exit status, so a script that ended early with
  // status 0 would still fail.
  EXPECT_NE(r.out.find("all checks passed"), std::string::npos) << r.out;
}

// The same over HTTP: the SDK's streamable HTTP client gets a session of its
// own, follows the notice on the session's stream, and a second client's
// session keeps its own list.
TEST(McpDynamicToolsetsSdk, HttpSessionsRefreshTheirListAndCallAnEnabledTool) {
  test::SandboxHome home;
  home.login();
  test::RunResult r = test::run_mcp_sdk_script(home, "dynamic_http_client.mjs", 120);
  EXPECT_EQ(r.status, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  EXPECT_NE(r.out.find("all checks passed"), std::string::npos) << r.out;
  // The enabled tool's call reached the backend.
  EXPECT_EQ(test::backend_calls(home, "dashboard:getMaterialByCode"), 1);
}

// `mcp config`: the client's block for each choice of flags; no secret of
// the environment ever reaches it.
TEST(McpConfigCommand, PrintsTheClientBlockWithoutSecrets) {
  test::SandboxHome home;
  // The flags after "mcp config" and the block expected under mcpServers.orvik, without its env
  // part, which the loop adds.
  struct Case {
    std::vector<std::string> args;
    Json server;
  };
  // The block must name the very binary that printed it, so a client starts the same program.
  const std::string self = ORVCLI_BINARY;
  // For a server started by the client the flags are passed on after "mcp serve". With --http the
  // client only connects, so the block holds the URL and a placeholder header, and --toolsets does
  // not appear in it.
  const std::vector<Case> cases = {
      {{}, {{"command", self}, {"args", {"mcp", "serve"}}}},
      {{"--toolsets", "materials,orders", "--read-only"},
       {{"command", self},
        {"args", {"mcp", "serve", "--toolsets", "materials,orders", "--read-only"}}}},
      {{"--dynamic-toolsets"},
       {{"command", self}, {"args", {"mcp", "serve", "--dynamic-toolsets"}}}},
      {{"--http", "https://mcp.example.com/mcp", "--toolsets", "materials"},
       {{"type", "http"},
        {"url", "https://mcp.example.com/mcp"},
        {"headers",
         {{"Authorization",
           "Bearer YOUR-SECRET (the server's --secret-file or ORVIK_MCP_SECRET)"}}}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"mcp", "config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = home.run(args);
    ASSERT_EQ(r.status, 0) << test::joined(c.args) << "\n" << r.err;
    Json want = {{"mcpServers", {{"orvik", c.server}}}};
    // Only a block that starts a process has an environment to set. It carries the path of the
    // credentials, taken from the sandbox home.
    if (!c.server.contains("url"))
      want["mcpServers"]["orvik"]["env"] = {
          {"ORVIK_CREDENTIALS", home.env().at("ORVIK_CREDENTIALS")}};
    // The whole document is compared, so an unexpected extra member, a secret among them, would
    // fail here.
    EXPECT_EQ(Json::parse(r.out), want) << test::joined(c.args);
  }

  // A token in the environment is a placeholder in the block.
  auto env = home.env();
  env["ORVIK_TOKEN"] = "tok-very-secret-4711";
  // Calls the binary directly to hand it the changed environment.
  auto withToken = test::run_program(ORVCLI_BINARY, {"mcp", "config"}, env);
  ASSERT_EQ(withToken.status, 0) << withToken.err;
  // Searches the raw output rather than one member, so the token would be found wherever it was
  // printed.
  EXPECT_EQ(withToken.out.find("tok-very-secret-4711"), std::string::npos) << withToken.out;
  EXPECT_EQ(Json::parse(withToken.out)["mcpServers"]["orvik"]["env"]["ORVIK_TOKEN"],
            "YOUR-TOKEN (the value of ORVIK_TOKEN in your shell; leave this out after `orvcli "
            "login`)");

  auto refused = home.run({"mcp", "config", "--toolsets", "nope"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("unknown toolset \"nope\""), std::string::npos) << refused.err;
  // A listening address such as :8322 is not something a client can connect to, so a full URL is
  // demanded.
  auto notUrl = home.run({"mcp", "config", "--http", ":8322"});
  EXPECT_EQ(notUrl.status, 1);
  EXPECT_NE(notUrl.err.find("--http takes the server's URL"), std::string::npos) << notUrl.err;
}

}  // namespace
}  // namespace orv::mcp::testing
