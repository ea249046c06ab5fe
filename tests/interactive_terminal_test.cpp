// The interactive mode as a user meets it: the built program driven through a
// pipe, and a session in a real terminal (tmux) with line editing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "support.h"
#include "tmux_session.h"

namespace orv {
namespace {

using sandbox::Service;
using test::RunResult;
using test::SandboxHome;

using test::kInteractiveBanner;
using test::kInteractivePrompt;

// The backend functions and arguments the CLI proxy received, in order.
std::vector<nlohmann::json> proxy_calls(const sandbox::Sandbox& box) {
  std::vector<nlohmann::json> out;
  for (const auto& e : box.journal(Service::WebApp)) {
    if (e.path != "/api/cli") continue;
    auto body = nlohmann::json::parse(e.body);
    out.push_back({{"fn", body["fn"]}, {"args", body["args"]}});
  }
  return out;
}

TEST(InteractivePiped, ScriptsDriveTheModeLineByLine) {
  SandboxHome h;
  h.login();
  RunResult r = h.run({"i"}, "MAT Kablo\nhello\n\n   \nls /Drawings\nQ\nmaterials\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "styles on a pipe";

  // The answers, cut at the prompts.
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t next; (next = r.out.find(kInteractivePrompt, at)) != std::string::npos;
       at = next + kInteractivePrompt.size())
    parts.push_back(r.out.substr(at, next - at));
  parts.push_back(r.out.substr(at));
  ASSERT_EQ(parts.size(), 7u) << r.out;
  EXPECT_EQ(parts[0], kInteractiveBanner);
  auto found = nlohmann::json::parse(parts[1]);
  ASSERT_TRUE(found.is_array());
  ASSERT_FALSE(found.empty());
  for (const auto& m : found) {
    std::string text = m.dump();
    EXPECT_NE(text.find("Kablo"), std::string::npos) << text;  // the cables only
  }
  EXPECT_EQ(parts[2], "Unknown command: \"hello\" — type 'help' for options\n\n");
  EXPECT_EQ(parts[3], "");
  EXPECT_EQ(parts[4], "");
  EXPECT_TRUE(nlohmann::json::parse(parts[5]).contains("entries")) << parts[5];
  EXPECT_EQ(parts[6], "Goodbye.\n");

  EXPECT_EQ(proxy_calls(h.box), (std::vector<nlohmann::json>{{{"fn", "dashboard:searchMaterials"},
                                                              {"args", {{"query", "Kablo"}}}}}));
  auto ls = h.box.journal(Service::WebApp);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[1].path, "/api/file-server/ls?path=%2FDrawings");
}

TEST(InteractivePiped, EndOfInputEndsWithoutFarewellAndNeedsALogin) {
  SandboxHome h;
  h.login();
  RunResult r = h.run({"interactive"}, "health\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(kInteractiveBanner + kInteractivePrompt + "{\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 3 - kInteractivePrompt.size()),
            "}\n\n" + kInteractivePrompt);
  EXPECT_EQ(r.out.find("Goodbye."), std::string::npos);

  h.write_config();  // logged out
  RunResult out = h.run({"interactive"}, "materials\n");
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err.rfind("Error: not logged in — run: orvcli login\n", 0), 0u) << out.err;
}

// ---- a real terminal ----

using test::Tmux;
using test::wait_for;

// The prompt as the screen shows it: capture-pane drops trailing blanks.
const std::string kShownPrompt = "orvik>";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(InteractiveTerminal, ArrowKeysEditAndRecallLines) {
  const std::string tmux_path = test::find_on_path("tmux");
  if (tmux_path.empty()) GTEST_SKIP() << "tmux is not installed";
  SandboxHome h;
  h.login();
  test::TempDir sock_dir;
  Tmux tmux(tmux_path, sock_dir.file("s"),
            {{"HOME", h.home.path()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}}, "chat");

  std::vector<std::string> command = {"env", "-u", "NO_COLOR"};
  for (const auto& [k, v] : h.env()) command.push_back(k + "=" + v);
  command.insert(command.end(), {ORVCLI_BINARY, "interactive"});
  tmux.start({"-x", "150", "-y", "50"}, command);
  ASSERT_TRUE(wait_for([&] { return count(tmux.screen(), kShownPrompt) == 1; })) << tmux.screen();

  auto calls = [&] { return proxy_calls(h.box).size(); };
  // A search with a typo.
  tmux.text("mat cablx");
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return calls() == 1 && count(tmux.screen(), kShownPrompt) == 2; }))
      << tmux.screen();
  // Up brings it back; fix the last letter and send it again.
  tmux.keys({"Up"});
  tmux.keys({"BSpace"});
  tmux.text("e");
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return calls() == 2 && count(tmux.screen(), kShownPrompt) == 3; }))
      << tmux.screen();
  // Left moves into the line: "ma kablo" becomes "mat kablo".
  tmux.text("ma kablo");
  tmux.keys({"Left", "Left", "Left", "Left", "Left", "Left"});
  tmux.text("t");
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return calls() == 3 && count(tmux.screen(), kShownPrompt) == 4; }))
      << tmux.screen();
  const std::string styled = tmux.screen(true);
  tmux.text("quit");
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for([&] {
    return tmux.run({"display-message", "-p", "-t", "chat", "#{pane_dead}"}).out == "1\n";
  })) << tmux.screen();

  auto search = [](const std::string& q) {
    return nlohmann::json{{"fn", "dashboard:searchMaterials"}, {"args", {{"query", q}}}};
  };
  EXPECT_EQ(proxy_calls(h.box),
            (std::vector<nlohmann::json>{search("cablx"), search("cable"), search("kablo")}));
  const std::string screen = tmux.screen();
  EXPECT_NE(screen.find("Goodbye."), std::string::npos) << screen;
  EXPECT_NE(screen.find(kInteractivePrompt + "mat kablo"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("^["), std::string::npos) << "arrow keys echoed raw:\n" << screen;
  // On a terminal the prompt is bold in colour 63 of the 256-colour palette,
  // and the style ends with the prompt: what is typed after it is plain.
  EXPECT_NE(styled.find("38;5;63m" + kShownPrompt + "\x1b[0m"), std::string::npos) << styled;
}

// Ctrl-C at the prompt empties the line and the session goes on; Ctrl-D
// ends it, leaving the shell's prompt on a line of its own.
TEST(InteractiveTerminal, CtrlCClearsTheLineAndCtrlDEnds) {
  const std::string tmux_path = test::find_on_path("tmux");
  if (tmux_path.empty()) GTEST_SKIP() << "tmux is not installed";
  SandboxHome h;
  h.login();
  test::TempDir sock_dir;
  Tmux tmux(tmux_path, sock_dir.file("s"),
            {{"HOME", h.home.path()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}}, "chat");
  std::vector<std::string> command = {"env", "-u", "NO_COLOR", "PS1=$ "};
  for (const auto& [k, v] : h.env()) command.push_back(k + "=" + v);
  command.insert(command.end(), {"/bin/sh"});
  tmux.start({"-x", "150", "-y", "50"}, command);
  tmux.text(std::string("'") + ORVCLI_BINARY + "' interactive");
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return count(tmux.screen(), kShownPrompt) == 1; })) << tmux.screen();

  tmux.text("mat half typed");
  ASSERT_TRUE(wait_for([&] { return tmux.screen().find("half typed") != std::string::npos; }));
  tmux.keys({"C-c"});
  // A fresh prompt on the next line; the session goes on.
  ASSERT_TRUE(wait_for([&] { return count(tmux.screen(), kShownPrompt) == 2; })) << tmux.screen();
  tmux.text("whoami");
  tmux.keys({"Enter"});
  ASSERT_TRUE(wait_for([&] { return count(tmux.screen(), kShownPrompt) == 3; })) << tmux.screen();
  EXPECT_NE(tmux.screen().find("demo@orvik.example"), std::string::npos) << tmux.screen();
  EXPECT_EQ(proxy_calls(h.box).size(), 1u) << "the cleared line was never sent";

  tmux.keys({"C-d"});
  // The shell's prompt alone on the last line, not after "orvik> ".
  ASSERT_TRUE(wait_for([&] {
    std::string screen = tmux.screen();
    while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
    const std::string last = screen.substr(screen.rfind('\n') + 1);
    return last == "$";
  })) << tmux.screen();
}

}  // namespace
}  // namespace orv
