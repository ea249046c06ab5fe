// The pager: the built program in a real terminal (a tmux pane, ten lines
// high) with a PAGER that records what it was given, against the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tmux_session.h"

namespace orv {
namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file. The checks
// below lean on this: a recorder that never started leaves no .args file, so its text comes back
// empty.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Pager, LongOutputAtATerminalGoesThroughThePager) {
  const std::string tmux_path = test::find_on_path("tmux");
  if (tmux_path.empty()) GTEST_SKIP() << "tmux is not installed";
  test::SandboxHome h;
  h.login();
  test::TempDir dir;
  // Each recorder keeps what it read and the words it was started with.
  for (const char* name : {"pager-a", "pager-b", "less"}) {
    // The script writes its arguments before it reads its input, and echo ends them with a
    // newline, so .args holds something after any start, even one without arguments.
    test::write_file(dir.file(name), std::string("#!/bin/sh\necho \"$*\" > '") + dir.file(name) +
                                         ".args'\ncat > '" + dir.file(name) + ".got'\n");
    ASSERT_EQ(::chmod(dir.file(name).c_str(), 0755), 0);
  }
  // This PATH leaves out the recorders' directory; the lines that test the fake less put it in
  // front themselves.
  test::Tmux tmux(tmux_path, dir.file("s"), {{"HOME", h.home.path()}, {"PATH", "/usr/bin:/bin"}},
                  "pager");
  std::vector<std::string> shell = {"env", "TERM=tmux-256color", "LANG=C.UTF-8", "PS1=$ "};
  for (const auto& [k, v] : h.env()) shell.push_back(k + "=" + v);
  shell.push_back("/bin/sh");
  tmux.start({"-x", "100", "-y", "10"}, shell);

  int runs = 0;
  // The typed line is itself shown on the screen, so it spells the mark as DO''NE, which the shell
  // joins to DONE when it runs. The number changes with each run, so a mark left by an earlier
  // line does not end the wait. The echo follows a semicolon, so seeing it means the program has
  // ended and the recorder files can be read.
  auto in_pane = [&](const std::string& line) {
    const std::string mark = "DONE" + std::to_string(++runs);
    tmux.text(line + "; echo DO''NE" + std::to_string(runs));
    tmux.keys({"Enter"});
    EXPECT_TRUE(test::wait_for([&] {
      const std::string screen = tmux.screen();
      return screen.find(mark + "\n") != std::string::npos;
    })) << tmux.screen();
  };
  auto paged = [&](const char* pager) { return read_whole(dir.file(pager) + ".got"); };
  // Without this a case could read files left by an earlier one. Removing a file that is not there
  // just fails, and the result is ignored.
  auto reset = [&] {
    for (const char* name : {"pager-a", "pager-b", "less"}) {
      std::remove((dir.file(name) + ".got").c_str());
      std::remove((dir.file(name) + ".args").c_str());
    }
  };

  const std::string orvcli = std::string("'") + ORVCLI_BINARY + "'";
  const test::RunResult table = h.run({"materials", "list"});
  ASSERT_EQ(table.status, 0);
  const test::RunResult whoami = h.run({"whoami"});
  ASSERT_EQ(whoami.status, 0);
  // The pane is ten lines high, so fewer than nine lines of output are sure to fit, which makes
  // whoami the short case below.
  ASSERT_LT(std::count(whoami.out.begin(), whoami.out.end(), '\n'), 9) << whoami.out;

  struct Case {
    std::string line;
    const char* pager;  // which recorder got the output, or null: none
    // Null where the loop does not compare the text; a paged case must still have recorded
    // something.
    const std::string* shown;
  } cases[] = {
      {"PAGER='" + dir.file("pager-a") + "' " + orvcli + " materials list", "pager-a", &table.out},
      // ORVCLI_PAGER comes first, and may hold words of its own
      {"PAGER='" + dir.file("pager-a") + "' ORVCLI_PAGER='" + dir.file("pager-b") + " -x' " +
           orvcli + " materials list",
       "pager-b", &table.out},
      // without either, less -FRX when there is one
      {"PATH='" + dir.path() + ":/usr/bin:/bin' " + orvcli + " materials list", "less", &table.out},
      // --jq output too
      {"PAGER='" + dir.file("pager-a") + "' " + orvcli + " materials list --jq '.[].code'",
       "pager-a", nullptr},
      // short output, an empty ORVCLI_PAGER, --no-pager, or a pipe: none
      {"PAGER='" + dir.file("pager-a") + "' " + orvcli + " whoami", nullptr, nullptr},
      {"PAGER='" + dir.file("pager-a") + "' ORVCLI_PAGER= " + orvcli + " materials list", nullptr,
       nullptr},
      {"PAGER='" + dir.file("pager-a") + "' " + orvcli + " materials list --no-pager", nullptr,
       nullptr},
      {"PAGER='" + dir.file("pager-a") + "' " + orvcli + " materials list | cat >/dev/null",
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    reset();
    in_pane(c.line);
    for (const char* name : {"pager-a", "pager-b", "less"}) {
      if (c.pager && std::string(name) == c.pager) {
        const std::string got = paged(name);
        EXPECT_FALSE(got.empty());
        if (c.shown) {
          EXPECT_EQ(got, *c.shown);
        }
      } else {
        EXPECT_EQ(read_whole(dir.file(name) + ".args"), "") << name << " ran";
      }
    }
  }
  reset();
  in_pane("PATH='" + dir.path() + ":/usr/bin:/bin' " + orvcli + " materials list");
  EXPECT_EQ(read_whole(dir.file("less") + ".args"), "-FRX\n");
  reset();
  // The first word names the program and the rest reach it as arguments, so the recorder sees -x.
  in_pane("ORVCLI_PAGER='" + dir.file("pager-b") + " -x' " + orvcli + " materials list");
  EXPECT_EQ(read_whole(dir.file("pager-b") + ".args"), "-x\n");
  const std::string jq_codes = h.run({"materials", "list", "--jq", ".[].code"}).out;
  reset();
  // The loop only asked this case for some output; here its exact text is matched with a run
  // outside the pane.
  in_pane("PAGER='" + dir.file("pager-a") + "' " + orvcli + " materials list --jq '.[].code'");
  EXPECT_EQ(paged("pager-a"), jq_codes);
}

}  // namespace
}  // namespace orv
