// The rpc commands through the built binary, against the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "serve_process.h"
#include "support.h"

namespace orv {
namespace {

using Json = nlohmann::json;
using sandbox::Service;

// One command line and what must come of it in three places: the exit status, standard error and
// the sandbox web app's journal. The loop that runs the rows turns each field into a check, so a
// new row needs no code of its own.
struct CommandCase {
  std::vector<std::string> args;
  // Decides more than the exit code: 0 also demands standard output that parses as JSON, anything
  // else demands empty standard output.
  int status;
  std::string err;         // exact first line of standard error; "*" when not checked
  // Compared byte for byte, so key order and spacing count. When set, it also claims that exactly
  // one request is made.
  std::string proxy_body;  // exact CLI proxy request, empty when none is made
};

// The rows pin where each subcommand stops. `call` turns a method name into a function, so
// materials.get becomes dashboard:getMaterialByCode, while `query` and `mutation` send the
// function name as typed. An unknown method, broken JSON or a number as arguments fails before any
// request; a function the backend refuses fails after one. Left-out arguments go out as {} from
// `query` and `mutation`, but a `call` with null sends null. All rows share one sandbox, so the
// mutation's effect is still there for the check after the loop.
TEST(RpcCommand, CallQueryAndMutationThroughTheBinary) {
  test::SandboxHome h;
  h.login();
  const std::vector<CommandCase> cases = {
      {{"rpc", "call", "materials.get", R"({"code":"KBL-0001"})"},
       0,
       "",
       R"({"type":"query","fn":"dashboard:getMaterialByCode","args":{"code":"KBL-0001"}})"},
      {{"rpc", "call", "materials.list", "null"},
       0,
       "",
       R"({"type":"query","fn":"dashboard:listMaterials","args":null})"},
      {{"rpc", "call", "nope"}, 1, "Error: [-32601] method not found: nope\n", ""},
      {{"rpc", "call", "convex.query", R"({"fn":"no:such"})"},
       1,
       "Error: [-32000] error: Could not find public function for 'no:such'\n",
       R"({"type":"query","fn":"no:such","args":null})"},
      {{"rpc", "call", "materials.get", "{bad"}, 1, "*", ""},
      {{"rpc", "query", "dashboard:searchMaterials", R"({"query":"kbl-0001"})"},
       0,
       "",
       R"({"type":"query","fn":"dashboard:searchMaterials","args":{"query":"kbl-0001"}})"},
      {{"rpc", "query", "dashboard:listRecipes"},
       0,
       "",
       R"({"type":"query","fn":"dashboard:listRecipes","args":{}})"},
      {{"rpc", "query", "dashboard:listRecipes", "7"},
       1,
       "Error: invalid JSON: cannot decode number into an object\n",
       ""},
      {{"rpc", "query", "dashboard:searchMaterials"},
       1,
       "Error: error: ArgumentValidationError: Object is missing the required field `query` (in "
       "dashboard:searchMaterials)\n",
       R"({"type":"query","fn":"dashboard:searchMaterials","args":{}})"},
      {{"rpc", "mutation", "dashboard:updateMaterialFieldsByCode",
        R"({"code":"KBL-0001","priority":"high"})"},
       0,
       "",
       R"({"type":"mutation","fn":"dashboard:updateMaterialFieldsByCode","args":{"code":"KBL-0001","priority":"high"}})"},
      {{"rpc", "mutation", "dashboard:listMaterials"},
       1,
       "*",
       R"({"type":"mutation","fn":"dashboard:listMaterials","args":{}})"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // Drops what earlier rows left, so that the journal's size counts the requests of this run
    // alone.
    h.box.clear_journal();
    auto r = h.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err != "*") {
      // Keeps the first line with its newline: "Error: x\nmore" gives "Error: x\n", and later
      // lines are not compared. Without a newline, find returns npos, npos + 1 wraps to 0 and the
      // result is empty, which is what the rows with an empty err expect.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    }
    if (c.status != 0) {
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
    auto web = h.box.journal(Service::WebApp);
    if (c.proxy_body.empty()) {
      EXPECT_TRUE(web.empty());
    } else {
      // Has to be an ASSERT: web[0] on the next line would read past the end of an empty journal.
      ASSERT_EQ(web.size(), 1u);
      EXPECT_EQ(web[0].body, c.proxy_body);
    }
    if (c.status == 0) {
      EXPECT_TRUE(Json::accept(r.out)) << r.out;
    }
  }
  // Looks for the new value in the backend's table itself, since exit status 0 and JSON on
  // standard output do not prove that anything was stored.
  bool changed = false;
  for (const auto& m : h.box.table("materials"))
    if (m.value("code", "") == "KBL-0001") changed = m.value("priority", "") == "high";
  EXPECT_TRUE(changed) << "the mutation reached the backend";
}

// A JSON array is a text like any other on the command line; it must reach
// the command whole so that it can be refused as arguments.
TEST(RpcCommand, JsonArrayArgumentsAreRefused) {
  test::SandboxHome h;
  h.login();
  // The empty array has rows of its own because it could pass for "no arguments" where [1] could
  // not. The wording differs by subcommand: `call` says "invalid JSON params", `query` and
  // `mutation` say "invalid JSON".
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"rpc", "call", "materials.get", "[1]"},
       "Error: invalid JSON params: cannot decode array into an object\n"},
      {{"rpc", "call", "materials.get", "[]"},
       "Error: invalid JSON params: cannot decode array into an object\n"},
      {{"rpc", "query", "dashboard:listRecipes", "[]"},
       "Error: invalid JSON: cannot decode array into an object\n"},
      {{"rpc", "mutation", "dashboard:listRecipes", "[1,2]"},
       "Error: invalid JSON: cannot decode array into an object\n"},
  };
  for (const auto& [args, err] : cases) {
    // The JSON text is the fourth word of every row; a shorter row would make this index invalid.
    SCOPED_TRACE(args[3]);
    auto r = h.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), err);
  }
  // Nothing clears the journal between the rows, so this one check at the end covers them all.
  EXPECT_TRUE(h.box.journal().empty()) << "nothing is called with arguments it cannot use";
}

// Asks for CSV and must still get JSON, first for a whole table and then for a single object. The
// content is compared after parsing, the layout by its opening characters.
TEST(RpcCommand, OutputIsIndentedJsonWhateverTheOutputFormat) {
  test::SandboxHome h;
  h.login();
  auto r = h.run({"rpc", "call", "materials.list", "-o", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, so 0 means "begins with" and npos means it
  // does not. The prefix fixes an indent of two spaces per level: the object at two, its first key
  // at four.
  EXPECT_EQ(r.out.rfind("[\n  {\n    \"", 0), 0u) << r.out.substr(0, 40);
  EXPECT_EQ(Json::parse(r.out), h.box.table("materials"));

  auto q = h.run({"rpc", "query", "dashboard:getMaterialByCode", R"({"code":"KBL-0001"})"});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(Json::parse(q.out)["code"], "KBL-0001");
  // back() needs a non-empty string; the parse above would already have thrown on empty output.
  EXPECT_EQ(q.out.back(), '\n');
}

TEST(RpcCommand, EverySubcommandNeedsALogin) {
  test::SandboxHome h;  // no session stored
  // The first row names its type because the loop deduces the list's element type from it; the
  // bare braced rows give the compiler nothing to deduce from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"rpc", "serve", "--port", "0"},
        {"rpc", "call", "materials.list"},
        {"rpc", "query", "dashboard:listMaterials"},
        {"rpc", "mutation", "dashboard:updateMaterialFieldsByCode", "{}"}}) {
    SCOPED_TRACE(args[1]);
    auto r = h.run(args);
    EXPECT_EQ(r.status, 1);
    // Only the beginning is fixed, so more text may follow the first line.
    EXPECT_EQ(r.err.rfind("Error: not logged in — run: orvcli login\n", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_TRUE(h.box.journal().empty());
}

// Too few words for `call` and `query`, one too many for `mutation`. The login comes first so that
// a missing session is not what gets refused, and the empty journal shows that the count is
// checked before any request goes out.
TEST(RpcCommand, ArgumentCountsAreChecked) {
  test::SandboxHome h;
  h.login();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"rpc", "call"},
                                               {"rpc", "query"},
                                               {"rpc", "mutation", "a", "{}", "extra"}}) {
    auto r = h.run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }
  EXPECT_TRUE(h.box.journal().empty());
}

using test::ServeProcess;

// Port 0 lets the system pick a free port, so the test has to learn the number from the first line
// printed. The extra word at the end must be tolerated, unlike the surplus argument of `mutation`
// above.
TEST(RpcCommand, ServeListensOnLoopbackAndAnswers) {
  test::SandboxHome h;
  h.login();
  ServeProcess p(h, {"rpc", "serve", "--port", "0", "ignored-extra"});
  ASSERT_GT(p.pid, 0);
  // The start message is three lines long; the port is known once they are there.
  std::string out = p.wait_for_lines(3);
  ASSERT_FALSE(p.exited) << test::read_file(p.err_path);
  const std::string prefix = "orvcli JSON-RPC server listening on 127.0.0.1:";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
  // stoi stops at the first character that is no digit, here the end of the line. The check below
  // rebuilds the whole message from this number, so any additional output fails.
  int port = std::stoi(out.substr(prefix.size()));
  EXPECT_EQ(out, prefix + std::to_string(port) +
                     "\nPOST /rpc — JSON-RPC 2.0 endpoint\nGET  /health — health check\n");

  httplib::Client c("127.0.0.1", port);
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  Json h_body = Json::parse(health->body);
  EXPECT_EQ(h_body["ok"], true);
  EXPECT_TRUE(h_body["version"].is_string());

  auto res =
      c.Post("/rpc", R"({"jsonrpc":"2.0","id":1,"method":"materials.list"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["result"], h.box.table("materials"));
  // A foreign Origin is refused with an HTTP status, whereas an unknown method is answered with
  // 200, as the log test further down shows.
  auto refused = c.Post("/rpc", {{"Origin", "https://evil.example"}}, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  // A second server on the same port fails with the listener's error.
  auto second = h.run({"rpc", "serve", "--port", std::to_string(port)});
  EXPECT_EQ(second.status, 1);
  // The first server still holds the port. What follows the address is the reason for the failure
  // and is left open.
  EXPECT_EQ(second.err.rfind("Error: listen tcp 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
      << second.err;
  EXPECT_TRUE(second.out.empty()) << second.out;
}

// SIGTERM: the call in flight is answered, the process exits 0, and the
// port takes no new connection; a second signal ends the process at once.
TEST(RpcCommand, SigtermLetsTheCallInFlightFinish) {
  test::SandboxHome h;
  h.login();
  sandbox::Fault slow;
  slow.kind = sandbox::Fault::Kind::Slow;
  slow.delay_ms = 800;
  // The 800 ms hold keeps the call pending while the signal is sent, yet is far below the 20
  // seconds allowed for the shutdown.
  h.box.set_fault(Service::Site, "/mobile/concerns", slow);
  ServeProcess p(h, {"rpc", "serve", "--port", "0", "--shutdown-timeout", "20"});
  const std::string out = p.wait_for_lines(3);
  const std::string prefix = "orvcli JSON-RPC server listening on 127.0.0.1:";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out << p.err();
  const int port = std::stoi(out.substr(prefix.size()));
  // Must come before the call is made: the polling below takes a non-empty journal as proof that
  // the call has reached the backend.
  h.box.clear_journal();

  // Written by the caller thread and read only after join(), so it needs no lock. The initial text
  // is not JSON: if no answer comes, the parse below throws and the test fails.
  std::string reply = "<no answer>";
  std::thread caller([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    auto res =
        c.Post("/rpc", R"({"jsonrpc":"2.0","method":"concerns.list","id":5})", "application/json");
    if (res) reply = res->body;
  });
  // The call has reached the backend, which holds it.
  for (int i = 0; i < 500 && h.box.journal().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(h.box.journal().empty());
  ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
  caller.join();
  EXPECT_EQ(Json::parse(reply)["id"], 5) << reply;
  EXPECT_TRUE(Json::parse(reply).contains("result")) << reply;
  // The condition never holds, so no output can end this wait early; it is the exit that is waited
  // for.
  p.wait_until([](const std::string&, const std::string&) { return false; });
  EXPECT_TRUE(p.exited);
  EXPECT_EQ(p.exit_status, 0) << p.err();
  httplib::Client late("127.0.0.1", port);
  EXPECT_FALSE(late.Get("/health")) << "no new connection after the stop";

  // A second signal does not wait for the call in flight.
  slow.delay_ms = 600'000;
  // 600,000 ms is ten minutes, while the client below gives up reading after 30 seconds, so the
  // call cannot finish normally during the test.
  h.box.set_fault(Service::Site, "/mobile/concerns", slow);
  ServeProcess q(h, {"rpc", "serve", "--port", "0"});
  const std::string q_out = q.wait_for_lines(3);
  ASSERT_EQ(q_out.rfind(prefix, 0), 0u) << q_out << q.err();
  const int q_port = std::stoi(q_out.substr(prefix.size()));
  h.box.clear_journal();
  std::thread stuck([&] {
    httplib::Client c("127.0.0.1", q_port);
    c.set_read_timeout(30, 0);
    (void)c.Post("/rpc", R"({"jsonrpc":"2.0","method":"concerns.list","id":6})",
                 "application/json");
  });
  for (int i = 0; i < 500 && h.box.journal().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(::kill(q.pid, SIGTERM), 0);
  // Gives the process time to take the first signal. A second SIGTERM sent while the first is
  // still pending would merge with it and count as one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(q.pid, SIGTERM), 0);
  q.wait_until([](const std::string&, const std::string&) { return false; });
  stuck.join();
  EXPECT_TRUE(q.exited);
  // 128 + 15 = 143, the shell's way of reporting death by a signal, which tells this end from the
  // orderly one above with status 0.
  EXPECT_EQ(q.exit_status, 128 + SIGTERM);
}

// --log-format json: a JSON line per answer on standard error, with the
// request id the answer carries, and never a credential.
TEST(RpcCommand, JsonLogLinesParseAndHoldNoSecret) {
  test::SandboxHome h;
  h.login();
  ServeProcess p(h, {"rpc", "serve", "--port", "0", "--log-format", "json"},
                 {{"ORVIK_RPC_SECRET", "rpc-log-s3cret"}});
  const std::string out = p.wait_for_lines(3);
  const std::string prefix = "orvcli JSON-RPC server listening on 127.0.0.1:";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out << p.err();
  httplib::Client c("127.0.0.1", std::stoi(out.substr(prefix.size())));
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"nope"})";
  struct Sent {
    httplib::Headers headers;
    int status;
    std::string id;  // the id expected back; empty: one made by the server
  };
  // The rows cover an id that is taken over, a refused call that still gets an id, and an id with
  // a blank and a quote that must be replaced. The body names an unknown method; with the right
  // secret that is still HTTP status 200.
  const std::vector<Sent> sent = {
      {{{"Authorization", "Bearer rpc-log-s3cret"}, {"X-Request-Id", "client-7.a_b"}},
       200,
       "client-7.a_b"},
      {{{"Authorization", "Bearer wrong-secret-xyz"}}, 401, ""},
      {{{"Authorization", "Bearer rpc-log-s3cret"}, {"X-Request-Id", "has space\"quote"}}, 200, ""},
  };
  std::vector<std::string> ids;
  for (const auto& s : sent) {
    auto res = c.Post("/rpc", s.headers, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, s.status);
    const std::string id = res->get_header_value("X-Request-Id");
    if (s.id.empty()) {
      EXPECT_EQ(id.size(), 16u) << id;
    } else {
      EXPECT_EQ(id, s.id);
    }
    // Kept in sending order. Each request waits for its answer before the next goes out, so the
    // log lines can be matched by index.
    ids.push_back(id);
  }
  // The server is stopped before its log is read, so that no line is still to come.
  ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
  p.wait_until([](const std::string&, const std::string&) { return false; });
  EXPECT_EQ(p.exit_status, 0);
  const std::string err = p.err();
  // Searches for only a part of each credential, so that a shortened one is found too.
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
  EXPECT_EQ(err.find("wrong-secret"), std::string::npos) << err;
  std::vector<Json> lines;
  // Cuts the log at its newlines. For "{}\n{}\n" the lines start at 0 and 3, then `at` becomes 6,
  // the size, and the loop ends. Text after the last newline would fail the first assertion.
  for (size_t at = 0; at < err.size();) {
    const size_t end = err.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "every line ends";
    ASSERT_TRUE(Json::accept(err.substr(at, end - at))) << err.substr(at, end - at);
    lines.push_back(Json::parse(err.substr(at, end - at)));
    at = end + 1;
  }
  // Equal sizes make the indexes into ids and sent valid below, and also rule out any start or
  // stop message among the JSON lines.
  ASSERT_EQ(lines.size(), sent.size()) << err;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["request_id"], ids[i]);
    EXPECT_EQ(lines[i]["status"], sent[i].status);
    EXPECT_EQ(lines[i]["route"], "/rpc");
    EXPECT_EQ(lines[i]["method"], "POST");
    EXPECT_EQ(lines[i]["level"], "info");
    EXPECT_TRUE(lines[i]["duration_ms"].is_number());
    EXPECT_EQ(lines[i]["time"].get<std::string>().back(), 'Z');
  }
}

// The secret of `rpc serve` from each of its sources; only the flag, which
// every user of the machine can read in the process list, is warned about.
TEST(RpcCommand, ServeSecretFromAFileTheEnvironmentOrAFlag) {
  test::SandboxHome h;
  h.login();
  // The letters outside ASCII make sure that the secret survives file, environment, command line
  // and header byte for byte.
  const std::string secret = "rpc-secret-Şişli-42";
  const std::string file = h.home.file("rpc-secret");
  // The file ends with a newline that the client does not send, so the server has to drop it for
  // the right secret to match.
  test::write_file(file, secret + "\n");
  const std::string warning =
      "Warning: --secret is visible to every user of this machine in the process list; use "
      "ORVIK_RPC_SECRET or --secret-file instead\n";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool warned;
  };
  // The last row sets both sources to different values. The flag must win: the environment's value
  // is the one sent as the wrong token below and has to get 401.
  const std::vector<Case> cases = {
      {{"--secret-file", file}, {}, false},
      {{}, {{"ORVIK_RPC_SECRET", secret}}, false},
      {{"--secret", secret}, {}, true},
      {{"--secret", secret}, {{"ORVIK_RPC_SECRET", "other"}}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"rpc", "serve", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The fixed part has four words. The environment row adds none, so args[4] exists only for the
    // others.
    SCOPED_TRACE(args.size() > 4 ? args[4] : "env");
    ServeProcess p(h, args, c.env);
    ASSERT_GT(p.pid, 0);
    std::string out = p.wait_for_lines(3);
    ASSERT_FALSE(p.exited) << p.err();
    const std::string prefix = "orvcli JSON-RPC server listening on 127.0.0.1:";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    EXPECT_NE(out.find("POST /rpc — JSON-RPC 2.0 endpoint (Authorization: Bearer <secret>)\n"),
              std::string::npos)
        << out;
    // Compares all of standard error, so the sources other than the flag must start without
    // printing anything there.
    EXPECT_EQ(p.err(), c.warned ? warning : "");
    httplib::Client http("127.0.0.1", std::stoi(out.substr(prefix.size())));
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"materials.list"})";
    auto without = http.Post("/rpc", body, "application/json");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 401);
    auto wrong = http.Post("/rpc", {{"Authorization", "Bearer other"}}, body, "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    auto with =
        http.Post("/rpc", {{"Authorization", "Bearer " + secret}}, body, "application/json");
    ASSERT_TRUE(with);
    EXPECT_EQ(with->status, 200);
    EXPECT_EQ(Json::parse(with->body)["result"], h.box.table("materials"));
  }
}

TEST(RpcCommand, ServeRefusesUnusableSecretAndOriginSettings) {
  test::SandboxHome h;
  h.login();
  // Holds nothing but a line end, which counts as empty because the line end is not part of the
  // secret.
  const std::string empty = h.home.file("empty");
  test::write_file(empty, "\n");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  // The first row combines two errors, and the conflict between the flags must be reported, not
  // the empty file. In the last row one valid origin does not save the list, and the message names
  // the entry at fault.
  const std::vector<Case> cases = {
      {{"--secret", "a", "--secret-file", empty},
       {},
       "Error: use only one of --secret and --secret-file\n"},
      {{"--secret-file", empty}, {}, "Error: secret file " + empty + " is empty\n"},
      {{"--secret-file", h.home.file("missing")},
       {},
       "Error: cannot read secret file " + h.home.file("missing") +
           ": No such file or directory\n"},
      {{"--allowed-origin", "chat.example"},
       {},
       "Error: invalid allowed origin \"chat.example\": want http://host[:port] or "
       "https://host[:port]\n"},
      {{},
       {{"ORVIK_RPC_ALLOWED_ORIGINS", "https://ok.example,https://bad.example/path"}},
       "Error: invalid allowed origin \"https://bad.example/path\": want http://host[:port] or "
       "https://host[:port]\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"rpc", "serve", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServeProcess p(h, args, c.env);
    ASSERT_GT(p.pid, 0);
    // No start message is expected here; the wait gives the process time to fail, and the checks
    // below demand that it has exited.
    p.wait_for_lines(3);
    EXPECT_TRUE(p.exited);
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_TRUE(p.out().empty()) << p.out();
    EXPECT_EQ(p.err().substr(0, p.err().find('\n') + 1), c.err);
  }
}

TEST(RpcCommand, ServeAllowsListedOriginsFromTheFlagOrTheEnvironment) {
  test::SandboxHome h;
  h.login();
  // The same list, read the same way, from each place it can come from.
  enum Form { RepeatedFlag, OneFlagWithBlanks, Environment };
  // The blanks stand after the comma in the environment and on both sides of it in the flag;
  // either way they must not become part of an origin.
  for (Form form : {RepeatedFlag, OneFlagWithBlanks, Environment}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args = {"rpc", "serve", "--port", "0"};
    std::map<std::string, std::string> env;
    if (form == Environment)
      env["ORVIK_RPC_ALLOWED_ORIGINS"] = "https://panel.example, http://localhost:5173";
    else if (form == OneFlagWithBlanks)
      args.insert(args.end(),
                  {"--allowed-origin", "https://panel.example , http://localhost:5173"});
    else
      args.insert(args.end(), {"--allowed-origin", "https://panel.example", "--allowed-origin",
                               "http://localhost:5173"});
    ServeProcess p(h, args, env);
    std::string out = p.wait_for_lines(3);
    ASSERT_FALSE(p.exited) << p.err();
    const std::string prefix = "orvcli JSON-RPC server listening on 127.0.0.1:";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    const int port = std::stoi(out.substr(prefix.size()));
    httplib::Client http("127.0.0.1", port);
    // The third origin is the server's own address, allowed without being listed. Being local is
    // not enough, though: localhost:3000 differs from a listed origin only in its port and gets
    // 403.
    for (const auto& [origin, status] :
         std::vector<std::pair<std::string, int>>{{"https://panel.example", 200},
                                                  {"http://localhost:5173", 200},
                                                  {"http://127.0.0.1:" + std::to_string(port), 200},
                                                  {"http://localhost:3000", 403},
                                                  {"https://evil.example", 403}}) {
      auto r =
          http.Post("/rpc", {{"Origin", origin}},
                    R"({"jsonrpc":"2.0","id":1,"method":"materials.list"})", "application/json");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, status) << origin;
    }
  }
}

}  // namespace
}  // namespace orv
