/*
 * Exercises the configuration layer from text to disk: decoding with defaults, encoding with a
 * fixed key order, choosing the path, and saving with tight permissions. The decode and encode
 * tests work on strings alone, while the load and save tests go through the path that is derived
 * from HOME. HOME comes from an injected lookup rather than the process environment, and each test
 * that touches the disk gives it a fresh temporary folder, so the tests share no state and can run
 * in any order.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "build_settings.h"
#include "support.h"
#include "util/fs.h"

namespace orv {
namespace {

EnvLookup home_env(const std::string& home) {
  return map_env({{"HOME", home}});
}

// Masks off the file type bits so the result compares directly with an octal mode such as 0600. A
// failed stat is recorded but does not stop the caller, which is why the struct starts zeroed.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(Config, NoFileGivesDefaults) {
  test::TempDir home;
  // The home folder is empty, so this shows that a missing file is a successful load and not an
  // error. Being logged out is reported separately, by RequireAuth.
  auto cfg = load_config(home_env(home.path()));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(cfg->OutputFmt, "table");
  EXPECT_EQ(cfg->BaseURL, build::kDefaultBaseURL);
  EXPECT_EQ(cfg->AgentURL, build::kDefaultAgentURL);
  EXPECT_TRUE(cfg->Token.empty());
  EXPECT_FALSE(cfg->RequireAuth().ok());
  EXPECT_EQ(cfg->RequireAuth().error().message, "not logged in — run: orvcli login");
}

TEST(Config, DecodeRules) {
  struct Case {
    const char* name;
    const char* text;
    // A plain function pointer is enough because the lambdas below capture nothing; a check that
    // needs outside state would not convert to it.
    void (*check)(const Config&);
  } cases[] = {
      {"only a token", R"({"token":"t1"})",
       [](const Config& c) {
         EXPECT_EQ(c.Token, "t1");
         EXPECT_TRUE(c.RequireAuth().ok());
         EXPECT_EQ(c.BaseURL, build::kDefaultBaseURL);
         EXPECT_EQ(c.OutputFmt, "table");
       }},
      {"empty URLs get their defaults back, empty format stays",
       R"({"base_url":"","convex_url":"","site_url":"","agent_url":"","output_format":""})",
       [](const Config& c) {
         // An empty URL is treated like an absent one, but an empty format is a value that is
         // kept. Refilling defaults for every empty string would break the last check here.
         EXPECT_EQ(c.BaseURL, build::kDefaultBaseURL);
         EXPECT_EQ(c.ConvexURL, build::kDefaultConvexURL);
         EXPECT_EQ(c.SiteURL, build::kDefaultSiteURL);
         EXPECT_EQ(c.AgentURL, build::kDefaultAgentURL);
         EXPECT_EQ(c.OutputFmt, "");
       }},
      {"keys match without regard to case, unknown keys ignored",
       R"({"BASE_URL":"http://x","Is_Admin":true,"Output_Format":"json","whatever":[1]})",
       [](const Config& c) {
         EXPECT_EQ(c.BaseURL, "http://x");
         EXPECT_TRUE(c.IsAdmin);
         EXPECT_EQ(c.OutputFmt, "json");
       }},
      {"null leaves the default", R"({"output_format":null})",
       [](const Config& c) { EXPECT_EQ(c.OutputFmt, "table"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = decode_config(c.text);
    ASSERT_TRUE(cfg.ok()) << cfg.error().message;
    c.check(cfg.value());
  }
}

TEST(Config, BadFilesFailToLoad) {
  for (const char* text :
       {"{not json", "[1,2]", "\"text\"", R"({"token": 5})", R"({"is_admin": "yes"})", ""}) {
    // The rows cover broken syntax, a top level that is not an object, values of the wrong type
    // and empty text. The last one means that an empty file is an error although a missing file is
    // not.
    EXPECT_FALSE(decode_config(text).ok()) << text;
  }
}

TEST(Config, SavedFileHasKeyOrderAndOmitsEmptyERPNextKeys) {
  Config c = Config::defaults();
  c.Token = "tok";
  c.Email = "a&b@example.com";
  // Comparing the whole text pins the two-space indent, the key order, the escaped ampersand and
  // the lack of a final newline. Empty login fields are still written as "", unlike the empty
  // ERPNext keys.
  EXPECT_EQ(encode_config(c), std::string("{\n") + "  \"base_url\": \"" + build::kDefaultBaseURL +
                                  "\",\n" + "  \"convex_url\": \"" + build::kDefaultConvexURL +
                                  "\",\n" + "  \"site_url\": \"" + build::kDefaultSiteURL +
                                  "\",\n" + "  \"agent_url\": \"" + build::kDefaultAgentURL +
                                  "\",\n" +
                                  "  \"token\": \"tok\",\n"
                                  "  \"token_hash\": \"\",\n"
                                  "  \"email\": \"a\\u0026b@example.com\",\n"
                                  "  \"org_slug\": \"\",\n"
                                  "  \"user_id\": \"\",\n"
                                  "  \"is_admin\": false,\n"
                                  "  \"output_format\": \"table\"\n"
                                  "}");
  c.ERPNextURL = "http://erp";
  c.ERPNextAgentSecret = "s";
  std::string text = encode_config(c);
  // The searched text runs from output_format to the closing brace, so it proves both the order
  // and that no other key sits in between.
  EXPECT_NE(text.find("\"output_format\": \"table\",\n  \"erpnext_url\": \"http://erp\",\n"
                      "  \"erpnext_agent_secret\": \"s\"\n}"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("erpnext_api_key"), std::string::npos);
}

TEST(Config, RoundTripWithPermissions) {
  test::TempDir home;
  Config c = Config::defaults();
  c.Token = "tok";
  c.Email = "Ayşe <ayse@example.com>";
  c.IsAdmin = true;
  c.ERPNextAPIKey = "k";
  // The temporary home has no .config folder yet, so the save must create the directories as well
  // as the file.
  ASSERT_TRUE(save_config(c, home_env(home.path())).ok());
  const std::string dir = home.path() + "/.config/orvcli";
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir + "/config.json"), 0600u);

  auto back = load_config(home_env(home.path()));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Email, c.Email);
  EXPECT_TRUE(back->IsAdmin);
  EXPECT_EQ(back->ERPNextAPIKey, "k");
  // Comparing the two encodings covers every field that is written, without listing them one by
  // one.
  EXPECT_EQ(encode_config(back.value()), encode_config(c));

  // Works on the loaded object only; the file is not saved again. The login goes, while the URLs
  // and ERPNext settings stay.
  back->Clear();
  EXPECT_TRUE(back->Token.empty());
  EXPECT_FALSE(back->IsAdmin);
  EXPECT_EQ(back->ERPNextAPIKey, "k") << "logout keeps ERPNext settings";
  EXPECT_EQ(back->BaseURL, c.BaseURL);
}

TEST(Config, SaveIsAtomicAndLeavesNoTemporaryFiles) {
  test::TempDir home;
  const std::string dir = home.path() + "/.config/orvcli";
  Config c = Config::defaults();
  c.Token = "first";
  ASSERT_TRUE(save_config(c, home_env(home.path())).ok());
  const std::string before = test::read_file(dir + "/config.json");

  // A save that cannot complete (the target is now a non-empty folder) fails,
  // cleans up its temporary file and leaves nothing half-written behind.
  std::filesystem::remove(dir + "/config.json");
  // The file has to be removed first, since a directory cannot be created where a file stands. The
  // child folder matters too: it keeps the target from being an empty directory that could be
  // replaced.
  std::filesystem::create_directories(dir + "/config.json/blocker");
  c.Token = "second";
  EXPECT_FALSE(save_config(c, home_env(home.path())).ok());
  std::filesystem::remove_all(dir + "/config.json");
  test::write_file(dir + "/config.json", before);

  c.Token = "third";
  ASSERT_TRUE(save_config(c, home_env(home.path())).ok());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // The folder must hold exactly one entry after one failed and two successful saves, so a
  // leftover from any of them would show up here.
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
  EXPECT_EQ(load_config(home_env(home.path()))->Token, "third");
}

TEST(Config, NoHomeUsesRelativePath) {
  // Without HOME there is no leading slash, so the path is resolved against the current directory.
  EXPECT_EQ(config_path(map_env({})), ".config/orvcli/config.json");
  EXPECT_EQ(config_path(map_env({{"HOME", "/h"}})), "/h/.config/orvcli/config.json");
}

}  // namespace
}  // namespace orv
