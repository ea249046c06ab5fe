// The official MCP TypeScript SDK client against `orvcli mcp serve`: the
// Node script in tests/mcp_client drives the server; this test gives it a
// sandbox to talk to and checks what reached the backend.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "internal.h"
#include "support.h"

namespace orv {
namespace {

TEST(McpSdkClient, OfficialClientDrivesTheServer) {
  test::SandboxHome home;
  home.login();
  test::RunResult r = test::run_mcp_sdk_script(home, "client.mjs", 120);
  EXPECT_EQ(r.status, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  EXPECT_NE(r.out.find("all checks passed"), std::string::npos) << r.out;

  // The large drawing, read back through resources/read, byte for byte.
  const std::string& drawing =
      sandbox::file_share().at("/Drawings/HRN-1003 montaj çizimi.pdf").second;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(drawing.data()), drawing.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    static const char* const kHexDigits = "0123456789abcdef";
    hex += kHexDigits[b >> 4];
    hex += kHexDigits[b & 15];
  }
  EXPECT_NE(r.out.find("drawing: " + std::to_string(drawing.size()) + " bytes sha256=" + hex),
            std::string::npos)
      << r.out;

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

// Every tool that declares the shape of its answer, called through the SDK
// client, which checks each structured answer against the declared schema.
TEST(McpSdkClient, StructuredAnswersFitTheirSchemas) {
  test::SandboxHome home;
  home.login();
  test::RunResult r = test::run_mcp_sdk_script(home, "structured_client.mjs", 120);
  EXPECT_EQ(r.status, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  EXPECT_NE(r.out.find("all checks passed"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orv
