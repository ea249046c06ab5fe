// Paths that come from outside (RPC callers, tool calls) against every client
// route that carries credentials: a path that would move the request to
// another host is refused before anything is sent, and nothing reaches the
// host it names.
#include <gtest/gtest.h>

#include <functional>

#include "support.h"
#include "trap_listener.h"

namespace orv {
namespace {

using Json = nlohmann::json;
using sandbox::Service;

class ClientPaths : public ::testing::Test, public test::SandboxClient {
 protected:
  void SetUp() override {
    box.start();
    connect(box);
    // ERPNextAgentPost takes its address and secret from the configuration and not as arguments,
    // so both are set here; otherwise its row in the route table would not reach the sandbox with
    // the right secret.
    cfg.ERPNextAgentURL = box.url(Service::ERPNextAgent);
    cfg.ERPNextAgentSecret = box.options().erpnext_agent_secret;
  }
  sandbox::Sandbox box;
};

// Gives client methods with different parameters one shape, a path in and a result out, so that
// the tests can run the same paths through each of them.
struct Route {
  const char* name;
  std::function<Result<Bytes>(const Client&, const std::string& path)> call;
};

// The lambdas capture by value, since the table is used after this function and its body have
// gone. SiteGet adds a=1, which is why its expected paths further down end in "?a=1".
std::vector<Route> routes(const std::string& agent_secret) {
  const Json body = {{"code", "KBL-0001"}, {"not", "Çelik levha"}};
  return {
      {"SiteGet",
       [](const Client& c, const std::string& p) {
         return c.SiteGet(p, {{"a", "1"}});
       }},
      {"SitePost", [=](const Client& c, const std::string& p) { return c.SitePost(p, body); }},
      {"APIGet", [](const Client& c, const std::string& p) { return c.APIGet(p); }},
      {"APIPost", [=](const Client& c, const std::string& p) { return c.APIPost(p, body); }},
      {"AgentGet",
       [=](const Client& c, const std::string& p) { return c.AgentGet(p, agent_secret); }},
      {"AgentPost",
       [=](const Client& c, const std::string& p) { return c.AgentPost(p, agent_secret, body); }},
      {"ServiceGet",
       [=](const Client& c, const std::string& p) { return c.ServiceGet(8320, p, agent_secret); }},
      {"ServicePost",
       [=](const Client& c, const std::string& p) {
         return c.ServicePost(8320, p, agent_secret, body);
       }},
      {"LeadFinderPost",
       [=](const Client& c, const std::string& p) { return c.LeadFinderPost(p, body); }},
      {"ERPNextAgentPost",
       [=](const Client& c, const std::string& p) { return c.ERPNextAgentPost(p, body); }},
  };
}

TEST_F(ClientPaths, HostilePathsReachNoOneAndCarryNoCredentials) {
  test::TrapListener trap;
  const std::string elsewhere = trap.authority();
  // Joined to a base, "@host/x" gives base@host/x, in which the base is only a user name and host
  // is the target. The entry with a zero byte is built with its length, 4, as a plain literal
  // would end at that byte.
  const std::vector<std::string> hostile = {
      "@" + elsewhere + "/x",
      "@" + elsewhere,
      ":" + std::to_string(trap.port()) + "/x",
      "//" + elsewhere + "/x",
      "/\\" + elsewhere + "/x",
      "\\\\" + elsewhere + "/x",
      "http://" + elsewhere + "/x",
      "HTTP://" + elsewhere + "/x",
      ".evil.example/x",
      "x",
      "",
      "/x\r\nHost: " + elsewhere,
      "/x\nAuthorization: Bearer stolen",
      "/x y",
      std::string("/x\0y", 4),
      "/x\x7f",
  };
  const std::string agent_secret = box.options().credentials.default_agent_secret;
  for (const auto& route : routes(agent_secret)) {
    for (const auto& path : hostile) {
      // The path is shown as JSON so that line breaks and the zero byte appear as escapes in the
      // trace.
      SCOPED_TRACE(std::string(route.name) + " " + Json(path).dump());
      box.clear_journal();
      auto r = route.call(*client, path);
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error().message.rfind("invalid path ", 0), 0u) << r.error().message;
      EXPECT_TRUE(box.journal().empty()) << "refused before anything is sent";
    }
  }
  // Checked once after the loops, so it covers every route and path together. Counting connections
  // also catches one that was opened without sending anything.
  EXPECT_EQ(trap.connections(), 0) << trap.received();
  EXPECT_EQ(trap.received().find("Authorization"), std::string::npos);
}

TEST_F(ClientPaths, PathsUnderTheBaseStillGoThereWithTheirCredentials) {
  struct Case {
    const char* route;
    std::string path;
    Service service;
    std::string sent;  // path and query as the service saw them
  };
  const std::vector<Case> cases = {
      {"SiteGet", "/mobile/echo", Service::Site, "/mobile/echo?a=1"},
      // An "@" or a second "//" after the first segment stays in the path.
      {"SiteGet", "/mobile/echo/a@b.example", Service::Site, "/mobile/echo/a@b.example?a=1"},
      {"APIGet", "/api/echo//127.0.0.1:1", Service::WebApp, "/api/echo//127.0.0.1:1"},
      {"AgentGet", "/check-erp", Service::Agent, "/check-erp"},
  };
  const std::string agent_secret = box.options().credentials.default_agent_secret;
  auto table = routes(agent_secret);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.path);
    box.clear_journal();
    const Route* route = nullptr;
    for (const auto& r : table)
      if (std::string(r.name) == c.route) route = &r;
    // A name misspelt in the table would otherwise leave route null and crash the call below.
    ASSERT_NE(route, nullptr);
    (void)route->call(*client, c.path);
    auto seen = box.journal();
    // This journal is not limited to one service, so a single entry also means that no other
    // service of the sandbox was contacted.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].service, c.service);
    EXPECT_EQ(seen[0].path, c.sent);
    EXPECT_EQ(seen[0].headers.count("authorization"), 1u);
  }
}

}  // namespace
}  // namespace orv
