// The JSON-RPC server in process, over real HTTP, in front of the sandbox.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "core/client.h"
#include "rpc/dispatch.h"
#include "rpc/methods.h"
#include "rpc/server.h"
#include "support.h"
#include "trap_listener.h"

namespace orv {
namespace {

using Json = nlohmann::json;
using sandbox::Fault;
using sandbox::JournalEntry;
using sandbox::Service;

// The complete reply text for a body that cannot be taken as a request, kept as one exact string
// because tests compare it byte for byte, line break included. The id is null even if the rejected
// body carried one, as in the "deep id" row.
const char* kParseError =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"
    "\n";

// Turns a missing header into the marker "<absent>", so it differs from a header sent with an
// empty value and a table row can expect it like any other text. Callers here pass the name in
// lower case.
std::string header(const JournalEntry& e, const std::string& name) {
  auto it = e.headers.find(name);
  return it == e.headers.end() ? "<absent>" : it->second;
}

// A status of 0 means no HTTP status line came back: the connection was refused, or closed without
// a reply. The body is whatever followed the head, taken as it arrived.
struct RawReply {
  int status = 0;
  std::string body;
};

// Sends one request exactly as written (for headers an HTTP library would
// set on its own) and reads the answer until the server closes. With
// `close_send`, the sending side is closed at once, as a client that goes
// away mid-request would.
RawReply raw_request(int port, const std::string& request, bool close_send = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  RawReply r;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    // A refused connection gives the same result as a silent close, so callers see it as an
    // unexpected status and need no separate error path.
    return r;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Half-closing puts the end of input right after the bytes sent, while the receiving side stays
  // open, so a late answer can still be read below.
  if (close_send) ::shutdown(fd, SHUT_WR);
  std::string in;
  char buf[4096];
  // The loop ends when recv gives 0 (the server closed) or a negative value (an error). A caller
  // therefore has to make the server close, by "Connection: close" or by `close_send`; otherwise
  // this blocks for as long as the connection is kept alive.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // rfind at position 0 is a prefix test. In "HTTP/1.1 200 OK" the first nine characters are
  // "HTTP/1.1 ", so the three at index 9 are "200"; the size check makes sure they are there.
  if (in.rfind("HTTP/1.", 0) == 0 && in.size() > 12) r.status = std::stoi(in.substr(9, 3));
  // The first blank line ends the head, and the 4 added below skips its two line breaks. Without a
  // blank line the body stays empty.
  auto end = in.find("\r\n\r\n");
  if (end != std::string::npos) r.body = in.substr(end + 4);
  return r;
}

// A server wired to a sandbox the way `rpc serve` wires it, with a logged-in
// configuration.
class RpcServer : public ::testing::Test, public test::SandboxClient {
 protected:
  // The order matters. The sandbox runs before the client connects to it, and the server listens
  // before its thread starts, so the port is known and early connections can queue even if serve()
  // has not yet begun.
  void SetUp() override {
    box.start();
    connect(box);
    dispatcher = std::make_unique<rpc::Dispatcher>(*client, *creds, "test-version");
    server = std::make_unique<rpc::Server>(*dispatcher, "test-version");
    ASSERT_TRUE(server->listen(0).ok());
    // The address exists only once listen(0) has picked a port. The discovery document gives this
    // URL back under "servers", which its test compares with host().
    dispatcher->setEndpoint("http://" + server->address() + "/rpc");
    // serve() holds its thread until stop() is called, so it runs beside the test, which acts as
    // the HTTP client.
    serving = std::thread([this] { (void)server->serve(); });
    http = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    // A call may wait up to 120 seconds for its reply; past that the client gives up and post()
    // returns "<no answer>".
    http->set_read_timeout(120, 0);
  }

  // stop() comes first because join() waits for serve() to return. The join cannot be left out:
  // destroying a std::thread that is still joinable terminates the process.
  void TearDown() override {
    server->stop();
    serving.join();
  }

  // The server stopped and started again with other options.
  void restart(rpc::ServerOptions options) {
    // The old thread uses the `server` member, so it must be finished before that member is
    // replaced; assigning to a joinable std::thread would also terminate the process. The new
    // server gets a newly picked port while `http` still points at the old one, so tests that
    // restart make a new client or connect to server->port() themselves.
    server->stop();
    serving.join();
    server = std::make_unique<rpc::Server>(*dispatcher, "test-version", std::move(options));
    ASSERT_TRUE(server->listen(0).ok());
    serving = std::thread([this] { (void)server->serve(); });
  }

  // The raw reply text of one POST /rpc.
  std::string post(const std::string& body) {
    // Suits bodies that get a JSON-RPC reply: errors such as an unknown method also arrive with
    // HTTP 200. Notifications (204) and refused requests (401, 403) would fail the checks here, so
    // their tests use the client or a raw socket directly.
    auto res = http->Post("/rpc", body, "application/json");
    if (!res) return "<no answer>";
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return res->body;
  }

  // Checks the framing before parsing. Json::parse throws on text that is not JSON, including the
  // "<no answer>" marker, and so fails the test.
  Json call(const std::string& body) {
    std::string text = post(body);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "one JSON value and a line break";
    return Json::parse(text);
  }

  // The Host value the server accepts has to name its port. It is read at the time of the call, so
  // the result is also right after restart().
  std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

  // Members are destroyed in reverse order of declaration: the server goes before the dispatcher
  // it was built on, and the sandbox goes last of these. Keep that order when adding members.
  sandbox::Sandbox box;
  std::unique_ptr<rpc::Dispatcher> dispatcher;
  std::unique_ptr<rpc::Server> server;
  std::thread serving;
  std::unique_ptr<httplib::Client> http;
};

// ---- the method table ----

struct MethodCase {
  std::string method;
  std::string params;  // JSON text, or empty for none
  Service service;
  std::string http_method;
  std::string path;           // with the query, as sent
  std::string body;           // exact request body
  std::string authorization;  // "<token>", "<agent>", a literal value or "<absent>"
  std::string error = {};     // the -32000 message when the backend refuses the call
};

// Each row sends one request, then compares the single journal entry the sandbox recorded with the
// service, HTTP method, path, body and authorization the row expects. At the end the methods used
// are compared with the method table, so a new method cannot be added without a row.
TEST_F(RpcServer, EveryMethodMakesExactlyOneBackendCall) {
  const std::string none = R"(,"args":null})";
  // Builds the body expected at /api/cli. `args` is JSON text put in unquoted, so callers pass
  // "null" or a whole object, and the members stand in the order type, fn, args.
  auto proxy = [](const std::string& type, const std::string& fn, const std::string& args) {
    return R"({"type":")" + type + R"(","fn":")" + fn + R"(","args":)" + args + "}";
  };
  // Short form for queries: q("dashboard:listRecipes") gives
  // {"type":"query","fn":"dashboard:listRecipes","args":null}.
  auto q = [&](const std::string& fn, const std::string& args = "null") {
    return proxy("query", fn, args);
  };
  // Rows that pin less obvious rules: arguments given as an array are sent as null; query
  // parameters are sorted by name, with 1000000 written as 1e+06 and null as <nil> before
  // escaping; query parameters that are not an object are dropped. A missing body is "null" for
  // site.post but empty for agent.post. A `secret` that is not text falls back to the default
  // agent secret, and files.ls falls back to "/" for a path that is not text. Fixed methods
  // without parameters ignore what they are given, as erp.sync shows.
  const std::vector<MethodCase> cases = {
      // Generic methods.
      {"convex.query", R"({"fn":"dashboard:searchMaterials","args":{"query":"kablo"}})",
       Service::WebApp, "POST", "/api/cli", q("dashboard:searchMaterials", R"({"query":"kablo"})"),
       "<token>"},
      {"convex.query", R"({"fn":"dashboard:listMaterials","args":[1,2]})", Service::WebApp, "POST",
       "/api/cli", q("dashboard:listMaterials"), "<token>"},
      {"convex.mutation",
       R"({"fn":"dashboard:updateMaterialFieldsByCode","args":{"code":"KBL-0001","priority":"low"}})",
       Service::WebApp, "POST", "/api/cli",
       proxy("mutation", "dashboard:updateMaterialFieldsByCode",
             R"({"code":"KBL-0001","priority":"low"})"),
       "<token>"},
      {"site.get",
       R"({"path":"/mobile/echo","params":{"n":5,"b":true,"big":1000000,"z":null,"s":"a b"}})",
       Service::Site, "GET", "/mobile/echo?b=true&big=1e%2B06&n=5&s=a+b&z=%3Cnil%3E", "",
       "<token>"},
      {"site.get", R"({"path":"/mobile/echo","params":"n=5"})", Service::Site, "GET",
       "/mobile/echo", "", "<token>"},
      {"site.post", R"({"path":"/mobile/echo","body":{"a":[1,"x"]}})", Service::Site, "POST",
       "/mobile/echo", R"({"a":[1,"x"]})", "<token>"},
      {"site.post", R"({"path":"/mobile/echo"})", Service::Site, "POST", "/mobile/echo", "null",
       "<token>"},
      {"api.get", R"({"path":"/api/echo","params":{"q":"x&y"}})", Service::WebApp, "GET",
       "/api/echo?q=x%26y", "", "<token>"},
      {"api.post", R"({"path":"/api/echo","body":"text"})", Service::WebApp, "POST", "/api/echo",
       R"("text")", "<token>"},
      {"agent.get", R"({"path":"/check-erp"})", Service::Agent, "GET", "/check-erp", "", "<agent>"},
      {"agent.get", R"({"path":"/check-erp","secret":42})", Service::Agent, "GET", "/check-erp", "",
       "<agent>"},
      {"agent.get", R"({"path":"/check-erp","secret":"my-secret"})", Service::Agent, "GET",
       "/check-erp", "", "Bearer my-secret", R"(HTTP 401: {"error":"unauthorized"})"},
      {"agent.post", R"({"path":"/sync","body":{"entities":["materials"]}})", Service::Agent,
       "POST", "/sync", R"({"entities":["materials"]})", "<agent>"},
      {"agent.post", R"({"path":"/sync"})", Service::Agent, "POST", "/sync", "", "<agent>"},
      // Fixed methods.
      {"materials.list", "", Service::WebApp, "POST", "/api/cli", q("dashboard:listMaterials"),
       "<token>"},
      {"materials.get", R"({"code":"KBL-0001"})", Service::WebApp, "POST", "/api/cli",
       q("dashboard:getMaterialByCode", R"({"code":"KBL-0001"})"), "<token>"},
      {"materials.search", R"({"query":"x","extra":2})", Service::WebApp, "POST", "/api/cli",
       q("dashboard:searchMaterials", R"({"extra":2,"query":"x"})"), "<token>"},
      {"recipes.list", R"({"ignored":true})", Service::WebApp, "POST", "/api/cli",
       q("dashboard:listRecipes"), "<token>"},
      {"sales-orders.list", "", Service::WebApp, "POST", "/api/cli", q("dashboard:listSalesOrders"),
       "<token>"},
      {"production-orders.list", "", Service::WebApp, "POST", "/api/cli",
       q("dashboard:listProductionOrders"), "<token>"},
      {"purchase-orders.list", "", Service::WebApp, "POST", "/api/cli",
       q("dashboard:listPurchaseOrders"), "<token>"},
      {"invoices.list", "", Service::WebApp, "POST", "/api/cli", q("dashboard:listInvoices"),
       "<token>"},
      {"accounts.list", "", Service::WebApp, "POST", "/api/cli", q("dashboard:listAccounts"),
       "<token>"},
      {"employees.list", "", Service::WebApp, "POST", "/api/cli", q("dashboard:listEmployees"),
       "<token>"},
      {"checklists.templates", "", Service::WebApp, "POST", "/api/cli",
       q("checklists:listTemplates"), "<token>"},
      {"checklists.runs", R"({"templateId":"ct1"})", Service::WebApp, "POST", "/api/cli",
       q("checklists:listRuns", R"({"templateId":"ct1"})"), "<token>"},
      {"checklists.runs", "", Service::WebApp, "POST", "/api/cli", q("checklists:listRuns", "{}"),
       "<token>"},
      {"calibration.templates", "", Service::Site, "GET", "/mobile/calibration/templates", "",
       "<token>"},
      {"calibration.overdue", "", Service::Site, "GET", "/mobile/calibration/overdue", "",
       "<token>"},
      {"concerns.list", "", Service::Site, "GET", "/mobile/concerns", "", "<token>"},
      {"leads.companies", "", Service::WebApp, "POST", "/api/cli", q("leadFinder:listCompanies"),
       "<token>"},
      {"leads.contacts", R"({"companyId":"lc1"})", Service::WebApp, "POST", "/api/cli",
       q("leadFinder:listContacts", R"({"companyId":"lc1"})"), "<token>"},
      {"wiki.pages", "", Service::Site, "GET", "/mobile/wiki/pages", "", "<token>"},
      {"erp.sync", R"({"secret":"ignored","body":{"x":1}})", Service::Agent, "POST", "/sync", "",
       "<agent>"},
      {"erp.status", "", Service::Agent, "GET", "/health", "", "<absent>"},
      {"erp.check", "", Service::Agent, "GET", "/check-erp", "", "<agent>"},
      {"email.inbox", "", Service::WebApp, "POST", "/api/cli", q("dashboard:listInboxEmails"),
       "<token>"},
      {"files.ls", "", Service::WebApp, "GET", "/api/file-server/ls?path=%2F", "", "<token>"},
      {"files.ls", R"({"path":7})", Service::WebApp, "GET", "/api/file-server/ls?path=%2F", "",
       "<token>"},
      {"files.ls", R"({"path":"/Drawings"})", Service::WebApp, "GET",
       "/api/file-server/ls?path=%2FDrawings", "", "<token>"},
  };

  // Collects names rather than rows, since a method such as convex.query has several rows.
  std::set<std::string> covered;
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    covered.insert(c.method);
    // Starting each row with an empty journal makes the later size check count this row's call
    // alone.
    box.clear_journal();
    ++id;
    // With empty `params` the member is left out altogether, not sent as null, so a row of this
    // kind gives {"jsonrpc":"2.0","id":1,"method":"materials.list"} apart from its own id and
    // method.
    std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" +
                       c.method + "\"" + (c.params.empty() ? "" : ",\"params\":" + c.params) + "}";
    Json reply = call(body);
    EXPECT_EQ(reply["jsonrpc"], "2.0");
    EXPECT_EQ(reply["id"], id);
    if (c.error.empty()) {
      EXPECT_FALSE(reply.contains("error")) << reply.dump();
      EXPECT_TRUE(reply.contains("result"));
    } else {
      // The whole error object is compared, so an additional member in it would fail as well as a
      // different message.
      EXPECT_EQ(reply["error"], Json({{"code", -32000}, {"message", c.error}}));
      EXPECT_FALSE(reply.contains("result"));
    }

    auto all = box.journal();
    // This has to be an ASSERT because the first entry is read right after it.
    ASSERT_EQ(all.size(), 1u) << "exactly one backend call";
    const JournalEntry& e = all[0];
    EXPECT_EQ(e.service, c.service);
    EXPECT_EQ(e.method, c.http_method);
    EXPECT_EQ(e.path, c.path);
    EXPECT_EQ(e.body, c.body);
    // The two markers are resolved here because the token and the agent secret belong to the
    // running sandbox. Other values are compared as written, and "<absent>" matches what header()
    // returns for a missing header.
    std::string auth = c.authorization == "<token>" ? "Bearer " + token
                       : c.authorization == "<agent>"
                           ? "Bearer " + box.options().credentials.default_agent_secret
                           : c.authorization;
    EXPECT_EQ(header(e, "authorization"), auth);
  }

  // rpc.discover answers from the table itself, without the backend; it has
  // its own test.
  std::set<std::string> table;
  for (const auto& m : rpc::methodTable())
    if (m.name != "rpc.discover") table.insert(std::string(m.name));
  // A change in the number of methods has to be made here on purpose. The set comparison below
  // then works both ways: it fails for a table row without a case and for a case whose method is
  // not in the table.
  EXPECT_EQ(table.size(), 31u);
  EXPECT_EQ(covered, table) << "every row of the method table has a case";
}

// Fetches the answer once through the client, then demands that the RPC reply be the envelope
// around exactly those bytes. Parsing and writing the result again could change spacing or member
// order, which a comparison of parsed values would miss.
TEST_F(RpcServer, ResultIsTheBackendAnswerSplicedUnchanged) {
  auto direct = client->AuthQuery("dashboard:getMaterialByCode", Json{{"code", "KBL-0001"}});
  ASSERT_TRUE(direct.ok()) << direct.error().message;
  // Without this guard, a sandbox lacking the material would answer null both times and the
  // comparison below would prove little.
  ASSERT_NE(*direct, "null") << "the sample data holds KBL-0001";
  EXPECT_EQ(
      post(R"({"jsonrpc":"2.0","id":7,"method":"materials.get","params":{"code":"KBL-0001"}})"),
      R"({"jsonrpc":"2.0","id":7,"result":)" + *direct + "}\n");

  // A second check by value, against the sandbox's own table rather than against another answer
  // from the client.
  Json list = call(R"({"jsonrpc":"2.0","id":1,"method":"materials.list"})");
  EXPECT_EQ(list["result"], box.table("materials"));
}

// ---- the discovery document ----

// rpc.discover lists exactly the names the server dispatches, in table order,
// each with the params members it reads; the OpenRPC project's validator
// accepts it; and it costs no backend call.
TEST_F(RpcServer, DiscoverDescribesExactlyTheDispatchedMethods) {
  box.clear_journal();
  Json reply = call(R"({"jsonrpc":"2.0","id":1,"method":"rpc.discover"})");
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  // Has to be checked here, before the loop further down dispatches methods that do reach the
  // backend.
  EXPECT_TRUE(box.journal().empty());
  const Json& doc = reply["result"];
  EXPECT_EQ(doc["openrpc"], "1.3.2");
  EXPECT_EQ(doc["info"]["version"], "test-version");

  // Vectors, not sets, because the order of the document has to match the order of the table.
  std::vector<std::string> listed, table;
  for (const auto& m : doc["methods"]) listed.push_back(m["name"].get<std::string>());
  for (const auto& m : rpc::methodTable()) table.emplace_back(m.name);
  EXPECT_EQ(listed, table);
  // A set drops duplicates, so equal sizes mean no name is listed twice.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());

  // Each listed name is dispatched (a backend failure is fine, an unknown
  // method is not); a name outside the list is not.
  for (const auto& name : listed) {
    SCOPED_TRACE(name);
    // Called without parameters, many of these fail in the backend with -32000. That still shows
    // the name was dispatched; only -32601 would mean it was not.
    Json r = call(R"({"jsonrpc":"2.0","id":2,"method":")" + name + R"("})");
    if (r.contains("error")) {
      EXPECT_NE(r["error"]["code"], -32601) << r.dump();
    }
  }
  EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":3,"method":"rpc.Discover"})")["error"]["code"], -32601);

  // Parameters as the methods read them.
  auto params_of = [&](const std::string& name) {
    // Writes each parameter as its name, "!" if required or "?" if optional, and its schema. The
    // required text parameter `code` becomes code!:{"type":"string"}, so one list comparison
    // covers names, order, necessity and type.
    for (const auto& m : doc["methods"])
      if (m["name"] == name) {
        std::vector<std::string> out;
        for (const auto& p : m["params"])
          out.push_back(p["name"].get<std::string>() + (p["required"].get<bool>() ? "!" : "?") +
                        ":" + p["schema"].dump());
        return out;
      }
    // Keeps a method that is missing from the document apart from one that takes no parameters,
    // which gives an empty list.
    return std::vector<std::string>{"<not listed>"};
  };
  using List = std::vector<std::string>;
  EXPECT_EQ(params_of("convex.query"),
            (List{R"(fn!:{"type":"string"})", R"(args?:{"type":"object"})"}));
  EXPECT_EQ(params_of("agent.post"),
            (List{R"(path!:{"type":"string"})", R"(secret?:{"type":"string"})", "body?:{}"}));
  EXPECT_EQ(params_of("materials.get"), (List{R"(code!:{"type":"string"})"}));
  EXPECT_EQ(params_of("files.ls"), (List{R"(path?:{"type":"string"})"}));
  EXPECT_EQ(params_of("materials.list"), List{});
  for (const auto& m : doc["methods"]) {
    EXPECT_FALSE(m["summary"].get<std::string>().empty()) << m["name"];
    EXPECT_EQ(m["paramStructure"], "by-name");
  }

  // The server it came from, its own result, and the codes replies carry:
  // each listed code is one a real reply has.
  EXPECT_EQ(doc["servers"],
            Json::parse(R"([{"name":"orvcli rpc serve","url":"http://)" + host() + R"(/rpc"}])"));
  for (const auto& m : doc["methods"]) {
    SCOPED_TRACE(m["name"].get<std::string>());
    // rpc.discover makes no backend call, so it has no backend error to list. The other methods
    // share one error reference and one result description.
    if (m["name"] == "rpc.discover") {
      EXPECT_EQ(m["result"]["schema"]["required"], Json::parse(R"(["openrpc","info","methods"])"));
      EXPECT_FALSE(m.contains("errors"));
    } else {
      EXPECT_EQ(m["result"]["description"], "The backend's answer, unchanged");
      EXPECT_EQ(m["errors"], Json::parse(R"([{"$ref":"#/components/errors/BackendError"}])"));
    }
  }
  std::map<std::string, int> codes;
  // The map as a whole is compared below, so an additional error component fails just as a missing
  // one does.
  for (const auto& [name, e] : doc["components"]["errors"].items()) codes[name] = e["code"];
  EXPECT_EQ(codes,
            (std::map<std::string, int>{
                {"BackendError", -32000}, {"MethodNotFound", -32601}, {"ParseError", -32700}}));
  // Each listed code is matched with a reply provoked here: a cut-off body, an unknown name, and a
  // function the backend does not know.
  EXPECT_EQ(call("{")["error"]["code"], codes["ParseError"]);
  EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":4,"method":"no.such"})")["error"]["code"],
            codes["MethodNotFound"]);
  EXPECT_EQ(
      call(R"({"jsonrpc":"2.0","id":5,"method":"convex.query","params":{"fn":"no:such"}})")["error"]
                                                                                           ["code"],
      codes["BackendError"]);

  // A missing node program fails the test instead of skipping it, so the validator cannot silently
  // drop out of a run.
  const std::string node = test::find_on_path("node");
  ASSERT_FALSE(node.empty()) << "node is not installed (scripts/install-deps.sh)";
  const std::string script =
      std::string(ORVCLI_SOURCE_DIR) + "/tests/openrpc_validator/validate.mjs";
  test::RunResult v = test::run_program(node, {script}, {}, doc.dump(), 120);
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, "valid\n");
  // The validator does reject: a document without its info version fails.
  Json broken = doc;
  // Changes a copy, because `doc` is a reference into the reply. This run guards against a
  // validator that would accept just any input.
  broken["info"].erase("version");
  EXPECT_EQ(test::run_program(node, {script}, {}, broken.dump(), 120).status, 1);
}

// ---- replies that are not plain successes ----

struct ReplyCase {
  std::string name;
  std::string body;
  std::string reply;  // exact text, line break included
};

// Compares whole reply texts. The rows up to "deep id" expect the parse error; the later ones are
// readable requests that fail on the method name, and they mark where the parse error stops
// applying.
TEST_F(RpcServer, BodiesThatAreNotOneRequestGetOneParseError) {
  // These brackets are not closed, so the text is invalid as well as deep. `deep_id` below is
  // balanced at 2000 levels, so there it is the depth alone that gets the body refused.
  std::string deep_array(100000, '[');
  std::string deep_id =
      R"({"method":"materials.list","id":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
  const std::vector<ReplyCase> cases = {
      {"empty", "", kParseError},
      {"blank", "   ", kParseError},
      {"not json", "hello", kParseError},
      {"truncated", R"({"jsonrpc":"2.0","method":"materials.li)", kParseError},
      {"trailing garbage", R"({"method":"materials.list"} x)", kParseError},
      {"two values", R"({"method":"a"}{"method":"b"})", kParseError},
      {"blank before batch", R"( [{"method":"materials.list"}])", kParseError},
      {"empty batch", "[]", kParseError},
      {"batch of a number", "[1]", kParseError},
      {"batch with one bad element", R"([{"method":"nope"},"x"])", kParseError},
      {"batch with array params", R"([{"method":"nope"},{"method":"nope","params":[]}])",
       kParseError},
      {"top-level number", "42", kParseError},
      {"top-level text", R"("materials.list")", kParseError},
      {"params array", R"({"method":"materials.list","params":[1]})", kParseError},
      {"params text", R"({"method":"materials.list","params":"x"})", kParseError},
      {"params number", R"({"method":"materials.list","params":5})", kParseError},
      {"params boolean", R"({"method":"materials.list","params":true})", kParseError},
      {"method number", R"({"method":5})", kParseError},
      {"method object", R"({"method":{}})", kParseError},
      {"jsonrpc number", R"({"jsonrpc":2,"method":"materials.list"})", kParseError},
      {"deep nesting", deep_array, kParseError},
      {"deep id", deep_id, kParseError},
      {"unknown method", R"({"jsonrpc":"2.0","id":"a","method":"nope"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"method not found: nope"}})"
       "\n"},
      {"method names are case-sensitive", R"({"id":3,"method":"Materials.List"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: Materials.List"}})"
       "\n"},
      {"null body is an empty request", "null",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: "}})"
       "\n"},
      {"null members count as absent", R"({"jsonrpc":null,"method":null,"params":null,"id":null})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: "}})"
       "\n"},
      {"method escaped", R"({"id":1,"method":"<x>\"y"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: \u003cx\u003e\"y"}})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post(c.body), c.reply);
  }
  // The loop does not clear the journal, so this one check covers all the rows.
  EXPECT_TRUE(box.journal().empty()) << "none of these reaches the backend";
}

// Ids are compared as text, since parsing the reply would hide how a number is written.
TEST_F(RpcServer, IdsOfEveryJsonTypeAreEchoed) {
  // 9007199254740993 is 2^53 + 1, which a double would round to ...992, so it has to stay an
  // integer. 18446744073709551616 is 2^64, one past the unsigned 64-bit range, and comes back as a
  // double in its shortest form, padded with zeros. 1e3 is written as 1000, object members are
  // sorted by name, and <, & and > are escaped while é is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1", "1"},
      {"-7", "-7"},
      {"1.5", "1.5"},
      {"1e3", "1000"},
      {"-0", "-0"},
      // Integers keep every digit a 64-bit integer holds; beyond, a double.
      {"9007199254740993", "9007199254740993"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"12345678901234567890", "12345678901234567890"},
      {"18446744073709551616", "18446744073709552000"},
      {"1e300", "1e+300"},
      {R"("abc")", R"("abc")"},
      {R"("")", R"("")"},
      {R"("<&>é")", R"("\u003c\u0026\u003eé")"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {R"([1,"a",null])", R"([1,"a",null])"},
      {R"({"b":1,"a":{"c":[]}})", R"({"a":{"c":[]},"b":1})"},
  };
  for (const auto& [id, echoed] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"nope","id":)" + id + "}"),
              R"({"jsonrpc":"2.0","id":)" + echoed +
                  R"(,"error":{"code":-32601,"message":"method not found: nope"}})" + "\n");
  }
  EXPECT_EQ(
      post(R"({"jsonrpc":"2.0","method":"nope","id":null})"),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: nope"}})"
      "\n")
      << "a null id is an id";
}

// A request without an id is a notification: it is run, and nothing is
// sent back for it; a body of notifications only gets 204 and no body.
TEST_F(RpcServer, NotificationsRunButAreNeverAnswered) {
  // The first body is a single notification, the second a batch of them. The batch also holds an
  // unknown method, whose error goes unanswered too.
  for (const std::string body :
       {R"({"jsonrpc":"2.0","method":"materials.get","params":{"code":"KBL-0001"}})",
        R"([{"jsonrpc":"2.0","method":"materials.get","params":{"code":"KBL-0001"}},
            {"jsonrpc":"2.0","method":"nope"}])"}) {
    SCOPED_TRACE(body);
    box.clear_journal();
    // Uses the client directly because post() expects status 200 and a content type, and a 204
    // reply has neither.
    auto res = http->Post("/rpc", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    EXPECT_EQ(res->body, "");
    EXPECT_FALSE(res->has_header("Content-Type"));
    auto web = box.journal(Service::WebApp);
    // One call for either body: the known method runs although no reply is sent, and "nope" does
    // not get as far as the backend.
    ASSERT_EQ(web.size(), 1u);
    EXPECT_NE(web[0].body.find("getMaterialByCode"), std::string::npos);
  }
}

// Five elements give four replies. The fourth has no id and is skipped, while the bare null counts
// as an empty request and is answered with a null id.
TEST_F(RpcServer, BatchAnswersEveryRequestInOrder) {
  Json reply = call(R"([
    {"jsonrpc":"2.0","id":1,"method":"materials.get","params":{"code":"KBL-0001"}},
    {"jsonrpc":"2.0","id":2,"method":"nope"},
    {"jsonrpc":"2.0","id":3,"method":"convex.query","params":{"fn":"no:such"}},
    {"jsonrpc":"2.0","method":"materials.list"},
    null
  ])");
  ASSERT_TRUE(reply.is_array());
  // The notification (no id) is run but not answered.
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0]["id"], 1);
  EXPECT_EQ(reply[0]["result"]["code"], "KBL-0001");
  EXPECT_EQ(
      reply[1],
      Json::parse(
          R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"method not found: nope"}})"));
  EXPECT_EQ(
      reply[2],
      Json::parse(
          R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"error: Could not find public function for 'no:such'"}})"));
  // This answers the fifth element; the notification before it leaves no gap in the array.
  EXPECT_EQ(reply[3]["id"], nullptr);
  EXPECT_EQ(reply[3]["error"]["code"], -32601);

  // The backend saw the calls one after another, in array order.
  auto web = box.journal(Service::WebApp);
  // Calls come from the first, third and fourth elements. The unknown method and the null element
  // make none.
  ASSERT_EQ(web.size(), 3u);
  EXPECT_NE(web[0].body.find("getMaterialByCode"), std::string::npos);
  EXPECT_NE(web[1].body.find("no:such"), std::string::npos);
  EXPECT_NE(web[2].body.find("listMaterials"), std::string::npos);
}

struct BackendCase {
  std::string name;
  // A JSON fragment without braces, placed after the id in the request.
  std::string method_and_params;
  Fault fault;
  // When this is empty no fault is set and `fault` is not used, so the sandbox gives its own
  // answer.
  std::string fault_path;
  Service service;
  std::string reply_tail;  // the reply after the id
};

// Makes the sandbox answer with the given status and body. It also serves with status 200, to feed
// the server successful answers whose content is not proper JSON.
Fault status_fault(int status, std::string body) {
  Fault f;
  f.kind = Fault::Kind::Status;
  f.status = status;
  f.body = std::move(body);
  return f;
}

// Shows how each kind of backend answer ends up inside the reply, checking the text after the id
// exactly.
TEST_F(RpcServer, BackendAnswersBecomeResultsOrErrorsAndTheReplyStaysJson) {
  const std::vector<BackendCase> cases = {
      {"proxy error object",
       R"("method":"convex.query","params":{"fn":"dashboard:searchMaterials"})", Fault{}, "",
       Service::WebApp,
       R"x("error":{"code":-32000,"message":"error: ArgumentValidationError: Object is missing the required field `query` (in dashboard:searchMaterials)"}})x"},
      {"HTTP failure", R"("method":"concerns.list")", status_fault(500, "boom"), "/mobile/concerns",
       Service::Site, R"("error":{"code":-32000,"message":"HTTP 500: boom"}})"},
      {"unknown route", R"("method":"site.get","params":{"path":"/mobile/none"})", Fault{}, "",
       Service::Site, R"("error":{"code":-32000,"message":"HTTP 404: 404 page not found"}})"},
      {"text that is not JSON", R"("method":"wiki.pages")", status_fault(200, "plain <b>text</b>"),
       "/mobile/wiki", Service::Site, R"("result":"plain \u003cb\u003etext\u003c/b\u003e"})"},
      {"half a JSON value", R"("method":"wiki.pages")", status_fault(200, R"({"a":[1,)"),
       "/mobile/wiki", Service::Site, R"("result":"{\"a\":[1,"})"},
      {"bytes that are not UTF-8", R"("method":"wiki.pages")", status_fault(200, "a\xff\xfe"),
       "/mobile/wiki", Service::Site, R"("result":"a\ufffd\ufffd"})"},
      {"empty answer", R"("method":"wiki.pages")", status_fault(200, ""), "/mobile/wiki",
       Service::Site, R"("result":null})"},
      {"indented JSON is compacted", R"("method":"wiki.pages")",
       status_fault(200, "{\n  \"b\": [1, 2],\n  \"a\": \"x y\"\n}\n"), "/mobile/wiki",
       Service::Site, R"("result":{"b":[1,2],"a":"x y"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows fault the same path and others need the sandbox's own answer, so no fault may
    // carry over from one row to the next.
    box.clear_faults();
    if (!c.fault_path.empty()) box.set_fault(c.service, c.fault_path, c.fault);
    std::string reply = post(R"({"jsonrpc":"2.0","id":9,)" + c.method_and_params + "}");
    EXPECT_EQ(reply, R"({"jsonrpc":"2.0","id":9,)" + c.reply_tail + "\n");
    // Checked apart from the text above, so a wrong expectation in the table cannot let a broken
    // reply through.
    EXPECT_TRUE(Json::accept(reply)) << "always valid JSON";
  }
}

TEST_F(RpcServer, MissingParametersStillMakeTheirCall) {
  // Each call goes out with empty texts; whatever the backend says comes back.
  const std::vector<std::tuple<std::string, Service, std::string>> cases = {
      {R"({"id":1,"method":"convex.query"})", Service::WebApp,
       R"({"type":"query","fn":"","args":null})"},
      {R"({"id":1,"method":"convex.mutation","params":{"fn":5,"args":"x"}})", Service::WebApp,
       R"({"type":"mutation","fn":"","args":null})"},
      {R"({"id":1,"method":"materials.get"})", Service::WebApp,
       R"({"type":"query","fn":"dashboard:getMaterialByCode","args":{}})"},
  };
  // Members of the wrong type count as missing: fn given as 5 is sent as an empty text, and args
  // given as "x" as null. materials.get without parameters still sends an args object, an empty
  // one.
  for (const auto& [body, service, sent] : cases) {
    SCOPED_TRACE(body);
    box.clear_journal();
    Json reply = call(body);
    EXPECT_EQ(reply["id"], 1);
    // Exactly one of the two must be present. Which one is up to the backend and is not fixed
    // here.
    EXPECT_TRUE(reply.contains("result") != reply.contains("error")) << reply.dump();
    auto all = box.journal();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].service, service);
    EXPECT_EQ(all[0].body, sent);
  }
}

// ---- HTTP surface ----

TEST_F(RpcServer, RoutesAnswerAsDocumented) {
  // /rpc exists but takes POST only, so other methods get 405, unlike unknown paths, which get
  // 404.
  auto get_rpc = http->Get("/rpc");
  ASSERT_TRUE(get_rpc);
  EXPECT_EQ(get_rpc->status, 405);
  EXPECT_EQ(get_rpc->body, "POST only\n");
  auto put_rpc = http->Put("/rpc", "{}", "application/json");
  ASSERT_TRUE(put_rpc);
  EXPECT_EQ(put_rpc->status, 405);

  // The health route answers alike for these three methods. Its body has no line break at the end,
  // unlike the replies from /rpc.
  for (const std::string method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    auto res = method == "GET"    ? http->Get("/health")
               : method == "POST" ? http->Post("/health", "", "text/plain")
                                  : http->Delete("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body, R"({"ok":true,"version":"test-version"})");
  }
  auto ready = http->Get("/ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  EXPECT_EQ(ready->body, R"({"ready":true})");
  // Routes match the whole path and its case: a trailing slash, a further segment or "/RPC" gives
  // 404.
  for (const char* path : {"/rpc/", "/", "/health/x", "/RPC", "/ready/x"}) {
    auto res = http->Post(path, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
  }
  // Nothing in this test clears the journal, so this covers the health and ready routes along with
  // the refused requests.
  EXPECT_TRUE(box.journal().empty());
}

struct PeerCase {
  std::string host;    // "<none>": no Host header
  std::string origin;  // "<none>": no Origin header
  int status;
};

TEST_F(RpcServer, OnlyLoopbackHostsAndOriginsAreServed) {
  const std::string port = std::to_string(server->port());
  // Any valid port that is not the server's will do. At 65535 adding one would leave the range, so
  // 1 is used instead.
  const std::string other_port = std::to_string(server->port() == 65535 ? 1 : server->port() + 1);
  const std::vector<PeerCase> cases = {
      {"127.0.0.1:" + port, "<none>", 200},
      {"localhost:" + port, "<none>", 200},
      {"LocalHost:" + port, "<none>", 200},
      {"127.9.8.7:" + port, "<none>", 200},
      {"[::1]:" + port, "<none>", 200},
      {"<none>", "<none>", 200},
      {"evil.example:" + port, "<none>", 403},
      {"localhost.evil.example:" + port, "<none>", 403},
      {"127.0.0.1.nip.io:" + port, "<none>", 403},
      {"localhost:" + other_port, "<none>", 403},
      {"localhost", "<none>", 403},
      {"127.0.0.1", "<none>", 403},
      {"0.0.0.0:" + port, "<none>", 403},
      {"10.0.0.1:" + port, "<none>", 403},
      {"", "<none>", 403},
      {"localhost:", "<none>", 403},
      // Only the server's own origin: another local port is any local web page.
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 200},
      {"localhost:" + port, "http://LocalHost:" + port, 200},
      {"[::1]:" + port, "http://[::1]:" + port, 200},
      {"127.0.0.1:" + port, "http://localhost:3000", 403},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + other_port, 403},
      {"127.0.0.1:" + port, "http://localhost:" + port, 403},
      {"127.0.0.1:" + port, "https://[::1]", 403},
      {"127.0.0.1:" + port, "http://127.0.0.1", 403},
      {"<none>", "http://127.0.0.1:" + port, 403},
      {"127.0.0.1:" + port, "http://evil.example", 403},
      {"127.0.0.1:" + port, "https://localhost.evil.example", 403},
      {"127.0.0.1:" + port, "null", 403},
      {"127.0.0.1:" + port, "", 403},
      {"127.0.0.1:" + port, "file://", 403},
      {"127.0.0.1:" + port, "ftp://localhost", 403},
      {"127.0.0.1:" + port, "http://localhost:3000/x", 403},
  };
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"materials.list"})";
  for (const auto& c : cases) {
    // Both routes are tried because the check covers the whole server, not just the one that makes
    // backend calls.
    for (const std::string path : {"/rpc", "/health"}) {
      SCOPED_TRACE("Host " + c.host + ", Origin " + c.origin + ", " + path);
      box.clear_journal();
      std::string req = "POST " + path + " HTTP/1.1\r\n";
      if (c.host != "<none>") req += "Host: " + c.host + "\r\n";
      if (c.origin != "<none>") req += "Origin: " + c.origin + "\r\n";
      // "Connection: close" makes the server hang up after replying, which raw_request waits for.
      req += "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
      RawReply r = raw_request(server->port(), req);
      EXPECT_EQ(r.status, c.status) << r.body;
      if (c.status == 403) {
        // Only the start of the message is fixed; the reason after it may change freely.
        EXPECT_EQ(r.body.rfind("forbidden: ", 0), 0u) << r.body;
        EXPECT_TRUE(box.journal().empty()) << "a refused request reaches nothing";
      } else if (path == "/rpc") {
        EXPECT_EQ(Json::parse(r.body)["id"], 1);
        EXPECT_EQ(box.journal().size(), 1u);
      }
    }
  }
}

TEST_F(RpcServer, ListedOriginsAreServedAndNoOthers) {
  auto origins = net::OriginPolicy::make({"https://Chat.Example/", "http://localhost:5173"});
  ASSERT_TRUE(origins.ok()) << origins.error().message;
  restart(rpc::ServerOptions{"", std::move(*origins)});
  // Read after restart(), because the new server listens on a different port from the one SetUp
  // got.
  const std::string port = std::to_string(server->port());
  const std::vector<PeerCase> cases = {
      {"127.0.0.1:" + port, "https://chat.example", 200},
      {"127.0.0.1:" + port, "https://chat.example:443", 200},
      {"127.0.0.1:" + port, "http://localhost:5173", 200},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 200},
      {"127.0.0.1:" + port, "<none>", 200},
      {"127.0.0.1:" + port, "http://chat.example", 403},
      {"127.0.0.1:" + port, "https://chat.example:8443", 403},
      {"127.0.0.1:" + port, "https://www.chat.example", 403},
      {"127.0.0.1:" + port, "http://localhost:5174", 403},
      // A listed origin does not open the Host check.
      {"chat.example", "https://chat.example", 403},
  };
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"materials.list"})";
  for (const auto& c : cases) {
    SCOPED_TRACE("Host " + c.host + ", Origin " + c.origin);
    std::string req = "POST /rpc HTTP/1.1\r\nHost: " + c.host + "\r\n";
    if (c.origin != "<none>") req += "Origin: " + c.origin + "\r\n";
    req +=
        "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(raw_request(server->port(), req).status, c.status);
  }
}

// A Host without a port names the scheme's default port: a page on another
// loopback port is foreign even to a server on port 80.
TEST(RpcOriginPolicy, TheOwnOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* host;
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", "http://127.0.0.1:3000", false},
      {"localhost", "http://localhost:8080", false},
      {"127.0.0.1", "http://127.0.0.1", true},
      {"127.0.0.1", "http://127.0.0.1:80", true},
      {"127.0.0.1:80", "http://127.0.0.1", true},
      {"127.0.0.1:3000", "http://127.0.0.1:3000", true},
      {"127.0.0.1:443", "https://127.0.0.1", false},
      {"127.0.0.1", "https://127.0.0.1", false},
      {"127.0.0.1:3000", "https://127.0.0.1:3000", false},
      {"[::1]", "http://[::1]", true},
      {"[::1]", "http://[::1]:81", false},
  };
  // With no listed origins, just the server's own is left to be allowed, so these rows test that
  // comparison alone.
  const auto policy = net::OriginPolicy::make({});
  ASSERT_TRUE(policy.ok());
  for (const auto& k : cases) {
    // The policy is asked directly, with no server running, since a test server on a picked port
    // could not stand for port 80. Header names are given in lower case.
    net::HttpServerRequest req;
    req.headers["host"] = k.host;
    req.headers["origin"] = k.origin;
    EXPECT_EQ(policy->allows(req), k.allowed) << "Host " << k.host << ", Origin " << k.origin;
  }
}

// An entry has to be http or https with a host and, if given, a port from 1 to 65535. Paths, user
// information, "null" and the wildcard are refused with an error, not skipped.
TEST(RpcOriginPolicy, ListedOriginsMustBeOrigins) {
  for (const char* bad : {"chat.example", "ftp://chat.example", "https://chat.example/app",
                          "https://", "https://chat.example:0", "https://chat.example:99999",
                          "https://user@chat.example", "null", "*"}) {
    auto p = net::OriginPolicy::make({bad});
    ASSERT_FALSE(p.ok()) << bad;
    EXPECT_EQ(p.error().message.rfind("invalid allowed origin ", 0), 0u) << p.error().message;
  }
  // Blanks around an entry are trimmed and empty entries dropped, so doubled or trailing commas do
  // no harm: the text here holds four commas but gives two origins.
  EXPECT_EQ(net::splitList(" https://a.example , ,http://b.example:81,"),
            (std::vector<std::string>{"https://a.example", "http://b.example:81"}));
}

// The probe that found the leak: a path that turns the agent's address into
// user information, so that the request and the installed agent secret would
// go to a host of the caller's choosing.
TEST_F(RpcServer, PathsThatWouldLeaveTheConfiguredHostAreRefused) {
  // A listener standing in for the foreign host. A request that went astray would connect to it
  // and be recorded.
  test::TrapListener trap;
  const std::string elsewhere = trap.authority();
  const std::vector<std::string> paths = {
      "@" + elsewhere + "/x",
      "//" + elsewhere + "/x",
      "http://" + elsewhere + "/x",
      "\\\\" + elsewhere,
      "/\\" + elsewhere,
      ":" + std::to_string(trap.port()),
      "",
  };
  int id = 0;
  // The six methods that take a path from the caller; the fixed ones build their own.
  for (const char* method :
       {"agent.get", "agent.post", "site.get", "site.post", "api.get", "api.post"}) {
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(method) + " " + path);
      box.clear_journal();
      // Built as a JSON value so that backslashes in the paths are escaped properly. The GET
      // methods get the body member too, which keeps one request shape for all six.
      Json request = {{"jsonrpc", "2.0"},
                      {"id", ++id},
                      {"method", method},
                      {"params", {{"path", path}, {"body", {{"a", 1}}}}}};
      Json reply = call(request.dump());
      EXPECT_EQ(reply["id"], id);
      ASSERT_TRUE(reply.contains("error")) << reply.dump();
      EXPECT_EQ(reply["error"]["code"], -32000);
      const std::string message = reply["error"]["message"];
      // The message quotes the path as JSON text, so a backslash in it appears doubled. The reason
      // after the colon is left open.
      EXPECT_EQ(message.rfind("invalid path " + Json(path).dump() + ": ", 0), 0u) << message;
      EXPECT_TRUE(box.journal().empty());
    }
  }
  // The trap is not reset between cases, so a single stray connection from any method and path
  // would show here.
  EXPECT_EQ(trap.connections(), 0) << trap.received();
  EXPECT_EQ(trap.received().find(box.options().credentials.default_agent_secret),
            std::string::npos);
}

TEST_F(RpcServer, ASecretKeepsOutRequestsWithoutIt) {
  restart(rpc::ServerOptions{"rpc-s3cret", {}});
  // The client from SetUp points at the port of the stopped server.
  http = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"materials.list"})";
  struct Case {
    std::string authorization;  // empty: none sent
    int status;
  };
  // The header has to match exactly: a secret one character short or long, "bearer" in lower case,
  // a second space or a missing scheme all give 401.
  const std::vector<Case> cases = {
      {"Bearer rpc-s3cret", 200},  {"", 401},
      {"Bearer rpc-s3cre", 401},   {"Bearer rpc-s3cret2", 401},
      {"bearer rpc-s3cret", 401},  {"rpc-s3cret", 401},
      {"Bearer  rpc-s3cret", 401}, {"Basic cnBjLXMzY3JldA==", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    box.clear_journal();
    httplib::Headers h;
    // An empty text means that no Authorization header is sent, not an empty one.
    if (!c.authorization.empty()) h.emplace("Authorization", c.authorization);
    auto res = http->Post("/rpc", h, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 401) {
      // The refusal has the form of a JSON-RPC error so that clients can parse it. Its id is null
      // although the request carried 1.
      EXPECT_EQ(res->body,
                R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Unauthorized"}})"
                "\n");
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer");
      EXPECT_TRUE(box.journal().empty());
    } else {
      EXPECT_EQ(Json::parse(res->body)["id"], 1);
    }
  }
  auto health = http->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << "liveness needs no secret";
}

TEST(RpcPeerCheck, LoopbackHostNames) {
  const std::vector<std::pair<std::string, bool>> hosts = {
      {"localhost", true},   {"LOCALHOST", true},
      {"127.0.0.1", true},   {"127.255.0.1", true},
      {"::1", true},         {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false},  {"::ffff:10.0.0.1", false},
      {"localhost.", false}, {"", false},
      {"::", false},         {"0x7f.0.0.1", false},
  };
  for (const auto& [host, loopback] : hosts) EXPECT_EQ(rpc::isLoopbackHost(host), loopback) << host;
}

// ---- load and concurrency ----

TEST_F(RpcServer, SlowBackendCallsDoNotHoldUpOtherRequests) {
  Fault slow;
  slow.kind = Fault::Kind::Slow;
  // Longer than the read timeouts of both kinds of client here, so a slow call cannot finish by
  // itself while the test is measuring.
  slow.delay_ms = 600'000;  // until the sandbox stops
  box.set_fault(Service::Site, "/mobile/concerns", slow);

  constexpr int kSlow = 8;
  std::atomic<int> finished{0};
  // Sized in advance so that each thread writes to its own element and the vector does not move;
  // no lock is needed.
  std::vector<std::string> replies(kSlow);
  std::vector<std::thread> callers;
  for (int i = 0; i < kSlow; ++i) {
    // `i` is captured by value because the loop goes on changing it. Each thread has its own
    // client, since requests sharing one client would wait for each other.
    callers.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", server->port());
      c.set_read_timeout(300, 0);
      auto res = c.Post(
          "/rpc", R"({"jsonrpc":"2.0","method":"concerns.list","id":)" + std::to_string(i) + "}",
          "application/json");
      replies[i] = res ? res->body : "<no answer>";
      ++finished;
    });
  }
  // All of them are inside the backend at once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The journal shows when the calls have reached the backend, which is surer than a fixed pause;
  // the deadline keeps a failure from hanging the test.
  while (box.journal(Service::Site).size() < kSlow && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(box.journal(Service::Site).size(), static_cast<size_t>(kSlow));

  auto health = http->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  Json other = call(
      R"({"jsonrpc":"2.0","id":"fast","method":"materials.get","params":{"code":"KBL-0001"}})");
  EXPECT_EQ(other["result"]["code"], "KBL-0001");
  // Read after both quick answers are in, so a zero shows that they overtook the eight waiting
  // calls.
  EXPECT_EQ(finished.load(), 0)
      << "health and the fast call were answered while all slow calls waited";

  // Has to come before the joins, or the callers would wait until their own timeouts.
  box.stop();  // ends the waits
  for (auto& t : callers) t.join();
  for (int i = 0; i < kSlow; ++i) {
    SCOPED_TRACE(replies[i]);
    ASSERT_TRUE(Json::accept(replies[i]));
    Json r = Json::parse(replies[i]);
    // The id ties each reply to its caller, which shows that concurrent replies were not mixed up.
    // Result or error are both accepted, since the backend was stopped in the middle of the call.
    EXPECT_EQ(r["id"], i);
    EXPECT_TRUE(r.contains("result") != r.contains("error"));
  }
}

TEST_F(RpcServer, LargeBodiesAreAnsweredAndTheServerCarriesOn) {
  // Five megabytes, used three ways: inside a valid request, in one cut off before its closing
  // quote, and as plain text that is not JSON. Just the first gets as far as the method lookup.
  std::string pad(5 * 1024 * 1024, 'x');
  EXPECT_EQ(post(R"({"id":1,"method":"nope","params":{"pad":")" + pad + "\"}}"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: nope"}})"
            "\n");
  EXPECT_EQ(post("{\"id\":1,\"method\":\"nope\",\"params\":{\"pad\":\"" + pad), kParseError);
  EXPECT_EQ(post(pad), kParseError);

  std::string batch = "[";
  const int n = 50000;
  // Elements look like {"id":0}, with a comma before each but the first. Having an id and no
  // method, each gets its own -32601 reply, so 50000 are due.
  for (int i = 0; i < n; ++i)
    batch += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + "}";
  batch += "]";
  Json replies = call(batch);
  ASSERT_EQ(replies.size(), static_cast<size_t>(n));
  // The last reply carrying the last id shows that a long batch is answered to its end and in
  // order.
  EXPECT_EQ(replies[n - 1]["id"], n - 1);
  EXPECT_EQ(replies[n - 1]["error"]["code"], -32601);

  auto health = http->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// Linux keeps one directory per thread in /proc/self/task. The server runs in this process, so its
// connection threads are part of the count.
size_t thread_count() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// The value of one series in a Prometheus text, 0 when absent.
double rpc_metric(const std::string& text, const std::string& series) {
  // The line break in front and the space behind make the whole series name match, not a piece of
  // a longer one. The value starts after the name and those two characters, hence the 2 below.
  const size_t at = text.find("\n" + series + " ");
  return at == std::string::npos ? 0 : std::stod(text.substr(at + series.size() + 2));
}

// Compares two readings instead of absolute values, so requests counted before the first one do
// not matter.
TEST_F(RpcServer, MetricsCountRequestsByRouteAndStatus) {
  auto before = http->Get("/metrics");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);
  EXPECT_EQ(before->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call(R"({"id":1,"method":"nope"})")["id"], 1);
  auto missing = http->Get("/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto after = http->Get("/metrics");
  ASSERT_TRUE(after);
  struct Moved {
    std::string series;
    double by;
  };
  // Paths without a route are gathered under "other", which keeps callers from creating new series
  // at will. The two readings are one /metrics request apart, hence the 1. The "+Inf" bucket takes
  // in every duration, so it moves as far as the count.
  const Moved moved[] = {
      {R"(orvcli_http_requests_total{route="/rpc",status="200"})", 3},
      {R"(orvcli_http_requests_total{route="other",status="404"})", 1},
      {R"(orvcli_http_requests_total{route="/metrics",status="200"})", 1},
      {R"(orvcli_http_request_duration_seconds_count{route="/rpc"})", 3},
      {R"(orvcli_http_request_duration_seconds_bucket{route="/rpc",le="+Inf"})", 3},
  };
  for (const auto& m : moved) {
    EXPECT_EQ(rpc_metric(after->body, m.series) - rpc_metric(before->body, m.series), m.by)
        << m.series << "\n"
        << after->body;
  }
  // At least one, because the client's own connection is open while the metrics are written.
  EXPECT_GE(rpc_metric(after->body, "orvcli_http_connections_open"), 1) << after->body;
}

// What one raw connection hears within `wait` after sending `head`, and
// whether the server then closed it.
std::pair<std::string, bool> rpc_head_answer(int port, const std::string& head,
                                             std::chrono::milliseconds wait) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::pair<std::string, bool> out{"", false};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // `wait` limits each pause between pieces of the answer, not the total time. Running out of
      // it ends the loop with the closed flag still false.
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // An orderly close gives 0 and a reset gives a negative value; either way the server has let
      // go of the connection.
      if (n <= 0) {
        out.second = true;
        break;
      }
      out.first.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// A request that may not act is refused as soon as its head is in: the
// 60 MB it announces are never waited for, nor read.
TEST_F(RpcServer, RequestsWithoutTheSecretAreRefusedBeforeTheirBody) {
  restart(rpc::ServerOptions{"rpc-s3cret", {}});
  // Stops right after "Content-Length: ", so the `extra` text of each case has to begin with the
  // number and may add further headers.
  const std::string head = "POST /rpc HTTP/1.1\r\nHost: " + host() +
                           "\r\nContent-Type: application/json\r\nContent-Length: ";
  struct Case {
    const char* name;
    std::string extra;
    const char* status;
  };
  // 60000000 is within the size limit and 70000000 beyond it. The foreign page sends the right
  // secret and is still refused, so the origin check does not give way to the secret.
  const Case cases[] = {
      {"no secret", "60000000\r\n", "HTTP/1.1 401 Unauthorized"},
      {"a wrong secret", "60000000\r\nAuthorization: Bearer nope\r\n", "HTTP/1.1 401 Unauthorized"},
      {"a foreign page",
       "60000000\r\nAuthorization: Bearer rpc-s3cret\r\nOrigin: https://evil.example\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"the secret, but too large", "70000000\r\nAuthorization: Bearer rpc-s3cret\r\n",
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No body byte is sent, so an answer within the wait shows that the server decided from the
    // head alone.
    const auto [answer, closed] =
        rpc_head_answer(server->port(), head + c.extra + "\r\n", std::chrono::seconds(5));
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status) << answer;
    EXPECT_TRUE(closed);
  }
  // With the secret, the body is invited and read.
  const std::string body = R"({"jsonrpc":"2.0","id":7,"method":"nope"})";
  // Just the head goes out. "Expect: 100-continue" asks for permission before the body, so an
  // accepted request gets the interim reply and the connection stays open, waiting for the rest.
  const auto [go_on, closed] = rpc_head_answer(
      server->port(),
      "POST /rpc HTTP/1.1\r\nHost: " + host() +
          "\r\nAuthorization: Bearer rpc-s3cret\r\nExpect: 100-continue\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n",
      std::chrono::milliseconds(500));
  EXPECT_EQ(go_on, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_FALSE(closed);
}

TEST_F(RpcServer, ClientsThatGoAwayMidRequestLeaveNoThreadBehind) {
  // One normal request first, so that whatever the server sets up on first use is already in the
  // baseline.
  ASSERT_EQ(call(R"({"id":1,"method":"nope"})")["id"], 1);
  http.reset();  // its keep-alive connection holds a thread of its own
  // Connection threads end a moment after their peer goes; wait for quiet.
  auto settle = [](size_t target) {
    // Polls until the count is down to the target or 60 seconds have passed, and returns the last
    // count so that the caller can judge it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (thread_count() > target && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return thread_count();
  };
  const size_t baseline = thread_count();

  // Each text stops at a different stage of reading. The second announces 100 bytes and sends 6;
  // the third opens a chunk of 5 and sends 4; the last is complete but is not a request.
  const std::vector<std::string> cut_short = {
      "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le",        // inside the head
      "POST /rpc HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"id\":",  // body announced, half sent
      "POST /rpc HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"id",
      "GARBAGE\r\n\r\n",
  };
  // Ten rounds of four make 40 connections, so a leftover thread per connection would stand out
  // clearly from the baseline.
  for (int round = 0; round < 10; ++round) {
    for (const auto& text : cut_short) {
      RawReply r = raw_request(server->port(), text, true);
      // The server may close without a word (0) or answer 400; another status would mean that it
      // acted on a request it had not fully received.
      EXPECT_TRUE(r.status == 0 || r.status == 400) << text;
    }
  }
  EXPECT_LE(settle(baseline), baseline);

  // A new client, since `http` was released above to free its connection.
  httplib::Client again("127.0.0.1", server->port());
  auto health = again.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

}  // namespace
}  // namespace orv
