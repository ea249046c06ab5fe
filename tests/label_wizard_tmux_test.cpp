// `labels print` as a storekeeper meets it: the built program in a real
// terminal (a tmux pane of a private tmux server) against the sandbox, and
// the refusal to start without a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "labels/label_formats.h"
#include "private_cups.h"
#include "support.h"
#include "tmux_session.h"
#include "util/utf8.h"

namespace orv {
namespace {

using test::RunResult;
using test::SandboxHome;

using test::Tmux;
using test::wait_for;

struct Start {
  // A shell redirection or pipe of the program's standard streams; empty:
  // all three on the pane's terminal.
  std::string redirect = "";
  // Or a whole shell command line, in which "$0" is the program.
  std::string shell = "";
  std::map<std::string, std::string> env = {};  // beside (or over) the usual ones
  int width = 100, height = 40;
};

// Starts `orvcli labels print` in dir, in the session "wiz".
void start_wizard(const Tmux& tmux, const SandboxHome& h, const std::string& dir,
                  const Start& how = {}) {
  std::map<std::string, std::string> env = {{"TERM", "tmux-256color"}, {"LANG", "C.UTF-8"}};
  for (const auto& [k, v] : h.env()) env[k] = v;
  for (const auto& [k, v] : how.env) env[k] = v;
  std::vector<std::string> command = {"env", "-u", "NO_COLOR"};
  for (const auto& [k, v] : env) command.push_back(k + "=" + v);
  if (!how.shell.empty())
    command.insert(command.end(), {"sh", "-c", how.shell, ORVCLI_BINARY});
  else if (how.redirect.empty())
    command.insert(command.end(), {ORVCLI_BINARY, "labels", "print"});
  else
    command.insert(command.end(),
                   {"sh", "-c", "\"$0\" labels print " + how.redirect, ORVCLI_BINARY});
  tmux.start({"-x", std::to_string(how.width), "-y", std::to_string(how.height), "-c", dir},
             command);
}

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// From the first step to the preview of TRM-0101 from its second supplier,
// with quantity 250, lot LOT-1 and box 7.
void walk_to_preview(const Tmux& tmux) {
  ASSERT_TRUE(wait_for([&] { return has(tmux.screen(), "Step 1: Search for a material"); }))
      << tmux.screen();
  tmux.text("TRM-010");
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux.screen(), "TRM-0102"); })) << tmux.screen();
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux.screen(), "Select Supplier"); })) << tmux.screen();
  tmux.keys({"Down", "Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux.screen(), "Label Details"); })) << tmux.screen();
  tmux.text("250");
  tmux.keys({"Tab"});
  tmux.text("LOT-1");
  tmux.keys({"Tab"});
  tmux.text("7");
  ASSERT_TRUE(wait_for([&] { return has(tmux.screen(), "> 7"); })) << tmux.screen();
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux.screen(), "Label Preview"); })) << tmux.screen();
}

const std::string kWalkedLabel =
    labels::generateCPCL("TRM-0101", "Terminal Dişi 2,8 mm Kalaylı Pirinç",
                         "Yıldız Bağlantı Elemanları", "250", "adet", "LOT-1", "7");

struct WizardTerminal : ::testing::Test {
  void SetUp() override {
    tmux_path = test::find_on_path("tmux");
    if (tmux_path.empty()) GTEST_SKIP() << "tmux is not installed";
    h.login();
    tmux = std::make_unique<Tmux>(
        tmux_path, sock_dir.file("s"),
        std::map<std::string, std::string>{{"HOME", h.home.path()},
                                           {"PATH", "/usr/local/bin:/usr/bin:/bin"}},
        "wiz");
  }

  // Esc, step by step back, until the wizard has ended.
  void escape_to_the_end() const {
    for (int i = 0; i < 8 && !tmux->exited(); ++i) {
      tmux->keys({"Escape"});
      wait_for([&] { return tmux->exited(); }, std::chrono::seconds(1));
    }
    EXPECT_TRUE(tmux->exited()) << tmux->screen();
  }
  void restart(const Start& how = {}) {
    // Without its last session the server exits: a new one is started once
    // the old one is gone, so that the new session never meets it leaving.
    tmux->run({"kill-server"});
    wait_for([&] { return tmux->run({"list-sessions"}).status != 0; }, std::chrono::seconds(10));
    start_wizard(*tmux, h, work.path(), how);
  }

  std::string tmux_path;
  SandboxHome h;
  test::TempDir sock_dir;
  test::TempDir work;
  std::unique_ptr<Tmux> tmux;
};

TEST_F(WizardTerminal, SearchPickFillAndSave) {
  start_wizard(*tmux, h, work.path());
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Step 1: Search for a material"); }))
      << tmux->screen();
  tmux->text("TRM-010");
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] {
    const std::string s = tmux->screen();
    return has(s, "Select Material") && has(s, "TRM-0102");
  })) << tmux->screen();
  EXPECT_TRUE(has(tmux->screen(), "Terminal Dişi 2,8 mm Kalaylı Pirinç")) << tmux->screen();

  tmux->keys({"Enter"});  // the first material, TRM-0101
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Select Supplier"); })) << tmux->screen();
  tmux->keys({"Down", "Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Label Details"); })) << tmux->screen();
  EXPECT_TRUE(has(tmux->screen(), "Supplier: Yıldız Bağlantı Elemanları")) << tmux->screen();

  // Too small a window asks for a larger one; grown again, the step is back.
  ASSERT_EQ(tmux->run({"resize-window", "-t", "wiz", "-x", "30", "-y", "8"}).status, 0);
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Window too small (30x8)"); }))
      << tmux->screen();
  ASSERT_EQ(tmux->run({"resize-window", "-t", "wiz", "-x", "100", "-y", "40"}).status, 0);
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Tab/↓ next field"); })) << tmux->screen();

  tmux->text("250");
  tmux->keys({"Tab"});
  // A Turkish letter typed and erased again: one backspace takes all of it.
  tmux->text("LOT-ŞĞ");
  tmux->keys({"BSpace"});
  tmux->text("1");
  tmux->keys({"Tab"});
  tmux->text("7");
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "> 7"); })) << tmux->screen();
  EXPECT_TRUE(has(tmux->screen(), "  LOT-Ş1")) << tmux->screen();
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Label Preview"); })) << tmux->screen();
  const std::string preview = tmux->screen(true);
  EXPECT_TRUE(has(preview, "╭─")) << preview;
  EXPECT_TRUE(has(preview, "│ TEXT 4 0 20 220 Lot: LOT-Ş1")) << preview;
  EXPECT_TRUE(has(preview, "38;5;63m")) << "the title in colour 63:\n" << preview;

  tmux->keys({"s"});
  ASSERT_TRUE(wait_for([&] { return tmux->exited(); })) << tmux->screen();

  const std::string expected =
      labels::generateCPCL("TRM-0101", "Terminal Dişi 2,8 mm Kalaylı Pirinç",
                           "Yıldız Bağlantı Elemanları", "250", "adet", "LOT-Ş1", "7");
  EXPECT_EQ(test::read_file(work.file("label.cpcl")), expected);
  struct stat st {};
  ASSERT_EQ(::stat(work.file("label.cpcl").c_str(), &st), 0);
  const mode_t mask = ::umask(0);  // the tmux server and the program got ours
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << std::oct << st.st_mode;
  // Back on the normal screen: the label was printed there too, the wizard's
  // screen is gone with the alternate screen.
  const std::string after = tmux->screen();
  EXPECT_TRUE(has(after, "TEXT 7 0 0 20 TRM-0101")) << after;
  EXPECT_TRUE(has(after, "TEXT 4 0 20 180 Qty: 250 adet")) << after;
  EXPECT_FALSE(has(after, "Label Preview")) << after;
}

TEST_F(WizardTerminal, EscOnTheFirstStepCancels) {
  start_wizard(*tmux, h, work.path());
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Label Printing Wizard"); }))
      << tmux->screen();
  tmux->keys({"Escape"});
  ASSERT_TRUE(wait_for([&] { return tmux->exited(); })) << tmux->screen();
  const std::string after = tmux->screen();
  EXPECT_TRUE(has(after, "Cancelled.")) << after;
  EXPECT_FALSE(has(after, "Label Printing Wizard")) << "the terminal is back to normal:\n" << after;
  EXPECT_EQ(::access(work.file("label.cpcl").c_str(), F_OK), -1);
}

TEST_F(WizardTerminal, KeysAreHandledWhileASearchRuns) {
  sandbox::Fault slow{sandbox::Fault::Kind::Slow};
  slow.delay_ms = 4000;
  slow.body_contains = "dashboard:searchMaterials";
  h.box.set_fault(sandbox::Service::WebApp, "/api/cli", slow);
  start_wizard(*tmux, h, work.path());
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Label Printing Wizard"); }))
      << tmux->screen();
  tmux->text("KON");
  tmux->keys({"Enter"});
  tmux->text("-02");
  // The typing shows while the spinner still turns.
  ASSERT_TRUE(wait_for([&] {
    const std::string s = tmux->screen();
    return has(s, "> KON-02") && has(s, "Searching...");
  })) << tmux->screen();
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Select Material"); })) << tmux->screen();
  EXPECT_TRUE(has(tmux->screen(), "KON-0201")) << "the search sent before the typing: KON";
  tmux->keys({"Escape"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "> KON-02"); })) << tmux->screen();
  tmux->keys({"C-c"});
  ASSERT_TRUE(wait_for([&] { return tmux->exited(); })) << tmux->screen();
  EXPECT_TRUE(has(tmux->screen(), "Cancelled.")) << tmux->screen();
}

TEST_F(WizardTerminal, TerminationSignalRestoresTheTerminal) {
  start_wizard(*tmux, h, work.path());
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Label Printing Wizard"); }))
      << tmux->screen();
  auto format = [&](const std::string& f) {
    return tmux->run({"display-message", "-p", "-t", "wiz", f}).out;
  };
  EXPECT_EQ(format("#{alternate_on}"), "1\n");
  // env(1) ran the program in the pane's own process.
  const pid_t pid = static_cast<pid_t>(std::stol(format("#{pane_pid}")));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(wait_for([&] { return tmux->exited(); })) << tmux->screen();
  EXPECT_EQ(format("#{alternate_on}"), "0\n") << "the alternate screen was left";
  EXPECT_FALSE(has(tmux->screen(), "Label Printing Wizard")) << tmux->screen();
}

// The wizard draws on the terminal and keeps standard output for the label:
// redirected to a file, or piped to lp and through a print queue, the label
// arrives byte for byte, and nothing of it shows on the screen.
TEST_F(WizardTerminal, TheLabelGoesToRedirectedStandardOutput) {
  std::optional<std::string> no_cups = test::PrivateCups::missing();
  std::unique_ptr<test::PrivateCups> cups;
  std::string queue_file;
  if (!no_cups) {
    cups = std::make_unique<test::PrivateCups>();
    queue_file = cups->add_queue("wizq");
  }
  struct Case {
    std::string name;
    std::string shell;     // the pane's command line; it says how the program ended
    std::string received;  // the file where the label lands
  };
  std::vector<Case> cases = {
      {"a file, with standard input from /dev/null",
       "\"$0\" labels print < /dev/null > out.cpcl; echo \"exit status $?\"; exec sleep 60",
       work.file("out.cpcl")}};
  if (cups)
    cases.push_back({"lp to a print queue",
                     "{ \"$0\" labels print; echo \"exit status $?\" >&2; } | lp -d wizq -o raw; "
                     "exec sleep 60",
                     queue_file});
  else
    std::cerr << "lp case skipped: " << *no_cups << "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env;
    if (cups) env["CUPS_SERVER"] = std::getenv("CUPS_SERVER");
    restart({.shell = c.shell, .env = env});
    walk_to_preview(*tmux);
    EXPECT_TRUE(has(tmux->screen(), "│ TEXT 4 0 20 220 Lot: LOT-1")) << tmux->screen();
    tmux->keys({"Enter"});
    ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "exit status "); })) << tmux->screen();
    EXPECT_TRUE(has(tmux->screen(), "exit status 0")) << tmux->screen();
    ASSERT_TRUE(wait_for(
        [&] {
          return ::access(c.received.c_str(), F_OK) == 0 &&
                 test::read_file(c.received) == kWalkedLabel + "\n";
        },
        std::chrono::seconds(20)))
        << "received:\n"
        << (::access(c.received.c_str(), F_OK) == 0 ? test::read_file(c.received) : "(nothing)");
    const std::string after = tmux->screen();
    EXPECT_FALSE(has(after, "TEXT 7 0 0 20")) << "the label is not on the terminal:\n" << after;
    EXPECT_FALSE(has(after, "Error")) << after;
  }
}

// Leaving while the backend is slow takes no longer than a keypress: the
// query is abandoned, and a new one is not held up behind it.
TEST_F(WizardTerminal, LeavingWhileAQueryRunsIsImmediate) {
  auto slow = [&](const std::string& function) {
    sandbox::Fault f{sandbox::Fault::Kind::Slow};
    f.delay_ms = 30000;
    f.body_contains = function;
    h.box.clear_faults();
    h.box.set_fault(sandbox::Service::WebApp, "/api/cli", f);
  };
  auto timed = [&](const std::vector<std::string>& keys, const std::function<bool()>& done) {
    const auto start = std::chrono::steady_clock::now();
    tmux->keys(keys);
    EXPECT_TRUE(wait_for(done, std::chrono::seconds(30))) << tmux->screen();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  };
  const auto kAtOnce = std::chrono::milliseconds(1000);

  // Esc while the search runs: cancelled.
  slow("dashboard:searchMaterials");
  restart();
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Label Printing Wizard"); }));
  tmux->text("KON");
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Searching..."); })) << tmux->screen();
  EXPECT_LT(timed({"Escape"}, [&] { return tmux->exited(); }), kAtOnce);
  EXPECT_TRUE(has(tmux->screen(), "Cancelled.")) << tmux->screen();

  // q while the suppliers load: the wizard ends without output.
  slow("dashboard:getSupplierCodesByMaterialCodes");
  restart();
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Label Printing Wizard"); }));
  tmux->text("TRM-010");
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "TRM-0102"); })) << tmux->screen();
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Loading suppliers..."); }))
      << tmux->screen();
  EXPECT_LT(timed({"q"}, [&] { return tmux->exited(); }), kAtOnce);

  // Esc while the suppliers load: back to the search at once, and the next
  // search is answered without waiting for the abandoned query.
  restart();
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Label Printing Wizard"); }));
  tmux->text("TRM-010");
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "TRM-0102"); })) << tmux->screen();
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Loading suppliers..."); }))
      << tmux->screen();
  EXPECT_LT(timed({"Escape"},
                  [&] {
                    const std::string s = tmux->screen();
                    return has(s, "Step 1: Search for a material") && !has(s, "Loading");
                  }),
            kAtOnce);
  EXPECT_LT(timed({"Enter"}, [&] { return has(tmux->screen(), "Select Material"); }), kAtOnce);
  escape_to_the_end();
}

// Wide characters take two columns: the preview's border stays straight
// around a Chinese supplier name, and on an 80x24 window a name too long for
// it is cut at the edge instead of hiding the preview.
TEST_F(WizardTerminal, PreviewOfWideAndLongSupplierNames) {
  struct Case {
    std::string supplier;
    int width, height;
  };
  const std::vector<Case> cases = {
      {"东莞精密连接器有限公司 🔌", 100, 40},
      {"Yıldız Bağlantı Elemanları Sanayi ve Ticaret Anonim Şirketi Otomotiv Yan Sanayi Grubu", 80,
       24},
      {"东莞精密连接器有限公司东莞精密连接器有限公司东莞精密连接器有限公司", 80, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.supplier);
    h.box.clear_faults();
    h.box.set_fault(sandbox::Service::WebApp, "/api/cli",
                    {sandbox::Fault::Kind::Status, 200,
                     R"({"ok":true,"value":{"TRM-0101":[{"supplierName":")" + c.supplier +
                         R"(","supplierCode":"S-1","manufacturerPartNumber":"P-1"}]}})",
                     0, "getSupplierCodesByMaterialCodes"});
    restart({.width = c.width, .height = c.height});
    ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Step 1: Search for a material"); }));
    tmux->text("TRM-0101");
    tmux->keys({"Enter"});
    ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Select Material"); })) << tmux->screen();
    tmux->keys({"Enter"});  // one supplier: straight to the details
    ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Label Details"); })) << tmux->screen();
    tmux->text("4");
    tmux->keys({"Enter", "Enter", "Enter"});
    ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Enter/P to print"); }))
        << tmux->screen();
    const std::string screen = tmux->screen();
    EXPECT_FALSE(has(screen, "Window too small")) << screen;
    EXPECT_TRUE(has(screen, "Label Preview")) << screen;
    // Every line of the box as wide as its top, and none past the window.
    std::size_t box_width = 0, box_lines = 0;
    std::stringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      EXPECT_LE(utf8::width(line), static_cast<std::size_t>(c.width)) << line;
      const bool in_box =
          line.rfind("╭", 0) == 0 || line.rfind("│", 0) == 0 || line.rfind("╰", 0) == 0;
      if (!in_box) continue;
      ++box_lines;
      if (box_width == 0) box_width = utf8::width(line);
      if (c.width == 100) {
        EXPECT_EQ(utf8::width(line), box_width) << line;
      }
    }
    EXPECT_GE(box_lines, 10u) << screen;
    escape_to_the_end();
  }
}

// The list's filter folds case the Unicode way, Turkish i's included.
TEST_F(WizardTerminal, FilterIgnoresLetterCaseInEveryScript) {
  struct Case {
    std::string typed;
    std::string match;  // the code of the one material that matches
  };
  const std::vector<Case> cases = {
      {"GÜMÜŞ", "TRM-0102"}, {"gümüş", "TRM-0102"},   {"DİŞİ", "TRM-0101"},    {"dişi", "TRM-0101"},
      {"DIŞI", "TRM-0101"},  {"KALAYLI", "TRM-0101"}, {"kalaylı", "TRM-0101"},
  };
  restart();
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Step 1: Search for a material"); }));
  tmux->text("TRM-010");
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "TRM-0102"); })) << tmux->screen();
  tmux->keys({"/"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    tmux->text(c.typed);
    ASSERT_TRUE(wait_for([&] {
      return has(tmux->screen(), "1 of 2 items match \"" + c.typed + "\"");
    })) << tmux->screen();
    const std::string other = c.match == "TRM-0101" ? "TRM-0102" : "TRM-0101";
    EXPECT_TRUE(has(tmux->screen(), c.match)) << tmux->screen();
    EXPECT_FALSE(has(tmux->screen(), other)) << tmux->screen();
    for (size_t i = 0; i < 12; ++i) tmux->keys({"BSpace"});
    ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "2 of 2 items match \"\""); }))
        << tmux->screen();
  }
}

// Alt+key and escape sequences curses does not know are not Esc: the wizard
// stays on its step.
TEST_F(WizardTerminal, AltKeysAndUnknownSequencesAreIgnored) {
  restart();
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Step 1: Search for a material"); }));
  tmux->text("TRM-010");
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Select Material"); })) << tmux->screen();
  tmux->keys({"M-x", "M-b"});
  tmux->text("\x1b[99;9~");  // no key of any terminal
  tmux->text("\x1b[200~");   // a paste report
  tmux->keys({"Down"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "│ TRM-0102"); })) << tmux->screen();
  EXPECT_TRUE(has(tmux->screen(), "Select Material")) << tmux->screen();
  EXPECT_FALSE(tmux->exited());
  tmux->keys({"Escape"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Step 1: Search for a material"); }))
      << "a plain Esc still goes back:\n"
      << tmux->screen();
  tmux->keys({"Escape"});
  ASSERT_TRUE(wait_for([&] { return tmux->exited(); })) << tmux->screen();
}

// NO_COLOR turns colour off; a terminal that cannot move the cursor gets a
// clear error instead of a screen drawn on one line.
TEST_F(WizardTerminal, TerminalTypeAndColourComeFromTheEnvironment) {
  restart({.env = {{"NO_COLOR", "1"}}});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Label Printing Wizard"); }));
  const std::string plain = tmux->screen(true);
  EXPECT_FALSE(has(plain, "38;5;")) << plain;
  tmux->keys({"Escape"});
  ASSERT_TRUE(wait_for([&] { return tmux->exited(); })) << tmux->screen();

  for (const std::string term : {"dumb", ""}) {
    SCOPED_TRACE("TERM=" + term);
    // The program ends at once: the pane's shell stays to show how.
    restart({.redirect = "; echo \"exit status $?\"; exec sleep 60", .env = {{"TERM", term}}});
    ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "exit status "); })) << tmux->screen();
    EXPECT_TRUE(has(tmux->screen(),
                    "Error: labels print needs a terminal that can move the cursor, and TERM=\"" +
                        term + "\" cannot"))
        << tmux->screen();
    EXPECT_TRUE(has(tmux->screen(), "exit status 1")) << tmux->screen();
  }
}

// Back from the details to the suppliers shows the current material's list,
// and Enter there takes the highlighted supplier.
TEST_F(WizardTerminal, BackToTheSuppliersShowsTheCurrentMaterials) {
  restart();
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Step 1: Search for a material"); }));
  tmux->text("TRM-010");
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "TRM-0102"); })) << tmux->screen();
  tmux->keys({"Enter"});  // TRM-0101, several suppliers
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Select Supplier"); })) << tmux->screen();
  const std::string first_list = tmux->screen();
  tmux->keys({"Escape"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Select Material"); })) << tmux->screen();
  tmux->keys({"Down", "Enter"});  // TRM-0102
  ASSERT_TRUE(wait_for([&] {
    const std::string s = tmux->screen();
    return has(s, "Label Details") || has(s, "Select Supplier");
  })) << tmux->screen();
  if (has(tmux->screen(), "Label Details")) tmux->keys({"Escape"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Select Supplier"); })) << tmux->screen();
  const std::string second_list = tmux->screen();
  EXPECT_NE(first_list, second_list) << "the list of TRM-0101 shown for TRM-0102";
  // The highlighted supplier is the one taken.
  std::string highlighted;
  std::stringstream lines(second_list);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("│ ", 0) == 0) {
      highlighted = line.substr(std::string("│ ").size());
      while (!highlighted.empty() && highlighted.back() == ' ') highlighted.pop_back();
      break;
    }
  }
  ASSERT_FALSE(highlighted.empty()) << second_list;
  tmux->keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return has(tmux->screen(), "Supplier: " + highlighted); }))
      << highlighted << "\n"
      << tmux->screen();
  escape_to_the_end();
}

TEST(WizardWithoutTerminal, RefusesWithoutEscapeCodes) {
  SandboxHome h;
  h.write_config();
  RunResult logged_out = h.run({"labels", "print"});
  EXPECT_EQ(logged_out.status, 1);
  EXPECT_EQ(logged_out.err.rfind("Error: not logged in", 0), 0u) << logged_out.err;

  h.login();
  h.box.clear_journal();
  // In a session of its own, without a controlling terminal.
  const std::string setsid = test::find_on_path("setsid");
  ASSERT_FALSE(setsid.empty()) << "setsid (util-linux) is not installed";
  RunResult piped =
      test::run_program(setsid, {"-w", ORVCLI_BINARY, "labels", "print"}, h.env(), "TRM\n\n");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err.rfind("Error: labels print needs an interactive terminal", 0), 0u)
      << piped.err;
  EXPECT_EQ(piped.err.find('\x1b'), std::string::npos) << piped.err;
  EXPECT_TRUE(h.box.journal(sandbox::Service::WebApp).empty()) << "nothing asked of the backend";
}

}  // namespace
}  // namespace orv
