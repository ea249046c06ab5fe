// Serving part of the catalogue: domains chosen with --toolsets, and the
// read-only mode that offers no tool able to change data.
#include <gtest/gtest.h>

#include "mcp/catalogue.h"
#include "mcp_http_fixture.h"
#include "util/strings.h"

namespace orv::mcp::testing {
namespace {

// Checks how the tool catalogue is narrowed by domain names and by a read-only flag, and how a
// server behaves once it is. Text goes through parseToolsets to a list of domains, and selectTools
// turns that list and the flag into a smaller Catalogue. The first tests look at these two steps
// alone. The fixture test then hands one selection to the line-based server and to the HTTP
// server, and the last two start the built program, where flags and an environment variable make
// the choice.
TEST(McpToolsets, NamesParseAndUnknownOnesListTheValidNames) {
  // Spaces around a name are trimmed, the second "materials" is dropped and the empty piece after
  // the last comma is ignored, which leaves two domains in the order they were first named.
  auto two = parseToolsets(" materials , orders,materials,");
  ASSERT_TRUE(two);
  EXPECT_EQ(two.value(), (std::vector<Domain>{Domain::Materials, Domain::Orders}));
  // Empty text is a success with an empty list, and selectTools reads an empty list as no limit on
  // domains.
  auto none = parseToolsets("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Names are matched with their case, so one capital letter fails the whole list even though the
  // first name is valid.
  auto bad = parseToolsets("materials,Materials");
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error().message.rfind("unknown toolset \"Materials\" (valid: system, materials, ", 0), 0u)
      << bad.error().message;
}

TEST(McpToolsets, DomainsPartitionTheCatalogueAndReadOnlyKeepsNoWriter) {
  const Catalogue& all = programCatalogue();
  size_t sum = 0;
  for (Domain d : allDomains()) {
    // With every row in its own domain's part, an equal sum means no row is lost. A domain missing
    // from allDomains() would leave the sum short.
    Catalogue part = selectTools(all, {{d}, false});
    for (const auto& row : part.rows()) EXPECT_EQ(row.domain, d) << row.name;
    sum += part.rows().size();
  }
  EXPECT_EQ(sum, all.rows().size());

  Catalogue readers = selectTools(all, {{}, true});
  // Both bounds are strict: an empty selection would let the loop below pass without checking a
  // row, and an equal size would mean nothing was filtered.
  EXPECT_GT(readers.rows().size(), 0u);
  EXPECT_LT(readers.rows().size(), all.rows().size());
  for (const auto& row : readers.rows()) {
    EXPECT_TRUE(readsOnly(row)) << row.name;
    // A second check beside readsOnly: a row without its own run function must use one of the five
    // calls listed here.
    EXPECT_TRUE(row.run || row.call == Call::AuthQuery || row.call == Call::SiteGet ||
                row.call == Call::APIGet || row.call == Call::AgentGet ||
                row.call == Call::ServiceGet)
        << row.name << " writes through its call";
  }
  // The listing is made for the selection, in catalogue order.
  auto listing = nlohmann::json::parse(readers.listing());
  ASSERT_EQ(listing.size(), readers.rows().size());
  EXPECT_EQ(listing[0]["name"], readers.rows()[0].name);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class McpToolsetServing : public McpHttpFixture {};

TEST_F(McpToolsetServing, AToolOutsideTheSelectionIsRefusedNamingTheSwitch) {
  login();
  // Both limits at once, so the missing tools are missing for different reasons: the update is in
  // the chosen domain but writes, while the ping only reads but belongs to another domain.
  Catalogue readers = selectTools(programCatalogue(), {{Domain::Materials}, true});
  ASSERT_TRUE(readers.find("orvik_materials_get"));
  ASSERT_FALSE(readers.find("orvik_materials_update"));
  ASSERT_FALSE(readers.find("orvik_ping"));

  auto e = env(&readers);
  // One request to a line; the replies are read back below in the same order.
  std::istringstream in(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_materials_update","arguments":{"code":"KBL-0001","priority":"high"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_ping","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"orvik_nope","arguments":{}}})"
      "\n");
  std::ostringstream out;
  ASSERT_TRUE(runMCPServer(e, in, out).ok());
  std::istringstream replies(out.str());
  std::string first, second, third, fourth;
  std::getline(replies, first);
  std::getline(replies, second);
  std::getline(replies, third);
  std::getline(replies, fourth);
  // A refusal is a normal result with isError set, not a protocol error. The raw string needs its
  // j delimiter because the text itself holds a bracket followed by a quote.
  EXPECT_EQ(
      first,
      R"j({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"tool orvik_materials_update is switched off on this server: it changes data, and the server offers only tools that read (--read-only)"}],"isError":true}})j");
  // An absent isError and a false one both count as success.
  EXPECT_EQ(nlohmann::json::parse(second)["result"].value("isError", false), false) << second;
  EXPECT_EQ(
      third,
      R"j({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"tool orvik_ping is switched off on this server: it is in toolset \"system\", which the server does not offer (--toolsets)"}],"isError":true}})j");
  // A name that is in no domain gets a different answer from one that is switched off.
  EXPECT_EQ(
      fourth,
      R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"unknown tool: orvik_nope"}],"isError":true}})");

  // The same selection again over HTTP; port 0 lets the system pick a free one.
  startServer({.address = ":0", .secret = "s3cret"}, &readers);
  auto c = http();
  httplib::Headers auth = {{"Authorization", "Bearer s3cret"}};
  auto tools = c.Get("/tools", auth);
  ASSERT_TRUE(tools);
  EXPECT_EQ(nlohmann::json::parse(tools->body)["count"], readers.rows().size());
  auto refused =
      c.Post("/call", auth, R"({"name":"orvik_materials_update","arguments":{"code":"KBL-0001"}})",
             "application/json");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->body.find("tool orvik_materials_update is switched off on this server"),
            std::string::npos)
      << refused->body;
  // Looks at the calls the backend received: neither refused update, by line or by HTTP, may have
  // got that far.
  for (const auto& call : proxyCalls())
    EXPECT_NE(call.value("fn", ""), "dashboard:updateMaterialFieldsByCode");
}

TEST(McpToolsetCommand, ListPrintsTheDomainsAndBadNamesStopTheServer) {
  test::SandboxHome home;
  auto list = home.run({"mcp", "serve", "--toolsets", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.rfind("TOOLSET     TOOLS  READ-ONLY\nsystem      ", 0), 0u) << list.out;
  // The total comes from the linked catalogue, so new tools need no change here. The leading
  // newline ties the match to the start of a row.
  EXPECT_NE(list.out.find("\nall         " + std::to_string(programCatalogue().rows().size())),
            std::string::npos)
      << list.out;

  // One unknown name stops the server although the other is valid, and standard output, which
  // carries the replies, stays empty.
  auto bad = home.run({"mcp", "serve", "--toolsets", "materials,nope"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("Error: unknown toolset \"nope\" (valid: ", 0), 0u) << bad.err;
  EXPECT_TRUE(bad.out.empty());

  home.login();
  auto served = home.run({"mcp", "serve", "--read-only", "--toolsets", "system"},
                         R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                         "\n");
  ASSERT_EQ(served.status, 0) << served.err;
  // The whole output parses as one JSON value, so a single request gave a single reply and nothing
  // else was printed.
  auto tools = nlohmann::json::parse(served.out)["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"orvik_ping", "orvik_version"}));
}

// A switch that guards what the server may do reads every common spelling
// and stops the server on any other, rather than serving everything.
TEST(McpToolsetCommand, TheReadOnlySwitchFailsClosed) {
  test::SandboxHome home;
  home.login();
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                           "\n";
  struct Case {
    std::string env;
    std::vector<std::string> flags;
    bool read_only;
  };
  // Case does not matter and empty text means off. A flag beats the variable both ways: "no" with
  // --read-only is on, "yes" with --read-only=false is off.
  const std::vector<Case> cases = {
      {"TRUE", {}, true},
      {"True", {}, true},
      {"yes", {}, true},
      {"ON", {}, true},
      {"1", {}, true},
      {"true", {}, true},
      {"FALSE", {}, false},
      {"no", {}, false},
      {"Off", {}, false},
      {"0", {}, false},
      {"", {}, false},
      {"", {"--read-only"}, true},
      {"no", {"--read-only"}, true},
      {"yes", {"--read-only=false"}, false},
      {"", {"--read-only=TRUE"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ORVIK_MCP_READ_ONLY=" + c.env + (c.flags.empty() ? "" : " " + c.flags[0]));
    auto env = home.env();
    env["ORVIK_MCP_READ_ONLY"] = c.env;
    std::vector<std::string> args = {"mcp", "serve"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto served = test::run_orvcli(args, env, list);
    ASSERT_EQ(served.status, 0) << served.err;
    const std::string tools = served.out;
    // The sending tool must be missing exactly when read-only is expected. The list tool below
    // must be there in both modes, so an empty listing cannot pass for a read-only one.
    EXPECT_EQ(tools.find("\"orvik_email_send\"") == std::string::npos, c.read_only);
    EXPECT_NE(tools.find("\"orvik_materials_list\""), std::string::npos);
  }
  // The leading space in " yes" is not trimmed, unlike the spaces around toolset names.
  for (const char* bad : {"maybe", "ture", "2", " yes"}) {
    auto env = home.env();
    env["ORVIK_MCP_READ_ONLY"] = bad;
    auto refused = test::run_orvcli({"mcp", "serve"}, env, list);
    EXPECT_EQ(refused.status, 1) << bad;
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_EQ(refused.err.rfind("Error: invalid value " + quote_go(bad) +
                                    " for ORVIK_MCP_READ_ONLY: use true or false",
                                0),
              0u)
        << refused.err;
  }
}

}  // namespace
}  // namespace orv::mcp::testing
