// The Debian package as a user gets it: built with CPack from this build (or
// the one scripts/check-package.sh built and checked with lintian), unpacked
// with dpkg-deb into a scratch root, and used from there.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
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
    if (!top->is_group() && top->sorted_children().empty()) continue;
    const std::string name = "orvcli-" + top->name() + ".1";
    ASSERT_TRUE(pages.count(name)) << name;
    for (const cli::Node* c : top->sorted_children()) check(*c, pages.at(name));
  }
  EXPECT_GT(commands, 100u);
}

// The program's page describes every ORVIK_ variable the sources mention,
// and config, whose first step the README shows, has a page of its own.
TEST(ManPages, EnvironmentNamesEveryVariableTheCodeReads) {
  const auto pages = cli::man_pages(cli::command_tree().root(), "1.2.3");
  const std::string& page = pages.at("orvcli.1");
  const std::string environment = page.substr(page.find(".SH ENVIRONMENT"));
  std::set<std::string> mentioned;
  const std::regex name("ORVIK_[A-Z_]*[A-Z]");
  std::function<void(const std::string&)> scan = [&](const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_directory()) {
        scan(entry.path());
        continue;
      }
      const std::string text = test::read_file(entry.path());
      for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
        mentioned.insert(it->str());
    }
  };
  scan(ORVCLI_SOURCE_DIR "/src");
  EXPECT_GE(mentioned.size(), 14u);
  for (const auto& v : mentioned)
    EXPECT_NE(environment.find("\\fB" + roff_dashes(v) + "\\fR"), std::string::npos) << v;

  ASSERT_TRUE(pages.count("orvcli-config.1"));
  const std::string& config = pages.at("orvcli-config.1");
  for (const char* part : {".SS \"orvcli config set <key> <value>\"",
                           "orvcli config set base_url https://app.example.com"})
    EXPECT_NE(config.find(roff_dashes(part)), std::string::npos) << part;
  EXPECT_NE(page.find("\\fBorvcli\\-config\\fR(1)"), std::string::npos);
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The version text comes from VERSION: alone for the commit tagged
// v<VERSION> or outside git, with the commit after "+git." otherwise; the
// changelog entry names the same version.
TEST(VersionStamp, VersionFileTagAndCommit) {
  const std::string git = tool("git"), cmake = tool("cmake");
  ASSERT_FALSE(git.empty() || cmake.empty());
  test::TempDir src, out, home;
  const std::map<std::string, std::string> env = {{"HOME", home.path()},
                                                  {"GIT_AUTHOR_NAME", "t"},
                                                  {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                                  {"GIT_COMMITTER_NAME", "t"},
                                                  {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  test::write_file(src.file("VERSION"), "1.2.3\n");
  auto stamp = [&] {
    test::RunResult r = test::run_program(
        cmake,
        {"-DSRC=" + src.path(), "-DOUT=" + out.path(), "-DMAINTAINER=T <t@example.com>", "-P",
         ORVCLI_SOURCE_DIR "/cmake/stamp_version.cmake"},
        env);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string version = trimmed(test::read_file(out.file("version.txt")));
    EXPECT_NE(test::read_file(out.file("version.cpp")).find("\"" + version + "\""),
              std::string::npos);
    EXPECT_EQ(test::read_file(out.file("changelog")).rfind("orvcli (" + version + ") ", 0), 0u);
    return version;
  };
  auto in_src = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", src.path()});
    test::RunResult r = test::run_program(git, args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return trimmed(r.out);
  };
  EXPECT_EQ(stamp(), "1.2.3");  // no checkout
  in_src({"init", "-q"});
  in_src({"add", "VERSION"});
  in_src({"commit", "-q", "-m", "one"});
  const std::string rev = in_src({"rev-parse", "--short", "HEAD"});
  EXPECT_EQ(stamp(), "1.2.3+git." + rev);
  in_src({"tag", "v1.2.3"});
  EXPECT_EQ(stamp(), "1.2.3");
  in_src({"commit", "-q", "--allow-empty", "-m", "two"});
  EXPECT_EQ(stamp(), "1.2.3+git." + in_src({"rev-parse", "--short", "HEAD"}));
}

// The package under test: the one scripts/check-package.sh made and checked
// with lintian (ORVCLI_PACKAGE), else one made here from this build.
std::string package_file(const test::TempDir& out, const std::map<std::string, std::string>& env) {
  if (const char* given = std::getenv("ORVCLI_PACKAGE"); given && *given) return given;
  const std::string cpack = tool("cpack");
  test::RunResult built = test::run_program(cpack,
                                            {"-G", "DEB", "-B", out.path(), "--config",
                                             std::string(ORVCLI_BUILD_DIR) + "/CPackConfig.cmake"},
                                            env, "", 600);
  EXPECT_EQ(built.status, 0) << built.out << built.err;
  const auto debs = files_in(out.path(), ".deb");
  EXPECT_EQ(debs.size(), 1u) << built.out;
  return debs.empty() ? "" : out.file(debs[0]);
}

TEST(DebianPackage, UnpackedPackageRunsRendersItsPagesAndCompletes) {
  const std::string dpkg_deb = tool("dpkg-deb"), man = tool("man"), bash = tool("bash"),
                    zsh = tool("zsh");
  ASSERT_FALSE(dpkg_deb.empty() || man.empty() || bash.empty() || zsh.empty());
  test::TempDir out, root, home;
  const std::map<std::string, std::string> env = {{"HOME", home.path()}, {"LC_ALL", "C.UTF-8"}};
  const std::string deb = package_file(out, env);
  ASSERT_FALSE(deb.empty());

  // Declared run-time dependencies: the C library the program links, OpenSSL,
  // which it loads at its first TLS connection, ncursesw, which it loads when
  // the label wizard opens, and jq, loaded for --jq; lp and libedit, which
  // only printing and the interactive mode need.
  test::RunResult depends = test::run_program(dpkg_deb, {"-f", deb, "Depends"}, env);
  for (const char* p : {"libc6", "libssl3", "libncursesw6", "libjq1 (>= 1.5)"})
    EXPECT_NE(depends.out.find(p), std::string::npos) << p << ": " << depends.out << depends.err;
  test::RunResult recommends = test::run_program(dpkg_deb, {"-f", deb, "Recommends"}, env);
  for (const char* p : {"cups-client", "libedit2"})
    EXPECT_NE(recommends.out.find(p), std::string::npos) << recommends.out;

  ASSERT_EQ(test::run_program(dpkg_deb, {"-x", deb, root.path()}, env).status, 0);
  const std::string usr = root.file("usr");

  // One version everywhere: the package's, the program's and the pages'.
  const std::string package_version =
      trimmed(test::run_program(dpkg_deb, {"-f", deb, "Version"}, env).out);
  test::RunResult version = test::run_program(usr + "/bin/orvcli", {"version"}, env);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "orvcli " + package_version + "\n");
  // OpenSSL is loaded for -v alone, and names the system's library.
  test::RunResult verbose = test::run_program(usr + "/bin/orvcli", {"version", "-v"}, env);
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(verbose.out.rfind("orvcli " + package_version + "\nOpenSSL 3.", 0), 0u) << verbose.out;
  EXPECT_EQ(package_version.rfind(trimmed(test::read_file(ORVCLI_SOURCE_DIR "/VERSION")), 0), 0u)
      << package_version;
  // The program starts with the C library alone: OpenSSL and ncursesw are
  // loaded by the runs that use them, so Debian's updates of both reach it,
  // and the maths library, which nothing calls, is not loaded at every start.
  const std::string readelf = tool("readelf");
  ASSERT_FALSE(readelf.empty());
  test::RunResult dynamic = test::run_program(readelf, {"-d", usr + "/bin/orvcli"}, env);
  EXPECT_NE(dynamic.out.find("[libc.so.6]"), std::string::npos) << dynamic.out;
  for (const char* lib : {"libssl", "libcrypto", "libncurses", "libtinfo", "libstdc++", "libm."})
    EXPECT_EQ(dynamic.out.find(lib), std::string::npos) << lib << "\n" << dynamic.out;

  // Every page renders, and groff has nothing to say about any of them.
  const std::string man_dir = usr + "/share/man/man1";
  const auto pages = files_in(man_dir, ".1.gz");
  const std::set<std::string> page_set(pages.begin(), pages.end());
  for (const char* want : {"orvcli.1.gz", "orvcli-materials.1.gz", "orvcli-rpc.1.gz",
                           "orvcli-erp.1.gz", "orvcli-config.1.gz"})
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
    EXPECT_NE(r.out.find(package_version), std::string::npos);
  }
  test::RunResult materials =
      test::run_program(man, {"-E", "UTF-8", "-l", man_dir + "/orvcli-materials.1.gz"}, man_env);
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
  auto shell_env = env;
  shell_env["PATH"] = usr + "/bin:/usr/bin:/bin";
  test::RunResult completed =
      test::run_program(bash, {"--norc", "--noprofile", "-c", driver}, shell_env);
  EXPECT_EQ(completed.status, 0) << completed.err;
  EXPECT_EQ(completed.out, "get\n") << completed.err;

  // An interactive zsh whose search path is Debian's own with each /usr
  // folder of it also looked up in the unpacked root (first) finds and loads
  // the zsh script by itself.
  test::TempDir zdot;
  test::write_file(zdot.file(".zshrc"),
                   "fpath=(\"${(@)fpath/#\\/usr\\//" + usr +
                       "/}\" $fpath)\n"
                       "autoload -Uz compinit && compinit -u -d " +
                       zdot.file("zcompdump") +
                       "\n"
                       "print -r -- \"binding=${_comps[orvcli]}\"\n"
                       "autoload +X _orvcli && print -r -- \"file=${functions_source[_orvcli]:-"
                       "$(whence -v _orvcli)}\"\n"
                       "exit\n");
  auto zsh_env = shell_env;
  zsh_env["ZDOTDIR"] = zdot.path();
  test::RunResult z = test::run_program(zsh, {"-i"}, zsh_env, "", 60);
  EXPECT_NE(z.out.find("binding=_orvcli\n"), std::string::npos) << z.out << z.err;
  EXPECT_NE(z.out.find(usr + "/share/zsh/vendor-completions/_orvcli"), std::string::npos)
      << z.out << z.err;

  EXPECT_FALSE(test::read_file(usr + "/share/fish/vendor_completions.d/orvcli.fish").empty());

  // Installed by a package (a scratch dpkg database that lists the unpacked
  // program), the program refuses to replace itself and says how to update.
  test::TempDir admin;
  ASSERT_EQ(::mkdir(admin.file("info").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(admin.file("updates").c_str(), 0755), 0);
  test::RunResult control = test::run_program(
      dpkg_deb, {"-f", deb, "Package", "Version", "Architecture", "Maintainer"}, env);
  ASSERT_EQ(control.status, 0) << control.err;
  test::write_file(admin.file("status"), control.out +
                                             "Status: install ok installed\n"
                                             "Description: orvcli\n\n");
  test::RunResult listed = test::run_program(dpkg_deb, {"-c", deb}, env);
  std::string list;
  for (size_t at = listed.out.find(" ./"); at != std::string::npos;
       at = listed.out.find(" ./", at + 1)) {
    std::string path = listed.out.substr(at + 2, listed.out.find('\n', at) - at - 2);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") list += root.path() + path + "\n";
  }
  test::write_file(admin.file("info/orvcli.list"), list);
  auto update_env = env;
  update_env["DPKG_ADMINDIR"] = admin.path();
  test::RunResult update = test::run_program(usr + "/bin/orvcli", {"update"}, update_env);
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(update.out, "");
  EXPECT_NE(update.err.find(usr + "/bin/orvcli was installed by the system's package manager; "
                                  "nothing was changed\nIt was installed from a package file: "
                                  "install the new one over it with sudo apt install "
                                  "./orvcli_<version>_"),
            std::string::npos)
      << update.err;
}

}  // namespace
}  // namespace orv
