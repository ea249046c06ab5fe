// Commands that change the configuration file at the same time: each reads,
// changes and writes it under one lock, so none undoes another's change.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "support.h"

namespace orv {
namespace {

std::string url_for(const std::string& key, int round) {
  return "https://" + key.substr(0, key.find('_')) + "-" + std::to_string(round) + ".example";
}

TEST(ConfigUpdates, ParallelSetsAndLogoutsLoseNothing) {
  test::TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path()}};
  const std::string path = home.path() + "/.config/orvcli/config.json";
  const char* const kUrlKeys[] = {"base_url", "convex_url", "site_url", "agent_url"};
  constexpr int kRounds = 10;
  int sets = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round starts logged in again, so the logout has a token and an email to clear.
    Config logged_in = Config::defaults();
    logged_in.Token = "session-" + std::to_string(round);
    logged_in.Email = "ayse@orvik.example";
    ASSERT_TRUE(save_config(logged_in, map_env(env)).ok());

    // Alternating the two values makes each round differ from the one before and from the default
    // "table".
    const std::string format = round % 2 ? "csv" : "json";
    std::vector<std::future<test::RunResult>> runs;
    // The explicit async policy gives each command its own thread. A deferred task would run only
    // inside get(), one after another, and the commands would not overlap.
    runs.push_back(
        std::async(std::launch::async, [&] { return test::run_orvcli({"logout"}, env); }));
    for (const char* key : kUrlKeys) {
      const std::string value = url_for(key, round);
      // The key and value are copied because they end with this iteration; env outlives the
      // futures and is only read.
      runs.push_back(std::async(std::launch::async, [&env, key, value] {
        return test::run_orvcli({"config", "set", key, value}, env);
      }));
    }
    runs.push_back(std::async(std::launch::async, [&env, format] {
      return test::run_orvcli({"config", "set", "output_format", format}, env);
    }));
    sets += 5;
    // Waiting for every command here is what makes reading the file below sound. Whatever order
    // they took the lock in, the expected end state is the same: login cleared, five settings
    // kept.
    for (auto& r : runs) {
      const test::RunResult got = r.get();
      EXPECT_EQ(got.status, 0) << got.err;
    }

    const auto saved = nlohmann::json::parse(test::read_file(path));
    EXPECT_EQ(saved["token"], "") << "logout was undone";
    EXPECT_EQ(saved["email"], "");
    for (const char* key : kUrlKeys) EXPECT_EQ(saved[key], url_for(key, round));
    EXPECT_EQ(saved["output_format"], format);
  }
  EXPECT_EQ(sets, 50);
}

// A change that fails writes nothing, and the lock is free again after it.
TEST(ConfigUpdates, AFailedChangeWritesNothing) {
  test::TempDir home;
  const auto env = map_env({{"HOME", home.path()}});
  Config cfg = Config::defaults();
  cfg.Token = "kept";
  ASSERT_TRUE(save_config(cfg, env).ok());
  const std::string before = test::read_file(home.path() + "/.config/orvcli/config.json");
  // The callback changes its object before it fails, so the test shows that a half-made change is
  // thrown away.
  auto failed = update_config(env, [](Config& c) -> Status {
    c.Token.clear();
    return make_error("no");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "no");
  EXPECT_EQ(test::read_file(home.path() + "/.config/orvcli/config.json"), before);
  auto done = update_config(env, [](Config& c) -> Status {
    c.Email = "new@orvik.example";
    return Ok{};
  });
  ASSERT_TRUE(done.ok()) << done.error().message;
  // The second update started from the stored file, not from the object whose token was cleared.
  EXPECT_EQ(done->Token, "kept");
  EXPECT_EQ(load_config(env)->Email, "new@orvik.example");
}

}  // namespace
}  // namespace orv
