// The OAuth 2.0 side of the MCP HTTP transport: the stores with a clock moved
// by hand, and the authorisation and token routes over real HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "mcp_http_fixture.h"
#include "util/base64.h"

namespace orv::mcp::testing {
namespace {

TEST(McpOAuthStores, TokensExpireAndAreForgotten) {
  long long now = 0;
  const auto start = std::chrono::system_clock::now();
  oauthTokenStore store([&] { return start + std::chrono::seconds(now); });
  std::string t = store.issue(kAccessTokenLifetime);
  EXPECT_EQ(t.size(), 64u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(store.issue(kAccessTokenLifetime), t);
  EXPECT_TRUE(store.valid(t));
  EXPECT_FALSE(store.valid(t.substr(1)));
  EXPECT_FALSE(store.valid(""));
  now = 86400;
  EXPECT_TRUE(store.valid(t)) << "valid through its last second";
  EXPECT_EQ(store.size(), 2u);
  now = 86401;
  EXPECT_FALSE(store.valid(t));
  EXPECT_EQ(store.size(), 1u) << "the expired token is deleted when presented";
}

TEST(McpOAuthStores, CodesAreSingleUseBoundAndShortLived) {
  long long now = 0;
  const auto start = std::chrono::system_clock::now();
  oauthCodeStore store([&] { return start + std::chrono::seconds(now); });
  std::string code = store.issue(kRedirect);
  EXPECT_EQ(code.size(), 48u);
  for (const char* other : {"https://chat.example.com/api/mcp/auth_callback/",
                            "https://CHAT.example.com/api/mcp/auth_callback",
                            "https://chat.example.com/api/mcp/auth_callback?x=1", ""})
    EXPECT_FALSE(store.consume(code, other)) << other;
  EXPECT_EQ(store.size(), 1u) << "a wrong redirect URI leaves the code";
  EXPECT_TRUE(store.consume(code, kRedirect));
  EXPECT_FALSE(store.consume(code, kRedirect));

  std::string late = store.issue(kRedirect);
  now += 301;
  EXPECT_FALSE(store.consume(late, kRedirect));
  EXPECT_EQ(store.size(), 0u) << "an expired code is deleted";

  std::string stripped = store.issue(kRedirect);
  EXPECT_FALSE(store.consume(stripped, kRedirect, kVerifier)) << "a verifier without a challenge";
  EXPECT_TRUE(store.consume(stripped, kRedirect)) << "the refusal left the code";

  std::string pkce = store.issue(kRedirect, kChallenge);
  EXPECT_FALSE(store.consume(pkce, kRedirect));
  EXPECT_FALSE(store.consume(pkce, kRedirect, std::string(kVerifier) + "x"));
  EXPECT_TRUE(store.consume(pkce, kRedirect, kVerifier));

  // Many redemptions at once: exactly one wins.
  for (int round = 0; round < 20; ++round) {
    std::string c = store.issue(kRedirect);
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] { wins += store.consume(c, kRedirect) ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
  }
}

TEST(McpOAuthStores, ExpiredCodesAndTokensAreSweptWithoutBeingPresented) {
  long long now = 0;
  const auto start = std::chrono::system_clock::now();
  auto clock = [&] { return start + std::chrono::seconds(now); };
  oauthCodeStore codes(clock);
  oauthTokenStore tokens(clock);
  for (int i = 0; i < 50; ++i) (void)codes.issue(kRedirect);
  for (int i = 0; i < 50; ++i) (void)tokens.issue(std::chrono::seconds(60));
  const std::string longLived = tokens.issue(kAccessTokenLifetime);
  EXPECT_EQ(codes.size(), 50u);
  EXPECT_EQ(tokens.size(), 51u);
  now = 301;
  std::string fresh = codes.issue(kRedirect);
  EXPECT_EQ(codes.size(), 1u) << "the next issue forgets every expired code";
  (void)tokens.issue(std::chrono::seconds(60));
  EXPECT_EQ(tokens.size(), 2u) << "and every expired token";
  EXPECT_TRUE(tokens.valid(longLived));
  EXPECT_TRUE(codes.consume(fresh, kRedirect));
}

TEST(McpOAuthStores, OutstandingCodesAreCappedOldestFirst) {
  oauthCodeStore store(systemOAuthClock(), 16);
  std::vector<std::string> issued;
  for (int i = 0; i < 2000; ++i) {
    issued.push_back(store.issue(kRedirect));
    ASSERT_LE(store.size(), 16u);
  }
  EXPECT_EQ(store.size(), 16u);
  EXPECT_FALSE(store.consume(issued[0], kRedirect)) << "the oldest made room";
  EXPECT_FALSE(store.consume(issued[2000 - 17], kRedirect));
  for (int i = 2000 - 16; i < 2000; ++i) EXPECT_TRUE(store.consume(issued[i], kRedirect)) << i;
  EXPECT_EQ(store.size(), 0u);
}

TEST(McpOAuthStores, Helpers) {
  EXPECT_EQ(pkceS256(kVerifier), kChallenge);
  EXPECT_TRUE(isPKCEText(kVerifier));
  EXPECT_FALSE(isPKCEText(std::string(42, 'a')));
  EXPECT_FALSE(isPKCEText(std::string(129, 'a')));
  EXPECT_FALSE(isPKCEText(std::string(43, '+')));
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
}

class McpOAuth : public McpHttpFixture {
 protected:
  void startOAuth() {
    startServer({"",
                 "",
                 "client-1",
                 "client-secret-1",
                 {kRedirect, "http://127.0.0.1:33418/callback?flow=x"}});
  }
  httplib::Result tokenRequest(const httplib::Params& form) {
    auto c = http();
    return c.Post("/oauth/token", form);
  }
  // A code from /oauth/authorize for this query, or the failing answer.
  std::string authorizeCode(const std::string& query) {
    auto c = http();
    auto r = c.Get("/oauth/authorize?" + query);
    if (!r || r->status != 302) return "";
    std::string loc = r->get_header_value("Location");
    auto at = loc.find("code=");
    return at == std::string::npos ? "" : loc.substr(at + 5, 48);
  }
  std::string query(const std::string& redirect, const std::string& extra = "") {
    return "response_type=code&client_id=client-1&redirect_uri=" +
           httplib::detail::encode_query_param(redirect) + extra;
  }
};

TEST_F(McpOAuth, DiscoveryFromTheUnauthorizedAnswer) {
  startOAuth();
  auto c = http();
  auto refused =
      c.Post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->get_header_value("WWW-Authenticate"),
            "Bearer resource_metadata=\"" + base() + "/.well-known/oauth-protected-resource\"");

  for (const char* path :
       {"/.well-known/oauth-protected-resource", "/.well-known/oauth-protected-resource/mcp"}) {
    auto prm = c.Get(path);
    ASSERT_TRUE(prm);
    EXPECT_EQ(prm->status, 200);
    auto doc = nlohmann::json::parse(prm->body);
    EXPECT_EQ(doc["resource"], base() + "/mcp");
    EXPECT_EQ(doc["authorization_servers"], nlohmann::json::array({base()}));
  }

  auto meta = c.Get("/.well-known/oauth-authorization-server");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(nlohmann::json::parse(meta->body),
            nlohmann::json::parse(R"({"issuer":")" + base() + R"(","authorization_endpoint":")" +
                                  base() + R"(/oauth/authorize","token_endpoint":")" + base() +
                                  R"(/oauth/token","response_types_supported":["code"],
                        "grant_types_supported":["authorization_code","client_credentials"],
                        "token_endpoint_auth_methods_supported":["client_secret_basic","client_secret_post"],
                        "code_challenge_methods_supported":["S256"]})"));
  // Behind a front end the public name is https; a name unfit for a URL
  // falls back to the default.
  auto pub = c.Get("/.well-known/oauth-authorization-server", {{"Host", "mcp.example.com"}});
  ASSERT_TRUE(pub);
  EXPECT_EQ(nlohmann::json::parse(pub->body)["issuer"], "https://mcp.example.com");
  auto odd = c.Get("/.well-known/oauth-authorization-server", {{"Host", "a\"b"}});
  ASSERT_TRUE(odd);
  EXPECT_EQ(nlohmann::json::parse(odd->body)["issuer"], "http://localhost");
}

TEST_F(McpOAuth, ClientCredentialsTokenOpensMcpForADay) {
  login();
  startOAuth();
  auto r = tokenRequest({{"grant_type", "client_credentials"},
                         {"client_id", "client-1"},
                         {"client_secret", "client-secret-1"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  auto doc = nlohmann::json::parse(r->body);
  EXPECT_EQ(doc["expires_in"], 86400);
  EXPECT_EQ(doc["token_type"], "Bearer");
  std::string token = doc["access_token"];
  EXPECT_EQ(token.size(), 64u);

  auto c = http();
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  for (const std::string& header : {"Bearer " + token, token}) {
    auto ok = c.Post("/mcp", {{"Authorization", header}}, body, "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << header;
  }
  auto tools = c.Get("/tools", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->status, 200);
  for (const std::string& header :
       {"Bearer " + token + "x", std::string("Bearer"), std::string("Bearer client-secret-1")}) {
    auto bad = c.Post("/mcp", {{"Authorization", header}}, body, "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 401) << header;
  }
  advance(std::chrono::seconds(86401));
  auto expired = c.Post("/mcp", {{"Authorization", "Bearer " + token}}, body, "application/json");
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 401);
  EXPECT_EQ(service->tokens().size(), 0u);
}

TEST_F(McpOAuth, AuthorizeRefusalsIssueNothing) {
  startOAuth();
  auto c = http();
  struct Case {
    std::string query;
    const char* answer;
  };
  std::vector<Case> cases = {
      {"redirect_uri=" + httplib::detail::encode_query_param(kRedirect), "invalid client_id"},
      {"client_id=client-2&redirect_uri=x", "invalid client_id"},
      {"client_id=CLIENT-1&redirect_uri=x", "invalid client_id"},
      {"client_id=client-1", "missing redirect_uri"},
      {"client_id=client-2&client_id=client-1&redirect_uri=" +
           httplib::detail::encode_query_param(kRedirect),
       "invalid client_id"},
      {query("https://chat.example.com/api/mcp/auth_callback/"), "invalid redirect_uri"},
      {query("https://Chat.example.com/api/mcp/auth_callback"), "invalid redirect_uri"},
      {query("https://chat.example.com/api/mcp/AUTH_callback"), "invalid redirect_uri"},
      {query(std::string(kRedirect) + "?a=1"), "invalid redirect_uri"},
      {query(std::string(kRedirect) + "#f"), "invalid redirect_uri"},
      {query("http://127.0.0.1:33418/callback"), "invalid redirect_uri"},
      {query("not a url"), "invalid redirect_uri"},
      {query(kRedirect, std::string("&code_challenge=") + kChallenge),
       "unsupported code_challenge_method"},
      {query(kRedirect, std::string("&code_challenge_method=plain&code_challenge=") + kChallenge),
       "unsupported code_challenge_method"},
      {query(kRedirect, "&code_challenge_method=S256&code_challenge=short"),
       "invalid code_challenge"},
      {"client_id=client-1&redirect_uri=" + httplib::detail::encode_query_param(kRedirect),
       "unsupported_response_type"},
      {"response_type=token&client_id=client-1&redirect_uri=" +
           httplib::detail::encode_query_param(kRedirect),
       "unsupported_response_type"},
      {"response_type=code+token&client_id=client-1&redirect_uri=" +
           httplib::detail::encode_query_param(kRedirect),
       "unsupported_response_type"},
  };
  for (const auto& k : cases) {
    auto r = c.Get("/oauth/authorize?" + k.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << k.query;
    EXPECT_EQ(r->body, std::string(k.answer) + "\n") << k.query;
  }
  EXPECT_EQ(service->codes().size(), 0u);

  auto ok = c.Get("/oauth/authorize?" +
                  query("http://127.0.0.1:33418/callback?flow=x", "&state=a b&c&scope=mcp"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 302);
  std::string loc = ok->get_header_value("Location");
  ASSERT_EQ(loc.rfind("http://127.0.0.1:33418/callback?code=", 0), 0u) << loc;
  EXPECT_EQ(loc.substr(loc.find("&flow=")), "&flow=x&state=a+b") << loc;
  EXPECT_EQ(service->codes().size(), 1u);
}

// The probe: anyone who knows the public client id and a registered redirect
// URI can ask for codes as fast as the server answers.
TEST_F(McpOAuth, AnAuthorizeFloodHoldsTheCodeStoreFlatAndLoginsStillWork) {
  maxPendingCodes = 32;
  startOAuth();
  auto c = http();
  const std::string target = "/oauth/authorize?" + query(kRedirect);
  size_t most = 0;
  for (int i = 0; i < 1500; ++i) {
    auto r = c.Get(target);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 302);
    most = std::max(most, service->codes().size());
  }
  EXPECT_EQ(most, 32u) << "never more codes than the cap";
  // A login that starts after the flood gets a code that works.
  std::string code = authorizeCode(query(kRedirect));
  ASSERT_EQ(code.size(), 48u);
  auto token = tokenRequest({{"grant_type", "authorization_code"},
                             {"client_id", "client-1"},
                             {"client_secret", "client-secret-1"},
                             {"code", code},
                             {"redirect_uri", kRedirect}});
  ASSERT_TRUE(token);
  EXPECT_EQ(token->status, 200) << token->body;
  // Once the flood's codes have expired, the next code is the only one held.
  advance(kCodeLifetime + std::chrono::seconds(1));
  ASSERT_FALSE(authorizeCode(query(kRedirect)).empty());
  EXPECT_EQ(service->codes().size(), 1u);
}

TEST_F(McpOAuth, TokenEndpointRefusals) {
  startOAuth();
  auto c = http();
  auto opt = c.Options("/oauth/token");
  ASSERT_TRUE(opt);
  EXPECT_EQ(opt->status, 204);
  EXPECT_EQ(opt->get_header_value("Access-Control-Allow-Methods"), "POST, OPTIONS");
  auto get = c.Get("/oauth/token");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "{\"error\":\"method_not_allowed\"}\n");
  EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), "*");

  std::string code = authorizeCode(query(kRedirect));
  ASSERT_EQ(code.size(), 48u);
  struct Case {
    httplib::Params form;
    int status;
    const char* error;
  };
  std::vector<Case> cases = {
      {{{"grant_type", "client_credentials"},
        {"client_id", "client-1"},
        {"client_secret", "client-secret-2"},
        {"client_secret", "client-secret-1"}},
       401,
       "invalid_client"},
      {{{"grant_type", "client_credentials"}, {"client_secret", "client-secret-1"}},
       401,
       "invalid_client"},
      {{{"grant_type", "client_credentials"},
        {"client_id", "client-2"},
        {"client_secret", "client-secret-1"}},
       401,
       "invalid_client"},
      {{{"grant_type", "client_credentials"},
        {"client_id", "client-1"},
        {"client_secret", "client-secret-2"}},
       401,
       "invalid_client"},
      {{{"grant_type", "client_credentials"}, {"client_id", "client-1"}}, 401, "invalid_client"},
      {{{"grant_type", "password"},
        {"client_id", "client-1"},
        {"client_secret", "client-secret-1"}},
       400,
       "unsupported_grant_type"},
      {{{"grant_type", "authorization_code"},
        {"client_id", "client-1"},
        {"client_secret", "client-secret-1"},
        {"code", code},
        {"redirect_uri", std::string(kRedirect) + "/"}},
       400,
       "invalid_grant"},
      {{{"grant_type", "authorization_code"},
        {"client_id", "client-1"},
        {"client_secret", "client-secret-1"},
        {"code", code + "0"},
        {"redirect_uri", kRedirect}},
       400,
       "invalid_grant"},
      {{{"grant_type", "authorization_code"},
        {"client_id", "client-1"},
        {"client_secret", "client-secret-2"},
        {"code", code},
        {"redirect_uri", kRedirect}},
       401,
       "invalid_client"},
  };
  for (const auto& k : cases) {
    auto r = tokenRequest(k.form);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->body, std::string("{\"error\":\"") + k.error + "\"}\n");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  }
  EXPECT_EQ(service->codes().size(), 1u) << "refusals leave the code";
  EXPECT_EQ(service->tokens().size(), 0u);

  httplib::Params redeem = {{"grant_type", "authorization_code"}, {"client_id", "client-1"},
                            {"client_secret", "client-secret-1"}, {"code", code},
                            {"redirect_uri", kRedirect},          {"resource", base() + "/mcp"}};
  auto first = tokenRequest(redeem);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200) << first->body;
  auto second = tokenRequest(redeem);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 400);
  EXPECT_EQ(second->body, "{\"error\":\"invalid_grant\"}\n");

  // Expired codes are refused and forgotten.
  std::string late = authorizeCode(query(kRedirect));
  advance(std::chrono::seconds(301));
  redeem.erase("code");
  redeem.emplace("code", late);
  auto expired = tokenRequest(redeem);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 400);
  EXPECT_EQ(service->codes().size(), 0u);
  EXPECT_EQ(service->tokens().size(), 1u);
}

TEST_F(McpOAuth, PkceBindsTheCodeToItsVerifier) {
  login();
  startOAuth();
  std::string code = authorizeCode(
      query(kRedirect, std::string("&code_challenge_method=S256&code_challenge=") + kChallenge));
  ASSERT_EQ(code.size(), 48u);
  httplib::Params form = {{"grant_type", "authorization_code"},
                          {"client_id", "client-1"},
                          {"client_secret", "client-secret-1"},
                          {"code", code},
                          {"redirect_uri", kRedirect}};
  for (const std::string& verifier :
       {std::string(), std::string(kChallenge), std::string(kVerifier) + "A"}) {
    auto f = form;
    if (!verifier.empty()) f.emplace("code_verifier", verifier);
    auto r = tokenRequest(f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << verifier;
    EXPECT_EQ(r->body, "{\"error\":\"invalid_grant\"}\n");
  }
  form.emplace("code_verifier", kVerifier);
  auto r = tokenRequest(form);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::string token = nlohmann::json::parse(r->body)["access_token"];
  auto c = http();
  auto call = c.Post("/call", {{"Authorization", "Bearer " + token}},
                     R"({"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}})",
                     "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  EXPECT_NE(call->body.find("KBL-0001"), std::string::npos);
}

// RFC 6749 2.3.1: the client authenticates in the body or with HTTP Basic.
// A secret in the URL would be written to logs and histories, so the query
// never supplies it.
TEST_F(McpOAuth, TheClientSecretComesFromTheBodyOrBasicNeverTheQuery) {
  startOAuth();
  auto basic = [](const std::string& id, const std::string& secret) {
    return "Basic " + base64::encode(id + ":" + secret);
  };
  struct Case {
    const char* what;
    std::string query;
    httplib::Params form;
    std::string authorization;
    int status;
  };
  const std::vector<Case> cases = {
      {"secret in the query",
       "?client_id=client-1&client_secret=client-secret-1",
       {{"grant_type", "client_credentials"}},
       "",
       401},
      {"secret in the body, id in the query",
       "?client_id=client-1",
       {{"grant_type", "client_credentials"}, {"client_secret", "client-secret-1"}},
       "",
       200},
      {"Basic",
       "",
       {{"grant_type", "client_credentials"}},
       basic("client-1", "client-secret-1"),
       200},
      {"Basic, form-encoded",
       "",
       {{"grant_type", "client_credentials"}},
       basic("client%2D1", "client-secret-1"),
       200},
      {"Basic, wrong secret",
       "",
       {{"grant_type", "client_credentials"}, {"client_secret", "client-secret-1"}},
       basic("client-1", "client-secret-2"),
       401},
      {"Basic, no colon",
       "",
       {{"grant_type", "client_credentials"}},
       "Basic " + base64::encode("client-1"),
       401},
      {"Basic, not base64", "", {{"grant_type", "client_credentials"}}, "Basic client-1:x", 401},
  };
  for (const auto& k : cases) {
    auto c = http();
    httplib::Headers headers;
    if (!k.authorization.empty()) headers.emplace("Authorization", k.authorization);
    auto r = c.Post("/oauth/token" + k.query, headers, k.form);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
  }
  auto c = http();
  auto meta = c.Get("/.well-known/oauth-authorization-server");
  ASSERT_TRUE(meta);
  EXPECT_EQ(nlohmann::json::parse(meta->body)["token_endpoint_auth_methods_supported"],
            nlohmann::json::parse(R"(["client_secret_basic","client_secret_post"])"));
}

TEST_F(McpOAuth, NotConfigured) {
  startServer({"", "k", "", "", {kRedirect}});
  auto c = http();
  auto a = c.Get("/oauth/authorize?" + query(kRedirect));
  auto t = c.Post("/oauth/token", httplib::Params{{"grant_type", "client_credentials"}});
  auto prm = c.Get("/.well-known/oauth-protected-resource");
  auto meta = c.Get("/.well-known/oauth-authorization-server");
  ASSERT_TRUE(a && t && prm && meta);
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->body, "OAuth not configured\n");
  EXPECT_EQ(t->status, 404);
  EXPECT_EQ(t->body, "{\"error\":\"oauth_not_configured\"}\n");
  EXPECT_EQ(prm->status, 404);
  EXPECT_EQ(meta->status, 404) << "no OAuth client, no authorization server to describe";
  auto refused = c.Post("/mcp", "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->get_header_value("WWW-Authenticate"), "Bearer");
}

}  // namespace
}  // namespace orv::mcp::testing
