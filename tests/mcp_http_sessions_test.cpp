// Sessions of the MCP HTTP transport with dynamic toolsets: each client's
// toolsets, the session header on every request, one login's sessions kept
// from another's, their end, their idle limit and caps, and the tool list's
// change notice on the session's own event stream; over real HTTP in front
// of the sandbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/catalogue.h"
#include "mcp/dynamic_toolsets.h"
#include "mcp_http_fixture.h"
#include "raw_socket_client.h"

namespace orv::mcp::testing {
namespace {

using Json = nlohmann::json;

const char* kSessSecret = "Bearer sess-secret";

// Expects a successful tools/list reply and keeps the server's order.
std::vector<std::string> sessToolNames(const Json& reply) {
  std::vector<std::string> names;
  for (const auto& t : reply["result"]["tools"]) names.push_back(t["name"]);
  return names;
}

bool sessHas(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A tool of the toolset, from the catalogue.
std::string sessToolOf(Domain d) {
  // Takes the first row in catalogue order, so tests need not fix a tool name. An empty result
  // means the toolset has no tool, which the caller has to check.
  for (const auto& row : programCatalogue().rows())
    if (row.domain == d) return row.name;
  return "";
}

// One whole server-sent event, including the blank line that ends it. It is compared as text, so
// the order of the JSON keys counts.
const char* kListChangedEvent =
    "event: message\n"
    R"(data: {"jsonrpc":"2.0","method":"notifications/tools/list_changed"})"
    "\n\n";

// Tests open sessions with open(), act on them through send() and its wrappers, and watch the
// server's notices over raw sockets from stream(). Caps on sessions must be set before
// startSessions(), which passes them to the server.
class McpHttpSessions : public McpHttpFixture {
 protected:
  // Sessions start from the system tools; the server takes the bearer
  // secret and OAuth tokens, two logins.
  void startSessions() {
    // This is the server's own login at the backend. It is separate from the secret and the OAuth
    // token below, with which clients log in to the server.
    login();
    // Must come before startServer(), which reads the pointer once; left null, the server runs
    // without sessions.
    sessionStart = &startToolsets;
    // The fields are address, bearer secret, OAuth client id, client secret and redirect URIs. The
    // address is left empty because the fixture binds a free port itself.
    startServer({"", "sess-secret", "sess-client", "sess-client-secret", {}});
    // The token store belongs to the service, which exists only after startServer().
    oauthLogin = "Bearer " + service->tokens().issue(kAccessTokenLifetime);
  }

  // A status of 0 means that no answer came, and an empty session that the header was absent or
  // empty.
  struct Answer {
    int status = 0;
    std::string session;  // the Mcp-Session-Id header
    Json body;
  };

  // Anything but "DELETE" is sent as POST, and a body given with DELETE is dropped. An empty
  // session leaves the header out altogether, which is how a client asks for a new one.
  Answer send(const std::string& method, const std::string& auth, const std::string& session,
              const std::string& body = "") {
    auto c = http();
    httplib::Headers h = {{"Authorization", auth}};
    if (!session.empty()) h.emplace("Mcp-Session-Id", session);
    httplib::Result r =
        method == "DELETE" ? c.Delete("/mcp", h) : c.Post("/mcp", h, body, "application/json");
    Answer a;
    if (!r) {
      ADD_FAILURE() << method << " /mcp got no answer";
      return a;
    }
    a.status = r->status;
    a.session = r->get_header_value("Mcp-Session-Id");
    // Parsing without exceptions turns a body that is not JSON into a discarded value. An empty
    // body, as with a 204, leaves the field null.
    if (!r->body.empty()) a.body = Json::parse(r->body, nullptr, false);
    return a;
  }

  // The checks here do not stop the test, so a refused initialize returns an empty id.
  std::string open(const std::string& auth) {
    Answer a = send("POST", auth, "", initializeRequest());
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body["result"]["capabilities"]["tools"], (Json{{"listChanged", true}}));
    return a.session;
  }

  std::vector<std::string> listed(const std::string& auth, const std::string& session) {
    Answer a = send("POST", auth, session, rpcRequest(7, "tools/list"));
    EXPECT_EQ(a.status, 200) << a.body;
    return sessToolNames(a.body);
  }

  // Uses the bearer secret, so it works only on sessions which that login opened.
  Answer enable(const std::string& session, const char* toolset) {
    return send("POST", kSessSecret, session,
                toolCallRequest(3, "orvik_enable_toolset", {{"toolset", toolset}}));
  }

  // A GET stream of the session, once its first ping is in.
  std::unique_ptr<test::RawSocketClient> stream(const std::string& session) {
    // A raw socket is used because the response has no end while the session lives, and the tests
    // need to read it piece by piece.
    auto s = std::make_unique<test::RawSocketClient>(port());
    std::string get = "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: ";
    get.append(kSessSecret).append("\r\nMcp-Session-Id: ").append(session);
    get.append("\r\nAccept: text/event-stream\r\n\r\n");
    EXPECT_TRUE(s->send(get));
    // Waiting for the ping shows that the stream is being served before the test causes anything
    // it should report.
    const std::string head = s->read_until("event: ping\ndata: {}\n\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    return s;
  }

  // A stream's end is noticed on a server thread some time after the socket closes, hence the
  // polling: 500 rounds of 10 ms, about 5 seconds, and then the count is checked once more.
  void waitForStreams(int open) {
    for (int i = 0; i < 500 && service->openStreams() != open; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(service->openStreams(), open);
  }

  // The empty second argument enables no toolset, which leaves the system tools. TearDown stops
  // the server before this member is destroyed.
  DynamicToolsets startToolsets{programCatalogue(), {}};
  std::string oauthLogin;
};

TEST_F(McpHttpSessions, EachSessionEnablesItsOwnToolsets) {
  startSessions();
  const std::string a = open(kSessSecret);
  const std::string b = open(kSessSecret);
  // Random ids of visible ASCII, one per session.
  ASSERT_EQ(a.size(), 64u);
  for (char c : a) EXPECT_TRUE(c > 0x20 && c < 0x7f) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(service->openSessions(), 2u);

  // The two sessions belong to the same login and enable different toolsets, so a mix-up between
  // sessions would show in the lists below.
  EXPECT_EQ(enable(a, "materials").status, 200);
  EXPECT_EQ(enable(b, "orders").status, 200);
  const std::string orders = sessToolOf(Domain::Orders);
  ASSERT_FALSE(orders.empty());
  const auto listA = listed(kSessSecret, a);
  const auto listB = listed(kSessSecret, b);
  EXPECT_TRUE(sessHas(listA, "orvik_materials_get"));
  EXPECT_FALSE(sessHas(listA, orders));
  EXPECT_TRUE(sessHas(listB, orders));
  EXPECT_FALSE(sessHas(listB, "orvik_materials_get"));

  // Calls go by the session's toolsets: the material comes from the backend
  // in one session and is switched off in the other.
  Answer got = send("POST", kSessSecret, a,
                    toolCallRequest(4, "orvik_materials_get", {{"code", "KBL-0001"}}));
  ASSERT_EQ(got.status, 200);
  // A successful result leaves isError out and does not set it to false.
  EXPECT_FALSE(got.body["result"].contains("isError")) << got.body;
  // The tool's answer is JSON carried as a string inside the reply, so it is parsed a second time.
  EXPECT_EQ(Json::parse(got.body["result"]["content"][0]["text"].get<std::string>())["code"],
            "KBL-0001");
  Answer off = send("POST", kSessSecret, b,
                    toolCallRequest(5, "orvik_materials_get", {{"code", "KBL-0001"}}));
  // A tool that is switched off answers with a result marked isError, not with a JSON-RPC error.
  EXPECT_EQ(off.body["result"]["isError"], true) << off.body;

  // The toolsets sessions start from stay as they were: a new session and
  // the routes without one offer the system tools only.
  EXPECT_FALSE(sessHas(listed(kSessSecret, open(kSessSecret)), "orvik_materials_get"));
  auto c = http();
  auto plain = c.Get("/tools", {{"Authorization", kSessSecret}});
  ASSERT_TRUE(plain);
  const Json plainTools = Json::parse(plain->body);
  for (const auto& t : plainTools["tools"])
    EXPECT_EQ(programCatalogue().find(t["name"].get<std::string>())->domain, Domain::System)
        << t["name"];
  EXPECT_EQ(plainTools["count"], plainTools["tools"].size());
}

TEST_F(McpHttpSessions, RequestsNamingNoLiveSessionOfTheirLoginAreRefused) {
  startSessions();
  const std::string mine = open(kSessSecret);
  const std::string theirs = open(oauthLogin);
  struct Case {
    const char* what;
    std::string method;
    std::string auth;
    std::string session;
    int status;
  };
  // A missing header is a 400. Another login's id gets the same 404 as an id that never existed,
  // so the answer does not tell the two apart.
  const std::vector<Case> cases = {
      {.what = "no header", .method = "POST", .auth = kSessSecret, .session = "", .status = 400},
      {.what = "unknown id",
       .method = "POST",
       .auth = kSessSecret,
       .session = "f00d",
       .status = 404},
      {.what = "another login's id",
       .method = "POST",
       .auth = kSessSecret,
       .session = theirs,
       .status = 404},
      {.what = "another login's id, the other way",
       .method = "POST",
       .auth = oauthLogin,
       .session = mine,
       .status = 404},
      {.what = "delete without header",
       .method = "DELETE",
       .auth = kSessSecret,
       .session = "",
       .status = 400},
      {.what = "delete of another login's",
       .method = "DELETE",
       .auth = oauthLogin,
       .session = mine,
       .status = 404},
  };
  for (const auto& k : cases) {
    Answer a = send(k.method, k.auth, k.session, rpcRequest(9, "tools/list"));
    EXPECT_EQ(a.status, k.status) << k.what;
    EXPECT_EQ(a.body["jsonrpc"], "2.0") << k.what;
    // send() drops the body of a DELETE, so there is no request id to repeat and the error carries
    // null.
    EXPECT_EQ(a.body["id"], k.method == "POST" ? Json(9) : Json(nullptr)) << k.what << a.body;
    EXPECT_EQ(a.body["error"]["code"], k.status == 404 ? -32001 : -32000) << k.what;
  }
  // The refusals changed nothing: both sessions still serve their logins.
  EXPECT_EQ(send("POST", kSessSecret, mine, rpcRequest(1, "tools/list")).status, 200);
  EXPECT_EQ(send("POST", oauthLogin, theirs, rpcRequest(1, "tools/list")).status, 200);

  // A session ended by its client is gone.
  EXPECT_EQ(send("DELETE", kSessSecret, mine).status, 204);
  EXPECT_EQ(send("POST", kSessSecret, mine, rpcRequest(1, "tools/list")).status, 404);
  // Ending a session twice is refused like any unknown id.
  EXPECT_EQ(send("DELETE", kSessSecret, mine).status, 404);
  // What remains is the session of the other login.
  EXPECT_EQ(service->openSessions(), 1u);
}

TEST_F(McpHttpSessions, IdleSessionsExpireUnlessAStreamIsOpen) {
  startSessions();
  const std::string used = open(kSessSecret);
  const std::string idle = open(kSessSecret);
  const std::string watched = open(kSessSecret);
  auto watching = stream(watched);
  // The idle limit lies between 29 and 31 minutes. At minute 20 "used" is refreshed. At minute 40
  // it has rested 20 minutes and lives, "idle" has rested 40 and is gone, and "watched" has rested
  // as long but is kept by its open stream.
  advance(std::chrono::minutes(20));
  EXPECT_EQ(send("POST", kSessSecret, used, rpcRequest(1, "tools/list")).status, 200);
  advance(std::chrono::minutes(20));
  EXPECT_EQ(send("POST", kSessSecret, used, rpcRequest(1, "tools/list")).status, 200);
  EXPECT_EQ(send("POST", kSessSecret, idle, rpcRequest(1, "tools/list")).status, 404);
  EXPECT_EQ(send("POST", kSessSecret, watched, rpcRequest(1, "tools/list")).status, 200);

  // Once its stream is closed, a session's idle time starts.
  watching.reset();
  // The clock moves only by hand, so the server must have noticed the closed stream before the
  // next advance; otherwise the idle time would start from a later moment.
  waitForStreams(0);
  // The stream closed at minute 40. The request at minute 69 comes after 29 idle minutes and
  // restarts the count, and the one at minute 100 comes after 31 and is refused.
  advance(std::chrono::minutes(29));
  EXPECT_EQ(send("POST", kSessSecret, watched, rpcRequest(1, "tools/list")).status, 200);
  advance(std::chrono::minutes(31));
  EXPECT_EQ(send("POST", kSessSecret, watched, rpcRequest(1, "tools/list")).status, 404);
  auto c = http();
  auto get = c.Get("/mcp", {{"Authorization", kSessSecret}, {"Mcp-Session-Id", watched}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 404);
}

TEST_F(McpHttpSessions, PastACapNewSessionsAreRefusedAndOldOnesKept) {
  maxSessionsPerLogin = 2;
  maxSessions = 3;
  startSessions();
  const std::string first = open(kSessSecret);
  const std::string second = open(kSessSecret);
  // The server holds 2 of its 3 sessions here, but this login already has its 2: that is a 429,
  // the client's own limit.
  Answer perLogin = send("POST", kSessSecret, "", initializeRequest());
  EXPECT_EQ(perLogin.status, 429);
  EXPECT_EQ(perLogin.body["id"], "init");
  EXPECT_NE(perLogin.body["error"]["message"].get<std::string>().find("Too many sessions"),
            std::string::npos);
  EXPECT_TRUE(perLogin.session.empty());
  // The other login still gets one, up to the server's cap.
  const std::string other = open(oauthLogin);
  // This login has 1 of its 2 sessions, but the server now holds 3 of 3, so the answer is a 503.
  Answer total = send("POST", oauthLogin, "", initializeRequest());
  EXPECT_EQ(total.status, 503);
  EXPECT_EQ(total.body["error"]["code"], -32000);
  for (const auto& s : {first, second})
    EXPECT_EQ(send("POST", kSessSecret, s, rpcRequest(1, "tools/list")).status, 200);
  EXPECT_EQ(send("POST", oauthLogin, other, rpcRequest(1, "tools/list")).status, 200);

  // Room comes from a session ended, or one expired.
  EXPECT_EQ(send("DELETE", kSessSecret, first).status, 204);
  // After the DELETE two sessions are left, and this one fills the third place again.
  EXPECT_FALSE(open(kSessSecret).empty());
  // Past the idle limit the three old sessions make room, so the session opened next is the only
  // one counted at the end.
  advance(std::chrono::minutes(31));
  EXPECT_FALSE(open(oauthLogin).empty());
  EXPECT_EQ(service->openSessions(), 1u);
}

TEST_F(McpHttpSessions, TheListChangeIsAnnouncedOnTheSessionsOwnStream) {
  startSessions();
  const std::string a = open(kSessSecret);
  const std::string b = open(kSessSecret);
  auto streamA = stream(a);
  auto streamB = stream(b);
  // Both streams must be registered before the toolset changes, or a notice could be missed and
  // the test would blame the wrong thing.
  waitForStreams(2);

  EXPECT_EQ(enable(a, "materials").status, 200);
  EXPECT_NE(streamA->read_until(kListChangedEvent).find(kListChangedEvent), std::string::npos);
  // An empty string means the event did not arrive in time. Silence can only be tested by waiting,
  // so the wait is kept short.
  EXPECT_EQ(streamB->read_until(kListChangedEvent, std::chrono::milliseconds(300)), "");

  // Nothing changes, nothing is announced.
  EXPECT_EQ(enable(a, "materials").status, 200);
  EXPECT_EQ(streamA->read_until(kListChangedEvent, std::chrono::milliseconds(300)), "");

  EXPECT_EQ(enable(b, "orders").status, 200);
  EXPECT_NE(streamB->read_until(kListChangedEvent).find(kListChangedEvent), std::string::npos);
  EXPECT_EQ(streamA->read_until(kListChangedEvent, std::chrono::milliseconds(300)), "");

  // Ending a session ends its streams: the last chunk, then the connection.
  EXPECT_EQ(send("DELETE", kSessSecret, a).status, 204);
  bool closed = false;
  // With an empty marker the read goes on until the server closes the connection.
  const std::string rest = streamA->read_until({}, std::chrono::seconds(5), &closed);
  EXPECT_TRUE(closed);
  // A chunk of length zero, the five bytes "0\r\n\r\n", ends a chunked body, so the client sees a
  // complete response and not a broken one.
  EXPECT_TRUE(rest.size() >= 5 && rest.compare(rest.size() - 5, 5, "0\r\n\r\n") == 0) << rest;
  waitForStreams(1);
}

// Without dynamic toolsets nothing of sessions shows: no id, no header needed.
TEST_F(McpHttpSessions, FixedToolsetsServeWithoutSessions) {
  // sessionStart is left null here, which is what turns sessions off.
  login();
  startServer({"", "sess-secret", "", "", {}});
  Answer init = send("POST", kSessSecret, "", initializeRequest());
  EXPECT_EQ(init.status, 200);
  EXPECT_TRUE(init.session.empty());
  EXPECT_TRUE(
      sessHas(sessToolNames(send("POST", kSessSecret, "", rpcRequest(1, "tools/list")).body),
              "orvik_materials_get"));
  // Without sessions there is nothing to delete, so the method itself is refused, whatever the id
  // says.
  EXPECT_EQ(send("DELETE", kSessSecret, "f00d").status, 405);
}

}  // namespace
}  // namespace orv::mcp::testing
