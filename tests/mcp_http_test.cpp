// The MCP HTTP transport: routes, bearer check, open mode and its peer
// checks, event streams, bad bodies; over real HTTP in front of the sandbox.
#include <gtest/gtest.h>

#include <vector>

#include "mcp/catalogue.h"
#include "mcp_http_fixture.h"

namespace orv::mcp::testing {
namespace {

using nlohmann::json;

const char* kParse =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"
    "\n";
const char* kMcpUnauthorized =
    R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Unauthorized"}})"
    "\n";

class McpHttp : public McpHttpFixture {};

TEST_F(McpHttp, OpenModeServesLoopbackClientsAndRefusesRebinding) {
  login();
  startServer({});
  auto c = http();
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"mode":"mcp-http","ok":true,"version":"v1.2.3"})"
                          "\n");
  EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");

  auto tools = c.Get("/tools");
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->status, 200);
  auto listed = json::parse(tools->body);
  EXPECT_EQ(listed["count"].get<size_t>(), listed["tools"].size());
  EXPECT_EQ(listed["tools"][6]["name"], "orvik_materials_get");

  const std::string p = std::to_string(port());
  struct Case {
    const char* what;
    std::string host;
    std::string origin;  // empty: none sent
    int status;
  };
  std::vector<Case> cases = {
      {"loopback host", "127.0.0.1:" + p, "", 200},
      {"localhost name", "localhost:" + p, "", 200},
      {"loopback origin", "127.0.0.1:" + p, "http://localhost:3000", 200},
      {"foreign host", "evil.example:" + p, "", 403},
      {"rebound name on our port", "attacker.example:" + p, "", 403},
      {"foreign origin", "127.0.0.1:" + p, "http://evil.example", 403},
      {"null origin", "127.0.0.1:" + p, "null", 403},
  };
  for (const auto& k : cases) {
    for (const char* path : {"/tools", "/mcp", "/call"}) {
      httplib::Headers h = {{"Host", k.host}};
      if (!k.origin.empty()) h.emplace("Origin", k.origin);
      auto r = std::string(path) == "/tools"
                   ? c.Get(path, h)
                   : c.Post(path, h,
                            R"({"jsonrpc":"2.0","id":1,"method":"tools/list","name":"orvik_ping"})",
                            "application/json");
      ASSERT_TRUE(r) << k.what;
      EXPECT_EQ(r->status == 403, k.status == 403) << k.what << " " << path << " " << r->status;
    }
  }
}

TEST_F(McpHttp, BearerSecretMustMatchExactly) {
  login();
  startServer({"", "s3cret-value", "", "", {}});
  auto c = http();
  struct Case {
    const char* header;  // nullptr: none
    bool passes;
  };
  std::vector<Case> cases = {
      {"Bearer s3cret-value", true},
      {nullptr, false},
      {"Bearer  s3cret-value", false},
      {"bearer s3cret-value", false},
      {"Bearer s3cret-valuе", false},
      {"Bearer s3cret-value x", false},
      {"s3cret-value", false},
      {"Basic czNjcmV0LXZhbHVl", false},
      {"Bearer ", false},
      {"Bearer s3cret", false},
  };
  auto proxyCount = [&] {
    int n = 0;
    for (const auto& e : box.journal(Service::WebApp)) n += e.path == "/api/cli";
    return n;
  };
  for (const auto& k : cases) {
    httplib::Headers h;
    if (k.header) h.emplace("Authorization", k.header);
    const int calls_before = proxyCount();
    auto tools = c.Get("/tools", h);
    auto call = c.Post("/call", h, R"({"name":"orvik_ping"})", "application/json");
    auto mcp =
        c.Post("/mcp", h, R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})", "application/json");
    ASSERT_TRUE(tools && call && mcp);
    const char* what = k.header ? k.header : "(none)";
    if (k.passes) {
      EXPECT_EQ(tools->status, 200) << what;
      EXPECT_EQ(call->status, 200) << what;
      EXPECT_EQ(mcp->status, 200) << what;
      continue;
    }
    EXPECT_EQ(tools->status, 401) << what;
    EXPECT_EQ(tools->body, "{\"error\":\"Unauthorized\"}\n") << what;
    EXPECT_EQ(tools->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(call->status, 401) << what;
    EXPECT_EQ(mcp->status, 401) << what;
    EXPECT_EQ(mcp->body, kMcpUnauthorized) << what;
    EXPECT_FALSE(mcp->has_header("WWW-Authenticate")) << "no OAuth, nothing to discover";
    EXPECT_EQ(proxyCount(), calls_before) << what << ": a refused request reached the backend";
  }
  // With a secret the token is the credential: any Host and Origin.
  auto foreign = c.Get("/tools", {{"Authorization", "Bearer s3cret-value"},
                                  {"Host", "mcp.example.com"},
                                  {"Origin", "https://chat.example.com"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 200);
}

TEST_F(McpHttp, McpEndpointAnswersEachMethod) {
  login();
  startServer({"", "k", "", "", {}});
  auto c = http();
  httplib::Headers auth = {{"Authorization", "Bearer k"}};

  auto opt = c.Options("/mcp");  // no credential needed
  ASSERT_TRUE(opt);
  EXPECT_EQ(opt->status, 204);
  EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Methods"), "POST, GET, OPTIONS");
  EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Origin"), "*");

  auto init = c.Post(
      "/mcp", auth,
      R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
      "application/json");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->status, 200);
  EXPECT_EQ(init->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(
      init->body,
      R"({"jsonrpc":"2.0","id":"a","result":{"capabilities":{"prompts":{},"tools":{}},"protocolVersion":"2025-03-26","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"
      "\n");

  auto call = c.Post(
      "/mcp", auth,
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}}})",
      "application/json");
  ASSERT_TRUE(call);
  auto reply = json::parse(call->body);
  EXPECT_EQ(reply["id"], 5);
  EXPECT_EQ(json::parse(reply["result"]["content"][0]["text"].get<std::string>())["code"],
            "KBL-0001");

  auto note = c.Post("/mcp", auth, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                     "application/json");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->status, 202);
  EXPECT_EQ(note->body, "");

  for (const std::string& body :
       {std::string("not json"), std::string("[{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}]"),
        std::string(""), std::string("{\"method\":5}"), std::string(5 << 20, '{')}) {
    auto bad = c.Post("/mcp", auth, body, "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400) << body.substr(0, 40);
    EXPECT_EQ(bad->body, kParse);
    EXPECT_EQ(bad->get_header_value("Content-Type"), "application/json");
  }

  auto put = c.Put("/mcp", auth, "{}", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  EXPECT_EQ(put->body, R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Method not allowed"}})"
                       "\n");
  auto other = c.Get("/nowhere");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

TEST_F(McpHttp, PlainToolRoutes) {
  startServer({"", "k", "", "", {}});
  auto c = http();
  httplib::Headers auth = {{"Authorization", "Bearer k"}};
  // Logged out: /call still runs the tool, which reports the backend's refusal.
  auto loggedOut =
      c.Post("/call", auth, R"({"name":"orvik_materials_get","arguments":{"code":"X"}})",
             "application/json");
  ASSERT_TRUE(loggedOut);
  EXPECT_EQ(loggedOut->status, 200);
  EXPECT_EQ(json::parse(loggedOut->body)["isError"], true) << loggedOut->body;

  login();
  auto ok =
      c.Post("/call", auth, R"({"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}})",
             "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json");
  auto result = json::parse(ok->body);
  EXPECT_FALSE(result.contains("isError"));
  EXPECT_EQ(json::parse(result["content"][0]["text"].get<std::string>())["unit"], "m");

  struct Case {
    std::string body;
    const char* answer;
  };
  std::vector<Case> cases = {
      {"not json", R"({"error":"Invalid JSON"})"},
      {"[1,2]", R"({"error":"Invalid JSON"})"},
      {R"({"name":5})", R"({"error":"Invalid JSON"})"},
      {R"({"name":"orvik_ping","arguments":[1]})", R"({"error":"Invalid JSON"})"},
      {std::string(6 << 20, ' ') + "x", R"({"error":"Invalid JSON"})"},
      {"{}", R"({"error":"Missing tool name"})"},
      {R"({"name":"","arguments":{}})", R"({"error":"Missing tool name"})"},
  };
  for (const auto& k : cases) {
    auto r = c.Post("/call", auth, k.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << k.body.substr(0, 40);
    EXPECT_EQ(r->body, std::string(k.answer) + "\n");
  }
  auto unknown = c.Post("/call", auth, R"({"name":"orvik_nope"})", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(json::parse(unknown->body)["content"][0]["text"], "unknown tool: orvik_nope");

  auto getCall = c.Get("/call", auth);
  auto postTools = c.Post("/tools", auth, "{}", "application/json");
  ASSERT_TRUE(getCall && postTools);
  EXPECT_EQ(getCall->status, 405);
  EXPECT_EQ(getCall->body, "{\"error\":\"Method not allowed\"}\n");
  EXPECT_EQ(postTools->status, 405);
  // Bigger than any request the server takes.
  auto huge = c.Post("/call", auth, std::string(17 << 20, ' '), "application/json");
  EXPECT_TRUE(!huge || huge->status == 413);
}

TEST_F(McpHttp, EventStreamsDoNotStarveRequestsAndEndWithTheirClient) {
  login();
  startServer({"", "k", "", "", {}});
  const std::string get =
      "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer k\r\nAccept: "
      "text/event-stream\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    int fd = connectFd();
    ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    fds.push_back(fd);
  }
  // Every stream gets its headers and the one ping event.
  for (int fd : fds) {
    std::string in;
    char buf[1024];
    while (in.find("event: ping\ndata: {}\n\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << in;
      in.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(in.rfind("HTTP/1.1 200", 0), 0u) << in;
    EXPECT_NE(in.find("Content-Type: text/event-stream\r\n"), std::string::npos);
    EXPECT_NE(in.find("Cache-Control: no-cache\r\n"), std::string::npos);
  }
  EXPECT_EQ(service->openStreams(), 200);

  // Requests still go through while all of them are open.
  auto c = http();
  for (int i = 0; i < 20; ++i) {
    auto r = c.Post("/mcp", {{"Authorization", "Bearer k"}},
                    R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }

  for (int fd : fds) ::close(fd);
  // Their threads notice and end.
  for (int i = 0; i < 600 && service->openStreams() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(service->openStreams(), 0);
}

TEST_F(McpHttp, AFailingRequestIsContained) {
  login();
  std::vector<ToolRow> rows;
  rows.push_back(
      ownLogic("boom", "throws", {}, [](const McpEnv&, const nlohmann::json&) -> mcpToolResult {
        throw std::runtime_error("tool blew up");
      }));
  rows.push_back(ownLogic("fine", "answers", {},
                          [](const McpEnv&, const nlohmann::json&) { return textResult("fine"); }));
  Catalogue tools(std::move(rows));
  startServer({"", "k", "", "", {}}, &tools);
  auto c = http();
  httplib::Headers auth = {{"Authorization", "Bearer k"}};
  auto r = c.Post("/mcp", auth,
                  R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"boom"}})",
                  "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(
      r->body,
      R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"internal error: tool blew up"}})"
      "\n");
  EXPECT_NE(logged().find("MCP HTTP recovered from panic: tool blew up\n"), std::string::npos);
  auto next = c.Post("/mcp", auth,
                     R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"fine"}})",
                     "application/json");
  ASSERT_TRUE(next);
  EXPECT_EQ(json::parse(next->body)["result"]["content"][0]["text"], "fine");
}

TEST(McpHttpSettings, RefusesOpenModeBeyondLoopback) {
  struct Case {
    HttpServeSettings s;
    std::string problem;  // substring; empty: fine
  };
  std::vector<Case> cases = {
      {{"127.0.0.1:8322", "", "", "", {}}, ""},
      {{"localhost:8322", "", "", "", {}}, ""},
      {{"[::1]:8322", "", "", "", {}}, ""},
      {{"127.3.4.5:1", "", "", "", {}}, ""},
      {{":8322", "", "", "", {}}, "set --secret (or ORVIK_MCP_SECRET) or OAuth"},
      {{"0.0.0.0:8322", "", "", "", {}}, "without authentication"},
      {{"192.168.1.10:8322", "", "", "", {}}, "without authentication"},
      {{"[::]:8322", "", "", "", {}}, "without authentication"},
      {{":8322", "x", "", "", {}}, ""},
      {{":8322", "", "id", "sec", {"https://claude.ai/api/mcp/auth_callback"}}, ""},
      {{":8322", "", "id", "", {}}, "both a client id and a client secret"},
      {{"8322", "x", "", "", {}}, "invalid listen address"},
      {{":99999", "x", "", "", {}}, "invalid listen address"},
      {{":8322", "", "id", "sec", {"not a url"}}, "invalid OAuth redirect URI"},
      {{":8322", "", "id", "sec", {"https://a.example/cb#frag"}}, "invalid OAuth redirect URI"},
  };
  for (const auto& k : cases) {
    std::string got = httpSettingsProblem(k.s);
    if (k.problem.empty())
      EXPECT_EQ(got, "") << k.s.address;
    else
      EXPECT_NE(got.find(k.problem), std::string::npos) << k.s.address << ": " << got;
  }
  EXPECT_EQ(httpBanner({":8322", "", "", "", {}}),
            "MCP HTTP server listening on :8322\nAuth: NONE (no --secret provided)\n");
  EXPECT_EQ(httpBanner({":8322", "x", "cid", "cs", {}}),
            "MCP HTTP server listening on :8322\nAuth: Bearer token required\nOAuth: enabled "
            "(client_id=cid)\n");
}

TEST(McpHttpCommand, ServeRefusesOpenModeOnAllInterfaces) {
  test::SandboxHome home;
  home.login();
  auto r = home.run({"mcp", "serve", "--http", ":0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: refusing to serve MCP on :0 without authentication"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("listening"), std::string::npos) << "refused before the banner";
}

TEST(McpHttpCommand, ListenerFailureEndsTheCommandWithoutEchoingSecrets) {
  test::SandboxHome home;
  home.login();
  // Hold a port so the server cannot listen on it.
  net::HttpServer holder;
  ASSERT_TRUE(holder.bind("127.0.0.1", 0).ok());
  const std::string address = "127.0.0.1:" + std::to_string(holder.port());
  auto r = home.run({"mcp", "serve", "--http", address, "--secret", "s3cr3t", "--oauth-client-id",
                     "cid", "--oauth-client-secret", "cs3cr3t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("orvcli mcp serve starting\nMCP HTTP server listening on " + address +
                       "\nAuth: Bearer token required\nOAuth: enabled (client_id=cid)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Error: listen tcp " + address + ": Address already in use"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << "a secret must never be echoed";
}

}  // namespace
}  // namespace orv::mcp::testing
