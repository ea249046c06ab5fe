// The official MCP TypeScript SDK's streamable HTTP client against
// `orvcli mcp serve --http` (bearer secret and OAuth client credentials), and
// the curl-driven authorisation-code flow with PKCE; the Node script in
// tests/mcp_client starts the server, this test gives it a sandbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace orv {
namespace {

TEST(McpHttpSdkClient, BearerOAuthAndAuthorizationCode) {
  ASSERT_FALSE(test::find_on_path("curl").empty()) << "curl is not installed";
  test::SandboxHome home;
  home.login();
  test::RunResult r = test::run_mcp_sdk_script(home, "http_client.mjs", 180);
  EXPECT_EQ(r.status, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  EXPECT_NE(r.out.find("all checks passed"), std::string::npos) << r.out;

  // Each of the three clients (bearer, OAuth, authorisation code) fetched the
  // material once through the backend.
  EXPECT_EQ(test::backend_calls(home, "dashboard:getMaterialByCode"), 3);
}

}  // namespace
}  // namespace orv
