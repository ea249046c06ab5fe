// What reaches the backend and the screen from values users type and the
// backend returns: number flags, list answers, reported failures, secrets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/child_env.h"
#include "core/secret.h"
#include "core/url.h"
#include "util/strings.h"

namespace orv::test {
namespace {

using sandbox::Service;

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n') + 1);
}

class PrintedValuesTest : public CommandTest {};

// Every number flag goes through one parser: a value that is no finite
// decimal number is refused, naming the flag, before anything is sent.
TEST_F(PrintedValuesTest, NumberFlagsTakeFiniteDecimalsOnly) {
  struct Case {
    std::vector<std::string> command;  // ends with the flag; the value is appended
    std::string flag;
    std::string value;
    std::string reason;  // empty: accepted
  };
  const std::vector<std::string> scan = {"inventory", "counting-scan", "S1", "B1", "--qty"};
  const std::vector<std::string> sales = {"erpnext", "sales-orders", "create", "--customer",
                                          "C",       "--item",       "I",      "--rate"};
  const std::vector<std::string> work = {"erpnext", "work-orders", "create",
                                         "--item",  "I",           "--qty"};
  const std::vector<std::string> stock = {"materials", "update", "M1", "--safety-stock"};
  const std::vector<std::string> limit = {"webhook", "deliveries", "--limit"};
  const std::vector<Case> cases = {
      {scan, "--qty", "NaN", "not a finite number"},
      {scan, "--qty", "nan", "not a finite number"},
      {scan, "--qty", "inf", "not a finite number"},
      {scan, "--qty", "-Inf", "not a finite number"},
      {scan, "--qty", "infinity", "not a finite number"},
      {scan, "--qty", "1e400", "not a finite number"},
      {scan, "--qty", "0x10", "not a number"},
      {scan, "--qty", "twelve", "not a number"},
      {sales, "--rate", "-infinity", "not a finite number"},
      {work, "--qty", "NAN", "not a finite number"},
      {stock, "--safety-stock", "Inf", "not a finite number"},
      {limit, "--limit", "inf", "not an integer"},
      {scan, "--qty", "480.5", ""},
      {scan, "--qty", "-2.5e3", ""},
      {stock, "--safety-stock", "12", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag + " " + c.value);
    box.clear_journal();
    std::vector<std::string> args = c.command;
    args.push_back(c.value);
    Ran r = run(args);
    if (c.reason.empty()) {
      EXPECT_EQ(r.err.find("invalid argument"), std::string::npos) << r.err;
      EXPECT_FALSE(box.journal().empty());
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Error: invalid argument \"" + c.value +
                                                         "\" for \"" + c.flag +
                                                         "\" flag: " + c.reason + "\n");
    EXPECT_TRUE(box.journal().empty());
  }
}

// A list answer holding numbers, texts or lists among its objects is no list
// of rows: every list command prints none of it, where some used to print a
// blank row or line per element.
TEST_F(PrintedValuesTest, ListAnswersWithNonObjectElementsGiveNoRows) {
  const std::string mixed =
      R"([1, "text", [2], true, {"_id":"R1","text":"row","name":"n","event":"e",)"
      R"("level":"info","message":"m","userName":"u","commodity":"copper"}])";
  struct Case {
    std::vector<std::string> args;
    Service service;  // the proxy when the path is empty
    std::string path;
    std::string answer;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"todo", "list"}, Service::WebApp, "", mixed, "No results.\n"},
      {{"webhook", "list"}, Service::WebApp, "", mixed, "No results.\n"},
      {{"webhook", "deliveries"}, Service::WebApp, "", mixed, "No results.\n"},
      {{"services", "history", "erp-sync"}, Service::WebApp, "", mixed, "No results.\n"},
      {{"services", "recent"}, Service::WebApp, "", mixed, "No results.\n"},
      {{"commodity", "prices", "copper"}, Service::WebApp, "", mixed, "No results.\n"},
      {{"commodity", "weights"}, Service::WebApp, "", mixed, "No results.\n"},
      {{"materials", "list"}, Service::WebApp, "", mixed, "No results.\n"},
      {{"chat", "messages", "T1"}, Service::WebApp, "", mixed, ""},
      {{"erp", "logs"}, Service::WebApp, "", mixed, ""},
      {{"erp", "check"}, Service::Agent, "/check-erp", R"({"ok":false,"steps":)" + mixed + "}", ""},
      {{"todo", "list", "-o", "csv"},
       Service::WebApp,
       "",
       mixed,
       "ID,STATUS,TEXT,DUE,LIST,CREATED\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    box.clear_faults();
    if (c.path.empty()) {
      proxy_answers(c.answer);
    } else {
      route_answers(c.service, c.path, c.answer);
    }
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Null elements count as objects without fields, by the same rule everywhere.
TEST_F(PrintedValuesTest, ListAnswerOfObjectsAndNullsGivesOneRowEach) {
  proxy_answers(R"([{"_id":"T1","text":"first","done":true}, null])");
  Ran r = run({"todo", "list", "-o", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ID,STATUS,TEXT,DUE,LIST,CREATED\nT1,[x],first,,,\n,[ ],,,,\n");
}

// A change the backend answers with status 200 but {"ok": false} did not
// happen: no confirmation, the backend's reason as the error, status 1.
TEST_F(PrintedValuesTest, AnswersReportingFailureAreNeverConfirmed) {
  struct Case {
    std::vector<std::string> args;
    Service service;  // the proxy when the path is empty
    std::string path;
    std::string answer;
    std::string error;
  };
  const std::string refused = R"({"ok":false,"error":"mailbox is read-only"})";
  const std::vector<Case> cases = {
      {{"email", "send", "--to", "a@b.example", "--subject", "s", "--body", "b"},
       Service::WebApp,
       "/api/email/send",
       refused,
       "mailbox is read-only"},
      {{"email", "sync"},
       Service::Site,
       "/mobile/email/sync",
       R"({"ok":false,"message":"sync already running"})",
       "sync already running"},
      {{"backup", "trigger"},
       Service::WebApp,
       "/api/backup/trigger",
       R"({"ok":false,"error":"","message":"storage mount is down"})",
       "storage mount is down"},
      {{"backup", "trigger"},
       Service::WebApp,
       "/api/backup/trigger",
       R"({"ok":false})",
       "the backend reported a failure without a reason"},
      {{"todo", "done", "T1"}, Service::WebApp, "", refused, "mailbox is read-only"},
      {{"webhook", "delete", "W1"}, Service::WebApp, "", refused, "mailbox is read-only"},
      {{"webhook", "update", "W1", "--name", "n"},
       Service::WebApp,
       "",
       refused,
       "mailbox is read-only"},
      {{"wiki", "page-delete", "P1"},
       Service::Site,
       "/mobile/wiki/page/delete",
       refused,
       "mailbox is read-only"},
      {{"todo", "create", "--text", "t"}, Service::WebApp, "", refused, "mailbox is read-only"},
      {{"erp", "sync"},
       Service::Agent,
       "/sync",
       R"({"ok":false,"error":"agent busy"})",
       "agent busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.args, " "));
    box.clear_faults();
    if (c.path.empty()) {
      proxy_answers(c.answer);
    } else {
      route_answers(c.service, c.path, c.answer);
    }
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), "Error: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  // "ok": true, or no "ok" at all, is confirmed as before.
  box.clear_faults();
  route_answers(Service::WebApp, "/api/backup/trigger", R"({"ok":true,"runId":"R9"})");
  Ran fine = run({"backup", "trigger"});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_NE(fine.out.find("Backup triggered.\n"), std::string::npos);
}

TEST_F(PrintedValuesTest, SyncEntitiesAreTrimmedOfNoBreakSpaces) {
  Ran r = run({"erp", "sync", "--entities",
               "\u00A0materials , salesOrders\u00A0,\u00A0\u3000, \tinvoices\u2009"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = box.journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(j[0].body),
            nlohmann::json::parse(R"({"entities":["materials","salesOrders","invoices"]})"));
  EXPECT_EQ(trim_space("\u00A0\u00A0 a\u00A0b \u202F"), "a\u00A0b");
  EXPECT_EQ(trim_space("\u00A0"), "");
  // A lone byte of a broken sequence is no space.
  EXPECT_EQ(trim_space("\xA0x\xC2"), "\xA0x\xC2");
}

TEST(UrlRedacted, ShowsTheUserAndMasksOnlyThePassword) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://ana:pw@host:8080/p?q=a:b@c", "http://ana:****@host:8080/p?q=a:b@c"},
      {"https://ana:p:w@host", "https://ana:****@host"},
      {"http://:pw@host", "http://:****@host"},
      {"http://ana@host", "http://ana@host"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url::redacted(c.in), c.out) << c.in;
}

// One decoder serves request paths and forms (lenient) and resource uris
// (strict, where a broken escape must not name another file).
TEST(PercentDecode, StrictRefusesBrokenEscapesLenientKeepsThem) {
  struct Case {
    std::string in;
    bool plus_is_space;
    std::optional<std::string> strict, lenient;
  } cases[] = {
      {"a%20b%2Fc", false, "a b/c", "a b/c"}, {"%41%4a", false, "AJ", "AJ"},
      {"a%zz", false, std::nullopt, "a%zz"},  {"a%2", false, std::nullopt, "a%2"},
      {"%", false, std::nullopt, "%"},        {"x+y%2B", true, "x y+", "x y+"},
      {"x+y", false, "x+y", "x+y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in, {.strict = true, .plus_is_space = c.plus_is_space}), c.strict)
        << c.in;
    EXPECT_EQ(percent_decode(c.in, {.plus_is_space = c.plus_is_space}), c.lenient) << c.in;
  }
  EXPECT_EQ(limit_text(32u << 20), "32 MiB");
  EXPECT_EQ(limit_text(1500), "1500 bytes");
}

TEST(LastPathElement, EitherSeparatorAndTrailingOnesIgnored) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/Drawings/HRN-1003 montaj çizimi.pdf", "HRN-1003 montaj çizimi.pdf"},
      {"Drawings\\2025\\plan.dxf", "plan.dxf"},
      {"/a/b//", "b"},
      {"name", "name"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(last_path_element(c.in), c.out) << c.in;
}

// The configured URLs carry a password; neither the configuration shown nor
// the error of a failed request may show it.
TEST_F(PrintedValuesTest, PasswordsInConfiguredUrlsAreNeverPrinted) {
  Config cfg = Config::defaults();
  cfg.BaseURL = "http://ana:Pw0rd5ecret@127.0.0.1:1";
  cfg.ConvexURL = "http://ana:Pw0rd5ecret@127.0.0.1:1";
  cfg.SiteURL = "http://ana:Pw0rd5ecret@127.0.0.1:1";
  cfg.AgentURL = "http://ana:Pw0rd5ecret@127.0.0.1:1";
  cfg.Token = token;
  cfg.Email = box.options().demo_email;
  ASSERT_TRUE(save_config(cfg, map_env(env)).ok());
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"config"},
                                             {"config", "get", "base_url"},
                                             {"materials", "list"},
                                             {"erp", "status"},
                                             {"inventory", "counting-start", "x"}}) {
    SCOPED_TRACE(args[0]);
    Ran r = run(args);
    EXPECT_EQ(r.out.find("Pw0rd5ecret"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Pw0rd5ecret"), std::string::npos) << r.err;
    EXPECT_NE((r.out + r.err).find("ana:****@127.0.0.1:1"), std::string::npos) << r.out << r.err;
  }
  Ran shown = run({"config"});
  EXPECT_NE(shown.out.find("Base URL:    http://ana:****@127.0.0.1:1\n"), std::string::npos);
}

TEST(SecretNames, CredentialWordsInEveryNamingStyle) {
  for (const char* secret : {"password",
                             "smbPassword",
                             "passwd",
                             "pass",
                             "smb_pass",
                             "pwd",
                             "DB-PWD",
                             "passphrase",
                             "secret",
                             "clientSecret",
                             "token",
                             "refresh_token",
                             "key",
                             "apiKey",
                             "APIKey",
                             "api_key",
                             "accessKey",
                             "privateKey",
                             "credential",
                             "credentials",
                             "storageCredentials",
                             "auth",
                             "basicAuth",
                             "Authorization",
                             "s3_secret_access_key"})
    EXPECT_TRUE(is_secret_name(secret)) << secret;
  for (const char* plain : {"author", "authorName", "passenger", "bypass", "keyboard", "monkey",
                            "host", "schedule", "retentionDays", "path", "compass"})
    EXPECT_FALSE(is_secret_name(plain)) << plain;
}

// backup config masks every credential, in the lines and in JSON alike.
TEST_F(PrintedValuesTest, BackupConfigMasksCredentialsInEveryFormat) {
  route_answers(
      Service::WebApp, "/api/backup/config",
      R"({"schedule":"02:00","smbPass":"v-pass","storagePwd":"v-pwd",)"
      R"("passphrase":"v-phrase","apiKey":"v-apikey","accessKey":"v-access",)"
      R"("privateKey":"v-private","credential":"v-cred","auth":{"user":"u","x":"v-auth"},)"
      R"("target":"smb://backup:v-urlpw@nas/share","author":"Ana",)"
      R"("nested":[{"secret_key":"v-nested"}],"emptyToken":"","password":null})");
  for (const char* format : {"table", "json", "csv"}) {
    SCOPED_TRACE(format);
    Ran r = run({"backup", "config", "-o", format});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("v-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("smb://backup:****@nas/share"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Ana"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("02:00"), std::string::npos) << r.out;
  }
  Ran lines = run({"backup", "config"});
  EXPECT_NE(lines.out.find("  smbPass: ********\n"), std::string::npos) << lines.out;
  EXPECT_NE(lines.out.find("  emptyToken: \n"), std::string::npos) << lines.out;
  EXPECT_NE(lines.out.find("  password: <nil>\n"), std::string::npos) << lines.out;
}

TEST_F(PrintedValuesTest, WebhookSecretsAreMaskedInEveryOutput) {
  proxy_answers(R"([{"_id":"W1","name":"n","url":"https://hook:urlpw@h.example/x",)"
                R"("secret":"whsec-listed","events":["*"]}])");
  for (const char* format : {"table", "json", "csv"}) {
    SCOPED_TRACE(format);
    Ran r = run({"webhook", "list", "-o", format});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("whsec-listed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("urlpw"), std::string::npos) << r.out;
  }
  // An error body quoting the request holds the secret JSON-escaped.
  const std::string secret = R"(s"e\c/r<e>t)";
  box.clear_faults();
  box.set_fault(Service::WebApp, "/api/cli",
                {sandbox::Fault::Kind::Status, 400,
                 R"({"error":"bad webhook","args":{"secret":"s\"e\\c\/r\u003ce\u003et",)"
                 R"("echo":"s\"e\\c/r<e>t"}})"});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"webhook", "create", "--name", "n", "--url", "https://h.example", "--secret", secret},
           {"webhook", "update", "W1", "--secret", secret}}) {
    SCOPED_TRACE(args[1]);
    Ran r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad webhook"), std::string::npos) << r.err;
    for (const char* piece : {"s\\\"e", "c\\/r", "c/r", "\\u003ce"})
      EXPECT_EQ(r.err.find(piece), std::string::npos) << piece << " in " << r.err;
  }
  EXPECT_EQ(mask_secret_text("a tab\\tsecret and a tab\tsecret", "tab\tsecret"),
            "a ******** and a ********");
}

// Secrets for the agent and ERPNext come from a file or standard input, out
// of the process list; the flag form still works, with a warning.
TEST_F(PrintedValuesTest, AgentAndErpnextSecretsComeFromFilesOrStandardInput) {
  const std::string agent_secret = box.options().credentials.default_agent_secret;
  const std::string file = home.file("agent-secret");
  write_file(file, agent_secret + "\n");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"erp", "sync", "--secret-file", file},
                                             {"erp", "check", "--secret-file", file},
                                             {"erp", "fetch", "--secret-file", file}}) {
    SCOPED_TRACE(args[1]);
    box.clear_journal();
    Ran r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto j = box.journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].headers["authorization"], "Bearer " + agent_secret);
  }
  Ran typed = run({"erp", "check", "--secret", agent_secret});
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(typed.err,
            "Warning: --secret is visible to every user of this machine in the process list; "
            "use --secret-file instead (\"-\" reads it from standard input)\n");
  Ran both = run({"erp", "check", "--secret", "x", "--secret-file", file});
  EXPECT_EQ(first_line(both.err), "Error: use only one of --secret and --secret-file\n");

  Ran piped =
      run_in_process({"erpnext", "config", "--secret-file", file, "--agent-secret-file", "-"}, env,
                     home.file("orvcli"), "agent-from-stdin\r\n");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  Config saved = load_config(map_env(env)).value();
  EXPECT_EQ(saved.ERPNextAPISecret, agent_secret);
  EXPECT_EQ(saved.ERPNextAgentSecret, "agent-from-stdin");
  Ran empty =
      run_in_process({"erpnext", "config", "--secret-file", "-"}, env, home.file("orvcli"), "\n");
  EXPECT_EQ(first_line(empty.err), "Error: the secret on standard input is empty\n");
  Ran twice = run({"erpnext", "config", "--secret-file", "-", "--agent-secret-file", "-"});
  EXPECT_EQ(first_line(twice.err),
            "Error: only one of --secret-file and --agent-secret-file can be \"-\"\n");
  Ran flagged = run({"erpnext", "config", "--agent-secret", "typed"});
  EXPECT_EQ(flagged.status, 0);
  EXPECT_NE(flagged.err.find("Warning: --agent-secret is visible"), std::string::npos);
  EXPECT_EQ(load_config(map_env(env)).value().ERPNextAgentSecret, "typed");
}

TEST_F(PrintedValuesTest, WebhookSigningSecretComesFromAFile) {
  const std::string file = home.file("hook-secret");
  write_file(file, "whsec-from-file\n");
  Ran r = run(
      {"webhook", "create", "--name", "n", "--url", "https://h.example/x", "--secret-file", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("whsec-from-file"), std::string::npos) << r.out;
  auto j = box.journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(j[0].body)["args"]["secret"], "whsec-from-file");
  Ran typed = run({"webhook", "update", "W1", "--secret", "whsec-typed"});
  EXPECT_EQ(first_line(typed.err),
            "Warning: --secret is visible to every user of this machine in the process list; "
            "use --secret-file instead (\"-\" reads it from standard input)\n");
}

TEST(ChildEnvironment, ChildrenGetNoneOfOrvcliSecrets) {
  const char* env[] = {"PATH=/usr/bin",
                       "LANG=tr_TR.UTF-8",
                       "ORVIK_TOKEN=tok",
                       "ORVIK_MCP_SECRET=s1",
                       "ORVIK_MCP_OAUTH_CLIENT_SECRET=s2",
                       "ORVIK_MCP_STORE_PASSWORD=s3",
                       "ORVIK_MCP_STORE=redis://s4@cache:6379",
                       "ORVIK_RPC_SECRET=s5",
                       "ORVIK_EXTRA_URL=http://u:s6@h",
                       "ORVIK_MCP_OAUTH_CLIENT_ID=client",
                       "ORVIK_MCP_TOOLSETS=all",
                       "PRINTER=Zebra1",
                       nullptr};
  EXPECT_EQ(child_environment(env),
            (std::vector<std::string>{"PATH=/usr/bin", "LANG=tr_TR.UTF-8",
                                      "ORVIK_MCP_OAUTH_CLIENT_ID=client", "ORVIK_MCP_TOOLSETS=all",
                                      "PRINTER=Zebra1"}));
}

// config set stores only URLs the client will send requests to, and the
// output format in the forms -o takes; a refused value leaves the file as
// it was.
TEST_F(PrintedValuesTest, ConfigSetRefusesWhatTheClientWouldReject) {
  struct Case {
    std::string key, value, error;
  } cases[] = {
      {"base_url", "http://ho st", "control character or space"},
      {"base_url", "http://host\t", "control character or space"},
      {"site_url", "http://host\r\n", "control character or space"},
      {"agent_url", "http://host\n:80", "control character or space"},
      {"base_url", "http://host:abc", "invalid port \"abc\": want a number from 1 to 65535"},
      {"base_url", "http://host:0", "invalid port \"0\": want a number from 1 to 65535"},
      {"convex_url", "http://host:99999", "invalid port \"99999\": want a number from 1 to 65535"},
      {"base_url", "http://host:", "invalid port \"\": want a number from 1 to 65535"},
      {"base_url", "http://[::1", "missing ']' in host"},
      {"base_url", "http://host/?x=1", "a base URL takes no query or fragment"},
      {"base_url", "ftp://host", "want http:// or https:// and a host"},
      {"base_url", "http://", "want http:// or https:// and a host"},
      {"base_url", "http://ana:pw@:80", "no host"},
      {"base_url", "http://ho^st", "parse \"http://ho^st\": invalid character \"^\" in host name"},
  };
  const std::string file = config_path(map_env(env));
  const std::string before = read_file(file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Ran r = run({"config", "set", c.key, c.value});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), "Error: invalid URL " + quote_go(url::redacted(c.value)) +
                                     " for " + c.key + ": " + c.error + "\n");
    EXPECT_EQ(r.err.find("pw@"), std::string::npos);
    EXPECT_EQ(read_file(file), before);
  }
  Ran xml = run({"config", "set", "output_format", "xml"});
  EXPECT_EQ(first_line(xml.err), "Error: invalid output format \"xml\": want table, json or csv\n");
  EXPECT_EQ(read_file(file), before);

  for (const char* upper : {"JSON", "Csv", "TABLE"}) {
    Ran r = run({"config", "set", "output_format", upper});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(load_config(map_env(env)).value().OutputFmt, to_lower(upper));
  }

  Ran fine = run({"config", "set", "agent_url", "http://[::1]:8319/"});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(load_config(map_env(env)).value().AgentURL, "http://[::1]:8319");

  Ran with_password = run({"config", "set", "site_url", "https://ana:pw@site.example:8443"});
  EXPECT_EQ(with_password.status, 0) << with_password.err;
  EXPECT_EQ(with_password.out, "Set site_url to https://ana:****@site.example:8443\n");
  EXPECT_EQ(with_password.err,
            "Warning: the password in site_url is stored in the clear in the configuration file; "
            "keep secrets in the credentials file (ORVIK_CREDENTIALS) instead\n");
  EXPECT_EQ(load_config(map_env(env)).value().SiteURL, "https://ana:pw@site.example:8443");
}

}  // namespace
}  // namespace orv::test
