// The protocol core: the method table, error replies and the stdio loop,
// in-process against the sandbox.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "mcp/catalogue.h"
#include "mcp_fixture.h"

namespace orv::mcp::testing {
namespace {

// Runs the server loop on text held in memory and compares its replies, mostly byte for byte, with
// what a client must receive. A test writes request lines, serve or serveOne passes them through
// runMCPServer until the input ends, and the sandbox's record of backend calls shows what went
// out. Most tests log in first, since a tool call without a login is refused before its tool is
// even looked up. The later tests go below the loop: they call the dispatcher from several threads
// and check the JSON writer and the log sink on their own.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Each serve call is a complete run of the server over its own input, while the login and the
// sandbox's state carry over from one serve to the next within a test.
class McpProtocol : public McpFixture {
 protected:
  // Feeds the input to the stdio loop; its replies, one per line.
  std::vector<std::string> serve(const std::string& input, const Catalogue* tools = nullptr) {
    // The end of this stream is what makes the loop return, and it counts as a normal end: the
    // status must be ok.
    std::istringstream in(input);
    std::ostringstream out;
    // Only a pointer to the tools is passed on, so a catalogue given by a test has to live until
    // serve returns. With none given, the replies carry the program's own catalogue.
    auto e = env(tools);
    Status s = runMCPServer(e, in, out);
    EXPECT_TRUE(s.ok()) << s.error().message;
    std::string text = out.str();
    // Checked on the raw text because getline returns a last line the same way with or without its
    // newline, so the split lines could not show the difference.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "last reply not ended by a newline";
    return lines(text);
  }
  // For requests that must get exactly one reply; a notification would fail here. The newline is
  // added because the loop does not handle an unterminated line.
  std::string serveOne(const std::string& line) {
    auto replies = serve(line + "\n");
    EXPECT_EQ(replies.size(), 1u) << line;
    return replies.empty() ? "" : replies[0];
  }
};

// The id is null even where the line holds a readable one: a request with id 1 and the number 7 as
// its method gets this same reply. The case table keeps a pointer into this string.
const std::string kParseError =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})";

TEST_F(McpProtocol, MethodTableAndErrorReplies) {
  // Needed for the unknown-tool cases: logged out, they would get the "Not authenticated" text
  // instead.
  login();
  // 5000 arrays inside one another, 10000 characters. The brackets balance, but the outermost
  // value is an array and not a request object, so the answer is a parse error, and it must come
  // without the nesting bringing the process down. The table stores only a pointer to this string,
  // so it has to be declared before the table and outlive it.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // Replies are whole texts, so the order of members and the form of numbers are part of the
  // check. The ids 9007199254740993 and -9007199254740993 show why: the first is 2^53 + 1, which a
  // double cannot hold, and an id passed through one would come back ending in 992.
  struct Case {
    const char* request;
    const char* reply;  // nullptr: no reply at all
  } cases[] = {
      // initialize: the client's version when we speak it, our newest for an
      // unknown one, the oldest when none is named
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2025-03-26","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2025-11-25","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2025-11-25","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":""}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"},
      // params that do not decode count as no version
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":5}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":["2025-03-26"]})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"orvik","version":"v1.2.3"}}})"},
      // ids: text stays text, numbers stay numbers
      {R"({"jsonrpc":"2.0","id":"abc-1","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"abc-1","result":{}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping"})", R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":2.5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":2.5,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":-9007199254740993,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":-9007199254740993,"result":{}})"},
      // a response of the client's is taken and never answered
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", nullptr},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":1,"message":"x"}})", nullptr},
      // notifications of the two known kinds get nothing, with or without id
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
      {R"({"jsonrpc":"2.0","id":9,"method":"notifications/initialized"})", nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})", nullptr},
      // any message without an id member is a notification: never answered,
      // whatever its method, and a call sent that way is not run
      {R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})", nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})", nullptr},
      {R"({"jsonrpc":"2.0","method":"no/such/method"})", nullptr},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"orvik_materials_list"}})",
       nullptr},
      // an id of null is still a request
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      // any other method
      {R"({"jsonrpc":"2.0","id":3,"method":"Tools/List"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: Tools/List"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":3,"result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"resources/subscribe"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: resources/subscribe"}})"},
      {R"({"jsonrpc":"2.0","id":3})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: "}})"},
      {R"({"jsonrpc":null,"id":3,"method":null})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: "}})"},
      // the encoder's escaping applies to every reply
      {R"({"id":4,"method":"a<b>&c"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"method not found: a\u003cb\u003e\u0026c"}})"},
      // invalid UTF-8 inside a text is replaced, the message still answered
      {"{\"id\":4,\"method\":\"x\xff\xfey\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-32601,\"message\":\"method not found: "
       "x\uFFFD\uFFFDy\"}}"},
      // prompts
      {R"({"jsonrpc":"2.0","id":6,"method":"prompts/get","params":{"name":"no-such"}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"prompt not found: no-such"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"prompts/get","params":{"name":"Lead-Generation"}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"prompt not found: Lead-Generation"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"prompts/get","params":7})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"prompt not found: "}})"},
      // tool calls that find no tool
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"orvik_nope"}})",
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"unknown tool: orvik_nope"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"ORVIK_MATERIALS_LIST"}})",
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"unknown tool: ORVIK_MATERIALS_LIST"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":"orvik_materials_list"})",
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"unknown tool: "}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":5}})",
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"unknown tool: "}],"isError":true}})"},
      // messages that are not one request object
      {"", kParseError.c_str()},
      {"   ", kParseError.c_str()},
      {"not json", kParseError.c_str()},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kParseError.c_str()},
      {"null", kParseError.c_str()},
      {"42", kParseError.c_str()},
      {R"("ping")", kParseError.c_str()},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} {})", kParseError.c_str()},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", kParseError.c_str()},
      {R"({"jsonrpc":2,"id":1,"method":"ping"})", kParseError.c_str()},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", kParseError.c_str()},
      {R"({"jsonrpc":"2.0","id":1,"method":["ping"]})", kParseError.c_str()},
      {"{\"id\":1,\"method\":\"ping\"\xff}", kParseError.c_str()},
      {deep.c_str(), kParseError.c_str()},
  };
  for (const auto& c : cases) {
    // Every case gets a server run of its own, so a reply cannot be credited to the wrong request.
    auto replies = serve(std::string(c.request) + "\n");
    // No reply means no output at all, not an empty line: an empty line would come back from serve
    // as one entry and fail.
    if (!c.reply) {
      EXPECT_TRUE(replies.empty()) << c.request;
      continue;
    }
    // Has to stop the test, since the next line reads the first reply.
    ASSERT_EQ(replies.size(), 1u) << c.request;
    EXPECT_EQ(replies[0], c.reply) << c.request;
  }
  // Looked at once after the whole table. The case that could trip it is the tools/call without an
  // id: it names a real tool, the login is in place, and silence alone would not prove that the
  // tool was not run.
  EXPECT_TRUE(proxyCalls().empty()) << "none of these may reach the backend";
}

// The one test here that sends tool calls without calling login() first.
TEST_F(McpProtocol, ToolCallsNeedAStoredLogin) {
  // Logged out: a normal reply with the error flag, and no tool runs.
  std::string reply = serveOne(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_materials_list"}})");
  EXPECT_EQ(
      reply,
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Not authenticated. Run `orvcli login` first."}],"isError":true}})");
  // The name does not exist, yet the answer is about the login: that check comes before the
  // lookup, so a logged-out client does not learn which tools exist from a call.
  reply = serveOne(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope"}})");
  EXPECT_NE(reply.find("Not authenticated"), std::string::npos);
  EXPECT_TRUE(proxyCalls().empty());
  // Listing needs no login.
  reply = serveOne(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  EXPECT_NE(reply.find(R"("name":"orvik_materials_get")"), std::string::npos);
}

// Asks the backend for the same material twice, once through the tool and once directly, and
// builds the expected reply from the direct answer, so the test does not depend on the material's
// fields.
TEST_F(McpProtocol, ToolCallAnswersWithTheBackendsTextUnchanged) {
  login();
  std::string reply = serveOne(
      R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"KBL-0003"}}})");
  // The value that comes back is JSON text, not a parsed document. It is used below both as it
  // stands and parsed.
  auto direct = client->AuthQuery("dashboard:getMaterialByCode", json::Value{{"code", "KBL-0003"}});
  ASSERT_TRUE(direct.ok());
  // A Record keeps its members in the order they were put in, and the comparison is on encoded
  // text. Parsing this skeleton first puts "type" ahead of the "text" added next, as in the reply.
  json::Record expected =
      json::Record::parse(R"({"jsonrpc":"2.0","id":"c1","result":{"content":[{"type":"text"}]}})");
  expected["result"]["content"][0]["text"] = direct.value();
  // The tool declares the shape of its answer: the same JSON, structured.
  expected["result"]["structuredContent"]["material"] = json::Record::parse(direct.value());
  // In the reply the backend's text is a string within JSON, so its quotes are escaped there,
  // while structuredContent holds the same answer as an object. Encoding the expected record
  // produces both forms.
  EXPECT_EQ(reply, json::encode(expected));
  // Arguments that are not an object behave as none: the code goes out empty.
  box.clear_journal();
  reply = serveOne(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"orvik_materials_get","arguments":["KBL-0003"]}})");
  // An empty code matches no material and the backend answers null. That is an answer and not a
  // failure: the reply has no isError, and the declared "material" member is still present,
  // holding null.
  EXPECT_EQ(
      reply,
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"null"}],"structuredContent":{"material":null}}})");
  // The journal was cleared after the first tool call and the direct query, so the single entry
  // belongs to the call with the array arguments.
  auto calls = proxyCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The code is sent as an empty string, not left out.
  EXPECT_EQ(calls[0]["args"], nlohmann::json::parse(R"({"code":""})"));
}

// The request itself was well formed and its tool was found, so the failure travels inside
// "result" with isError set. The "error" member stays for trouble with the protocol or an
// exception in a tool.
TEST_F(McpProtocol, BackendFailureIsAToolResultNotAProtocolError) {
  login();
  sandbox::Fault f;
  f.status = 500;
  f.body = "backend exploded";
  // The fault is set on the path that tool calls use, after the login has been made.
  box.set_fault(Service::WebApp, "/api/cli", f);
  auto reply = nlohmann::json::parse(serveOne(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_materials_list"}})"));
  EXPECT_FALSE(reply.contains("error"));
  EXPECT_EQ(reply["result"]["isError"], true);
  // The text is put together from the status and the body: 500 and "backend exploded" give "HTTP
  // 500: backend exploded".
  EXPECT_EQ(reply["result"]["content"][0]["text"], "HTTP 500: backend exploded");
}

TEST_F(McpProtocol, ListsCarryTheCatalogueAndThePrompts) {
  auto tools = nlohmann::json::parse(serveOne(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  // A reference into the parsed reply, which must therefore stay in a variable. If "tools" is
  // absent, indexing yields null and the array check stops the test.
  const auto& list = tools["result"]["tools"];
  ASSERT_TRUE(list.is_array());
  // Compared with the catalogue itself, so adding a tool needs no change here, while a row lost on
  // the way to the list is noticed.
  ASSERT_EQ(list.size(), programCatalogue().rows().size());
  for (const auto& t : list) {
    // Four members are required: name, description, inputSchema and annotations, each checked
    // below. outputSchema is the only optional fifth. The exact count makes a stray extra member
    // fail too.
    ASSERT_EQ(t.size(), t.contains("outputSchema") ? 5u : 4u) << t.dump();
    if (t.contains("outputSchema")) {
      EXPECT_EQ(t["outputSchema"]["type"], "object") << t["name"];
    }
    EXPECT_TRUE(t["annotations"].is_object()) << t["name"];
    EXPECT_TRUE(t["name"].is_string());
    EXPECT_FALSE(t["description"].get<std::string>().empty()) << t["name"];
    EXPECT_EQ(t["inputSchema"]["type"], "object") << t["name"];
    EXPECT_TRUE(t["inputSchema"]["properties"].is_object()) << t["name"];
  }
  // Clients get the tools in a set order; only its first place is pinned here.
  EXPECT_EQ(list[0]["name"], "orvik_manufacturing_plan");

  auto prompts =
      nlohmann::json::parse(serveOne(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list"})"));
  std::vector<std::string> names;
  for (const auto& p : prompts["result"]["prompts"]) {
    names.push_back(p["name"]);
    EXPECT_GT(p["description"].get<std::string>().size(), 100u);
  }
  // The vectors are compared element by element, so the order of the prompts counts as well as
  // their names.
  EXPECT_EQ(names, (std::vector<std::string>{"wire-harness-rfq", "price-collection",
                                             "lead-generation", "manufacturing-planning"}));

  auto got = nlohmann::json::parse(serveOne(
      R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":"price-collection"}})"));
  const auto& r = got["result"];
  // prompts/get gives a shorter description than prompts/list: this one has 51 characters, while
  // the loop above wants more than 100 for each listed prompt. The two texts are not
  // interchangeable.
  EXPECT_EQ(r["description"], "Manage raw material price collection from suppliers");
  ASSERT_EQ(r["messages"].size(), 1u);
  EXPECT_EQ(r["messages"][0]["role"], "user");
  EXPECT_EQ(r["messages"][0]["content"]["type"], "text");
  EXPECT_FALSE(r["messages"][0]["content"]["text"].get<std::string>().empty());
}

// A catalogue whose middle tool throws: that request gets -32603, the ones
// before and after are served as usual.
TEST_F(McpProtocol, AFailingToolIsContainedToItsRequest) {
  // Without a login the calls would be refused and neither throwing handler would run.
  login();
  std::vector<ToolRow> rows;
  // The exception derives from std::exception, so its what() text can be carried into both the
  // reply and the log.
  rows.push_back(
      ownLogic("boom", "throws", {}, [](const McpEnv&, const json::Value&) -> mcpToolResult {
        throw std::runtime_error("index out of range [3] with length 2");
      }));
  // An int has no what() and is not caught by a handler for std::exception. It must still be
  // stopped at the request, and is reported as "unknown exception".
  rows.push_back(ownLogic("boom_unknown", "throws something odd", {},
                          [](const McpEnv&, const json::Value&) -> mcpToolResult { throw 42; }));
  // The tool that works. Calling it first and last shows that the same run of the loop still
  // serves after two exceptions.
  rows.push_back(mapped("list", Call::AuthQuery, "dashboard:listRecipes", "recipes"));
  // Takes over the rows and stays in scope until serve has returned, as the pointer passed there
  // requires.
  Catalogue tools(std::move(rows));

  // The four requests share one input on purpose: in separate runs, a loop ended by the exception
  // would go unnoticed.
  auto replies =
      serve(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list"}})"
            "\n"
            R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"boom"}})"
            "\n"
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"boom_unknown"}})"
            "\n"
            R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list"}})"
            "\n",
            &tools);
  // Four replies are needed before they are indexed; a loop that ended at the first exception
  // would give fewer.
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(
      replies[1],
      R"({"jsonrpc":"2.0","id":"x","error":{"code":-32603,"message":"internal error: index out of range [3] with length 2"}})");
  EXPECT_EQ(
      replies[2],
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"internal error: unknown exception"}})");
  // The sandbox's own answer supplies the expected text for both good calls. This tool's replies
  // have no structuredContent, unlike those of orvik_materials_get.
  auto recipes = client->AuthQuery("dashboard:listRecipes");
  ASSERT_TRUE(recipes.ok());
  // Positions of the two good calls. The id is the position plus one: 0 gives id 1, and 3 gives id
  // 4.
  for (int i : {0, 3}) {
    json::Record expected =
        json::Record::parse(R"({"jsonrpc":"2.0","result":{"content":[{"type":"text"}]}})");
    // Adding 1.0 makes the id a double, and the encoder writes a whole double without a fraction,
    // so 4.0 comes out as 4.
    expected["id"] = i + 1.0;
    expected["result"]["content"][0]["text"] = recipes.value();
    // In the record above, the id was added after "result" and would be encoded last. The reply
    // has it second, so the members are put in again in the reply's order.
    json::Record ordered;
    ordered["jsonrpc"] = "2.0";
    ordered["id"] = i + 1.0;
    ordered["result"] = expected["result"];
    EXPECT_EQ(replies[i], json::encode(ordered));
  }
  // The log must name the failure as well as the reply does. The newline in the search text checks
  // that nothing follows the message on its line.
  std::string log = logged();
  EXPECT_NE(log.find("recovered from panic: index out of range [3] with length 2\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("recovered from panic: unknown exception\n"), std::string::npos) << log;
}

TEST_F(McpProtocol, StreamRulesOrderAndTheUnterminatedLastLine) {
  login();
  std::string input;
  for (int i = 1; i <= 20; ++i)
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" + "\n";
  input += "\r\n";  // a bare carriage return is still no JSON
  // The newline is cut off and the carriage return stays on the line. After a JSON value it is
  // plain white space, so clients that end their lines with CRLF are served.
  input += R"({"jsonrpc":"2.0","id":21,"method":"ping"})"
           "\r\n";
  input += R"({"jsonrpc":"2.0","id":22,"method":"ping"})";  // no newline: not handled
  auto replies = serve(input);
  // 20 pings, one parse error for the bare carriage return and the ping with id 21 make 22. The
  // ping with id 22 adds nothing, having no newline.
  ASSERT_EQ(replies.size(), 22u);
  for (int i = 1; i <= 20; ++i)
    EXPECT_EQ(replies[i - 1], R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{}})");
  EXPECT_EQ(replies[20], kParseError);
  EXPECT_EQ(replies[21], R"({"jsonrpc":"2.0","id":21,"result":{}})");

  // No input at all and a lone unterminated line both end the loop normally: serve also expects an
  // ok status.
  EXPECT_TRUE(serve("").empty());
  EXPECT_TRUE(serve(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").empty());
}

TEST_F(McpProtocol, HugeLinesAreReadWholeAndTheServerGoesOn) {
  login();
  // 6 * 1024 * 1024 is 6291456 characters, all on one line each time it is used.
  const std::string big(6 * 1024 * 1024, 'x');
  std::string input;
  // A valid request carrying a 6 MB text, 6 MB of garbage, then a ping.
  input += R"({"jsonrpc":"2.0","id":1,"method":"prompts/get","params":{"name":")" + big + "\"}}\n";
  input += big + "\n";
  input += R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
           "\n";
  auto replies = serve(input);
  // A reader that cut long lines would treat the rest as further lines and give more than three
  // replies.
  ASSERT_EQ(replies.size(), 3u);
  // The name comes back complete in the message, which shows that the line was neither cut on
  // reading nor on writing.
  EXPECT_EQ(replies[0],
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"prompt not found: )" +
                big + R"("}})");
  EXPECT_EQ(replies[1], kParseError);
  EXPECT_EQ(replies[2], R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

// Written without serve, which expects the loop to end well.
TEST_F(McpProtocol, AReadFailureEndsTheServerWithAnError) {
  std::istringstream in(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                        "\n");
  // Set before the loop starts, so the valid ping in the stream is not read. A bad stream must be
  // told apart from one that has simply ended, which gives an ok status.
  in.setstate(std::ios::badbit);
  std::ostringstream out;
  auto e = env();
  Status s = runMCPServer(e, in, out);
  ASSERT_FALSE(s.ok());
  // Only the start of the message is fixed; the reason after it may vary.
  EXPECT_EQ(s.error().message.rfind("read standard input: ", 0), 0u) << s.error().message;
  EXPECT_TRUE(out.str().empty());
}

TEST_F(McpProtocol, DispatcherIsSafeUnderConcurrentCalls) {
  // The HTTP transport calls the dispatcher from many threads at once.
  login();
  // One environment and one decoded request are shared by all the threads, so the dispatcher may
  // not keep the state of a single call in either of them.
  auto e = env();
  auto req = decodeMCPRequest(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}}})");
  ASSERT_TRUE(req);
  // Taken on one thread before the others start, as the answer that each later call has to repeat
  // exactly.
  auto expected = json::encode(toRecord(handleMCPRequest(e, *req)));
  std::vector<std::thread> threads;
  // Written by eight threads at once, hence atomic. Eight threads with ten calls each make the 80
  // expected at the end.
  std::atomic<int> same{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (json::encode(toRecord(handleMCPRequest(e, *req))) == expected) ++same;
    });
  // The threads hold references to locals of this test, so they must finish before the count is
  // read and before the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(same.load(), 80);
}

TEST(McpWriteJSON, OneCompactLineWithTheEncodersEscaping) {
  std::ostringstream out;
  json::Record r;
  r["b"] = "<&>";
  r["a"] = json::Record::array({1.0, 2.5});
  writeJSON(out, r);
  EXPECT_EQ(out.str(), "{\"b\":\"\\u003c\\u0026\\u003e\",\"a\":[1,2.5]}\n");
}

TEST(McpLog, LinesCarryPrefixAndLevelAndStayWhole) {
  std::ostringstream out;
  // One sink for all the threads: keeping lines whole is its task, since the stream below it does
  // not promise that.
  LogSink sink(out);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) mcpLog(sink, "info", "thread " + std::to_string(t) + " line");
    });
  // Joined first so that the warning that follows is certain to be the last line.
  for (auto& t : threads) t.join();
  mcpLog(sink, "warn", "dual-write failed");
  auto all = lines(out.str());
  // 4 threads with 200 lines each, plus the warning, make 801.
  ASSERT_EQ(all.size(), 801u);
  // Leaves out the last line, the warning. The thread numbers 0 to 3 have one digit, so the lines
  // must all have the same length; two lines run together would break the length or the count.
  for (size_t i = 0; i + 1 < all.size(); ++i)
    EXPECT_TRUE(all[i].rfind("[orvcli-mcp] info: thread ", 0) == 0 &&
                all[i].size() == std::string("[orvcli-mcp] info: thread 0 line").size())
        << all[i];
  EXPECT_EQ(all.back(), "[orvcli-mcp] warn: dual-write failed");
}

// A message may quote the backend: its control characters are shown, never
// sent to the terminal, and one message stays one line.
TEST(McpLog, ControlCharactersOfAMessageAreShownEscaped) {
  std::ostringstream out;
  LogSink sink(out);
  // Holds an escape, a bell, a carriage return and a newline. Printed raw, it would set the
  // terminal's title and colour and start a second line that looks like a log entry.
  mcpLog(sink, "error", "HTTP 500: \x1b]2;owned\x07\r\nfake line\x1b[31m");
  // Escape is shown as \e, the bell as \x07, and the line breaks as \r and \n. The one real
  // newline is the log's own, at the end.
  EXPECT_EQ(out.str(), "[orvcli-mcp] error: HTTP 500: \\e]2;owned\\x07\\r\\nfake line\\e[31m\n");
}

}  // namespace
}  // namespace orv::mcp::testing
