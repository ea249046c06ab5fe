// The configuration and credentials files as hostile input: a broken file
// must not show its secrets, and a path that names something other than a
// small regular file must fail at once instead of hanging or filling memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/config.h"
#include "core/credentials.h"
#include "support.h"
#include "util/fs.h"

namespace orv {
namespace {

const std::string kSecret = "SECRETTOKEN-abc";

EnvLookup home_env(const std::string& home) {
  return map_env({{"HOME", home}});
}

// Every way a settings file can be broken without being something else than
// a file. Each names the line and column where the text went wrong.
struct BrokenText {
  const char* name;
  std::string text;
  std::string place;
};
std::vector<BrokenText> broken_texts() {
  return {
      {"cut off inside the token", R"({"token":")" + kSecret, "line 1, column 26"},
      {"cut off inside the ERPNext secret",
       "{\n  \"token\": \"t\",\n  \"erpnext_api_secret\": \"" + kSecret, "line 3, column 41"},
      {"a stray word after the secret", "{\"token\": \"" + kSecret + "\" " + kSecret + "}",
       "line 1, column 29"},
      {"a control character in the secret", "{\"token\": \"" + kSecret + "\x01\"}",
       "line 1, column 27"},
      {"a comma too many", "{\n\"token\": \"" + kSecret + "\",\n}", "line 3, column 1"},
      // Numbers beyond a double are refused by the parser in another way than
      // syntax errors; they must not escape as an exception quoting the text.
      {"a number too large for a double", "{\"token\": \"" + kSecret + "\", \"n\": 1e400}",
       "line 1, column 39"},
      {"a long number in the secret's place", "\t777E" + std::string(40, '7'), "line 1, column 45"},
  };
}

TEST(SettingsFiles, BrokenConfigNamesFileLineAndColumnButNoContent) {
  for (const auto& c : broken_texts()) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    std::filesystem::create_directories(home.path() + "/.config/orvcli");
    const std::string path = config_path(home_env(home.path()));
    test::write_file(path, c.text);
    auto cfg = load_config(home_env(home.path()));
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error().message, "config file " + path + ": invalid JSON at " + c.place);
    EXPECT_EQ(cfg.error().message.find("SECRET"), std::string::npos);
  }
}

TEST(SettingsFiles, BrokenCredentialsNameFileLineAndColumnButNoContent) {
  for (const auto& c : broken_texts()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.file("creds.json");
    test::write_file(path, c.text);
    Credentials creds(map_env({{"ORVIK_CREDENTIALS", path}}), dir.path());
    auto r = creds.get(Credential::TokenHashKey);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "credentials file " + path + ": invalid JSON at " + c.place);
  }
}

// Every command loads the configuration first: the binary's own error line
// for a broken file, the MCP server's included (its clients log stderr).
TEST(SettingsFiles, BrokenConfigErrorOfTheProgramShowsNoSecret) {
  test::SandboxHome h;
  h.write_config();
  test::write_file(h.config_path(), R"({"token":")" + kSecret);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config"}, {"mcp", "serve"}}) {
    SCOPED_TRACE(args[0]);
    test::RunResult r = h.run(args);
    EXPECT_EQ(r.status, 1);
    const std::string line = "Error: failed to load config: config file " + h.config_path() +
                             ": invalid JSON at line 1, column 26\n";
    EXPECT_EQ(r.err.substr(0, line.size()), line);
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
  }
}

// What a path may name instead of a small regular file.
struct WrongKind {
  const char* name;
  std::function<void(const std::string& path)> make;
  std::string reason;
};
std::vector<WrongKind> wrong_kinds() {
  return {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to /dev/zero",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       "not a regular file"},
      {"a file over 1 MiB",
       [](const std::string& p) {
         test::write_file(p, "{\"token\":\"" + std::string(kSettingsFileLimit, 'a') + "\"}");
       },
       "larger than 1 MiB"},
      {"a sparse file of 1 GiB",
       [](const std::string& p) {
         test::write_file(p, "{}");
         ASSERT_EQ(::truncate(p.c_str(), off_t{1} << 30), 0);
       },
       "larger than 1 MiB"},
  };
}

TEST(SettingsFiles, ConfigMustBeASmallRegularFile) {
  for (const auto& c : wrong_kinds()) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    std::filesystem::create_directories(home.path() + "/.config/orvcli");
    const std::string path = config_path(home_env(home.path()));
    c.make(path);
    auto cfg = load_config(home_env(home.path()));
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error().message, "cannot read config file " + path + ": " + c.reason);
  }
}

TEST(SettingsFiles, CredentialsMustBeASmallRegularFile) {
  for (const auto& c : wrong_kinds()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.file("creds.json");
    c.make(path);
    Credentials creds(map_env({{"ORVIK_CREDENTIALS", path}}), dir.path());
    auto r = creds.get(Credential::DefaultAgentSecret);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "cannot read credentials file " + path + ": " + c.reason);
  }
}

TEST(SettingsFiles, AFileOfExactlyTheLimitIsRead) {
  test::TempDir home;
  std::filesystem::create_directories(home.path() + "/.config/orvcli");
  const std::string head = "{\"email\":\"";
  const std::string tail = "\"}";
  const std::string email(kSettingsFileLimit - head.size() - tail.size(), 'e');
  test::write_file(config_path(home_env(home.path())), head + email + tail);
  auto cfg = load_config(home_env(home.path()));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(cfg->Email, email);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A save killed at any step leaves the old or the new file whole, and no
// temporary file holding the token: before it has a name there is none at
// all, and the next save clears away one that was named.
TEST(SettingsFiles, AKillAtAnyStepOfASaveLeavesNoStrayFile) {
  const char* steps[] = {"created", "written", "linked", "renamed"};
  for (size_t k = 0; k < std::size(steps); ++k) {
    const std::string at = steps[k];
    SCOPED_TRACE(at);
    test::TempDir home;
    Config c = Config::defaults();
    c.Token = "old-token";
    ASSERT_TRUE(save_config(c, home_env(home.path())).ok());
    const std::string path = config_path(home_env(home.path()));
    const std::string dir = dir_name(path);
    c.Token = "new-token";
    const std::string text = encode_config(c);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)write_file_atomic(path, text, 0600, [&at](std::string_view step) {
        if (step == at) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_EQ(load_config(home_env(home.path()))->Token, k == 3 ? "new-token" : "old-token");
    if (at != "linked") {
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"config.json"});
    }

    c.Token = "third-token";
    ASSERT_TRUE(save_config(c, home_env(home.path())).ok());
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"config.json"});
    EXPECT_EQ(load_config(home_env(home.path()))->Token, "third-token");
  }
}

// Other files of the folder, even with a similar name, are not leftovers.
TEST(SettingsFiles, SavingKeepsOtherFilesOfTheFolder) {
  test::TempDir home;
  const std::string dir = home.path() + "/.config/orvcli";
  std::filesystem::create_directories(dir);
  for (const char* name :
       {"config.json.tmp-abc", "config.json.tmp-abcdefg", "notes.tmp-abcdef", "config.json.bak"})
    test::write_file(dir + "/" + name, "keep");
  test::write_file(dir + "/config.json.tmp-Zx81aq", "{\"token\":\"left by a killed save\"}");
  ASSERT_TRUE(save_config(Config::defaults(), home_env(home.path())).ok());
  EXPECT_EQ(names_in(dir),
            (std::vector<std::string>{"config.json", "config.json.bak", "config.json.tmp-abc",
                                      "config.json.tmp-abcdefg", "notes.tmp-abcdef"}));
}

}  // namespace
}  // namespace orv
