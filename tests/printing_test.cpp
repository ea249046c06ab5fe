// Handing labels to the spooler (a private CUPS, and stand-in lp programs for
// what CUPS cannot show), and the label-print logic against the sandbox.
#include "labels/printing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "labels/label_formats.h"
#include "private_cups.h"
#include "support.h"

extern char** environ;

namespace orv::labels {
namespace {

using sandbox::Service;
using test::capture;
using test::Captured;
using test::find_program;
using test::job_id;
using test::make_executable;
using test::PrivateCups;
using test::ScopedEnv;

class SpoolerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_missing = PrivateCups::missing();
    if (!s_missing) s_cups = new PrivateCups();
  }
  static void TearDownTestSuite() {
    delete s_cups;
    s_cups = nullptr;
  }
  void SetUp() override {
    if (s_missing) GTEST_SKIP() << *s_missing;
  }

  // Prints through sendToPrinter and returns what the queue's device got.
  std::string print_and_collect(const std::string& queue, const std::string& out,
                                const std::string& text, std::string& status) {
    status = sendToPrinter(queue, text);
    std::string job = job_id(status);
    EXPECT_FALSE(job.empty()) << status;
    if (job.empty()) return "";
    EXPECT_TRUE(s_cups->wait_completed(queue, job)) << s_cups->error_log();
    return test::read_file(out);
  }

  static inline PrivateCups* s_cups = nullptr;
  static inline std::optional<std::string> s_missing;
};

TEST_F(SpoolerTest, QueueReceivesExactlyTheBytesSent) {
  std::string out = s_cups->add_queue("rawq");
  json::Value args = {{"materialCode", "KBL-0001"}, {"seller", "Çelik İşleme Şti."}};
  std::string text = generateRawMaterialZPL(generateUUID(), args, "m", 2.5) + "\n" +
                     generateCPCL("KBL-0001", "Kablo", "", "3", "m", "", "") + "\n";
  for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
  // Big enough to need many writes into lp.
  while (text.size() < 300000) text += "^FO30,20^A0N,32,32^FDdolgu satırı ğüşiöç^FS\n";

  std::string status;
  std::string got = print_and_collect("rawq", out, text, status);
  EXPECT_EQ(status.rfind("sent to printer 'rawq': request id is rawq-", 0), 0u) << status;
  EXPECT_EQ(status.substr(status.size() - 1), "\n");  // lp's own output, unchanged
  ASSERT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

TEST_F(SpoolerTest, UnknownQueueReportsLpsFailure) {
  std::string status = sendToPrinter("no-such-queue", "^XA^XZ");
  EXPECT_EQ(status.rfind("print failed: exit status 1 — lp: ", 0), 0u) << status;
  EXPECT_NE(status.find("does not exist"), std::string::npos) << status;
}

// ---- stand-in lp programs -----------------------------------------------------------

// A folder that is the whole of PATH, with an lp script that records its
// arguments and input and then does what the test says.
class FakeLp {
 public:
  explicit FakeLp(const std::string& then = "echo 'request id is fake-1 (0 file(s))'")
      : m_path("PATH", m_dir.path()) {
    make_executable(m_dir.file("lp"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + m_dir.file("args") +
                                          "\n/bin/cat > " + m_dir.file("stdin") + "\n" + then +
                                          "\n");
  }
  // Replaces the script's whole body.
  void script(const std::string& body) { make_executable(m_dir.file("lp"), "#!/bin/sh\n" + body); }
  bool ran() const { return ::access(m_dir.file("args").c_str(), F_OK) == 0; }
  std::string args() const { return test::read_file(m_dir.file("args")); }
  std::string input() const { return test::read_file(m_dir.file("stdin")); }
  const test::TempDir& dir() const { return m_dir; }

 private:
  test::TempDir m_dir;
  ScopedEnv m_path;
};

TEST(SendToPrinter, RunsLpDirectlyWithTheLabelsOnItsInput) {
  FakeLp lp;
  std::string text = "^XA\n^FDÇ; rm -rf / $(x) `y`^FS\n^XZ\n";
  EXPECT_EQ(sendToPrinter("Zebra1", text),
            "sent to printer 'Zebra1': request id is fake-1 (0 file(s))\n");
  EXPECT_EQ(lp.args(), "-d\nZebra1\n-o\nraw\n");
  EXPECT_EQ(lp.input(), text);

  // A name with shell characters is one argument, never a command line.
  FakeLp lp2;
  sendToPrinter("q;touch x $(id)", "t");
  EXPECT_EQ(lp2.args(), "-d\nq;touch x $(id)\n-o\nraw\n");
}

TEST(SendToPrinter, BadPrinterNamesAreRefusedBeforeLpRuns) {
  struct Case {
    std::string name, reason;
  } cases[] = {
      {"", "printer name is empty"},
      {"-x", "printer name \"-x\" must not start with \"-\""},
      {"--help", "printer name \"--help\" must not start with \"-\""},
      {"a\nb", "printer name \"a\\nb\" must not contain control characters"},
      {"tab\tq", "printer name \"tab\\tq\" must not contain control characters"},
      {"esc\x1b[31m", "printer name \"esc\\x1b[31m\" must not contain control characters"},
      {"del\x7f", "printer name \"del\\x7f\" must not contain control characters"},
  };
  for (const auto& c : cases) {
    FakeLp lp;
    EXPECT_EQ(sendToPrinter(c.name, "^XA^XZ"), "print failed: " + c.reason + " — ") << c.name;
    EXPECT_FALSE(lp.ran()) << c.name;
    EXPECT_EQ(printerNameProblem(c.name), c.reason);
  }
  for (const char* fine : {"Zebra1", "depo-2_üst", "a-"})
    EXPECT_EQ(printerNameProblem(fine), std::nullopt);
}

// lp, and whatever it starts, gets the user's environment without the
// secrets orvcli was given.
TEST(SendToPrinter, LpRunsWithoutOrvcliSecretsInItsEnvironment) {
  FakeLp lp;
  lp.script("/usr/bin/env > " + lp.dir().file("env") +
            "\n/bin/cat > /dev/null\necho 'request id is x-1'");
  ScopedEnv token("ORVIK_TOKEN", "env-token-1");
  ScopedEnv mcp("ORVIK_MCP_SECRET", "env-secret-2");
  ScopedEnv oauth("ORVIK_MCP_OAUTH_CLIENT_SECRET", "env-secret-3");
  ScopedEnv store("ORVIK_MCP_STORE_PASSWORD", "env-secret-4");
  ScopedEnv store_url("ORVIK_MCP_STORE", "redis://:env-secret-5@cache:6379");
  ScopedEnv kept("LC_PAPER", "tr_TR.UTF-8");
  EXPECT_EQ(sendToPrinter("Zebra1", "^XA^XZ"), "sent to printer 'Zebra1': request id is x-1\n");
  const std::string seen = test::read_file(lp.dir().file("env"));
  EXPECT_EQ(seen.find("env-"), std::string::npos) << seen;
  EXPECT_NE(seen.find("LC_PAPER=tr_TR.UTF-8\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("PATH=" + lp.dir().path() + "\n"), std::string::npos) << seen;
}

TEST(SendToPrinter, FailuresCarryTheErrorAndLpsOutput) {
  {
    FakeLp lp("echo partial; echo 'lp: boom' >&2; exit 3");
    EXPECT_EQ(sendToPrinter("Q", "x"), "print failed: exit status 3 — partial\nlp: boom\n");
  }
  {
    FakeLp lp("kill -KILL $$");
    EXPECT_EQ(sendToPrinter("Q", "x"), "print failed: signal: killed — ");
  }
  {
    FakeLp lp;
    ::unlink(lp.dir().file("lp").c_str());
    EXPECT_EQ(sendToPrinter("Q", "x"),
              "print failed: exec: \"lp\": executable file not found in $PATH — ");
  }
}

TEST(SendToPrinter, NeitherSideStallsTheOther) {
  std::string big(2 << 20, 'z');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  {
    // Echoes everything back while still reading: both pipes fill up.
    FakeLp lp;
    lp.script("/bin/cat\n");
    EXPECT_EQ(sendToPrinter("Q", big), "sent to printer 'Q': " + big);
  }
  {
    // Exits without reading its input.
    FakeLp lp;
    lp.script("echo early\n");
    EXPECT_EQ(sendToPrinter("Q", big), "sent to printer 'Q': early\n");
  }
}

// ---- label printing and registration ---------------------------------------------------

class LabelPrintTest : public ::testing::Test, public test::SandboxClient {
 protected:
  void SetUp() override {
    box.start();
    connect(box);
  }

  // The registration requests the web app received.
  std::vector<sandbox::JournalEntry> registrations() const {
    std::vector<sandbox::JournalEntry> out;
    for (const auto& e : box.journal(Service::WebApp))
      if (e.path.rfind("/api/inventory/labels/printed/", 0) == 0) out.push_back(e);
    return out;
  }

  static std::vector<std::string> texts(const json::Value& list) {
    return list.get<std::vector<std::string>>();
  }

  sandbox::Sandbox box;
};

TEST_F(LabelPrintTest, RawMaterialLabelsAreRegisteredWithTheirUuidsInOrder) {
  json::Value args = {{"replicas", 3},
                      {"materialCode", "KBL-0001"},
                      {"materialName", "Kablo FLRY-B"},
                      {"seller", "Öztürk Kablo A.Ş."},
                      {"manufacturer", "Prysmian"},
                      {"manufacturerLotId", "PL-77"},
                      {"dnoteId", "DN-2024-118"},
                      {"quantityPerBox", 12.6},
                      {"unit", "m"}};
  json::Value r = handleLabelPrint(*client, args, LabelType::RawMaterial);

  std::vector<std::string> uuids = texts(r["uuids"]);
  ASSERT_EQ(uuids.size(), 3u);
  EXPECT_EQ(std::set<std::string>(uuids.begin(), uuids.end()).size(), 3u);
  std::vector<std::string> commands = texts(r["commands"]);
  ASSERT_EQ(commands.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(commands[i], generateRawMaterialZPL(uuids[i], args, "m", 12.6));

  auto reg = registrations();
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].method, "POST");
  EXPECT_EQ(reg[0].path, "/api/inventory/labels/printed/raw-material");
  EXPECT_EQ(reg[0].headers["authorization"], "Bearer " + token);
  EXPECT_EQ(json::Value::parse(reg[0].body), (json::Value{{"uuids", uuids},
                                                          {"quantityPerBox", 12.6},
                                                          {"unit", "m"},
                                                          {"materialCode", "KBL-0001"},
                                                          {"seller", "Öztürk Kablo A.Ş."},
                                                          {"manufacturer", "Prysmian"},
                                                          {"manufacturerLotId", "PL-77"},
                                                          {"dnoteId", "DN-2024-118"}}));

  EXPECT_EQ(r["registration"], "registered");
  json::Value raw = json::Value::parse(r["registrationRaw"].get<std::string>());
  EXPECT_EQ(raw["ok"], true);
  EXPECT_EQ(raw["registered"], 3);
  EXPECT_EQ(r["printStatus"], "not sent (no printer specified)");
  EXPECT_EQ(r["format"], "zpl");
  EXPECT_EQ(r["labelType"], "raw_material");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["replicas"], 3);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"commands", "format", "labelType", "ok", "printStatus",
                                      "registration", "registrationRaw", "replicas", "uuids"}));
}

TEST_F(LabelPrintTest, ProductRegistrationSendsOnlyItsKeysAndDefaults) {
  // Non-text values count as absent; the product name is printed, not sent.
  json::Value args = {{"productId", "HRN-1001"},
                      {"productName", "Kablo Demeti Ön Kapı Sol"},
                      {"lotId", 7},
                      {"unit", ""},
                      {"quantityPerBox", "5"},
                      {"format", "cpcl"}};
  json::Value r = handleLabelPrint(*client, args, LabelType::Product);
  auto reg = registrations();
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].path, "/api/inventory/labels/printed/product");
  EXPECT_EQ(json::Value::parse(reg[0].body), (json::Value{{"uuids", r["uuids"]},
                                                          {"quantityPerBox", 0},
                                                          {"unit", "pcs"},
                                                          {"productId", "HRN-1001"},
                                                          {"lotId", ""},
                                                          {"dnoteId", ""}}));
  ASSERT_EQ(r["commands"].size(), 1u);
  EXPECT_EQ(r["commands"][0],
            generateProductCPCL(r["uuids"][0].get<std::string>(), args, "pcs", 0));
  EXPECT_EQ(r["labelType"], "product");
}

TEST_F(LabelPrintTest, ReplicasBetweenOneAndAHundred) {
  struct Case {
    json::Value replicas;
    size_t made;
  } cases[] = {
      {3, 3},
      {250, 100},
      {100, 100},
      {2.9, 2},
      {0, 1},
      {-5, 1},
      {"3", 1},
      {nullptr, 1},
      {1e300, 100},
      {0.5, 1},
      {json::Value::array({4}), 1},
  };
  for (const auto& c : cases) {
    box.clear_journal();
    json::Value args = {{"productId", "P"}, {"replicas", c.replicas}};
    json::Value r = handleLabelPrint(*client, args, LabelType::Product);
    EXPECT_EQ(r["replicas"], c.made) << c.replicas;
    EXPECT_EQ(r["commands"].size(), c.made) << c.replicas;
    auto reg = registrations();
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(json::Value::parse(reg[0].body)["uuids"], r["uuids"]);
  }
  json::Value r = handleLabelPrint(*client, {{"productId", "P"}}, LabelType::Product);
  EXPECT_EQ(r["replicas"], 1);
}

TEST_F(LabelPrintTest, OnlyExactlyCpclSelectsCpcl) {
  struct Case {
    json::Value format;
    std::string shown;
    bool cpcl;
  } cases[] = {
      {"cpcl", "cpcl", true}, {"CPCL", "CPCL", false}, {"pdf", "pdf", false},
      {"", "zpl", false},     {nullptr, "zpl", false}, {"zpl", "zpl", false},
  };
  for (const auto& c : cases) {
    json::Value args = {{"materialCode", "M"}, {"format", c.format}};
    json::Value r = handleLabelPrint(*client, args, LabelType::RawMaterial);
    EXPECT_EQ(r["format"], c.shown) << c.format;
    std::string first = r["commands"][0];
    EXPECT_EQ(first.rfind(c.cpcl ? "! 0 400 400 330 1\n" : "^XA\n", 0), 0u) << c.format;
  }
}

TEST_F(LabelPrintTest, RegistrationFailureIsReportedAndLabelsStillPrint) {
  sandbox::Fault f;
  f.kind = sandbox::Fault::Kind::Status;
  f.status = 500;
  f.body = "{\"error\":\"database unavailable\"}";
  box.set_fault(Service::WebApp, "/api/inventory/labels/printed/", f);
  FakeLp lp;

  json::Value r =
      handleLabelPrint(*client, {{"materialCode", "M"}, {"replicas", 2}, {"printer", "Zebra1"}},
                       LabelType::RawMaterial);
  EXPECT_EQ(r["registration"],
            "registration failed: HTTP 500: {\"error\":\"database unavailable\"}");
  EXPECT_EQ(r["registrationRaw"], "");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["printStatus"], "sent to printer 'Zebra1': request id is fake-1 (0 file(s))\n");
  EXPECT_EQ(lp.args(), "-d\nZebra1\n-o\nraw\n");
  EXPECT_EQ(lp.input(), r["commands"][0].get<std::string>() + "\n" +
                            r["commands"][1].get<std::string>() + "\n");
}

TEST_F(LabelPrintTest, WithoutPrinterNothingIsStarted) {
  FakeLp lp;
  json::Value r =
      handleLabelPrint(*client, {{"materialCode", "M"}, {"printer", ""}}, LabelType::RawMaterial);
  EXPECT_EQ(r["printStatus"], "not sent (no printer specified)");
  EXPECT_FALSE(lp.ran());
}

TEST_F(LabelPrintTest, BadPrinterNameIsReportedInTheResult) {
  FakeLp lp;
  json::Value r = handleLabelPrint(*client, {{"materialCode", "M"}, {"printer", "-oops"}},
                                   LabelType::RawMaterial);
  EXPECT_EQ(r["printStatus"], "print failed: printer name \"-oops\" must not start with \"-\" — ");
  EXPECT_FALSE(lp.ran());
  EXPECT_EQ(r["registration"], "registered");
}

class LabelPrintSpoolerTest : public LabelPrintTest {
 protected:
  void SetUp() override {
    if (auto why = PrivateCups::missing()) GTEST_SKIP() << *why;
    LabelPrintTest::SetUp();
    cups = std::make_unique<PrivateCups>();
  }
  void TearDown() override { cups.reset(); }
  std::unique_ptr<PrivateCups> cups;
};

TEST_F(LabelPrintSpoolerTest, PrintedLabelsReachTheQueue) {
  std::string out = cups->add_queue("Zebra1");
  json::Value r = handleLabelPrint(*client,
                                   {{"productId", "HRN-1002"},
                                    {"productName", "Kablo Demeti Motor Bölmesi"},
                                    {"replicas", 3},
                                    {"printer", "Zebra1"}},
                                   LabelType::Product);
  std::string status = r["printStatus"];
  ASSERT_EQ(status.rfind("sent to printer 'Zebra1': request id is Zebra1-", 0), 0u) << status;
  ASSERT_TRUE(cups->wait_completed("Zebra1", job_id(status))) << cups->error_log();
  std::string expected;
  for (const auto& c : r["commands"]) expected += c.get<std::string>() + "\n";
  EXPECT_EQ(test::read_file(out), expected);
  EXPECT_EQ(r["registration"], "registered");
}

}  // namespace
}  // namespace orv::labels
