// Commands run in-process through the root command against a started
// sandbox, logged in as the demo user, with a temporary HOME: the fixture the
// command-group tests derive from.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/root.h"
#include "core/config.h"
#include "scoped_tz.h"
#include "support.h"

namespace orv::test {

struct Ran {
  int status;
  std::string out, err;
};

// orvcli with these arguments, run in-process through the root command with
// this environment and standard input. The program's own path is
// `program_path`, where no credentials file lies beside it.
inline Ran run_in_process(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& program_path, const std::string& input = "",
                          bool out_is_terminal = false) {
  std::istringstream in(input);
  std::ostringstream out, err;
  Io io{in, out, err, map_env(env), [] { return std::chrono::system_clock::now(); }};
  io.out_is_terminal = out_is_terminal;
  BuildInfo build;
  build.program_path = program_path;
  int status = cli::run_root(args, io, build);
  return {status, out.str(), err.str()};
}

// One request as the sandbox's journal records it.
struct Request {
  sandbox::Service service;
  std::string method;
  std::string path;  // with the query, if any
  std::string body;  // JSON, or "" for no body
};

inline Request proxy(const std::string& fn, const std::string& args = "null") {
  return {sandbox::Service::WebApp, "POST", "/api/cli",
          R"({"type":"query","fn":")" + fn + R"(","args":)" + args + "}"};
}
inline Request proxy_mutation(const std::string& fn, const std::string& args) {
  return {sandbox::Service::WebApp, "POST", "/api/cli",
          R"({"type":"mutation","fn":")" + fn + R"(","args":)" + args + "}"};
}
inline Request web_get(const std::string& path_and_query) {
  return {sandbox::Service::WebApp, "GET", path_and_query, ""};
}
inline Request site_get(const std::string& path_and_query) {
  return {sandbox::Service::Site, "GET", path_and_query, ""};
}
inline Request site_post(const std::string& path, const std::string& body) {
  return {sandbox::Service::Site, "POST", path, body};
}

// The journal holds exactly one request, this one, sent with the session.
inline void expect_one_request(const sandbox::Sandbox& box, const Request& sent,
                               const std::string& token) {
  auto j = box.journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].service, sent.service);
  EXPECT_EQ(j[0].method, sent.method);
  EXPECT_EQ(j[0].path, sent.path);
  EXPECT_EQ(j[0].headers["authorization"], "Bearer " + token);
  if (sent.body.empty()) {
    EXPECT_EQ(j[0].body, "");
  } else {
    EXPECT_EQ(nlohmann::json::parse(j[0].body), nlohmann::json::parse(sent.body)) << j[0].body;
  }
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.start();
    creds_path = home.file("creds.json");
    write_file(creds_path, box.options().credentials.to_json());
    env = {{"HOME", home.path()}, {"ORVIK_CREDENTIALS", creds_path}};
    token = box.issue_token(box.options().demo_email);
    write_config(token);
    box.clear_journal();
  }

  // The sandbox's addresses and this session; logged out when it is empty.
  void write_config(const std::string& session_token, const std::string& token_hash = "") {
    Config cfg = Config::defaults();
    cfg.BaseURL = box.url(sandbox::Service::WebApp);
    cfg.ConvexURL = box.url(sandbox::Service::Deployment);
    cfg.SiteURL = box.url(sandbox::Service::Site);
    cfg.AgentURL = box.url(sandbox::Service::Agent);
    cfg.Token = session_token;
    cfg.TokenHash = token_hash;
    cfg.Email = session_token.empty() ? "" : box.options().demo_email;
    ASSERT_TRUE(save_config(cfg, map_env(env)).ok());
  }

  Ran run(const std::vector<std::string>& args) {
    return run_in_process(args, env, home.file("orvcli"));
  }

  // A backend answer served by the CLI proxy in place of the function's own.
  void proxy_answers(const std::string& value) {
    box.set_fault(sandbox::Service::WebApp, "/api/cli",
                  {sandbox::Fault::Kind::Status, 200, R"({"ok":true,"value":)" + value + "}"});
  }
  // A route's answer in place of its own.
  void route_answers(sandbox::Service s, const std::string& path, const std::string& body) {
    box.set_fault(s, path, {sandbox::Fault::Kind::Status, 200, body});
  }

  ScopedTZ tz{"UTC"};
  sandbox::Sandbox box;
  TempDir home;
  std::string creds_path;
  std::map<std::string, std::string> env;
  std::string token;
};

}  // namespace orv::test
