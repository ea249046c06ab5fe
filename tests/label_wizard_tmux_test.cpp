// `labels print` as a storekeeper meets it: the built program in a real
// terminal (a tmux pane of a private tmux server) against the sandbox, and
// the refusal to start without a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "labels/label_formats.h"
#include "support.h"
#include "tmux_session.h"

namespace orv {
namespace {

using test::RunResult;
using test::SandboxHome;

using test::Tmux;
using test::wait_for;

// Starts `orvcli labels print` in dir, in the session "wiz".
void start_wizard(const Tmux& tmux, const SandboxHome& h, const std::string& dir) {
  std::vector<std::string> command = {"env", "-u", "NO_COLOR", "TERM=tmux-256color",
                                      "LANG=C.UTF-8"};
  for (const auto& [k, v] : h.env()) command.push_back(k + "=" + v);
  command.insert(command.end(), {ORVCLI_BINARY, "labels", "print"});
  tmux.start({"-x", "100", "-y", "40", "-c", dir}, command);
}

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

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

TEST(WizardWithoutTerminal, RefusesWithoutEscapeCodes) {
  SandboxHome h;
  h.write_config();
  RunResult logged_out = h.run({"labels", "print"});
  EXPECT_EQ(logged_out.status, 1);
  EXPECT_EQ(logged_out.err.rfind("Error: not logged in", 0), 0u) << logged_out.err;

  h.login();
  h.box.clear_journal();
  RunResult piped = h.run({"labels", "print"}, "TRM\n\n");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err.rfind("Error: labels print needs an interactive terminal", 0), 0u)
      << piped.err;
  EXPECT_EQ(piped.err.find('\x1b'), std::string::npos) << piped.err;
  EXPECT_TRUE(h.box.journal(sandbox::Service::WebApp).empty()) << "nothing asked of the backend";
}

}  // namespace
}  // namespace orv
