// The official MCP TypeScript SDK client against `orvcli mcp serve`: the
// Node script in tests/mcp_client drives the server; this test gives it a
// sandbox to talk to and checks what reached the backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support.h"

namespace orv {
namespace {

TEST(McpSdkClient, OfficialClientDrivesTheServer) {
  const std::string dir = std::string(ORVCLI_SOURCE_DIR) + "/tests/mcp_client";
  const std::string node = test::find_on_path("node");
  ASSERT_FALSE(node.empty()) << "node is not installed; run scripts/install-deps.sh";
  ASSERT_EQ(::access((dir + "/node_modules/@modelcontextprotocol/sdk/package.json").c_str(), R_OK),
            0)
      << "the MCP SDK is not installed in " << dir << "; run scripts/install-deps.sh";

  test::SandboxHome home;
  home.login();
  auto env = home.env();
  env["ORVCLI_BINARY"] = ORVCLI_BINARY;
  test::RunResult r = test::run_program(node, {dir + "/client.mjs"}, env, "", 120);
  EXPECT_EQ(r.status, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  EXPECT_NE(r.out.find("all checks passed"), std::string::npos) << r.out;

  // What the tools asked the backend, in order.
  std::vector<std::string> calls;
  for (const auto& e : home.box.journal(sandbox::Service::WebApp))
    if (e.path == "/api/cli") {
      auto body = nlohmann::json::parse(e.body);
      calls.push_back(body["fn"].get<std::string>() + " " + body["args"].dump());
    }
  std::vector<std::string> expected = {
      R"(dashboard:getMaterialByCode {"code":"KBL-0001"})",
      R"(dashboard:searchMaterials {"query":"terminal"})",
      R"(dashboard:getRecipesBulk {"recipeCodes":["HRN-1001"]})",
      "dashboard:listMaterials null",  // the health check
  };
  EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace orv
