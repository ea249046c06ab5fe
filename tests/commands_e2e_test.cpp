// The built program end to end: argument errors, the session commands and the
// materials and recipes commands, against the sandbox with a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support.h"
#include "util/fs.h"
#include "util/strings.h"

namespace orv {
namespace {

using sandbox::Service;
using test::RunResult;
using test::SandboxHome;

// Each test runs whole command lines through SandboxHome::run and checks the exit status, both
// output streams, the configuration file and the requests in the sandbox's journal. State passes
// from one run to the next through the configuration file and the sandbox, so the order of runs
// inside a test matters: whoami needs the login before it and fails after the logout. The
// Materials tests start logged in with an empty journal. Where table text depends on the sample
// data, they take the expected rows from the JSON output of the same command.
size_t count_lines(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(ProgramArguments, ErrorsAndHelp) {
  SandboxHome h;
  // A broken configuration proves that argument errors come before it is read.
  h.write_config();
  // This replaces the configuration just written with text that is not valid JSON, so a command
  // that loads it must fail. The whoami row shows that the file really is read: it gets past the
  // argument checks and stops at the load.
  test::write_file(h.config_path(), "{broken");
  struct Case {
    std::vector<std::string> args;
    int status;
    // Failing rows compare only the start of the error stream, so the usage text that may follow
    // is not pinned. Rows with status 0 leave this empty and are checked for "Usage:" on standard
    // output instead.
    std::string err_prefix;
  } cases[] = {
      {{}, 0, ""},
      {{"materials"}, 0, ""},
      {{"mat", "--help"}, 0, ""},
      {{"materials", "get"}, 1, "Error: accepts 1 arg(s), received 0\nUsage:"},
      {{"materials", "get", "a", "b"}, 1, "Error: accepts 1 arg(s), received 2\n"},
      {{"matrials"},
       1,
       "Error: unknown command \"matrials\" for \"orvcli\"\n\nDid you mean this?\n\tmaterials\n"},
      {{"materials", "list", "--bogus"}, 1, "Error: "},
      {{"materials", "list", "--limit", "x"}, 1, "Error: invalid argument \"x\""},
      {{"materials", "list", "-o"}, 1, "Error: "},
      {{"whoami"}, 1, "Error: failed to load config: "},
  };
  for (const auto& c : cases) {
    // The first row has no arguments at all, so args[0] may be read only after the empty check.
    SCOPED_TRACE(c.args.empty() ? "(none)"
                                : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    RunResult r = h.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("Usage:"), std::string::npos);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(starts_with(r.err, c.err_prefix)) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(test::read_file(h.config_path()), "{broken") << "a failing run never rewrites the file";
}

TEST(ProgramArguments, VersionAndCompletion) {
  SandboxHome h;
  RunResult v = h.run({"version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(starts_with(v.out, "orvcli ")) << v.out;
  RunResult c = h.run({"completion", "bash"});
  EXPECT_EQ(c.status, 0);
  // The script has to name the program's own commands, so one command name is looked for as well
  // as the zero status.
  EXPECT_NE(c.out.find("materials"), std::string::npos);
  RunResult bad = h.run({"completion", "tcsh"});
  EXPECT_EQ(bad.status, 1);
}

TEST(Session, LoginWhoamiLogoutThroughTheBinary) {
  SandboxHome h;
  h.write_config();
  RunResult in = h.run({"login", "-e", "demo@orvik.example", "-p", "demo-password"});
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "Logged in as demo@orvik.example (admin)\n")
      << "the demo user is an administrator";
  struct stat st {};
  ASSERT_EQ(::stat(h.config_path().c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps the nine permission bits alone. 0600
  // lets only the owner read the file, which matters because it holds the session token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto cfg = nlohmann::json::parse(test::read_file(h.config_path()));
  EXPECT_FALSE(cfg["token"].get<std::string>().empty());
  EXPECT_EQ(cfg["token_hash"], "");
  EXPECT_EQ(cfg["email"], "demo@orvik.example");
  // The search runs over the raw text and not over one key, so a password stored under another
  // name would be found too.
  EXPECT_EQ(test::read_file(h.config_path()).find("demo-password"), std::string::npos);

  RunResult who = h.run({"whoami"});
  ASSERT_EQ(who.status, 0) << who.err;
  // The five lines are Email, Name, Admin, Org and User ID. The leading newline in the searches
  // below ties each label to the start of a line.
  EXPECT_EQ(count_lines(who.out), 5u);
  EXPECT_TRUE(starts_with(who.out, "Email:   demo@orvik.example\nName:    ")) << who.out;
  EXPECT_NE(who.out.find("\nAdmin:   "), std::string::npos);
  EXPECT_NE(who.out.find("\nOrg:     "), std::string::npos);
  EXPECT_NE(who.out.find("\nUser ID: "), std::string::npos);

  // The capitals are deliberate: the format name is accepted in either case.
  RunResult who_json = h.run({"whoami", "-o", "JSON"});
  ASSERT_EQ(who_json.status, 0);
  auto session = nlohmann::json::parse(who_json.out);
  EXPECT_EQ(session["user"]["email"], "demo@orvik.example");
  EXPECT_TRUE(starts_with(who_json.out, "{\n  \"")) << "indented by two spaces";
  // The backend's answer names the session by its hash, which the backend
  // also takes as a credential: no output shows it.
  EXPECT_FALSE(session.contains("tokenHash")) << who_json.out;
  EXPECT_EQ(who_json.out.find(h.box.token_hash(cfg["token"].get<std::string>())), std::string::npos)
      << who_json.out;

  RunResult out = h.run({"logout"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "Logged out.\n");
  // The config command still works without a session, so it can show the logged-out state that
  // makes the next whoami fail.
  RunResult conf = h.run({"config"});
  EXPECT_NE(conf.out.find("Logged in:   (not authenticated)\n"), std::string::npos) << conf.out;
  RunResult gone = h.run({"whoami"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_TRUE(starts_with(gone.err, "Error: not logged in — run: orvcli login\n")) << gone.err;
}

TEST(Session, FailedLoginsLeaveTheFileAlone) {
  SandboxHome h;
  h.login();
  const std::string before = test::read_file(h.config_path());
  RunResult wrong = h.run({"login", "--email", "demo@orvik.example", "--password", "nope"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(starts_with(wrong.err, "Error: login failed: ")) << wrong.err;
  // No terminal to read a password from.
  RunResult no_tty = h.run({"login", "--email", "demo@orvik.example"}, "demo-password\n");
  // The piped text is the right password, so this failure shows that standard input is not quietly
  // taken as the password when --password-stdin is absent.
  EXPECT_EQ(no_tty.status, 1);
  // The prompt on the error stream, the error naming the way without one.
  EXPECT_TRUE(starts_with(no_tty.err, "Password: Error: failed to read password: ")) << no_tty.err;
  EXPECT_NE(no_tty.err.find("--password-stdin"), std::string::npos) << no_tty.err;
  EXPECT_EQ(no_tty.out, "");
  EXPECT_EQ(test::read_file(h.config_path()), before);

  // The stored session goes along as the bearer token of the login request.
  auto logins = h.box.journal(Service::WebApp);
  // front() on an empty vector is undefined, so the test has to stop here if nothing was
  // journalled.
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins.front().headers["authorization"], "Bearer " + h.token);
}

TEST(Session, PasswordsRoundTripExactly) {
  sandbox::Options o;
  // Outer spaces, both kinds of quote, a backslash and letters of more than one byte each have to
  // survive the argument list and the JSON escaping.
  o.demo_password = "  sp ace \"quote\" 'single' şifre ğü\\ ";
  SandboxHome h(o);
  h.write_config();
  RunResult r = h.run({"login", "--password", o.demo_password}, "  demo@orvik.example  \n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The prompt stays on the terminal when the output is redirected.
  EXPECT_EQ(r.out, "Logged in as demo@orvik.example (admin)\n");
  EXPECT_EQ(r.err, "Email: ");
  auto sent = nlohmann::json::parse(h.box.journal(Service::WebApp).back().body);
  // The body is parsed before comparing because JSON escapes the quotes and the backslash. The
  // password keeps its outer spaces, while the email typed on standard input loses its own.
  EXPECT_EQ(sent["password"], o.demo_password);
  EXPECT_EQ(sent["email"], "demo@orvik.example");
}

class Materials : public ::testing::Test {
 protected:
  void SetUp() override {
    h.login();
    // Anything the login sent is dropped here, so the tests can count requests from zero.
    h.box.clear_journal();
  }
  nlohmann::json last_args(Service s = Service::WebApp) {
    auto j = h.box.journal(s);
    EXPECT_FALSE(j.empty());
    return j.empty() ? nlohmann::json() : nlohmann::json::parse(j.back().body)["args"];
  }
  SandboxHome h;
};

TEST_F(Materials, ListInThreeFormatsWithTheFlagAnywhere) {
  RunResult table = h.run({"materials", "list"});
  ASSERT_EQ(table.status, 0) << table.err;
  // The column is as wide as its longest cell, here the 8 letters of a code such as KBL-0001. CODE
  // therefore gets 4 spaces of padding and 2 of column gap before NAME.
  EXPECT_TRUE(starts_with(table.out, "CODE      NAME")) << table.out;
  EXPECT_NE(table.out.find("KBL-0001  Kablo FLRY-B 0,35 mm² Siyah"), std::string::npos);
  EXPECT_NE(table.out.find(" rows)\n"), std::string::npos);

  // The output flag must work before the command, after it joined with "=", and glued to its short
  // letter between command and subcommand. The second row also uses the alias mat.
  for (auto args : std::vector<std::vector<std::string>>{{"-o", "csv", "materials", "list"},
                                                         {"mat", "list", "--output=csv"},
                                                         {"materials", "-ocsv", "list"}}) {
    RunResult csv = h.run(args);
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_TRUE(starts_with(csv.out, "CODE,NAME,UNIT,GROUP,CATEGORY\nKBL-0001,")) << csv.out;
  }
  RunResult json = h.run({"materials", "list", "-o", "json"});
  auto rows = nlohmann::json::parse(json.out);
  ASSERT_TRUE(rows.is_array());
  EXPECT_EQ(rows[0]["code"], "KBL-0001");
  EXPECT_EQ(count_lines(table.out), rows.size() + 4) << "header, rule, rows, blank, count";
}

TEST_F(Materials, LongNamesAreCutInTablesOnly) {
  RunResult table = h.run({"materials", "list"});
  auto rows = nlohmann::json::parse(h.run({"materials", "list", "-o", "json"}).out);
  bool found_long = false;
  for (const auto& r : rows) {
    std::string name = r["name"];
    // size() counts bytes, not letters, so a name with letters such as "ş" or "²" reaches the
    // limit sooner than its length on screen suggests.
    if (name.size() <= 40) continue;
    found_long = true;
    // 37 bytes at most, never half a letter.
    std::size_t keep = 37;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    // 37 bytes and three dots fill the limit of 40. If byte 37 is the second half of a two-byte
    // letter, the loop steps back to 36 and the whole letter is left out.
    EXPECT_NE(table.out.find(name.substr(0, keep) + "..."), std::string::npos) << name;
    EXPECT_EQ(table.out.find(name), std::string::npos);
  }
  EXPECT_TRUE(found_long) << "the sample data should hold a name over 40 bytes";
}

TEST_F(Materials, EachCommandSendsItsRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string fn;
    // Compared as parsed JSON, so key order is free but an extra or missing key fails. The update
    // rows depend on that: a flag not given is left out, while a given 0 or empty string is sent.
    nlohmann::json args_sent;
  } cases[] = {
      {{"materials", "get", "KBL-0001"}, "dashboard:getMaterialByCode", {{"code", "KBL-0001"}}},
      {{"materials", "search", "kablo"}, "dashboard:searchMaterials", {{"query", "kablo"}}},
      {{"materials", "properties", "KBL-0001"},
       "cableProps:getMaterialProperties",
       {{"materialCode", "KBL-0001"}}},
      {{"materials", "update", "KBL-0002"},
       "dashboard:updateMaterialFieldsByCode",
       {{"code", "KBL-0002"}}},
      {{"materials", "update", "KBL-0002", "--lead-time", "0", "--priority", ""},
       "dashboard:updateMaterialFieldsByCode",
       {{"code", "KBL-0002"}, {"leadTimeDays", 0}, {"priority", ""}}},
      {{"materials", "update", "KBL-0002", "--safety-stock", "2.5", "--lead-time=7"},
       "dashboard:updateMaterialFieldsByCode",
       {{"code", "KBL-0002"}, {"leadTimeDays", 7}, {"safetyStock", 2.5}}},
      {{"recipes", "get", "REC-HRN-1001"}, "dashboard:getRecipe", {{"recipeCode", "REC-HRN-1001"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    h.box.clear_journal();
    RunResult r = h.run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = h.box.journal(Service::WebApp);
    // One command makes exactly one request. The count holds only because the journal is emptied
    // on every pass.
    ASSERT_EQ(j.size(), 1u);
    auto body = nlohmann::json::parse(j[0].body);
    EXPECT_EQ(j[0].path, "/api/cli");
    EXPECT_EQ(body["fn"], c.fn);
    EXPECT_EQ(body["args"], c.args_sent);
    EXPECT_EQ(j[0].headers["authorization"], "Bearer " + h.token);
    if (c.args[1] == "search") {
      EXPECT_TRUE(starts_with(r.out, "CODE ")) << "a list prints a table";
    } else {
      EXPECT_TRUE(nlohmann::json::accept(r.out)) << "raw answers print as JSON";
    }
  }
  h.box.clear_journal();
  RunResult photos = h.run({"materials", "photos", "KBL 0001"});
  ASSERT_EQ(photos.status, 0) << photos.err;
  auto j = h.box.journal(Service::Site);
  ASSERT_EQ(j.size(), 1u);
  // Photos come from the site service by a plain GET, not through the proxy, and a space in a
  // query value is written as "+".
  EXPECT_EQ(j[0].path, "/mobile/materials/photos?materialCode=KBL+0001");
}

TEST_F(Materials, RecipesCsvShowsNumbersInShortForm) {
  RunResult csv = h.run({"bom", "list", "-o", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_TRUE(starts_with(csv.out, "RECIPE_CODE,PRODUCT_CODE,PRODUCT_NAME,QUANTITY\n")) << csv.out;
  // Numbers are printed with six significant digits. One million needs seven, so it switches to
  // the exponent form 1e+06.
  EXPECT_NE(csv.out.find(",1e+06\n"), std::string::npos) << csv.out;
}

TEST_F(Materials, UnexpectedAnswersNeverCrash) {
  struct Case {
    std::string proxy_body;
    // An empty string means the text is not compared and only the exit status counts. A missing
    // "value" prints a bare newline in JSON form, unlike an explicit null, which prints "null".
    std::string table, json;
  } cases[] = {
      {R"({"ok":true,"value":{"a":1}})", "No results.\n", "{\n  \"a\": 1\n}\n"},
      {R"({"ok":true,"value":null})", "No results.\n", "null\n"},
      {R"({"ok":true})", "No results.\n", "\n"},
      {R"({"ok":true,"value":[1,"x",null]})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy_body);
    h.box.set_fault(Service::WebApp, "/api/cli", {sandbox::Fault::Kind::Status, 200, c.proxy_body});
    RunResult t = h.run({"materials", "list"});
    EXPECT_EQ(t.status, 0) << t.err;
    if (!c.table.empty()) {
      EXPECT_EQ(t.out, c.table);
    }
    RunResult csv = h.run({"materials", "list", "-o", "csv"});
    EXPECT_EQ(csv.status, 0);
    RunResult j = h.run({"materials", "list", "-o", "json"});
    EXPECT_EQ(j.status, 0);
    if (!c.json.empty()) {
      EXPECT_EQ(j.out, c.json);
    }
  }
  // This takes the place of the last row's answer. A page that is not JSON is an error, and the
  // message quotes its beginning, hence the "<".
  h.box.set_fault(Service::WebApp, "/api/cli", {sandbox::Fault::Kind::Html});
  RunResult html = h.run({"materials", "list"});
  EXPECT_EQ(html.status, 1);
  EXPECT_TRUE(starts_with(html.err, "Error: invalid response: <")) << html.err;
}

TEST_F(Materials, LoggedOutFailsBeforeSending) {
  // Writing the configuration afresh drops the session that SetUp stored, so the refusal comes
  // from the program and the journal of every service stays empty.
  h.write_config();
  RunResult r = h.run({"materials", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(starts_with(r.err, "Error: not logged in — run: orvcli login\n"));
  EXPECT_TRUE(h.box.journal().empty());
}

// Answers a person would otherwise misread: a lookup that found nothing is
// a failure, and an output format that does not exist is refused rather
// than giving a table.
TEST(ProgramArguments, NotFoundAndUnknownFormatsAreErrors) {
  SandboxHome h;
  h.login();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out_has;
  };
  const std::vector<Case> cases = {
      {{"materials", "get", "NOPE"}, 1, "Error: material not found: NOPE\n", ""},
      {{"recipes", "get", "NOPE"}, 1, "Error: recipe not found: NOPE\n", ""},
      {{"materials", "get", "KBL-0001"}, 0, "", "KBL-0001"},
      {{"-o", "xml", "materials", "list"},
       1,
       "Error: invalid output format \"xml\": want table, json or csv\n",
       ""},
      {{"materials", "list", "-o", "JSON"}, 0, "", "\"code\": \"KBL-0001\""},
  };
  for (const auto& c : cases) {
    // Every row has at least three arguments, which these indexes rely on.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    RunResult r = h.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Only the first line is compared. On an empty stream find gives npos, npos + 1 wraps to 0 and
    // substr returns "", which is what the successful rows expect.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
}  // namespace orv
