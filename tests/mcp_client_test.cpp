// The official MCP TypeScript SDK client against `orvcli mcp serve`: the
// Node script in tests/mcp_client drives the server; this test gives it a
// sandbox to talk to and checks what reached the backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace orv {
namespace {

TEST(McpSdkClient, OfficialClientDrivesTheServer) {
  test::SandboxHome home;
  home.login();
  test::RunResult r = test::run_mcp_sdk_script(home, "client.mjs", 120);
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
