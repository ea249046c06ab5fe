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

#include "support.h"

namespace orv {
namespace {

using nlohmann::json;
using sandbox::Service;

struct CommandCase {
  std::vector<std::string> args;
  int status;
  std::string err;         // exact first line of standard error; "*" when not checked
  std::string proxy_body;  // exact CLI proxy request, empty when none is made
};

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
    h.box.clear_journal();
    auto r = h.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err != "*") {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    }
    if (c.status != 0) {
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
    auto web = h.box.journal(Service::WebApp);
    if (c.proxy_body.empty()) {
      EXPECT_TRUE(web.empty());
    } else {
      ASSERT_EQ(web.size(), 1u);
      EXPECT_EQ(web[0].body, c.proxy_body);
    }
    if (c.status == 0) {
      EXPECT_TRUE(json::accept(r.out)) << r.out;
    }
  }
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
    SCOPED_TRACE(args[3]);
    auto r = h.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), err);
  }
  EXPECT_TRUE(h.box.journal().empty()) << "nothing is called with arguments it cannot use";
}

TEST(RpcCommand, OutputIsIndentedJsonWhateverTheOutputFormat) {
  test::SandboxHome h;
  h.login();
  auto r = h.run({"rpc", "call", "materials.list", "-o", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[\n  {\n    \"", 0), 0u) << r.out.substr(0, 40);
  EXPECT_EQ(json::parse(r.out), h.box.table("materials"));

  auto q = h.run({"rpc", "query", "dashboard:getMaterialByCode", R"({"code":"KBL-0001"})"});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(json::parse(q.out)["code"], "KBL-0001");
  EXPECT_EQ(q.out.back(), '\n');
}

TEST(RpcCommand, EverySubcommandNeedsALogin) {
  test::SandboxHome h;  // no session stored
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"rpc", "serve", "--port", "0"},
        {"rpc", "call", "materials.list"},
        {"rpc", "query", "dashboard:listMaterials"},
        {"rpc", "mutation", "dashboard:updateMaterialFieldsByCode", "{}"}}) {
    SCOPED_TRACE(args[1]);
    auto r = h.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: not logged in — run: orvcli login\n", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_TRUE(h.box.journal().empty());
}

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

// `rpc serve` as a child process, stopped at the end of the test.
class ServeProcess {
 public:
  ServeProcess(const test::SandboxHome& h, const std::vector<std::string>& extra) {
    out_path = dir.file("out");
    err_path = dir.file("err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_text = {ORVCLI_BINARY, "rpc", "serve"};
    argv_text.insert(argv_text.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : h.env()) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid, ORVCLI_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ServeProcess() {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Standard output once the three start-up lines are there, or once the
  // process ended.
  std::string wait_for_banner() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string out = test::read_file(out_path);
      if (std::count(out.begin(), out.end(), '\n') >= 3) return out;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return test::read_file(out_path);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return test::read_file(out_path);
  }

  test::TempDir dir;
  std::string out_path, err_path;
  pid_t pid = -1;
  bool exited = false;
  int exit_status = -1;
};

TEST(RpcCommand, ServeListensOnLoopbackAndAnswers) {
  test::SandboxHome h;
  h.login();
  ServeProcess p(h, {"--port", "0", "ignored-extra"});
  ASSERT_GT(p.pid, 0);
  std::string out = p.wait_for_banner();
  ASSERT_FALSE(p.exited) << test::read_file(p.err_path);
  const std::string prefix = "orvcli JSON-RPC server listening on 127.0.0.1:";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
  int port = std::stoi(out.substr(prefix.size()));
  EXPECT_EQ(out, prefix + std::to_string(port) +
                     "\nPOST /rpc — JSON-RPC 2.0 endpoint\nGET  /health — health check\n");

  httplib::Client c("127.0.0.1", port);
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  json h_body = json::parse(health->body);
  EXPECT_EQ(h_body["ok"], true);
  EXPECT_TRUE(h_body["version"].is_string());

  auto res =
      c.Post("/rpc", R"({"jsonrpc":"2.0","id":1,"method":"materials.list"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["result"], h.box.table("materials"));
  auto refused = c.Post("/rpc", {{"Origin", "https://evil.example"}}, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  // A second server on the same port fails with the listener's error.
  auto second = h.run({"rpc", "serve", "--port", std::to_string(port)});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err.rfind("Error: listen tcp 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
      << second.err;
  EXPECT_TRUE(second.out.empty()) << second.out;
}

}  // namespace
}  // namespace orv
