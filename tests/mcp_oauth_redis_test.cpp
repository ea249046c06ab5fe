// Replicas of the MCP HTTP server sharing their OAuth tokens and codes
// through a real redis-server of the test's own, over real HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mcp/oauth_redis.h"
#include "mcp_http_fixture.h"
#include "redis_server.h"

namespace orv::mcp::testing {
namespace {

using orv::testing::RedisServer;

const char* kListTools = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

std::string hex(const Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// One replica: its own service, store connections and listener.
struct Replica {
  std::unique_ptr<net::HttpServer> server;
  std::unique_ptr<McpHttpService> service;
  std::thread thread;

  ~Replica() {
    server->stop();
    if (thread.joinable()) thread.join();
  }
  httplib::Client http() const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(30, 0);
    return c;
  }
};

class McpOAuthRedis : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    ASSERT_TRUE(redis.start(kRedisPassword))
        << "redis-server did not start; scripts/install-deps.sh installs it";
    mcpEnv = std::make_unique<McpEnv>(env());
  }

  std::unique_ptr<Replica> replica(
      std::chrono::seconds tokenLifetime = kAccessTokenLifetime,
      std::chrono::seconds codeLifetime = kCodeLifetime,
      std::chrono::milliseconds tokenCacheFor = RedisStoreOptions{}.tokenCacheFor) {
    RedisStoreOptions store;
    store.address = *parseRedisStoreURL(redis.url());
    store.address.password = kRedisPassword;
    store.codeLifetime = codeLifetime;
    store.tokenCacheFor = tokenCacheFor;
    McpHttpOptions options;
    options.settings = {"", kSecret, "client-1", "client-secret-1", {kRedirect}};
    options.store = std::make_shared<RedisOAuthStore>(std::move(store), log);
    options.tokenLifetime = tokenLifetime;
    auto r = std::make_unique<Replica>();
    r->server = std::make_unique<net::HttpServer>();
    r->service = std::make_unique<McpHttpService>(*mcpEnv, std::move(options));
    r->service->install(*r->server);
    EXPECT_TRUE(r->server->bind("127.0.0.1", 0).ok());
    r->thread = std::thread([s = r->server.get()] { (void)s->serve(); });
    return r;
  }

  static httplib::Result token(const Replica& r, httplib::Params form) {
    form.emplace("client_id", "client-1");
    form.emplace("client_secret", "client-secret-1");
    return r.http().Post("/oauth/token", form);
  }
  static std::string clientToken(const Replica& r) {
    auto res = token(r, {{"grant_type", "client_credentials"}});
    return res && res->status == 200
               ? nlohmann::json::parse(res->body)["access_token"].get<std::string>()
               : "";
  }
  static std::string code(const Replica& r, const std::string& extra = "") {
    auto res = r.http().Get("/oauth/authorize?response_type=code&client_id=client-1&redirect_uri=" +
                            httplib::detail::encode_query_param(kRedirect) + extra);
    if (!res || res->status != 302) return "";
    std::string loc = res->get_header_value("Location");
    auto at = loc.find("code=");
    return at == std::string::npos ? "" : loc.substr(at + 5, 48);
  }
  static int mcpStatus(const Replica& r, const std::string& bearer) {
    auto res = r.http().Post("/mcp", {{"Authorization", "Bearer " + bearer}}, kListTools,
                             "application/json");
    return res ? res->status : -1;
  }
  std::string redisCommand(const std::vector<std::string>& args) {
    return redis.command(args, kRedisPassword);
  }
  size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  static constexpr const char* kRedisPassword = "redis-pass-7f3a";
  static constexpr const char* kSecret = "bearer-secret-1";
  RedisServer redis;
  std::unique_ptr<McpEnv> mcpEnv;
};

TEST_F(McpOAuthRedis, TokensAndCodesFromOneReplicaWorkAtTheOther) {
  auto a = replica();
  auto b = replica();
  const std::string t = clientToken(*a);
  ASSERT_EQ(t.size(), 64u);
  EXPECT_EQ(mcpStatus(*b, t), 200);
  auto tools = b->http().Get("/tools", {{"Authorization", "Bearer " + t}});
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->status, 200);
  EXPECT_EQ(mcpStatus(*b, t + "0"), 401);
  EXPECT_EQ(mcpStatus(*b, t.substr(1)), 401);
  EXPECT_EQ(a->service->tokens().size() + b->service->tokens().size(), 0u)
      << "nothing is kept in memory";

  // Only the token's digest is stored, with the token's lifetime as TTL.
  const std::string key = "orvcli:oauth:token:" + hex(sha256(t));
  EXPECT_EQ(redisCommand({"KEYS", "*"}), key);
  long long ttl = std::stoll(redisCommand({"PTTL", key}));
  EXPECT_GT(ttl, 86000 * 1000LL);
  EXPECT_LE(ttl, 86400 * 1000LL);

  // A code from A, bound to its redirect URI and PKCE challenge, redeemed at B.
  const std::string c =
      code(*a, std::string("&code_challenge_method=S256&code_challenge=") + kChallenge);
  ASSERT_EQ(c.size(), 48u);
  const std::string codeKey = "orvcli:oauth:code:" + hex(sha256(c));
  long long codeTTL = std::stoll(redisCommand({"PTTL", codeKey}));
  EXPECT_GT(codeTTL, 290 * 1000LL);
  EXPECT_LE(codeTTL, 300 * 1000LL);
  EXPECT_EQ(redisCommand({"GET", codeKey}).find(c), std::string::npos);

  struct Case {
    std::string redirect;
    std::string verifier;
    int status;
  };
  const std::vector<Case> cases = {
      {std::string(kRedirect) + "/", kVerifier, 400},  // another redirect URI
      {kRedirect, "", 400},                            // no verifier
      {kRedirect, std::string(kVerifier) + "A", 400},  // the wrong verifier
      {kRedirect, kChallenge, 400},                    // the challenge itself
      {kRedirect, kVerifier, 200},                     // the rightful client
      {kRedirect, kVerifier, 400},                     // a second time
  };
  for (const auto& k : cases) {
    httplib::Params form = {
        {"grant_type", "authorization_code"}, {"code", c}, {"redirect_uri", k.redirect}};
    if (!k.verifier.empty()) form.emplace("code_verifier", k.verifier);
    auto r = token(*b, form);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << k.redirect << " " << k.verifier;
    if (k.status == 400) {
      EXPECT_EQ(r->body, "{\"error\":\"invalid_grant\"}\n");
    }
  }
  EXPECT_EQ(redisCommand({"EXISTS", codeKey}), "0");

  // A code issued without a challenge takes no verifier: one sent anyway
  // means the challenge was stripped on the way. The code stays for the
  // rightful client.
  const std::string plain = code(*a);
  ASSERT_EQ(plain.size(), 48u);
  httplib::Params form = {
      {"grant_type", "authorization_code"}, {"code", plain}, {"redirect_uri", kRedirect}};
  for (const char* verifier : {kVerifier, "x"}) {
    auto f = form;
    f.emplace("code_verifier", verifier);
    auto r = token(*b, f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << verifier;
    EXPECT_EQ(r->body, "{\"error\":\"invalid_grant\"}\n");
  }
  auto r = token(*b, form);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(McpOAuthRedis, TwoReplicasRedeemingOneCodeHaveOneWinner) {
  auto a = replica();
  auto b = replica();
  for (int round = 0; round < 10; ++round) {
    const std::string c = code(*a);
    ASSERT_EQ(c.size(), 48u);
    std::atomic<int> won{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        auto r =
            token(i % 2 ? *a : *b,
                  {{"grant_type", "authorization_code"}, {"code", c}, {"redirect_uri", kRedirect}});
        if (r && r->status == 200) ++won;
        if (r && r->status == 400 && r->body == "{\"error\":\"invalid_grant\"}\n") ++refused;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(won.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), 7) << "round " << round;
  }
}

TEST_F(McpOAuthRedis, TokensAndCodesExpireWithTheirRedisTTL) {
  auto a = replica(std::chrono::seconds(2), std::chrono::seconds(1));
  auto b = replica(std::chrono::seconds(2), std::chrono::seconds(1));
  auto issued = token(*a, {{"grant_type", "client_credentials"}});
  ASSERT_TRUE(issued);
  ASSERT_EQ(issued->status, 200);
  EXPECT_EQ(nlohmann::json::parse(issued->body)["expires_in"], 2);
  const std::string t = nlohmann::json::parse(issued->body)["access_token"];
  // B trusts the token it found, but not past the token's expiry.
  EXPECT_EQ(mcpStatus(*b, t), 200);
  const std::string c = code(*a);
  ASSERT_EQ(c.size(), 48u);
  // Redis removes both keys itself; wait for it rather than for the clock.
  for (int i = 0; i < 100 && redisCommand({"DBSIZE"}) != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(redisCommand({"DBSIZE"}), "0");
  EXPECT_EQ(mcpStatus(*b, t), 401);
  auto late =
      token(*b, {{"grant_type", "authorization_code"}, {"code", c}, {"redirect_uri", kRedirect}});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 400);
}

TEST_F(McpOAuthRedis, AnOutageAnswers503LogsOnceAndRecovers) {
  auto a = replica();
  auto b = replica();
  const std::string t = clientToken(*a);
  ASSERT_EQ(t.size(), 64u);
  redis.stop();

  const std::string authorize =
      "/oauth/authorize?response_type=code&client_id=client-1&redirect_uri=" +
      httplib::detail::encode_query_param(kRedirect);
  for (int pass = 0; pass < 3; ++pass) {
    auto c = b->http();
    auto mcp = c.Post("/mcp", {{"Authorization", "Bearer " + t}}, kListTools, "application/json");
    auto tools = c.Get("/tools", {{"Authorization", "Bearer " + t}});
    auto issue = token(*b, {{"grant_type", "client_credentials"}});
    auto login = c.Get(authorize);
    ASSERT_TRUE(mcp && tools && issue && login);
    for (const auto* r : {&mcp, &tools, &issue, &login}) {
      EXPECT_EQ((*r)->status, 503) << (*r)->body;
      EXPECT_NE((*r)->body.find("OAuth token store is unreachable"), std::string::npos);
      EXPECT_EQ((*r)->get_header_value("Retry-After"), "5");
    }
    EXPECT_EQ(nlohmann::json::parse(mcp->body)["error"]["code"], -32000);
    EXPECT_EQ(nlohmann::json::parse(issue->body)["error"], "temporarily_unavailable");
  }
  // A load balancer hears that the replica is not ready.
  auto c = b->http();
  auto notReady = c.Get("/ready");
  ASSERT_TRUE(notReady);
  EXPECT_EQ(notReady->status, 503);
  EXPECT_EQ(notReady->get_header_value("Retry-After"), "5");
  // What needs no store keeps working.
  for (const char* path : {"/health", "/.well-known/oauth-authorization-server",
                           "/.well-known/oauth-protected-resource"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
  }
  EXPECT_EQ(mcpStatus(*b, kSecret), 200) << "the bearer secret needs no store";
  auto anonymous = c.Post("/mcp", kListTools, "application/json");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  // One line for the outage (only B was asked), naming the store but never
  // its password.
  std::string log = logged();
  EXPECT_EQ(count(log, "unreachable"), 1u) << log;
  EXPECT_NE(log.find("OAuth store redis://127.0.0.1:" + std::to_string(redis.port()) + "/0"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kRedisPassword), std::string::npos);

  // Redis returns (empty: it keeps nothing on disk); logins work again.
  ASSERT_TRUE(redis.start(kRedisPassword));
  std::string fresh;
  for (int i = 0; i < 50 && fresh.empty(); ++i) {
    fresh = clientToken(*b);
    if (fresh.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(fresh.size(), 64u);
  EXPECT_EQ(mcpStatus(*a, fresh), 200) << "A's connection from before reconnects";
  auto ready = b->http().Get("/ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  // Every answer the outage cost is counted: four routes three times, and
  // the readiness check (more when the token above was asked for early).
  auto metrics = b->http().Get("/metrics", {{"Authorization", std::string("Bearer ") + kSecret}});
  ASSERT_TRUE(metrics);
  ASSERT_EQ(metrics->status, 200) << metrics->body;
  const size_t at = metrics->body.find("\norvcli_mcp_store_errors_total ");
  ASSERT_NE(at, std::string::npos) << metrics->body;
  EXPECT_GE(std::stoul(metrics->body.substr(at + 31)), 13u) << metrics->body.substr(at);
  log = logged();
  EXPECT_EQ(count(log, "reachable again"), 1u) << log;

  // A second outage is a second line. (A now trusts the token for a few
  // seconds without asking; B issued it and has not checked it.)
  redis.stop();
  EXPECT_EQ(mcpStatus(*b, fresh), 503);
  EXPECT_EQ(mcpStatus(*b, fresh), 503);
  EXPECT_EQ(count(logged(), "unreachable"), 2u) << logged();
}

TEST_F(McpOAuthRedis, AFoundTokenIsTrustedForAShortWhileOnly) {
  using std::chrono::milliseconds;
  auto a = replica();
  auto b = replica(kAccessTokenLifetime, kCodeLifetime, milliseconds(60000));
  auto c = replica(kAccessTokenLifetime, kCodeLifetime, milliseconds(300));
  auto uncached = replica(kAccessTokenLifetime, kCodeLifetime, milliseconds(0));
  const std::string t = clientToken(*a);
  ASSERT_EQ(t.size(), 64u);
  for (const Replica* r : {b.get(), c.get(), uncached.get()}) EXPECT_EQ(mcpStatus(*r, t), 200);

  // The token is deleted from Redis by hand.
  EXPECT_EQ(redisCommand({"DEL", "orvcli:oauth:token:" + hex(sha256(t))}), "1");
  EXPECT_EQ(mcpStatus(*a, t), 401) << "issuing a token does not make A trust it";
  EXPECT_EQ(mcpStatus(*uncached, t), 401);
  EXPECT_EQ(mcpStatus(*b, t), 200) << "B found it a moment ago";
  int status = 0;
  for (int i = 0; i < 50 && (status = mcpStatus(*c, t)) == 200; ++i)
    std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(status, 401) << "C asks Redis again after its 300 ms";
}

TEST_F(McpOAuthRedis, AWrongPasswordIsAnOutageNotALeak) {
  RedisStoreOptions store;
  store.address = *parseRedisStoreURL(redis.url());
  store.address.password = "not-the-password";
  RedisOAuthStore shared(std::move(store), log);
  auto issued = shared.issueToken(std::chrono::seconds(60));
  ASSERT_FALSE(issued);
  const std::string log = logged();
  EXPECT_NE(log.find("AUTH refused"), std::string::npos) << log;
  EXPECT_EQ(log.find("not-the-password"), std::string::npos) << log;
  EXPECT_EQ(issued.error().message.find("not-the-password"), std::string::npos);
}

TEST(McpOAuthRedisSettings, StoreAddresses) {
  struct Case {
    const char* url;
    const char* shown;  // nullptr: refused
    const char* username;
    const char* password;
  };
  const std::vector<Case> cases = {
      {"redis://127.0.0.1:6379", "redis://127.0.0.1:6379/0", "", ""},
      {"redis://cache.internal:6380/3", "redis://cache.internal:6380/3", "", ""},
      {"REDIS://[::1]:7000/1", "redis://[::1]:7000/1", "", ""},
      {"redis://:s%40cret@10.0.0.5:6379/2", "redis://10.0.0.5:6379/2", "", "s@cret"},
      {"redis://orv:pa:ss@h:1", "redis://h:1/0", "orv", "pa:ss"},
      {"redis://pw-only@h:1", "redis://h:1/0", "", "pw-only"},
      {"redis://h", nullptr, "", ""},
      {"redis://:6379", nullptr, "", ""},
      {"redis://h:6379/", nullptr, "", ""},
      {"redis://h:6379/x", nullptr, "", ""},
      {"redis://h:99999", nullptr, "", ""},
      {"rediss://h:6379", nullptr, "", ""},
      {"http://h:6379", nullptr, "", ""},
      {"redis://:bad%zz@h:6379", nullptr, "", ""},
  };
  for (const auto& k : cases) {
    auto a = parseRedisStoreURL(k.url);
    ASSERT_EQ(a.ok(), k.shown != nullptr) << k.url;
    if (!a) {
      EXPECT_EQ(a.error().message.find(k.url), std::string::npos) << "never repeated";
      continue;
    }
    EXPECT_EQ(a->shown(), k.shown);
    EXPECT_EQ(a->username, k.username);
    EXPECT_EQ(a->password, k.password);
  }

  HttpServeSettings s{"127.0.0.1:8322",        "", "client-1", "secret-1", {}, {},
                      "redis://:p4ss@h:6379/2"};
  EXPECT_EQ(httpSettingsProblem(s), "");
  EXPECT_NE(httpBanner(s).find("OAuth store: redis://h:6379/2\n"), std::string::npos);
  EXPECT_EQ(httpBanner(s).find("p4ss"), std::string::npos);
  s.store = "redis://h";
  EXPECT_EQ(httpSettingsProblem(s).rfind("invalid OAuth store address", 0), 0u)
      << httpSettingsProblem(s);
  s.store = "redis://h:1";
  s.oauthClientID = s.oauthClientSecret = "";
  s.secret = "k";
  EXPECT_NE(httpSettingsProblem(s).find("--oauth-client-id"), std::string::npos);
  s.store = "memory";
  EXPECT_EQ(httpSettingsProblem(s), "");
  EXPECT_EQ(httpBanner(s).find("OAuth store"), std::string::npos);
}

}  // namespace
}  // namespace orv::mcp::testing
