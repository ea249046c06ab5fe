// The official MCP TypeScript SDK's streamable HTTP client against
// `orvcli mcp serve --http` (bearer secret and OAuth client credentials), and
// the curl-driven authorisation-code flow with PKCE; the Node script in
// tests/mcp_client starts the server, this test gives it a sandbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support.h"

namespace orv {
namespace {

TEST(McpHttpSdkClient, BearerOAuthAndAuthorizationCode) {
  const std::string dir = std::string(ORVCLI_SOURCE_DIR) + "/tests/mcp_client";
  const std::string node = test::find_on_path("node");
  ASSERT_FALSE(node.empty()) << "node is not installed; run scripts/install-deps.sh";
  ASSERT_FALSE(test::find_on_path("curl").empty()) << "curl is not installed";
  ASSERT_EQ(::access((dir + "/node_modules/@modelcontextprotocol/sdk/package.json").c_str(), R_OK),
            0)
      << "the MCP SDK is not installed in " << dir << "; run scripts/install-deps.sh";

  test::SandboxHome home;
  home.login();
  auto env = home.env();
  env["ORVCLI_BINARY"] = ORVCLI_BINARY;
  test::RunResult r = test::run_program(node, {dir + "/http_client.mjs"}, env, "", 180);
  EXPECT_EQ(r.status, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  EXPECT_NE(r.out.find("all checks passed"), std::string::npos) << r.out;

  // Each of the three clients (bearer, OAuth, authorisation code) fetched the
  // material once through the backend.
  int fetched = 0;
  for (const auto& e : home.box.journal(sandbox::Service::WebApp))
    if (e.path == "/api/cli" && e.body.find("dashboard:getMaterialByCode") != std::string::npos)
      ++fetched;
  EXPECT_EQ(fetched, 3);
}

}  // namespace
}  // namespace orv
