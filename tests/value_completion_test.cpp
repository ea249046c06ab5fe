// Completion of values in real bash, zsh and fish: the generated scripts ask
// the built program (`orvcli __complete ...`), which asks the sandbox for the
// codes and ids an argument or flag names, caches them per deployment and
// account, and offers nothing when logged out or when the backend is slow.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using sandbox::Service;

bool have_shell(const std::string& name) {
  return !test::find_on_path(name).empty();
}

// A logged-in HOME with the built program on PATH as `orvcli`, and the
// completion script of each shell written by the program itself.
class ValueCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    h.login();
    fs::create_directories(bin.path());
    fs::create_symlink(ORVCLI_BINARY, bin.file("orvcli"));
    for (const char* shell : {"bash", "zsh", "fish"}) {
      test::RunResult script = run_program_here(ORVCLI_BINARY, {"completion", shell});
      ASSERT_EQ(script.status, 0) << script.err;
      test::write_file(bin.file(std::string("script.") + shell), script.out);
    }
  }

  std::map<std::string, std::string> env() const {
    auto e = h.env();
    e["PATH"] = bin.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    return e;
  }
  test::RunResult run_program_here(const std::string& program,
                                   const std::vector<std::string>& args) const {
    return test::run_program(program, args, env(), "", 60);
  }

  // What each shell offers for the command line (words after the program,
  // the last one being completed), as a set per shell.
  std::map<std::string, std::set<std::string>> offered(const std::vector<std::string>& words) {
    std::map<std::string, std::set<std::string>> out;
    auto quoted = [](const std::string& w) {
      std::string q = "'";
      for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return q + "'";
    };
    auto lines = [](const std::string& text) {
      std::set<std::string> s;
      size_t at = 0;
      while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        line = line.substr(0, line.find('\t'));
        if (!line.empty()) s.insert(line);
        at = end + 1;
      }
      return s;
    };
    std::string list;
    for (const auto& w : words) list += " " + quoted(w);

    test::write_file(bin.file("driver.bash"),
                     "cd " + quoted(bin.path()) +
                         "\nsource ./script.bash || exit 9\nCOMP_WORDS=(orvcli" + list +
                         "); COMP_CWORD=" + std::to_string(words.size()) +
                         "; COMPREPLY=(); __orvcli_complete; printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    test::RunResult b =
        run_program_here("/bin/bash", {"--norc", "--noprofile", bin.file("driver.bash")});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    out["bash"] = lines(b.out);

    if (have_shell("zsh")) {
      test::write_file(
          bin.file("driver.zsh"),
          "cd " + quoted(bin.path()) +
              "\ncompdef() { : }\ncompadd() { while (( $# )); do case $1 in (--) shift; break ;; "
              "(-d) shift 2 ;; (*) shift ;; esac; done; print -rl -- \"$@\" }\n"
              "_files() { print -r -- FILES }\nsource ./script.zsh || exit 9\nwords=(orvcli" +
              list + "); CURRENT=$#words; _orvcli\n");
      test::RunResult z =
          run_program_here(test::find_on_path("zsh"), {"-f", bin.file("driver.zsh")});
      EXPECT_EQ(z.status, 0) << z.err;
      EXPECT_EQ(z.err, "");
      // compadd keeps the words that start with what is typed; so does this.
      for (const auto& w : lines(z.out))
        if (w.rfind(words.back(), 0) == 0 || w == "FILES") out["zsh"].insert(w);
    }
    if (have_shell("fish")) {
      std::string line = "orvcli";
      for (const auto& w : words) line += " " + w;
      std::string fq = "'";
      for (char c : line) {
        if (c == '\\' || c == '\'') fq += '\\';
        fq += c;
      }
      test::write_file(bin.file("driver.fish"),
                       "cd " + quoted(bin.path()) +
                           "\nsource ./script.fish; or exit 9\ncomplete -C" + fq + "'\n");
      test::RunResult f =
          run_program_here(test::find_on_path("fish"), {"--no-config", bin.file("driver.fish")});
      EXPECT_EQ(f.status, 0) << f.err;
      EXPECT_EQ(f.err, "");
      out["fish"] = lines(f.out);
    }
    return out;
  }

  void expect_everywhere(const std::vector<std::string>& words, const std::set<std::string>& want) {
    for (const auto& [shell, got] : offered(words))
      EXPECT_EQ(got, want) << shell << ": " << test::joined(words);
  }

  test::SandboxHome h;
  test::TempDir scratch;
  test::TempDir& bin = scratch;
};

TEST_F(ValueCompletion, ArgumentsAndFlagsCompleteWhatTheBackendKnows) {
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> want;
  } cases[] = {
      {{"materials", "get", "KBL"}, {"KBL-0001", "KBL-0002", "KBL-0003", "KBL-0004"}},
      {{"mat", "update", "HRN-100"}, {"HRN-1001", "HRN-1002", "HRN-1003"}},
      {{"labels", "quick", "--material", "TRM"}, {"TRM-0101", "TRM-0102"}},
      {{"commodity", "cost", "KON"}, {"KON-0201", "KON-0202"}},
      {{"sales-orders", "get", ""}, {"SO-2024-0001", "SO-2024-0002", "SO-2024-0003"}},
      {{"po", "get", "UE-00012"}, {"UE-000123", "UE-000124", "UE-000125"}},
      {{"employees", "get", "EMP"}, {"EMP-001", "EMP-002", "EMP-003"}},
      {{"mcp", "serve", "--toolsets", "mat"}, {"materials"}},
      {{"config", "get", "base"}, {"base_url"}},
      // a flag before the command path, and a value already typed in full
      {{"-o", "json", "materials", "get", "KBL-0004"}, {"KBL-0004"}},
  };
  for (const auto& c : cases) expect_everywhere(c.words, c.want);
}

TEST_F(ValueCompletion, IdsOfTodosAndWikiPagesComeFromTheirLists) {
  auto ids = [&](const std::vector<std::string>& args) {
    std::set<std::string> out;
    test::RunResult listed = h.run(args);
    EXPECT_EQ(listed.status, 0) << listed.err;
    for (size_t at = 0; at < listed.out.size();) {
      const size_t end = listed.out.find('\n', at);
      out.insert(listed.out.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  const auto todos = ids({"todo", "list", "--jq", ".[]._id"});
  ASSERT_FALSE(todos.empty());
  expect_everywhere({"todo", "done", ""}, todos);
  const auto pages = ids({"wiki", "pages", "--jq", ".pages[]._id"});
  ASSERT_FALSE(pages.empty());
  expect_everywhere({"wiki", "page", ""}, pages);
}

TEST_F(ValueCompletion, ValuesAreCachedPrivatelyForAMinutePerDeploymentAndAccount) {
  expect_everywhere({"materials", "get", "BNT"}, {"BNT-0401"});
  const std::string dir = h.home.file(".cache/orvcli");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // While fresh, the cache answers even when the backend does not.
  h.box.set_fault(Service::WebApp, "/api/cli", {sandbox::Fault::Kind::Status, 500, "down"});
  h.box.set_fault(Service::Deployment, "/api/", {sandbox::Fault::Kind::Status, 500, "down"});
  h.box.clear_journal();
  expect_everywhere({"materials", "get", "BNT"}, {"BNT-0401"});
  EXPECT_TRUE(h.box.journal().empty());

  // A minute later it is asked again (and, failing, offers nothing).
  const time_t old = ::time(nullptr) - 61;
  const utimbuf times{old, old};
  ASSERT_EQ(::utime(files[0].c_str(), &times), 0);
  expect_everywhere({"materials", "get", "BNT"}, {});
  EXPECT_FALSE(h.box.journal().empty());

  // Another account has a cache of its own.
  h.box.clear_faults();
  const std::string other = h.box.issue_token("operator@orvik.example");
  h.write_config(other);
  expect_everywhere({"materials", "get", "BNT"}, {"BNT-0401"});
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir)) count += e.is_regular_file();
  EXPECT_EQ(count, 2u);
}

TEST_F(ValueCompletion, LoggedOutOrASlowBackendOffersNothing) {
  h.write_config("");
  h.box.clear_journal();
  expect_everywhere({"materials", "get", "KBL"}, {});
  EXPECT_TRUE(h.box.journal().empty());

  h.login();
  h.box.set_fault(Service::WebApp, "/api/cli", {sandbox::Fault::Kind::Slow, 200, "", 5000});
  h.box.set_fault(Service::Deployment, "/api/", {sandbox::Fault::Kind::Slow, 200, "", 5000});
  expect_everywhere({"materials", "get", "KBL"}, {});
}

// Where no kind of value is declared, the shells complete file names as
// before; the program is asked and says so.
TEST_F(ValueCompletion, ArgumentsWithoutAKindStillCompleteFileNames) {
  test::write_file(bin.file("drawing-rev-c.pdf"), "x");
  // bash is told to complete file names (compopt -o default), which only its
  // line editor carries out.
  const std::map<std::string, std::set<std::string>> files = {
      {"bash", {}}, {"zsh", {"FILES"}}, {"fish", {"drawing-rev-c.pdf"}}};
  for (const auto& [shell, got] : offered({"documents", "download", "x", "drawing-"}))
    EXPECT_EQ(got, files.at(shell)) << shell;
  test::RunResult asked =
      run_program_here(ORVCLI_BINARY, {"__complete", "documents", "download", ""});
  EXPECT_EQ(asked.status, 1);
  EXPECT_EQ(asked.out, "");
  EXPECT_EQ(asked.err, "");
}

}  // namespace
}  // namespace orv
