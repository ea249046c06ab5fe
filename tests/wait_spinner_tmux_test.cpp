// The spinner a user sees while a slow backend call is answered: the built
// program in a real terminal (a tmux pane) against a sandbox that answers
// late, with every byte the pane received logged.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tmux_session.h"

namespace orv {
namespace {

using sandbox::Service;
using test::SandboxHome;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WaitSpinner, ShownOnASlowCallAtATerminalOnly) {
  const std::string tmux_path = test::find_on_path("tmux");
  if (tmux_path.empty()) GTEST_SKIP() << "tmux is not installed";
  SandboxHome h;
  h.login();
  sandbox::Fault slow{sandbox::Fault::Kind::Slow};
  slow.delay_ms = 1500;
  h.box.set_fault(Service::WebApp, "/api/cli", slow);

  test::TempDir dir;
  test::Tmux tmux(tmux_path, dir.file("s"),
                  {{"HOME", h.home.path()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}}, "spin");
  std::vector<std::string> shell = {"env",          "-u",    "NO_COLOR", "TERM=tmux-256color",
                                    "LANG=C.UTF-8", "PS1=$ "};
  for (const auto& [k, v] : h.env()) shell.push_back(k + "=" + v);
  shell.push_back("/bin/sh");
  tmux.start({"-x", "150", "-y", "50"}, shell);
  const std::string log = dir.file("pane.log");
  ASSERT_EQ(tmux.run({"pipe-pane", "-t", "spin", "-o", "cat >> '" + log + "'"}).status, 0);

  // Runs a command line in the pane and returns what the pane received for
  // it. The marker is written split in the typed line, so only the output of
  // echo matches it whole.
  int runs = 0;
  auto in_pane = [&](const std::string& line) {
    const std::string mark = "END" + std::to_string(++runs);
    const std::size_t from = read_all(log).size();
    tmux.text(line + "; echo EN''D" + std::to_string(runs));
    tmux.keys({"Enter"});
    EXPECT_TRUE(test::wait_for([&] { return read_all(log).find(mark, from) != std::string::npos; }))
        << tmux.screen();
    return read_all(log).substr(from);
  };
  const std::string cmd = std::string("'") + ORVCLI_BINARY + "' materials list";
  const std::string spinner = "Waiting for the server...";

  // At the terminal: the spinner turns, in colour, and is erased before the
  // table is printed.
  const std::string shown = in_pane(cmd);
  const std::size_t first = shown.find(spinner);
  ASSERT_NE(first, std::string::npos) << shown;
  EXPECT_NE(shown.find("\x1b[36m"), std::string::npos) << "the mark is coloured";
  const std::size_t last = shown.rfind(spinner);
  const std::size_t erased = shown.find("\r\x1b[K", last);
  const std::size_t table = shown.find("CODE  ");
  ASSERT_NE(erased, std::string::npos) << shown;
  ASSERT_NE(table, std::string::npos) << shown;
  EXPECT_LT(erased, table);
  EXPECT_NE(tmux.screen().find(" rows)"), std::string::npos) << tmux.screen();
  EXPECT_EQ(tmux.screen().find(spinner), std::string::npos) << "nothing of it is left";

  // NO_COLOR: the same spinner without colour.
  const std::string plain = in_pane("NO_COLOR=1 " + cmd);
  EXPECT_NE(plain.find(spinner), std::string::npos) << plain;
  EXPECT_EQ(plain.find("\x1b[36m"), std::string::npos) << plain;

  // Standard error piped, or a terminal that cannot redraw a line: none.
  for (const std::string& line : {cmd + " 2>&1 | cat", "TERM=dumb " + cmd}) {
    SCOPED_TRACE(line);
    const std::string got = in_pane(line);
    EXPECT_EQ(got.find(spinner), std::string::npos) << got;
    EXPECT_NE(got.find("CODE"), std::string::npos) << got;
  }

  // Ctrl-C while it turns: the line is cleared as the program ends, and the
  // shell's prompt starts on a clean line.
  slow.delay_ms = 20000;
  h.box.set_fault(Service::WebApp, "/api/cli", slow);
  tmux.text(cmd);
  tmux.keys({"Enter"});
  ASSERT_TRUE(test::wait_for([&] { return tmux.screen().find(spinner) != std::string::npos; }))
      << tmux.screen();
  tmux.keys({"C-c"});
  EXPECT_TRUE(test::wait_for([&] { return tmux.screen().find(spinner) == std::string::npos; },
                             std::chrono::seconds(10)))
      << tmux.screen();

  // A quick call shows nothing.
  h.box.clear_faults();
  const std::string quick = in_pane(cmd);
  EXPECT_EQ(quick.find(spinner), std::string::npos) << quick;
}

}  // namespace
}  // namespace orv
