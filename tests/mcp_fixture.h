// A sandbox and the objects an MCP request works with, built in-process:
// configuration, credentials, client, a log sink over a string and a fresh
// ERP type cache per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/client.h"
#include "core/config.h"
#include "core/credentials.h"
#include "mcp/erpnext_mcp.h"
#include "mcp/protocol.h"
#include "support.h"

namespace orv::mcp::testing {

using sandbox::JournalEntry;
using sandbox::Service;

// Each test gets its own instance. SetUp builds the parts in order of need, login() and
// configureERPNext() add access when a test wants it, and env() bundles the result for the request
// handler.
class McpFixture : public ::testing::Test {
 protected:
  // The sandbox starts first because the URLs and credentials below come from it, and cfg has its
  // addresses before the client is built on it.
  void SetUp() override {
    box.start();
    creds_path = dir.file("creds.json");
    test::write_file(creds_path, box.options().credentials.to_json());
    // The variable map stands in for the process environment, so the developer's own credentials
    // settings play no part. The second path is one this fixture never creates.
    creds = std::make_unique<Credentials>(map_env({{"ORVIK_CREDENTIALS", creds_path}}),
                                          dir.path() + "/nowhere");
    cfg.BaseURL = box.url(Service::WebApp);
    cfg.ConvexURL = box.url(Service::Deployment);
    cfg.SiteURL = box.url(Service::Site);
    cfg.AgentURL = box.url(Service::Agent);
    cfg.ERPNextAgentURL = box.url(Service::ERPNextAgent);
    cfg.ERPNextAgentSecret = box.options().erpnext_agent_secret;
    client = std::make_unique<Client>(cfg, *creds);
    log = std::make_shared<LogSink>(log_text);
  }

  // Background work may still use the client, the log or the sandbox, so it must finish before the
  // members are destroyed. Running past 60 seconds fails the test.
  void TearDown() override { EXPECT_TRUE(waitForBackgroundTasks(std::chrono::seconds(60))); }

  // SetUp does not call this: a test starts logged out and can check refusals first.
  void login() { cfg.Token = box.issue_token(box.options().demo_email); }

  void configureERPNext() {
    cfg.ERPNextURL = box.url(Service::ERPNext);
    cfg.ERPNextAPIKey = box.options().erpnext_api_key;
    cfg.ERPNextAPISecret = box.options().erpnext_api_secret;
  }

  // The environment points at this fixture's members, such as erp, so it must not outlive the
  // test.
  McpEnv env(const Catalogue* tools = nullptr) {
    McpEnv e(cfg, *creds, *client, log);
    e.version = "v1.2.3";
    e.downloadBaseURL = box.url(Service::Download);
    e.tempDir = dir.path();
    e.tools = tools;
    e.erpType = &erp;
    return e;
  }

  // Bodies the web app's CLI proxy received, decoded.
  std::vector<nlohmann::json> proxyCalls() const {
    // The journal holds other web app requests too, hence the filter on the path.
    std::vector<nlohmann::json> out;
    for (const auto& e : box.journal(Service::WebApp))
      if (e.path == "/api/cli") out.push_back(nlohmann::json::parse(e.body));
    return out;
  }

  std::string logged() {
    log->write("");  // takes the sink's lock: every earlier line is complete
    return log_text.str();
  }

  // Members are destroyed in reverse order, so the client goes before the configuration and
  // credentials it was built from, and the sandbox goes last.
  sandbox::Sandbox box;
  test::TempDir dir;
  std::string creds_path;
  Config cfg;
  std::unique_ptr<Credentials> creds;
  std::unique_ptr<Client> client;
  std::ostringstream log_text;
  std::shared_ptr<LogSink> log;
  ErpTypeCache erp;
};

// JSON-RPC request lines a client sends.
inline std::string initializeRequest() {
  // The id is a string, unlike the numeric ids of rpcRequest, so a test can see that a reply
  // repeats the id's type as well as its value.
  return R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}
inline std::string rpcRequest(int id, const std::string& method,
                              const nlohmann::json& params = nlohmann::json::object()) {
  // The params member is sent even when the caller gives none, as an empty object.
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}
      .dump();
}
inline std::string toolCallRequest(int id, const std::string& tool,
                                   const nlohmann::json& args = nlohmann::json::object()) {
  return rpcRequest(id, "tools/call", {{"name", tool}, {"arguments", args}});
}

}  // namespace orv::mcp::testing
