// The program as a person or a script meets it in the first minutes: flag
// forms, --version, config set/get/unset, logging in from scripts and a
// token from the environment, and a credentials file others can read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/credentials.h"
#include "support.h"
#include "util/strings.h"

namespace orv {
namespace {

using sandbox::Service;
using test::RunResult;
using test::SandboxHome;

// The two plain runs are the yardstick: each spelling of the flag must print exactly what one of
// them printed, so the recipe data has to stay the same from run to run.
TEST(FlagForms, EveryFormOfTheOutputFlagMeansTheSame) {
  SandboxHome h;
  h.login();
  const RunResult table = h.run({"recipes", "list"});
  const RunResult json = h.run({"recipes", "list", "-o", "json"});
  ASSERT_EQ(table.status, 0) << table.err;
  ASSERT_EQ(json.status, 0) << json.err;
  // Without this difference and the leading bracket, the comparisons below could pass whichever
  // format was chosen.
  ASSERT_NE(table.out, json.out);
  ASSERT_TRUE(starts_with(json.out, "[")) << json.out;

  // want points at the local results above, so they must outlive the table. An empty value, as in
  // "--output=" or "-o=", must act as if the flag were absent, and "JSON" shows that case is
  // ignored.
  struct Case {
    std::vector<std::string> flags;
    const RunResult* want;
  } cases[] = {
      {{"-o=json"}, &json}, {{"--output=json"}, &json}, {{"--output", "json"}, &json},
      {{"-ojson"}, &json},  {{"--output="}, &table},    {{"--output", ""}, &table},
      {{"-o="}, &table},    {{"-o", "JSON"}, &json},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"recipes", "list"};
    // Each element becomes one argument, so "--output=json" arrives whole while "--output", "json"
    // arrives as two.
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // Only the first element is traced, so the two entries that start with a bare "--output" look
    // alike in a failure message.
    SCOPED_TRACE(c.flags[0]);
    RunResult r = h.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want->out);
  }
  // Another flag's "=" form keeps working, and a value may itself hold "=".
  RunResult eq = h.run({"materials", "search", "--output=csv", "--", "a=b"});
  // The "--" ends the flags, so "a=b" reaches the search as a plain value. Only success is checked
  // here, not the result.
  EXPECT_EQ(eq.status, 0) << eq.err;
}

TEST(FlagForms, VersionFlagIsTheVersionCommand) {
  SandboxHome h;
  RunResult flag = h.run({"--version"});
  RunResult command = h.run({"version"});
  EXPECT_EQ(flag.status, 0);
  // The prefix check keeps two empty outputs from counting as equal, and comparing the two runs
  // avoids naming a version number.
  EXPECT_TRUE(starts_with(command.out, "orvcli ")) << command.out;
  EXPECT_EQ(flag.out, command.out);
}

// The steps build on one config file, so their order matters: csv is saved first, must survive the
// agent_url change, and is then unset.
TEST(ConfigCommand, SetGetUnsetTheUserSettings) {
  SandboxHome h;
  h.login();
  const std::string before = h.run({"config"}).out;
  ASSERT_NE(before.find("Config file: "), std::string::npos) << before;

  RunResult set = h.run({"config", "set", "output_format", "csv"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Set output_format to csv\n");
  EXPECT_EQ(h.run({"config", "get", "output_format"}).out, "csv\n");
  // The saved format is the one in force; a flag still wins for its run.
  EXPECT_EQ(h.run({"recipes", "list"}).out, h.run({"recipes", "list", "-o", "csv"}).out);
  // A flag given to config set itself is not saved with it.
  ASSERT_EQ(
      h.run({"config", "set", "agent_url", "http://agent.example:8319/", "-o", "json"}).status, 0);
  // The value was given with a trailing slash and comes back without it.
  EXPECT_EQ(h.run({"config", "get", "agent_url"}).out, "http://agent.example:8319\n");
  // The run before carried "-o json"; had that flag been saved along with agent_url, this would
  // print json.
  EXPECT_EQ(h.run({"config", "get", "output_format"}).out, "csv\n");

  RunResult unset = h.run({"config", "unset", "output_format"});
  ASSERT_EQ(unset.status, 0) << unset.err;
  EXPECT_EQ(unset.out, "Unset output_format (now table)\n");
  EXPECT_EQ(h.run({"config", "get", "output_format"}).out, "table\n");
  ASSERT_EQ(h.run({"config", "unset", "agent_url"}).status, 0);
  // After unset, get prints the built-in default, not an empty line.
  EXPECT_EQ(h.run({"config", "get", "agent_url"}).out, "http://agent.orvik.example:8319\n");

  // The session survives every change.
  auto file = nlohmann::json::parse(test::read_file(h.config_path()));
  // The raw file is parsed to show that the token key was kept through set and unset; whoami then
  // shows that the session still works.
  EXPECT_EQ(file["token"], h.token);
  EXPECT_EQ(h.run({"whoami"}).status, 0);
}

// The file is copied after login, so the copy includes the token. One comparison after the loop
// then covers every refusal at once.
TEST(ConfigCommand, RefusesWhatIsNotAUserSetting) {
  SandboxHome h;
  h.login();
  const std::string file = test::read_file(h.config_path());
  // error is matched as a prefix, so an entry may stop early. The "bogus" entry accepts any text
  // after "Error: ".
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"config", "set", "colour", "red"},
       "Error: unknown config key \"colour\"; valid keys: base_url, convex_url, site_url, "
       "agent_url, output_format\n"},
      {{"config", "get", "nope"}, "Error: unknown config key \"nope\""},
      {{"config", "set", "token", "abc"}, "Error: the session token is not a setting"},
      {{"config", "get", "token"}, "Error: the session token is not a setting"},
      {{"config", "unset", "token_hash"}, "Error: the session token is not a setting"},
      {{"config", "get", "erpnext_api_secret"},
       "Error: \"erpnext_api_secret\" belongs to the ERPNext connection"},
      {{"config", "set", "output_format", "xml"}, "Error: invalid output format \"xml\""},
      {{"config", "set", "base_url", "ftp://files.example"}, "Error: invalid URL \"ftp://"},
      {{"config", "set", "base_url", "https://"}, "Error: invalid URL \"https://\""},
      {{"config", "set", "base_url"}, "Error: accepts 2 arg(s), received 1"},
      {{"config", "bogus"}, "Error: "},
  };
  for (const auto& c : cases) {
    // The "bogus" case has only two arguments, so the size test keeps args[2] from reading past
    // the end.
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    RunResult r = h.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(starts_with(r.err, c.error)) << r.err;
    // This check needs the login above: an empty token would be found at position 0 and fail each
    // case.
    EXPECT_EQ(r.err.find(h.token), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(test::read_file(h.config_path()), file) << "a refusal changes nothing";
}

TEST(ScriptedLogin, PasswordFromStandardInput) {
  SandboxHome h;
  h.write_config();
  RunResult r =
      h.run({"login", "--email", "demo@orvik.example", "--password-stdin"}, "demo-password\r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged in as demo@orvik.example (admin)\n");
  // The last request in the journal is the login only while no other command has run since. The
  // input ended in "\r\n", and the password sent must have lost both characters.
  auto sent = nlohmann::json::parse(h.box.journal(Service::WebApp).back().body);
  EXPECT_EQ(sent["password"], "demo-password");

  // The first two cases supply a password on input, so the refusal comes from the flags alone. The
  // third has valid flags and empty input.
  struct Case {
    std::vector<std::string> args;
    std::string in;
    std::string error;
  } refusals[] = {
      {{"login", "--password-stdin"}, "demo-password\n", "Error: --password-stdin needs --email"},
      {{"login", "-e", "demo@orvik.example", "--password-stdin", "-p", "x"},
       "demo-password\n",
       "Error: --password and --password-stdin cannot be used together"},
      {{"login", "-e", "demo@orvik.example", "--password-stdin"},
       "",
       "Error: no password on standard input"},
  };
  for (const auto& c : refusals) {
    RunResult bad = h.run(c.args, c.in);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(starts_with(bad.err, c.error)) << bad.err;
  }
}

// This relies on the service still accepting the token after logout, so that whoami can succeed
// with the file holding no session.
TEST(ScriptedLogin, TokenFromTheEnvironmentIsUsedAndNeverSaved) {
  SandboxHome h;
  h.login();
  const std::string stored = h.token;
  // Log out, then run with the token in the environment only.
  ASSERT_EQ(h.run({"logout"}).status, 0);
  // env is a separate copy: the variable set in it does not reach h.run, which the last check uses
  // to look at the file alone.
  auto env = h.env();
  env["ORVIK_TOKEN"] = stored;
  RunResult who = test::run_orvcli({"whoami"}, env);
  ASSERT_EQ(who.status, 0) << who.err;
  EXPECT_NE(who.out.find("demo@orvik.example"), std::string::npos) << who.out;

  // Commands that save settings never write it.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "set", "output_format", "json"},
           {"erpnext", "config", "--url", "http://erp.example"}}) {
    RunResult r = test::run_orvcli(args, env);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = test::read_file(h.config_path());
    // Searching the raw text finds the token under whatever key it might have been written.
    EXPECT_EQ(file.find(stored), std::string::npos) << file;
  }
  EXPECT_EQ(h.run({"whoami"}).status, 1) << "the file still holds no session";
}

TEST(CredentialsFile, ReadableByOthersIsWarnedAboutOnce) {
  test::TempDir dir;
  const std::string path = dir.file("orvcli-credentials.json");
  test::write_file(path, R"({"default_agent_secret":"00000000-0000-4000-8000-00000000c0de"})");
  // What the warning says others may do; empty: no warning.
  struct Case {
    // Write access counts for group and others, read access only for others. So 0640 gives no
    // warning, 0660 says "changed" although the group can also read, and 0646 says both because
    // others hold read and write.
    mode_t mode;
    std::string may;
  } cases[] = {{0600, ""},        {0400, ""},
               {0640, ""},        {0610, ""},
               {0604, "read"},    {0644, "read"},
               {0660, "changed"}, {0602, "changed"},
               {0622, "changed"}, {0646, "read and changed"}};
  for (const auto& c : cases) {
    // The mode is traced in decimal, so 0640 shows as 416.
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    std::ostringstream warnings;
    // A new object for each mode starts with no warning given, and the empty environment leaves
    // the file as the source of the secret.
    Credentials creds(map_env({}), dir.path(), &warnings);
    // The same credential is fetched twice on purpose: the second fetch must succeed without
    // adding another warning.
    for (Credential k : {Credential::DefaultAgentSecret, Credential::DefaultAgentSecret}) {
      auto got = creds.get(k);
      ASSERT_TRUE(got) << got.error().message;
    }
    // Comparing the whole stream proves both the wording and that it appears once, or not at all.
    EXPECT_EQ(warnings.str(), !c.may.empty()
                                  ? "Warning: credentials file " + path + " can be " + c.may +
                                        " by other users of this machine; "
                                        "run: chmod 600 " +
                                        path + "\n"
                                  : "");
    EXPECT_EQ(warnings.str().find("c0de"), std::string::npos);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// All three faults carry the same "Unauthorized" body, so only the status code can decide whether
// the hint appears.
TEST(SessionHint, OnlyARefusedSessionSuggestsLoggingIn) {
  SandboxHome h;
  h.login();
  struct Case {
    int status;
    bool hint;
  } cases[] = {{401, true}, {403, false}, {500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    sandbox::Fault f;
    f.kind = sandbox::Fault::Kind::Status;
    f.status = c.status;
    f.body = R"({"ok":false,"error":"Unauthorized"})";
    h.box.set_fault(Service::WebApp, "/api/cli", f);
    RunResult r = h.run({"recipes", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(starts_with(r.err, "Error: HTTP " + std::to_string(c.status) + ": ")) << r.err;
    const std::string hint =
        "The backend refused your session (HTTP 401); log in again with: orvcli login\n";
    // The size test must come first: with a shorter message the unsigned subtraction would wrap
    // and compare would throw.
    const bool ends_with_hint = r.err.size() >= hint.size() &&
                                r.err.compare(r.err.size() - hint.size(), hint.size(), hint) == 0;
    EXPECT_EQ(ends_with_hint, c.hint) << r.err;
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// version needs nothing of the configuration: a broken file does not stop it,
// while commands that need it name the file.
TEST(FlagForms, VersionRunsWithABrokenConfig) {
  SandboxHome h;
  h.write_config();
  // The JSON stops after a key, so it cannot be parsed.
  test::write_file(h.config_path(), "{\"base_url\": ");
  for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"--version"}}) {
    RunResult r = h.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(starts_with(r.out, "orvcli ")) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // This is the control: the same file makes config fail, which proves it was really broken for
  // the version runs.
  RunResult config = h.run({"config"});
  EXPECT_EQ(config.status, 1);
  EXPECT_TRUE(
      starts_with(config.err, "Error: failed to load config: config file " + h.config_path()))
      << config.err;
}

// With ORVIK_TOKEN set, config names it as the session in use, and a refusal
// of that token points at the variable, not at logging in again.
TEST(ScriptedLogin, TokenFromTheEnvironmentIsNamedByConfigAndTheHint) {
  // The written config holds no session, so the variable added after the first run is the only
  // thing that can change what config prints.
  SandboxHome h;
  h.write_config();
  auto env = h.env();
  RunResult plain = test::run_orvcli({"config"}, env);
  EXPECT_NE(plain.out.find("Logged in:   (not authenticated)\n"), std::string::npos) << plain.out;
  env["ORVIK_TOKEN"] = "not-a-session";
  RunResult named = test::run_orvcli({"config"}, env);
  // The value is no real session, yet config still names it: it reports where the token comes
  // from, not whether it works.
  EXPECT_NE(named.out.find("Logged in:   (session token from ORVIK_TOKEN)\n"), std::string::npos)
      << named.out;

  RunResult refused = test::run_orvcli({"recipes", "list"}, env);
  EXPECT_EQ(refused.status, 1);
  const std::string hint =
      "The backend refused the session token in ORVIK_TOKEN (HTTP 401); check ORVIK_TOKEN\n";
  // This guards the substr below, whose start position would wrap and throw if the error were
  // shorter than the hint.
  ASSERT_GE(refused.err.size(), hint.size()) << refused.err;
  EXPECT_EQ(refused.err.substr(refused.err.size() - hint.size()), hint) << refused.err;
  EXPECT_EQ(refused.err.find("orvcli login"), std::string::npos) << refused.err;

  // The interactive mode gives the same hint after the error.
  RunResult chat = test::run_orvcli({"interactive"}, env, "materials\nquit\n");
  // The refused command does not end the interactive session: "quit" does, with status 0. The hint
  // is looked for in standard output here, not in the error stream as for a single command.
  EXPECT_EQ(chat.status, 0) << chat.err;
  EXPECT_NE(chat.out.find(hint), std::string::npos) << chat.out;
}

TEST(SessionHint, InteractiveModeSuggestsLoggingInAfterARefusal) {
  SandboxHome h;
  h.login();
  sandbox::Fault f;
  f.kind = sandbox::Fault::Kind::Status;
  f.status = 401;
  f.body = R"({"ok":false,"error":"Unauthorized"})";
  // The fault is set after login, so a session is already saved when the refusals begin.
  h.box.set_fault(Service::WebApp, "/api/cli", f);
  RunResult r = h.run({"interactive"}, "materials\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("The backend refused your session (HTTP 401); log in again with: orvcli login\n"),
      std::string::npos)
      << r.out;
}

// A configuration file that holds the session token and that others may
// read or change is warned about, naming what they may do; without a token,
// or private, it is not.
TEST(ConfigFile, TokenInAFileOthersMayReadIsWarnedAbout) {
  SandboxHome h;
  // Here group read counts too: 0640 with a token warns "read", unlike the same mode on the
  // credentials file. 0644 without a token stays silent, so the round after a login depends on
  // write_config leaving no token behind.
  struct Case {
    mode_t mode;
    bool logged_in;
    std::string may;  // empty: no warning
  } cases[] = {{0600, true, ""},     {0644, false, ""},       {0640, true, "read"},
               {0604, true, "read"}, {0620, true, "changed"}, {0666, true, "read and changed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.logged_in ? " logged in" : " logged out"));
    if (c.logged_in)
      h.login();
    else
      h.write_config();
    // The mode is set last, on the file that the login or write_config step has just written.
    ASSERT_EQ(::chmod(h.config_path().c_str(), c.mode), 0);
    RunResult r = h.run({"config"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warning = c.may.empty()
                                    ? ""
                                    : "Warning: configuration file " + h.config_path() +
                                          " holds your session token and can be " + c.may +
                                          " by other users of this machine; run: chmod 600 " +
                                          h.config_path() + "\n";
    // The whole error stream is compared, so any extra line fails as well.
    EXPECT_EQ(r.err, warning);
    // Searching for an empty token would match at position 0, so a control character that the
    // warning never contains is searched for instead.
    EXPECT_EQ(r.err.find(h.token.empty() ? "\x01" : h.token), std::string::npos);
  }
}

}  // namespace
}  // namespace orv
