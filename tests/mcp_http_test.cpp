// The MCP HTTP transport: routes, bearer check, open mode and its peer
// checks, event streams, bad bodies; over real HTTP in front of the sandbox.
#include <gtest/gtest.h>
#include <poll.h>

#include <vector>

#include "mcp/catalogue.h"
#include "mcp_http_fixture.h"
#include "serve_process.h"

namespace orv::mcp::testing {
namespace {

// The id is null because a body that cannot be read yields none. Tests compare the whole text,
// with its final newline.
const char* kParse =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"
    "\n";
// Has no id member: the login is refused before the body that would hold the id is read.
const char* kMcpUnauthorized =
    R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Unauthorized"}})"
    "\n";

// Adds nothing to the shared fixture. Each test starts the server with the settings it is about,
// and TearDown stops it.
class McpHttp : public McpHttpFixture {};

TEST_F(McpHttp, OpenModeServesLoopbackClientsAndRefusesRebinding) {
  login();
  startServer({});
  auto c = http();
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  // The version comes from the fixture's env(), and no credential is needed on this route in any
  // mode tested here.
  EXPECT_EQ(health->body, R"({"mode":"mcp-http","ok":true,"version":"v1.2.3"})"
                          "\n");
  EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");

  auto tools = c.Get("/tools");
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->status, 200);
  auto listed = nlohmann::json::parse(tools->body);
  EXPECT_EQ(listed["count"].get<size_t>(), listed["tools"].size());
  // Fixes the tool's place in the list as well as its presence, so a change of catalogue order
  // shows up here.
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
      {"own origin", "127.0.0.1:" + p, "http://127.0.0.1:" + p, 200},
      {"another local page", "127.0.0.1:" + p, "http://localhost:3000", 403},
      {"foreign host", "evil.example:" + p, "", 403},
      {"rebound name on our port", "attacker.example:" + p, "", 403},
      {"foreign origin", "127.0.0.1:" + p, "http://evil.example", 403},
      {"null origin", "127.0.0.1:" + p, "null", 403},
  };
  for (const auto& k : cases) {
    for (const char* path : {"/tools", "/mcp", "/call"}) {
      httplib::Headers h = {{"Host", k.host}};
      if (!k.origin.empty()) h.emplace("Origin", k.origin);
      // One body serves both POST routes: /mcp reads "method" and /call reads "name".
      auto r = std::string(path) == "/tools"
                   ? c.Get(path, h)
                   : c.Post(path, h,
                            R"({"jsonrpc":"2.0","id":1,"method":"tools/list","name":"orvik_ping"})",
                            "application/json");
      ASSERT_TRUE(r) << k.what;
      // Compares only whether the answer is a 403, because this test is about who is let in, not
      // about what each route then answers.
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
  // The comparison is byte for byte: a second space, a lower-case scheme, a look-alike non-ASCII
  // last letter, trailing text and a mere prefix of the secret all fail.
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
  // Counts the requests that reached the backend's CLI proxy; each comparison adds 0 or 1.
  auto proxyCount = [&] {
    int n = 0;
    for (const auto& e : box.journal(Service::WebApp)) n += e.path == "/api/cli";
    return n;
  };
  for (const auto& k : cases) {
    httplib::Headers h;
    if (k.header) h.emplace("Authorization", k.header);
    // Taken anew for each row, because the row that passes does reach the backend.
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
    // The plain routes answer with a simple error object, while /mcp answers in JSON-RPC form.
    EXPECT_EQ(tools->body, "{\"error\":\"Unauthorized\"}\n") << what;
    EXPECT_EQ(tools->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(call->status, 401) << what;
    // Every refusal of a login says how to log in, on each route.
    EXPECT_EQ(tools->get_header_value("WWW-Authenticate"), "Bearer") << what;
    EXPECT_EQ(call->get_header_value("WWW-Authenticate"), "Bearer") << what;
    EXPECT_EQ(mcp->status, 401) << what;
    EXPECT_EQ(mcp->body, kMcpUnauthorized) << what;
    EXPECT_EQ(mcp->get_header_value("WWW-Authenticate"), "Bearer")
        << "no OAuth, no metadata to discover";
    EXPECT_EQ(proxyCount(), calls_before) << what << ": a refused request reached the backend";
  }
  // With a secret the token is the credential: any Host; but a page of a
  // site nobody listed is refused even with the token.
  auto foreign =
      c.Get("/tools", {{"Authorization", "Bearer s3cret-value"}, {"Host", "mcp.example.com"}});
  ASSERT_TRUE(foreign);
  // Open mode refuses such a Host. Here the secret does the work of that check, so the server can
  // be reached under a public name.
  EXPECT_EQ(foreign->status, 200);
  auto page = c.Get("/tools", {{"Authorization", "Bearer s3cret-value"},
                               {"Host", "mcp.example.com"},
                               {"Origin", "https://chat.example.com"}});
  ASSERT_TRUE(page);
  // Only the Origin differs from the request above, so it is the Origin that causes the refusal.
  EXPECT_EQ(page->status, 403);
}

// The Origin rule in each mode, on every route that acts.
TEST_F(McpHttp, OriginsAreCheckedInEveryMode) {
  login();
  enum class Mode { Open, Secret, OAuth };
  for (Mode mode : {Mode::Open, Mode::Secret, Mode::OAuth}) {
    HttpServeSettings settings;
    if (mode == Mode::Secret) settings.secret = "s3cret";
    if (mode == Mode::OAuth) {
      settings.oauthClientID = "cid";
      settings.oauthClientSecret = "csecret";
    }
    // These origins are allowed in addition to the server's own. The second has a port, and the
    // same name with port 3000 is refused below.
    settings.allowedOrigins = {"https://chat.example", "http://localhost:6274"};
    startServer(settings);
    // A token can be issued only after startServer(), since each start builds a new service with
    // its own token store.
    const std::string auth = mode == Mode::Secret ? "Bearer s3cret"
                             : mode == Mode::OAuth
                                 ? "Bearer " + service->tokens().issue(std::chrono::hours(1))
                                 : "";
    const std::string p = std::to_string(port());
    // A port that is certainly not the server's: 40000 gives 40001, and the highest port, 65535,
    // gives 1 so that the number stays valid.
    const std::string other = std::to_string(port() == 65535 ? 1 : port() + 1);
    struct Case {
      std::string host;
      std::string origin;  // empty: none
      int open, guarded;   // status in open mode, with a secret or OAuth
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:" + p, "", 200, 200},
        {"127.0.0.1:" + p, "http://127.0.0.1:" + p, 200, 200},
        {"localhost:" + p, "http://localhost:" + p, 200, 200},
        {"127.0.0.1:" + p, "https://chat.example", 200, 200},
        {"127.0.0.1:" + p, "http://localhost:6274", 200, 200},
        {"127.0.0.1:" + p, "http://localhost:3000", 403, 403},
        {"127.0.0.1:" + p, "http://127.0.0.1:" + other, 403, 403},
        {"127.0.0.1:" + p, "http://localhost:" + p, 403, 403},
        {"127.0.0.1:" + p, "https://evil.example", 403, 403},
        {"127.0.0.1:" + p, "null", 403, 403},
        {"mcp.example.com", "", 403, 200},
        {"mcp.example.com", "https://chat.example", 403, 200},
        {"mcp.example.com", "https://evil.example", 403, 403},
        {"evil.example:" + p, "http://evil.example:" + p, 403, 403},
    };
    auto c = http();
    for (const auto& k : cases) {
      httplib::Headers h = {{"Host", k.host}};
      if (!k.origin.empty()) h.emplace("Origin", k.origin);
      if (!auth.empty()) h.emplace("Authorization", auth);
      const int want = mode == Mode::Open ? k.open : k.guarded;
      auto mcp = c.Post("/mcp", h, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
                        "application/json");
      auto tools = c.Get("/tools", h);
      auto call = c.Post("/call", h, R"({"name":"orvik_ping"})", "application/json");
      ASSERT_TRUE(mcp && tools && call);
      const std::string what = "mode " + std::to_string(static_cast<int>(mode)) + ", Host " +
                               k.host + ", Origin " + k.origin;
      EXPECT_EQ(mcp->status, want) << what;
      EXPECT_EQ(tools->status, want) << what;
      EXPECT_EQ(call->status, want) << what;
      if (want == 403) {
        // The 403 comes from the peer check in plain text, ahead of any JSON-RPC handling.
        EXPECT_EQ(mcp->body.rfind("forbidden: ", 0), 0u) << what;
      }
      // A served page may read each answer, a refusal too; another page
      // reads none.
      const bool listed = k.origin == "https://chat.example" || k.origin == "http://localhost:6274";
      for (const auto* r : {&mcp, &tools, &call}) {
        const std::string allowed = (*r)->get_header_value("Access-Control-Allow-Origin");
        // A listed origin is named even in a 403, for example when chat.example asks for
        // mcp.example.com in open mode. Without that header the browser would hide the refusal
        // from the page.
        if ((want == 200 && !k.origin.empty()) || listed) {
          EXPECT_EQ(allowed, k.origin) << what;
          // Browsers show a cross-origin page only a few basic headers unless others are named
          // here, and an MCP client needs the session id and the challenge.
          EXPECT_EQ((*r)->get_header_value("Access-Control-Expose-Headers"),
                    "Mcp-Session-Id, WWW-Authenticate")
              << what;
        } else if (!k.origin.empty()) {
          EXPECT_NE(allowed, k.origin) << what;
        }
      }
      if (mode == Mode::OAuth) {
        // The token route follows the same Host and Origin rule, even when the client credentials
        // are right.
        auto token = c.Post("/oauth/token", h,
                            "grant_type=client_credentials&client_id=cid&client_secret=csecret",
                            "application/x-www-form-urlencoded");
        ASSERT_TRUE(token);
        EXPECT_EQ(token->status, want) << what;
      }
    }
    // Refusals reach a served page too: a 401 with its challenge, a 404.
    if (mode != Mode::Open) {
      // No Authorization header is sent this time, which is why a listed origin gets a 401.
      httplib::Headers h = {{"Origin", "https://chat.example"}};
      auto refused = c.Post("/mcp", h, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
                            "application/json");
      auto missing = c.Get("/nowhere", h);
      ASSERT_TRUE(refused && missing);
      EXPECT_EQ(refused->status, 401);
      EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "https://chat.example");
      EXPECT_FALSE(refused->get_header_value("WWW-Authenticate").empty());
      EXPECT_EQ(missing->status, 404);
      EXPECT_EQ(missing->get_header_value("Access-Control-Allow-Origin"), "https://chat.example");
    }
    // The next round needs the old thread joined: assigning to a std::thread that is still
    // joinable ends the program.
    stopServer();
  }
}

// What each auth mode says to a client without a token, which metadata it
// serves, and which MCP-Protocol-Version headers it accepts.
TEST_F(McpHttp, ProtocolVersionAndAuthChallengeInEachMode) {
  login();
  enum class Mode { Open, Secret, OAuth, Both };
  for (Mode mode : {Mode::Open, Mode::Secret, Mode::OAuth, Mode::Both}) {
    const bool secret = mode == Mode::Secret || mode == Mode::Both;
    const bool oauth = mode == Mode::OAuth || mode == Mode::Both;
    HttpServeSettings settings;
    if (secret) settings.secret = "s3cret";
    if (oauth) {
      settings.oauthClientID = "cid";
      settings.oauthClientSecret = "csecret";
    }
    startServer(settings);
    const std::string what = "mode " + std::to_string(static_cast<int>(mode));
    // With both kinds of login enabled the secret is used, so that mode also shows that OAuth does
    // not displace it.
    const std::string auth = secret  ? "Bearer s3cret"
                             : oauth ? "Bearer " + service->tokens().issue(std::chrono::hours(1))
                                     : "";
    auto c = http();
    const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

    struct Version {
      std::string header;  // empty: none sent
      int status;
    };
    // A missing header is accepted, since clients of older protocol versions send none. The value
    // is compared as a whole, so two good versions joined by a comma are refused like an unknown
    // one.
    for (const Version& v : std::vector<Version>{{"", 200},
                                                 {"2024-11-05", 200},
                                                 {"2025-03-26", 200},
                                                 {"2025-06-18", 200},
                                                 {"1999-01-01", 400},
                                                 {"2025-03-26, 2025-06-18", 400},
                                                 {"latest", 400}}) {
      httplib::Headers h;
      if (!auth.empty()) h.emplace("Authorization", auth);
      if (!v.header.empty()) h.emplace("MCP-Protocol-Version", v.header);
      auto r = c.Post("/mcp", h, list, "application/json");
      ASSERT_TRUE(r) << what;
      EXPECT_EQ(r->status, v.status) << what << ", version " << v.header;
      auto body = nlohmann::json::parse(r->body);
      if (v.status == 400) {
        EXPECT_EQ(body["jsonrpc"], "2.0");
        // The version is judged once the body is parsed, so the error can repeat the request's id.
        EXPECT_EQ(body["id"], 1) << "the refusal names the request it refuses";
        EXPECT_EQ(body["error"]["code"], -32600);
        EXPECT_NE(body["error"]["message"].get<std::string>().find(v.header), std::string::npos)
            << r->body;
      } else {
        EXPECT_TRUE(body["result"]["tools"].is_array()) << r->body;
      }
    }

    // Without a token: the challenge names the metadata only when OAuth can
    // answer it, and the metadata documents exist only then.
    auto bare = c.Post("/mcp", {{"MCP-Protocol-Version", "1999-01-01"}}, list, "application/json");
    ASSERT_TRUE(bare);
    // The request has two things wrong, a bad version and no login. Open mode answers 400 for the
    // version; the other modes answer 401, which shows that the login is checked first.
    if (mode == Mode::Open) {
      EXPECT_EQ(bare->status, 400) << what;
    } else {
      EXPECT_EQ(bare->status, 401) << what;
      const std::string challenge = bare->get_header_value("WWW-Authenticate");
      if (oauth) {
        // Only the beginning is compared, because the port that follows changes with each start.
        EXPECT_EQ(challenge.rfind("Bearer resource_metadata=\"http://127.0.0.1:", 0), 0u)
            << challenge;
      } else {
        EXPECT_EQ(challenge, "Bearer") << what;
      }
      auto tools = c.Get("/tools");
      auto call = c.Post("/call", R"({"name":"orvik_ping"})", "application/json");
      for (const auto* r : {&tools, &call}) {
        ASSERT_TRUE(*r);
        EXPECT_EQ((*r)->status, 401) << what;
        // The plain routes must give the same challenge as /mcp, so a client can start logging in
        // from any of them.
        EXPECT_EQ((*r)->get_header_value("WWW-Authenticate"), challenge) << what;
      }
    }
    for (const char* path :
         {"/.well-known/oauth-authorization-server", "/.well-known/oauth-protected-resource",
          "/.well-known/oauth-protected-resource/mcp"}) {
      auto r = c.Get(path);
      ASSERT_TRUE(r);
      // Without OAuth these documents are a 404, so a client does not set out on a flow the server
      // cannot finish.
      EXPECT_EQ(r->status, oauth ? 200 : 404) << what << " " << path;
    }
    stopServer();
  }
}

TEST_F(McpHttp, McpEndpointAnswersEachMethod) {
  login();
  startServer({"", "k", "", "", {}});
  auto c = http();
  httplib::Headers auth = {{"Authorization", "Bearer k"}};

  auto opt = c.Options("/mcp");  // no credential needed
  ASSERT_TRUE(opt);
  EXPECT_EQ(opt->status, 204);
  // A browser sends this preflight before a cross-origin request with an Authorization header, and
  // it cannot attach the credential to it.
  EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Methods"), "POST, GET, DELETE, OPTIONS");
  EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Headers"),
            "Authorization, Content-Type, MCP-Protocol-Version, Mcp-Session-Id, Last-Event-ID");
  // With no Origin in the request there is no single page to name, so the answer is a star.
  EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Origin"), "*");

  auto init = c.Post(
      "/mcp", auth,
      R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
      "application/json");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->status, 200);
  EXPECT_EQ(init->get_header_value("Access-Control-Allow-Origin"), "*");
  // The protocol version asked for is repeated. The tools capability is an empty object, without
  // listChanged, because the toolsets are fixed in this test.
  EXPECT_EQ(
      init->body,
      R"({"jsonrpc":"2.0","id":"a","result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2025-03-26","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"
      "\n");

  auto call = c.Post(
      "/mcp", auth,
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}}})",
      "application/json");
  ASSERT_TRUE(call);
  auto reply = nlohmann::json::parse(call->body);
  EXPECT_EQ(reply["id"], 5);
  EXPECT_EQ(nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>())["code"],
            "KBL-0001");

  auto note = c.Post("/mcp", auth, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                     "application/json");
  ASSERT_TRUE(note);
  // A message without an id expects no JSON-RPC reply, so it is acknowledged by the status alone.
  EXPECT_EQ(note->status, 202);
  EXPECT_EQ(note->body, "");

  // A client's response (to a request the server never sent, here) is taken
  // without an answer, as a notification is.
  for (const char* response : {R"({"jsonrpc":"2.0","id":9,"result":{}})",
                               R"({"jsonrpc":"2.0","id":9,"error":{"code":-1,"message":"no"}})"}) {
    auto taken = c.Post("/mcp", auth, response, "application/json");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 202) << response;
    EXPECT_EQ(taken->body, "") << response;
  }

  // The bodies are plain text, a batch, nothing, a method that is not a string, and 5 << 20 =
  // 5,242,880 opening braces. The last is below the fixture's 16 MiB body limit, so it reaches the
  // parser, where recursion per brace would use up the stack.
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
  // Sent without a credential: an unknown path is a 404, not a request to log in.
  EXPECT_EQ(other->status, 404);
}

TEST_F(McpHttp, PlainToolRoutes) {
  // The server starts before login() on purpose, so the first call runs without a backend token.
  startServer({"", "k", "", "", {}});
  auto c = http();
  httplib::Headers auth = {{"Authorization", "Bearer k"}};
  // Logged out: /call still runs the tool, which reports the backend's refusal.
  auto loggedOut =
      c.Post("/call", auth, R"({"name":"orvik_materials_get","arguments":{"code":"X"}})",
             "application/json");
  ASSERT_TRUE(loggedOut);
  // The HTTP status says that the call was carried out; the tool's own failure is in the result.
  EXPECT_EQ(loggedOut->status, 200);
  EXPECT_EQ(nlohmann::json::parse(loggedOut->body)["isError"], true) << loggedOut->body;

  // Takes effect on the running server without a restart, because its environment works with the
  // fixture's configuration.
  login();
  auto ok =
      c.Post("/call", auth, R"({"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}})",
             "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json");
  auto result = nlohmann::json::parse(ok->body);
  EXPECT_FALSE(result.contains("isError"));
  EXPECT_EQ(nlohmann::json::parse(result["content"][0]["text"].get<std::string>())["unit"], "m");

  struct Case {
    std::string body;
    const char* answer;
  };
  // JSON of the wrong shape, such as an array or a numeric name, is treated like broken JSON; an
  // absent and an empty name share the other message. The long body is 6 << 20 = 6,291,456 spaces
  // and a letter, within the body limit, so it is refused for its content and not its size.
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
  // The route hands an unknown name to the tool layer, which answers in the usual result form.
  EXPECT_EQ(nlohmann::json::parse(unknown->body)["content"][0]["text"], "unknown tool: orvik_nope");

  // The credential is right on both requests, so the refusal is about the method.
  auto getCall = c.Get("/call", auth);
  auto postTools = c.Post("/tools", auth, "{}", "application/json");
  ASSERT_TRUE(getCall && postTools);
  EXPECT_EQ(getCall->status, 405);
  EXPECT_EQ(getCall->body, "{\"error\":\"Method not allowed\"}\n");
  EXPECT_EQ(postTools->status, 405);
  // Bigger than any request the server takes.
  auto huge = c.Post("/call", auth, std::string(17 << 20, ' '), "application/json");
  // The body is 17 << 20 = 17,825,792 bytes against a limit of 16,777,216. The server may refuse
  // while the client is still sending, and then the client can lose the connection before it reads
  // the 413, so both outcomes count.
  EXPECT_TRUE(!huge || huge->status == 413);
}

TEST_F(McpHttp, EventStreamsDoNotStarveRequestsAndEndWithTheirClient) {
  login();
  startServer({"", "k", "", "", {}});
  const std::string get =
      "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer k\r\nAccept: "
      "text/event-stream\r\n\r\n";
  std::vector<int> fds;
  // Far more streams than a small worker pool could hold, so a stream that occupied a request
  // worker would block the requests made further down.
  for (int i = 0; i < 200; ++i) {
    int fd = connectFd();
    // MSG_NOSIGNAL turns a write to a closed connection into an error; the signal would otherwise
    // end the test program.
    ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    fds.push_back(fd);
  }
  // Every stream gets its headers and the one ping event.
  for (int fd : fds) {
    std::string in;
    char buf[1024];
    // TCP may deliver the answer in pieces, so bytes are gathered until the event is complete.
    while (in.find("event: ping\ndata: {}\n\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means that the server closed the stream and a negative value is an error; either way
      // no ping can follow.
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
  // The read timeout of http() is 60 seconds, so a starved request fails here and does not hang
  // the test.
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
  // The loop above gives the server up to 600 rounds of 100 ms, one minute, to notice that the
  // clients are gone.
  EXPECT_EQ(service->openStreams(), 0);
}

// What a raw connection hears after sending `head`, until `until` shows, the
// server closes (`closed`), or five seconds pass without a byte.
std::string mcpHeadAnswer(int fd, const std::string& head, const std::string& until, bool& closed) {
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[4096];
  // Stays false after a timeout, so the caller can tell a silent server from one that hung up.
  closed = false;
  // An empty `until` means reading to the end of the connection. The check comes first, but bytes
  // left over from an earlier call are not seen again.
  while (until.empty() || in.find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The five seconds count from the last bytes received, so a slow but steady answer is read in
    // full.
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // An orderly close and a reset both count as closed.
    if (n <= 0) {
      closed = true;
      break;
    }
    in.append(buf, static_cast<size_t>(n));
  }
  return in;
}

// The login is checked once the head is in: a client without it never gets
// its 15 MB body read, on any route that needs a login.
TEST_F(McpHttp, RequestsWithoutALoginAreRefusedBeforeTheirBody) {
  login();
  startServer({"", "k", "", "", {}});
  // Each path is asked with POST, also those that are read with GET: the login is judged before
  // the method, so they answer 401 and not 405.
  for (const char* path : {"/mcp", "/call", "/tools", "/metrics"}) {
    for (const char* auth : {"", "Authorization: Bearer wrong\r\n"}) {
      SCOPED_TRACE(std::string(path) + " " + auth);
      const int fd = connectFd();
      bool closed = false;
      // The head announces 15,000,000 bytes, below the 16,777,216 the server accepts, so size
      // cannot be the reason for the refusal. No byte of the body follows, so an answer shows that
      // the server did not wait for it.
      const std::string answer =
          mcpHeadAnswer(fd,
                        std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                            "Content-Type: application/json\r\nContent-Length: 15000000\r\n\r\n",
                        "", closed);
      ::close(fd);
      EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 401 Unauthorized") << answer;
      EXPECT_NE(answer.find("WWW-Authenticate: Bearer"), std::string::npos) << answer;
      // On a kept connection the server would have to take the announced body as the next request,
      // so it has to close.
      EXPECT_TRUE(closed) << "the unread body ends the connection";
    }
  }
}

// /metrics counts tool calls by tool and result, through both call routes;
// a name outside the catalogue is counted as "unknown", never as itself.
TEST_F(McpHttp, MetricsCountToolCallsByToolAndResult) {
  login();
  startServer({"", "k", "", "", {}});
  auto c = http();
  const httplib::Headers auth = {{"Authorization", "Bearer k"}};
  // The name and the arguments are pasted into the JSON as they are, so a caller must escape them
  // beforehand.
  const auto mcpCall = [&](const std::string& tool, const std::string& args) {
    return c.Post("/mcp", auth,
                  R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
                      R"(","arguments":)" + args + "}}",
                  "application/json");
  };
  ASSERT_EQ(mcpCall("orvik_materials_get", R"({"code":"KBL-0001"})")->status, 200);
  ASSERT_EQ(mcpCall("orvik_materials_get", R"({"code":"KBL-0001"})")->status, 200);
  // A string where a list belongs makes the tool fail while HTTP still says 200, which provides
  // the error count below.
  ASSERT_EQ(mcpCall("orvik_bom_cost_bulk", R"({"materialCodes":"HRN-1001"})")->status, 200);
  // After C++ and JSON unescaping the name is made_up_tool_{x="1"}. Its braces and quotes would
  // garble a metrics line if it were used as a label.
  ASSERT_EQ(mcpCall("made_up_tool_{x=\\\"1\\\"}", "{}")->status, 200);
  ASSERT_EQ(
      c.Post("/call", auth, R"({"name":"orvik_materials_get","arguments":{"code":"KBL-0002"}})",
             "application/json")
          ->status,
      200);
  auto metrics = c.Get("/metrics", auth);
  ASSERT_TRUE(metrics);
  ASSERT_EQ(metrics->status, 200) << metrics->body;
  // Two calls over /mcp and one over /call add up to the 3. A tool that has been called also shows
  // its other result with a count of 0.
  for (const char* line :
       {"orvcli_mcp_tool_calls_total{tool=\"orvik_materials_get\",result=\"ok\"} 3\n",
        "orvcli_mcp_tool_calls_total{tool=\"orvik_materials_get\",result=\"error\"} 0\n",
        "orvcli_mcp_tool_calls_total{tool=\"orvik_bom_cost_bulk\",result=\"error\"} 1\n",
        "orvcli_mcp_tool_calls_total{tool=\"unknown\",result=\"error\"} 1\n"})
    EXPECT_NE(metrics->body.find(line), std::string::npos) << line << metrics->body;
  EXPECT_EQ(metrics->body.find("made_up"), std::string::npos) << metrics->body;
}

// A JSON access line names the tool a call ran, escaped, and only then.
TEST(McpAccessLog, NamesTheToolOfACall) {
  const auto at = std::chrono::system_clock::time_point{};
  // The last field is the tool; the second record leaves it empty, and its line then has no "tool"
  // key at all.
  net::AccessRecord call{"r1", "POST", "/mcp", 200, 0.002, "127.0.0.1", "orvik_ping"};
  auto line = nlohmann::json::parse(net::json_access_line(call, at));
  EXPECT_EQ(line["tool"], "orvik_ping");
  EXPECT_EQ(line["route"], "/mcp");
  net::AccessRecord health{"r2", "GET", "/health", 200, 0.001, "127.0.0.1", ""};
  EXPECT_FALSE(nlohmann::json::parse(net::json_access_line(health, at)).contains("tool"));
}

TEST_F(McpHttp, EventStreamsGetAFinalEventWhenTheServerStops) {
  login();
  startServer({"", "k", "", "", {}});
  const int fd = connectFd();
  bool closed = false;
  const std::string opened =
      mcpHeadAnswer(fd, "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer k\r\n\r\n",
                    "event: ping", closed);
  ASSERT_NE(opened.find("event: ping\ndata: {}\n\n"), std::string::npos) << opened;
  // The ping has been read, so the stream is known to be running before the stop begins.
  EXPECT_EQ(service->openStreams(), 1);
  // Stopping runs on a second thread so that this one can read what the stream receives meanwhile.
  std::thread stopping([this] { server->stop(); });
  // Nothing more is sent, and the empty `until` reads up to the server's close.
  const std::string rest = mcpHeadAnswer(fd, "", "", closed);
  stopping.join();
  ::close(fd);
  EXPECT_NE(rest.find("event: close\ndata: {}\n\n"), std::string::npos) << rest;
  // The zero-length chunk tells the client that the response is complete and was not cut off.
  EXPECT_NE(rest.find("0\r\n\r\n"), std::string::npos) << "the chunked body ends";
  EXPECT_TRUE(closed);
  EXPECT_EQ(service->openStreams(), 0);
}

TEST_F(McpHttp, AFailingRequestIsContained) {
  login();
  std::vector<ToolRow> rows;
  // One tool throws and one answers, so the same server can be asked again after the failure.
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
  // The exception becomes a JSON-RPC error with the request's id, so the client can match it to
  // its call; the HTTP exchange itself succeeded.
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(
      r->body,
      R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"internal error: tool blew up"}})"
      "\n");
  // The log gets a line as well, so the operator learns of a failure that only the client was told
  // about.
  EXPECT_NE(logged().find("MCP HTTP recovered from panic: tool blew up\n"), std::string::npos);
  auto next = c.Post("/mcp", auth,
                     R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"fine"}})",
                     "application/json");
  ASSERT_TRUE(next);
  // The server thread survived the exception and goes on serving.
  EXPECT_EQ(nlohmann::json::parse(next->body)["result"]["content"][0]["text"], "fine");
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
    // An accepted setting must give exactly an empty string, since searching for an empty text
    // would succeed in any message.
    if (k.problem.empty())
      EXPECT_EQ(got, "") << k.s.address;
    else
      EXPECT_NE(got.find(k.problem), std::string::npos) << k.s.address << ": " << got;
  }
  const std::string head = "MCP HTTP server listening on :8322\n";
  // The banner only describes settings and does not judge them: this combination is one that
  // httpSettingsProblem refuses.
  EXPECT_EQ(httpBanner({":8322", "", "", "", {}}),
            head + "Auth: NONE (no --secret or OAuth; loopback only)\n");
  EXPECT_EQ(httpBanner({":8322", "x", "", "", {}}),
            head + "Auth: Bearer token required (--secret)\n");
  // The client id is shown, the client secret is not.
  EXPECT_EQ(
      httpBanner({":8322", "", "cid", "cs", {}}),
      head + "Auth: Bearer token required (an OAuth token)\nOAuth: enabled (client_id=cid)\n");
  EXPECT_EQ(httpBanner({":8322", "x", "cid", "cs", {}}),
            head +
                "Auth: Bearer token required (--secret or an OAuth token)\nOAuth: enabled "
                "(client_id=cid)\n");
}

TEST(McpHttpCommand, ServeRefusesOpenModeOnAllInterfaces) {
  test::SandboxHome home;
  home.login();
  // An empty host with port 0 asks for any free port on all interfaces, and no secret is given.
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
  // Port 0 lets the system pick a free port. The holder keeps listening while the command runs, so
  // the command's own attempt has to fail.
  ASSERT_TRUE(holder.bind("127.0.0.1", 0).ok());
  const std::string address = "127.0.0.1:" + std::to_string(holder.port());
  auto r = home.run({"mcp", "serve", "--http", address, "--secret", "s3cr3t", "--oauth-client-id",
                     "cid", "--oauth-client-secret", "cs3cr3t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  // Secrets typed as flags are warned about, one line each, and never echoed.
  EXPECT_NE(r.err.find("orvcli mcp serve starting\n"
                       "Warning: --secret is visible to every user of this machine in the "
                       "process list; use ORVIK_MCP_SECRET or --secret-file instead\n"
                       "Warning: --oauth-client-secret is visible to every user of this machine "
                       "in the process list; use ORVIK_MCP_OAUTH_CLIENT_SECRET or "
                       "--oauth-client-secret-file instead\n"
                       "MCP HTTP server listening on " +
                       address +
                       "\nAuth: Bearer token required (--secret or an OAuth token)\nOAuth: "
                       "enabled (client_id=cid)\n"),
            std::string::npos)
      << r.err;
  // The banner comes before the attempt to listen, so the error follows it in the same output.
  EXPECT_NE(r.err.find("Error: listen tcp " + address + ": Address already in use"),
            std::string::npos)
      << r.err;
  // The one search covers both secrets, because "cs3cr3t" contains "s3cr3t".
  EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << "a secret must never be echoed";
}

// Both secrets from files: nothing in the process list, no warning, and the
// server checks them; the origins listed in the environment are served.
TEST(McpHttpCommand, SecretsFromFilesAndOriginsFromTheEnvironment) {
  test::SandboxHome home;
  home.login();
  // A non-ASCII letter checks that the bytes of the file and of the header are compared unchanged.
  const std::string secret = "mcp-bearer-Çankaya-7";
  const std::string client_secret = "mcp-client-secret-9";
  // This file ends in a newline and the other does not. The requests below leave the newline out
  // and pass, so it is not part of the secret.
  test::write_file(home.home.file("bearer"), secret + "\n");
  test::write_file(home.home.file("client"), client_secret);
  // The port is chosen beforehand because the test must know where to connect.
  const int port = test::free_port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  test::ServeProcess p(
      home,
      {"mcp", "serve", "--http", address, "--secret-file", home.home.file("bearer"),
       "--oauth-client-id", "cid", "--oauth-client-secret-file", home.home.file("client")},
      {{"ORVIK_MCP_ALLOWED_ORIGINS", "https://chat.example,http://localhost:6274"}});
  ASSERT_GT(p.pid, 0);
  httplib::Client c("127.0.0.1", port);
  // The process needs time to start listening. /health serves as the sign because it asks for no
  // login.
  ASSERT_TRUE(p.wait_until([&](const std::string&, const std::string&) {
    auto h = c.Get("/health");
    return h && h->status == 200;
  })) << p.err();
  // On Linux this file holds the arguments that other users can see in the process list.
  const std::string cmdline = test::read_file("/proc/" + std::to_string(p.pid) + "/cmdline");
  EXPECT_EQ(cmdline.find(secret), std::string::npos);
  EXPECT_EQ(cmdline.find(client_secret), std::string::npos);
  EXPECT_EQ(p.err().find("Warning"), std::string::npos) << p.err();
  EXPECT_NE(p.err().find("Auth: Bearer token required (--secret or an OAuth token)\nOAuth: "
                         "enabled (client_id=cid)\n"),
            std::string::npos)
      << p.err();

  struct Case {
    std::string authorization;
    std::string origin;
    int status;
  };
  // The origins come from the environment variable, split at the comma. The port 3000 row has the
  // right secret and is still refused, with 403 and not 401.
  const std::vector<Case> cases = {
      {"", "", 401},
      {"Bearer " + secret, "", 200},
      {"Bearer " + secret + "x", "", 401},
      {"Bearer " + secret, "https://chat.example", 200},
      {"Bearer " + secret, "http://localhost:6274", 200},
      {"Bearer " + secret, "http://localhost:3000", 403},
  };
  for (const auto& k : cases) {
    httplib::Headers h;
    if (!k.authorization.empty()) h.emplace("Authorization", k.authorization);
    if (!k.origin.empty()) h.emplace("Origin", k.origin);
    auto r = c.Get("/tools", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << k.authorization << " " << k.origin;
  }
  // The newline is dropped only when the file is read. A client that sends one along with the
  // secret is refused.
  for (const auto& [given, status] : std::vector<std::pair<std::string, int>>{
           {client_secret, 200}, {client_secret + "\n", 401}, {"wrong", 401}}) {
    auto token = c.Post("/oauth/token", httplib::Params{{"grant_type", "client_credentials"},
                                                        {"client_id", "cid"},
                                                        {"client_secret", given}});
    ASSERT_TRUE(token);
    EXPECT_EQ(token->status, status) << given;
  }
}

}  // namespace
}  // namespace orv::mcp::testing
