// labels quick and labels list, run in-process through the root command
// against the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cli/root.h"
#include "command_fixture.h"
#include "core/config.h"
#include "labels/printing.h"
#include "support.h"

namespace orv {
namespace {

using sandbox::Service;

using test::Ran;

// GoogleTest builds a new fixture for each test, so every test starts with its own sandbox, home
// directory and saved config, and labels printed by one test don't show up in another.
class LabelsCommandTest : public ::testing::Test {
 protected:
  // The order matters: write_config saves through env, so env must be filled first, and it stores
  // the token, which has to be issued before that.
  void SetUp() override {
    box.start();
    creds_path = home.file("creds.json");
    test::write_file(creds_path, box.options().credentials.to_json());
    env = {{"HOME", home.path()}, {"ORVIK_CREDENTIALS", creds_path}, {"TZ", "UTC"}};
    token = box.issue_token(box.options().demo_email);
    write_config(token);
  }

  // Rewrites the saved config that later runs load. An empty token also blanks the email, which
  // gives the logged-out state BothCommandsNeedALogin uses.
  void write_config(const std::string& session_token) {
    cfg = Config::defaults();
    cfg.BaseURL = box.url(Service::WebApp);
    cfg.ConvexURL = box.url(Service::Deployment);
    cfg.SiteURL = box.url(Service::Site);
    cfg.AgentURL = box.url(Service::Agent);
    cfg.Token = session_token;
    cfg.Email = session_token.empty() ? "" : box.options().demo_email;
    // A failed ASSERT returns from this helper only. GoogleTest skips the test body if that
    // happens during SetUp, but a test that calls the helper itself would carry on.
    ASSERT_TRUE(save_config(cfg, map_env(env)).ok());
  }

  Ran run(const std::vector<std::string>& args) {
    return test::run_in_process(args, env, home.file("orvcli"));
  }

  // Keeps just the requests to /api/cli, in journal order, so a test can compare both their number
  // and their exact JSON text.
  std::vector<std::string> proxy_bodies() const {
    std::vector<std::string> out;
    for (const auto& e : box.journal(Service::WebApp))
      if (e.path == "/api/cli") out.push_back(e.body);
    return out;
  }

  sandbox::Sandbox box;
  test::TempDir home;
  std::string creds_path;
  std::map<std::string, std::string> env;
  std::string token;
  Config cfg;
};

// Compared byte for byte, CRLF line ends included. The unit in "Qty: 250 m" is not among
// kQuickFlags; it comes from the material that is looked up.
const std::string kBoxLabel =
    "! 0 200 200 610 1\r\n"
    "PAGE-WIDTH 780\r\n"
    "CENTER\r\n"
    "TEXT 7 0 0 20 KBL-0003\r\n"
    "TEXT 4 0 0 70 Kablo FLRY-B 1,00 mm² Yeşil/Sarı çif\r\n"
    "TEXT 4 0 0 120 Supplier: Öztürk Kablo A.Ş.\r\n"
    "LEFT\r\n"
    "TEXT 4 0 20 180 Qty: 250 m\r\n"
    "TEXT 4 0 20 220 Lot: L-24/07\r\n"
    "TEXT 4 0 20 260 Box: 3\r\n"
    "CENTER\r\n"
    "BARCODE QR 0 320 M 2 U 6\r\n"
    "MA,KBL-0003\r\n"
    "ENDQR\r\n"
    "PRINT\r\n";

const std::vector<std::string> kQuickFlags = {
    "--material", "KBL-0003", "--supplier", "Öztürk Kablo A.Ş.", "--qty", "250", "--lot",
    "L-24/07",    "--box",    "3"};

// Takes head by value, so the caller's list stays as it was while the tail is appended to the
// copy.
std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(LabelsCommandTest, QuickPrintsTheBoxLabelOfTheMaterial) {
  // All three spellings of the group must give the same label and send the same request.
  for (const char* group : {"labels", "label", "print"}) {
    // Without this, the second round would find two lookups in the journal and the one-element
    // comparison below would fail.
    box.clear_journal();
    Ran r = run(with({group, "quick"}, kQuickFlags));
    EXPECT_EQ(r.status, 0) << group << r.err;
    // Standard output carries one newline more than the label itself; a saved file does not.
    EXPECT_EQ(r.out, kBoxLabel + "\n") << group;
    EXPECT_EQ(r.err, "") << group;
    EXPECT_EQ(
        proxy_bodies(),
        std::vector<std::string>{
            R"({"type":"query","fn":"dashboard:getMaterialByCode","args":{"code":"KBL-0003"}})"})
        << group;
  }
}

TEST_F(LabelsCommandTest, QuickLeavesOutEmptyFields) {
  // The material has unit "m", but without a quantity there is no quantity line.
  Ran r = run({"labels", "quick", "--material", "KBL-0001", "--qty", ""});
  ASSERT_EQ(r.status, 0) << r.err;
  // With no supplier, quantity, lot or box, their TEXT lines vanish, but LEFT and CENTER stay and
  // end up next to each other.
  EXPECT_EQ(r.out,
            "! 0 200 200 610 1\r\nPAGE-WIDTH 780\r\nCENTER\r\n"
            "TEXT 7 0 0 20 KBL-0001\r\n"
            "TEXT 4 0 0 70 Kablo FLRY-B 0,35 mm² Siyah\r\n"
            "LEFT\r\nCENTER\r\nBARCODE QR 0 320 M 2 U 6\r\nMA,KBL-0001\r\nENDQR\r\nPRINT\r\n\n");
}

// An unknown code gives an answer of null: no label, nothing saved, exit 1.
TEST_F(LabelsCommandTest, QuickRefusesAnUnknownMaterial) {
  const std::string path = home.file("box.prn");
  Ran r = run({"labels", "quick", "--material", "NOPE-1", "--qty", "2", "--file", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Searching from position 0 and expecting 0 is a prefix test, so text may follow the error line.
  EXPECT_TRUE(r.err.rfind("Error: material not found: \"NOPE-1\"\n", 0) == 0) << r.err;
  EXPECT_FALSE(std::ifstream(path).good()) << "no label file either";
}

TEST_F(LabelsCommandTest, QuickSavesTheLabelToAFile) {
  std::string path = home.file("box.prn");
  test::write_file(path, std::string(5000, 'x'));  // an older, longer label is replaced
  std::string fresh = home.file("fresh.prn");
  // The command runs inside this process, so the mask applies to the files it creates: 0666 less
  // 022 gives the 0644 checked below. It is put back before the first ASSERT, which could
  // otherwise return early and leave it changed for later tests.
  mode_t old_mask = ::umask(022);
  Ran r = run(with({"labels", "quick", "--file", path}, kQuickFlags));
  Ran r2 = run({"labels", "quick", "--material", "KBL-0003", "--file", fresh});
  ::umask(old_mask);

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kBoxLabel + "\n");
  // The notice goes to standard error, so piped output holds nothing but the label.
  EXPECT_EQ(r.err, "Label saved to " + path + "\n");
  EXPECT_EQ(test::read_file(path), kBoxLabel);

  ASSERT_EQ(r2.status, 0) << r2.err;
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(test::read_file(fresh) + "\n", r2.out);
}

TEST_F(LabelsCommandTest, QuickFailsWhenTheFileCannotBeWritten) {
  // The directory "missing" is never created, so opening the file fails with the system's "No such
  // file or directory".
  std::string path = home.file("missing/box.prn");
  Ran r = run({"labels", "quick", "--material", "KBL-0001", "--file", path});
  EXPECT_EQ(r.status, 1);
  {
    const std::string error_line = "Error: cannot write " + path + ": No such file or directory\n";
    EXPECT_EQ(r.err.substr(0, error_line.size()), error_line);
  }
  EXPECT_EQ(r.err.find("Label saved"), std::string::npos);
}

TEST_F(LabelsCommandTest, QuickReportsAFailedLookup) {
  // The lookup itself fails here, unlike the null answer for an unknown code. Both share the
  // "material not found" prefix, but this one carries the HTTP status and body.
  sandbox::Fault f;
  f.kind = sandbox::Fault::Kind::Status;
  f.status = 500;
  f.body = "backend down";
  box.set_fault(Service::WebApp, "/api/cli", f);
  Ran r = run({"labels", "quick", "--material", "KBL-0001"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: material not found: HTTP 500: backend down\n", 0), 0u) << r.err;
}

TEST_F(LabelsCommandTest, QuickNeedsTheMaterialFlag) {
  Ran r = run({"labels", "quick", "--qty", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: required flag(s) \"material\" not set\n", 0), 0u) << r.err;
  // An empty journal shows that the flag check comes before any request.
  EXPECT_TRUE(box.journal().empty());
}

TEST_F(LabelsCommandTest, BothCommandsNeedALogin) {
  // Replaces the logged-in config that SetUp saved.
  write_config("");
  for (const auto& args : {std::vector<std::string>{"labels", "quick", "--material", "KBL-0001"},
                           std::vector<std::string>{"labels", "list"}}) {
    Ran r = run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err.rfind("Error: not logged in — run: orvcli login\n", 0), 0u) << r.err;
  }
  EXPECT_TRUE(box.journal().empty());
}

TEST_F(LabelsCommandTest, ListShowsPrintedLabelsAsJson) {
  // Listing before anything is printed gives the empty case and proves that the two rows seen
  // later come from this test's own print.
  Ran empty = run({"labels", "list"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "[]\n");

  Credentials creds(map_env(env), home.path());
  Client client(cfg, creds);
  // Prints through the library rather than the command line. Two replicas give two labels, hence
  // two uuids and two rows.
  json::Value printed = labels::handleLabelPrint(
      client,
      {{"materialCode", "KBL-0002"}, {"replicas", 2}, {"quantityPerBox", 400}, {"unit", "m"}},
      labels::LabelType::RawMaterial);
  ASSERT_EQ(printed["registration"], "registered") << printed.dump();

  // Drops the requests made by the first listing and the print, so the final check counts the loop
  // alone.
  box.clear_journal();
  // The answer is JSON whichever format is asked for, table and csv included.
  for (const char* fmt : {"table", "csv", "json"}) {
    Ran r = run({"labels", "list", "-o", fmt});
    ASSERT_EQ(r.status, 0) << r.err;
    json::Value rows = json::Value::parse(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    // Newest first; both came in one request, in label order.
    EXPECT_EQ(rows[0]["uuid"], printed["uuids"][1]);
    EXPECT_EQ(rows[1]["uuid"], printed["uuids"][0]);
    EXPECT_EQ(rows[0]["materialCode"], "KBL-0002");
    // Indented with sorted keys, as every JSON answer is shown.
    EXPECT_EQ(r.out.rfind("[\n  {\n    \"_id\": ", 0), 0u) << r.out;
  }
  // Three identical bodies, one for each format: the choice of output does not alter the query.
  EXPECT_EQ(proxy_bodies(), std::vector<std::string>(
                                3, R"({"type":"query","fn":"inventory:listLabels","args":null})"));
}

TEST_F(LabelsCommandTest, HelpShowsTheCommandsAndFlags) {
  // The group without a subcommand shows its help and counts as success.
  Ran group = run({"labels"});
  EXPECT_EQ(group.status, 0);
  for (const char* text : {"Label printing: interactive TUI for creating and printing labels",
                           "Quick label print (non-interactive)", "List recent printed labels"})
    EXPECT_NE(group.out.find(text), std::string::npos) << text << "\n" << group.out;

  Ran quick = run({"labels", "quick", "--help"});
  EXPECT_EQ(quick.status, 0);
  for (const char* text : {"Material code (required)", "Supplier name", "Quantity", "Lot number",
                           "Box number", "Save label to file"})
    EXPECT_NE(quick.out.find(text), std::string::npos) << text << "\n" << quick.out;
}

}  // namespace
}  // namespace orv
