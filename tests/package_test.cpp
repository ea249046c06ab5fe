// The Debian package as a user gets it: built with CPack from this build,
// unpacked with dpkg-deb into a scratch root, and used from there.
#include <dirent.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/man.h"
#include "cli/root.h"
#include "support.h"

namespace orv {
namespace {

std::vector<std::string> files_in(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  }
  ::closedir(d);
  return names;
}

std::string tool(const char* name) {
  std::string path = test::find_on_path(name);
  EXPECT_FALSE(path.empty()) << name << " is not installed (scripts/install-deps.sh)";
  return path;
}

std::string roff_dashes(std::string s) {
  std::string out;
  for (char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// Every command of the tree is on its group's page with each of its flags;
// the program's page names every top-level command.
TEST(ManPages, EveryCommandIsOnItsGroupsPage) {
  const cli::Node& root = cli::command_tree().root();
  const auto pages = cli::man_pages(root, "1.2.3");
  ASSERT_TRUE(pages.count("orvcli.1"));
  EXPECT_NE(pages.at("orvcli.1").find("\"orvcli 1.2.3\""), std::string::npos);
  size_t commands = 0;
  std::function<void(const cli::Node&, const std::string&)> check = [&](const cli::Node& n,
                                                                        const std::string& page) {
    SCOPED_TRACE(n.path());
    ++commands;
    const std::string heading =
        ".SS \"" + roff_dashes(n.path() + n.cmd.use.substr(n.name().size()));
    EXPECT_NE(page.find(heading), std::string::npos);
    for (const auto& f : n.cmd.flags)
      EXPECT_NE(page.find("\\fB\\-\\-" + roff_dashes(f.name) + "\\fR"), std::string::npos)
          << f.name;
    for (const auto& a : n.cmd.aliases)
      EXPECT_NE(page.find(roff_dashes(a)), std::string::npos) << a;
    for (const cli::Node* c : n.sorted_children()) check(*c, page);
  };
  for (const cli::Node* top : root.sorted_children()) {
    EXPECT_NE(pages.at("orvcli.1").find("\\fB" + roff_dashes(top->cmd.use)), std::string::npos)
        << top->name();
    if (!top->is_group()) continue;
    const std::string name = "orvcli-" + top->name() + ".1";
    ASSERT_TRUE(pages.count(name)) << name;
    for (const cli::Node* c : top->sorted_children()) check(*c, pages.at(name));
  }
  EXPECT_GT(commands, 100u);
}

TEST(DebianPackage, UnpackedPackageRunsRendersItsPagesAndCompletes) {
  const std::string cpack = tool("cpack"), dpkg_deb = tool("dpkg-deb"), man = tool("man"),
                    bash = tool("bash");
  ASSERT_FALSE(cpack.empty() || dpkg_deb.empty() || man.empty() || bash.empty());
  test::TempDir out, root, home;
  const std::map<std::string, std::string> env = {{"HOME", home.path()}, {"LC_ALL", "C.UTF-8"}};

  test::RunResult built = test::run_program(cpack,
                                            {"-G", "DEB", "-B", out.path(), "--config",
                                             std::string(ORVCLI_BUILD_DIR) + "/CPackConfig.cmake"},
                                            env, "", 600);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const auto debs = files_in(out.path(), ".deb");
  ASSERT_EQ(debs.size(), 1u) << built.out;
  const std::string deb = out.file(debs[0]);

  // Declared run-time dependencies: the C library the program links, and
  // OpenSSL, which it loads at its first TLS connection.
  test::RunResult depends = test::run_program(dpkg_deb, {"-f", deb, "Depends"}, env);
  EXPECT_NE(depends.out.find("libc6"), std::string::npos) << depends.out << depends.err;
  EXPECT_NE(depends.out.find("libssl3"), std::string::npos) << depends.out << depends.err;

  ASSERT_EQ(test::run_program(dpkg_deb, {"-x", deb, root.path()}, env).status, 0);
  const std::string usr = root.file("usr");

  test::RunResult version = test::run_program(usr + "/bin/orvcli", {"version"}, env);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.rfind("orvcli ", 0), 0u) << version.out;

  // Every page renders, and groff has nothing to say about any of them.
  const std::string man_dir = usr + "/share/man/man1";
  const auto pages = files_in(man_dir, ".1");
  const std::set<std::string> page_set(pages.begin(), pages.end());
  for (const char* want : {"orvcli.1", "orvcli-materials.1", "orvcli-rpc.1", "orvcli-erp.1"})
    EXPECT_TRUE(page_set.count(want)) << want;
  auto man_env = env;
  man_env["MANWIDTH"] = "80";
  for (const auto& page : pages) {
    SCOPED_TRACE(page);
    test::RunResult r =
        test::run_program(man, {"--warnings", "-E", "UTF-8", "-l", man_dir + "/" + page}, man_env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_GT(r.out.size(), 200u);
  }
  test::RunResult materials =
      test::run_program(man, {"-E", "UTF-8", "-l", man_dir + "/orvcli-materials.1"}, man_env);
  for (const char* part : {"orvcli materials get <code>", "Aliases: mat", "--limit", "SEE ALSO"})
    EXPECT_NE(materials.out.find(part), std::string::npos) << part << "\n" << materials.out;

  // The bash completion script loads on its own and completes a sub-command.
  const std::string script = usr + "/share/bash-completion/completions/orvcli";
  const std::string driver =
      "source " + script +
      " || exit 9\n"
      "fn=$(complete -p orvcli | sed 's/.*-F \\([^ ]*\\).*/\\1/')\n"
      "COMP_WORDS=(orvcli materials ge); COMP_CWORD=2; COMPREPLY=(); \"$fn\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  auto bash_env = env;
  bash_env["PATH"] = usr + "/bin:/usr/bin:/bin";
  test::RunResult completed =
      test::run_program(bash, {"--norc", "--noprofile", "-c", driver}, bash_env);
  EXPECT_EQ(completed.status, 0) << completed.err;
  EXPECT_EQ(completed.out, "get\n") << completed.err;

  for (const char* installed :
       {"/share/zsh/site-functions/_orvcli", "/share/fish/vendor_completions.d/orvcli.fish"})
    EXPECT_FALSE(test::read_file(usr + installed).empty()) << installed;
}

}  // namespace
}  // namespace orv
