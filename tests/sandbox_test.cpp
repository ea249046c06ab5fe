// The sandbox itself, spoken to over plain HTTP: login, the two roads to the
// backend functions, the journal, the fault modes and the agent, ERPNext and
// download surfaces; then the test helpers and the orvsandbox program.
#include "sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support.h"

namespace orv {
namespace {

using Json = nlohmann::json;
using sandbox::Fault;
using sandbox::Options;
using sandbox::Sandbox;
using sandbox::Service;

httplib::Headers bearer(const std::string& token) {
  // The scheme word and one space go before the token. An empty token still yields a header whose
  // value is "Bearer " with nothing after it, which the refusal tests use as a case of its own.
  return {{"Authorization", "Bearer " + token}};
}

// Each call builds a fresh client for one service, so no connection or setting carries over
// between calls. In the one-line form client(...)->Post(...) the temporary client lives until the
// end of the full expression, and the result it returns can be kept.
std::unique_ptr<httplib::Client> client(const Sandbox& box, Service s) {
  auto c = std::make_unique<httplib::Client>(box.url(s));
  c->set_connection_timeout(5);
  // The read timeout bounds how long a silent server can hold a test. Any deliberate delay that
  // should still end in an answer must stay under these ten seconds.
  c->set_read_timeout(10);
  return c;
}

Json parse(const std::string& text) {
  return Json::parse(text);
}

// Sends a request exactly as written and returns everything received until
// the server closes the connection.
std::string raw_http(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  std::string got;
  // The whole request must leave in one send, or reading is skipped. MSG_NOSIGNAL turns a write to
  // a closed connection into an error return, where SIGPIPE would end the whole test process.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // The limit of 10 seconds applies to each wait, not to the whole exchange. If the server keeps
    // the connection open, the loop ends after one silent wait and returns what has come so far,
    // so requests expecting a normal answer send Connection: close to return at once.
    while (poll(&p, 1, 10000) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return got;
}

// GoogleTest makes a new fixture object for each test, so tables, faults, journal and ports start
// fresh and a test may change them freely. The token belongs to the demo user, who is an
// administrator.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.start();
    // The token comes from a direct call, not from the login route, so the journal is still empty
    // when the test body begins. The journal test counts on that.
    token = box.issue_token(box.options().demo_email);
  }

  // Through the web app's CLI proxy: the whole envelope.
  Json proxy(const std::string& type, const std::string& fn, const Json& args = nullptr) {
    auto res =
        client(box, Service::WebApp)
            ->Post("/api/cli", bearer(token),
                   Json{{"type", type}, {"fn", fn}, {"args", args}}.dump(), "application/json");
    // ASSERT macros need a function returning void, so these helpers record the failure with
    // EXPECT and return a null JSON value when no answer came.
    EXPECT_TRUE(res) << fn;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << res->body;
    return parse(res->body);
  }

  // Straight to the deployment, with the session's token hash.
  Json direct(const std::string& endpoint, const std::string& fn, Json args = Json::object()) {
    // Any tokenHash already in the arguments is overwritten here, so a test that needs a wrong
    // hash has to build its own request.
    args["tokenHash"] = box.token_hash(token);
    auto res = client(box, Service::Deployment)
                   ->Post(endpoint, Json{{"path", fn}, {"args", args}, {"format", "json"}}.dump(),
                          "application/json");
    EXPECT_TRUE(res) << fn;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << res->body;
    return parse(res->body);
  }

  Sandbox box;
  std::string token;
};

// ---- credentials and session tokens -------------------------------------------

TEST(SandboxCredentials, RandomValuesHaveTheInstallationShapes) {
  auto a = sandbox::Credentials::random();
  auto b = sandbox::Credentials::random();
  EXPECT_TRUE(std::regex_match(a.token_hash_key, std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(
      std::regex_match(a.default_agent_secret,
                       std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(a.lead_finder_token, std::regex("[A-Za-z0-9]{24}")));
  EXPECT_TRUE(std::regex_match(a.pokayoke_sync_secret, std::regex("[A-Za-z0-9]{24}")));
  EXPECT_TRUE(std::regex_match(a.customer_reports_secret, std::regex("[A-Za-z0-9]{27}")));
  EXPECT_NE(a.token_hash_key, b.token_hash_key);
  EXPECT_NE(a.default_agent_secret, b.default_agent_secret);
}

TEST(SandboxCredentials, FileRoundTripAndMissingKey) {
  test::TempDir dir;
  auto c = sandbox::Credentials::random();
  test::write_file(dir.file("c.json"), c.to_json());
  auto back = sandbox::Credentials::from_file(dir.file("c.json"));
  EXPECT_EQ(back.token_hash_key, c.token_hash_key);
  EXPECT_EQ(back.default_agent_secret, c.default_agent_secret);
  EXPECT_EQ(back.lead_finder_token, c.lead_finder_token);
  EXPECT_EQ(back.pokayoke_sync_secret, c.pokayoke_sync_secret);
  EXPECT_EQ(back.customer_reports_secret, c.customer_reports_secret);

  // Starts from a complete file and removes one key, so the missing key is the sole reason for the
  // throw. An incomplete file and an absent one are reported with the same exception type.
  Json partial = parse(c.to_json());
  partial.erase("lead_finder_token");
  test::write_file(dir.file("partial.json"), partial.dump());
  EXPECT_THROW(sandbox::Credentials::from_file(dir.file("partial.json")), std::runtime_error);
  EXPECT_THROW(sandbox::Credentials::from_file(dir.file("absent.json")), std::runtime_error);
}

TEST(SandboxCredentials, TokenHashUsesTheKeyTextAsKeyBytes) {
  Options o;
  o.credentials = sandbox::Credentials::random();
  // A fixed key makes the digest below a constant. The key begins with the bytes 0x30 0x31, the
  // characters 0 and 1; decoding the hex first would begin with the byte 0x01 and give another
  // digest.
  o.credentials.token_hash_key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // The sandbox is not started here: hashing a token needs the credentials but no listening
  // services.
  Sandbox box(o);
  // HMAC-SHA256 keyed with the 64 characters, not the 32 bytes they spell.
  EXPECT_EQ(box.token_hash("orvik-session-token"),
            "88aa79cc658eaefe9c53f34f965896b711ce6dbf1b4232454fa899aefd6b0cbc");
}

// ---- login and the two roads to the backend functions ---------------------------

TEST_F(SandboxTest, LoginAnswers) {
  struct Case {
    std::string body;
    int status;
    bool ok;
    std::string error;
    // Read for successful logins alone, since the loop moves on before this check when ok is
    // false.
    bool admin;
  };
  const std::vector<Case> cases = {
      {R"({"email":"demo@orvik.example","password":"demo-password"})", 200, true, "", true},
      {R"({"email":"operator@orvik.example","password":"operator-password"})", 200, true, "",
       false},
      {R"({"email":"demo@orvik.example","password":"demo-password "})", 200, false,
       "Invalid email or password", false},
      {R"({"email":"nobody@orvik.example","password":"demo-password"})", 200, false,
       "Invalid email or password", false},
      {R"({"email":"demo@orvik.example"})", 200, false, "Email and password are required", false},
      {"not json", 400, false, "invalid request body", false},
  };
  for (const auto& c : cases) {
    auto res = client(box, Service::WebApp)->Post("/api/auth/login", c.body, "application/json");
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.body;
    Json v = parse(res->body);
    EXPECT_EQ(v["ok"], c.ok) << c.body;
    if (!c.ok) {
      EXPECT_EQ(v["error"], c.error) << c.body;
      continue;
    }
    std::string t = v["token"];
    EXPECT_EQ(v["user"]["isAdmin"], c.admin);
    // The new token names a session on both roads.
    EXPECT_EQ(box.token_user(t)["email"], v["user"]["email"]);
    EXPECT_EQ(box.token_user(t)["_id"], v["user"]["id"]);
  }
}

TEST_F(SandboxTest, SessionAnswerIsTheSameOnBothRoads) {
  // The session function is called without arguments on this road: the proxy finds the session
  // from the bearer header. The direct call below names the same session by its hash, so equal
  // values mean that both lead to the same user and organisation.
  Json via_proxy = proxy("query", "auth:getSessionByTokenHash");
  ASSERT_EQ(via_proxy["ok"], true) << via_proxy;
  Json user = via_proxy["value"]["user"];
  EXPECT_EQ(user["email"], "demo@orvik.example");
  EXPECT_EQ(user["fullName"], "Ayşe Yılmaz");
  EXPECT_EQ(user["isAdmin"], true);
  EXPECT_FALSE(user["_id"].get<std::string>().empty());
  EXPECT_FALSE(via_proxy["value"]["org"]["name"].get<std::string>().empty());

  Json via_direct = direct("/api/query", "auth:getSessionByTokenHash");
  EXPECT_EQ(via_direct["status"], "success");
  EXPECT_EQ(via_direct["value"], via_proxy["value"]);
}

TEST_F(SandboxTest, UnauthenticatedCallsAreRefused) {
  // Covers no header at all, a token that was never issued, and an empty token. The proxy refuses
  // each with status 401 before any function result is produced.
  for (const httplib::Headers& h : {httplib::Headers{}, bearer("not-a-session"), bearer("")}) {
    auto res = client(box, Service::WebApp)
                   ->Post("/api/cli", h, R"({"type":"query","fn":"dashboard:listMaterials"})",
                          "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(parse(res->body), (Json{{"ok", false}, {"error", "unauthorized"}}));
  }
  // Here the refusal is an application error inside a status 200 answer. The last hash is
  // correctly computed with the sandbox's key but belongs to no session, so a well-formed hash
  // alone is not enough. The request is built by hand because direct() would put the valid hash in
  // its place.
  for (const Json& hash : {Json("0000"), Json(nullptr), Json(box.token_hash("other"))}) {
    Json args = {{"tokenHash", hash}};
    auto res =
        client(box, Service::Deployment)
            ->Post("/api/query",
                   Json{{"path", "dashboard:listMaterials"}, {"args", args}, {"format", "json"}}
                       .dump(),
                   "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    Json v = parse(res->body);
    EXPECT_EQ(v["status"], "error");
    EXPECT_NE(v["errorMessage"].get<std::string>().find("Unauthenticated"), std::string::npos);
  }
}

// Each case runs through the proxy and then straight to the deployment, and both must give the
// same message word for word. The expected text is only a part of it, so wording around that part
// may change as long as it changes on both roads.
TEST_F(SandboxTest, FunctionErrorsOnBothRoads) {
  struct Case {
    std::string type, fn;
    Json args;
    std::string error_part;
  };
  // The cases go from an unknown function, through a function called as the wrong kind and missing
  // or mistyped arguments, to errors raised by the function itself. Argument errors name the field
  // in backticks: a recipeCode of 7 is rejected because it is a number.
  const std::vector<Case> cases = {
      {"query", "dashboard:noSuchThing", Json::object(),
       "Could not find public function for 'dashboard:noSuchThing'"},
      {"query",
       "dashboard:updateMaterialFieldsByCode",
       {{"code", "KBL-0001"}},
       "defined as Mutation"},
      {"mutation", "dashboard:listMaterials", Json::object(), "defined as Query"},
      {"query", "dashboard:getMaterialByCode", Json::object(), "`code`"},
      {"query", "dashboard:getRecipe", {{"recipeCode", 7}}, "`recipeCode`"},
      {"mutation",
       "dashboard:updateMaterialFieldsByCode",
       {{"code", "NOPE-1"}},
       "Material not found: NOPE-1"},
      {"mutation",
       "dashboard:updateMaterialFieldsByCode",
       {{"code", "KBL-0001"}, {"priority", "urgent"}},
       "Invalid priority"},
  };
  for (const auto& c : cases) {
    Json p = proxy(c.type, c.fn, c.args);
    EXPECT_EQ(p["ok"], false) << c.fn;
    EXPECT_NE(p["error"].get<std::string>().find(c.error_part), std::string::npos) << p;
    // The kind also selects the endpoint, so a case of type mutation goes to /api/mutation.
    Json d = direct("/api/" + c.type, c.fn, c.args);
    EXPECT_EQ(d["status"], "error") << c.fn;
    EXPECT_EQ(d["errorMessage"], p["error"]) << c.fn;
  }
}

// The request's shape is checked before the function is looked up. The function a:b does not
// exist, yet these bodies get status 400 and not the status 200 error that an unknown function
// gives when the request is well formed.
TEST_F(SandboxTest, MalformedRequestsGetStatus400) {
  auto d = client(box, Service::Deployment);
  for (std::string body : {"", "{", "[1,2]", R"({"args":{}})", R"({"path":"a:b","args":[1]})",
                           R"({"path":"a:b","args":{},"format":"xml"})"}) {
    auto res = d->Post("/api/query", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_FALSE(res->body.empty());
    // rfind with a start position of 0 can match at the beginning alone, so this is a prefix test
    // that lets a charset follow the media type. The deployment words its 400 answers as plain
    // text, while the proxy keeps its JSON envelope.
    EXPECT_TRUE(res->get_header_value("Content-Type").rfind("text/plain", 0) == 0) << body;
  }
  // These requests carry a valid token, so a refusal must come from the body and not from
  // authentication. The proxy takes query and mutation but turns away action.
  auto w = client(box, Service::WebApp);
  for (std::string body : {"{", R"({"type":"action","fn":"a:b"})", R"({"type":"query"})",
                           R"({"type":"query","fn":"a:b","args":3})"}) {
    auto res = w->Post("/api/cli", bearer(token), body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_EQ(parse(res->body)["ok"], false) << body;
  }
}

TEST_F(SandboxTest, PaginatedListsArePlainThroughTheProxyAndPagedDirectly) {
  const std::vector<std::string> paginated = {
      "dashboard:listRecipes",          "dashboard:listSyncRuns",       "dashboard:listSalesOrders",
      "dashboard:listProductionOrders", "dashboard:listPurchaseOrders", "dashboard:listInvoices",
      "dashboard:listPayments",         "dashboard:listEmployees",      "dashboard:listAccounts",
      "dashboard:listForecasts"};
  for (const auto& fn : paginated) {
    Json p = proxy("query", fn);
    ASSERT_EQ(p["ok"], true) << fn << p;
    ASSERT_TRUE(p["value"].is_array()) << fn;
    // Two rows are the least that make the walk below cross from one page to the next and so use a
    // returned cursor.
    ASSERT_GE(p["value"].size(), 2u) << fn;

    // A page size far above the row count must return everything at once, with isDone true and an
    // empty continueCursor. A null cursor asks for the first page.
    Json whole =
        direct("/api/query", fn, {{"paginationOpts", {{"cursor", nullptr}, {"numItems", 10000}}}});
    ASSERT_EQ(whole["status"], "success") << fn << whole;
    EXPECT_EQ(whole["value"]["page"], p["value"]) << fn;
    EXPECT_EQ(whole["value"]["isDone"], true) << fn;
    EXPECT_EQ(whole["value"]["continueCursor"], "") << fn;

    // Walking the pages one row at a time gives the same rows.
    Json walked = Json::array();
    Json cursor = nullptr;
    // The guard stops a cursor that fails to advance from looping forever. It also limits the walk
    // to 50 rows: a sample list longer than that would leave the walk short, and the comparison
    // after the loop would fail.
    for (int guard = 0; guard < 50; ++guard) {
      Json page =
          direct("/api/query", fn, {{"paginationOpts", {{"cursor", cursor}, {"numItems", 1}}}});
      ASSERT_EQ(page["status"], "success") << page;
      for (const auto& row : page["value"]["page"]) walked.push_back(row);
      if (page["value"]["isDone"] == true) break;
      cursor = page["value"]["continueCursor"];
    }
    EXPECT_EQ(walked, p["value"]) << fn;

    // Without paginationOpts the direct call is an error, although the proxy accepted the same
    // function with no arguments.
    Json missing = direct("/api/query", fn);
    EXPECT_EQ(missing["status"], "error") << fn;
    EXPECT_NE(missing["errorMessage"].get<std::string>().find("paginationOpts"), std::string::npos);
  }
  // listMaterials is not paginated: the direct road answers the plain array.
  Json materials = direct("/api/query", "dashboard:listMaterials");
  ASSERT_TRUE(materials["value"].is_array());
  EXPECT_EQ(materials["value"], proxy("query", "dashboard:listMaterials")["value"]);
}

// Checks that the sample data keeps the cases that trip up clients: letters outside ASCII, long
// names, absent optional fields and very large numbers. Removing such a row from the data should
// fail here and not silently weaken other tests.
TEST_F(SandboxTest, SampleDataHasTheAwkwardCases) {
  Json materials = proxy("query", "dashboard:listMaterials")["value"];
  ASSERT_GE(materials.size(), 10u);
  bool turkish = false, long_name = false, no_category = false;
  std::set<std::string> codes;
  for (const auto& m : materials) {
    std::string name = m["name"];
    turkish |= name.find("ş") != std::string::npos || name.find("ğ") != std::string::npos ||
               name.find("ı") != std::string::npos;
    // size() counts UTF-8 bytes, not letters, so each Turkish letter such as ş adds two.
    long_name |= name.size() > 50;
    no_category |= !m.contains("categoryCode");
    // A present-day time in seconds is around 1.7e9 and would fail this bound, while the same time
    // in milliseconds is around 1.7e12 and passes.
    EXPECT_GT(m["_creationTime"].get<double>(), 1e12) << "milliseconds since 1970";
    codes.insert(m["code"].get<std::string>());
  }
  EXPECT_TRUE(turkish);
  EXPECT_TRUE(long_name);
  EXPECT_TRUE(no_category);

  // Whole numbers travel as a JavaScript backend writes them.
  auto res =
      client(box, Service::WebApp)
          ->Post(
              "/api/cli", bearer(token),
              R"({"type":"query","fn":"dashboard:getMaterialByCode","args":{"code":"KBL-0001"}})",
              "application/json");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("\"stock\":1500000,"), std::string::npos) << res->body;
  EXPECT_EQ(res->body.find(".0,"), std::string::npos) << res->body;

  // Every recipe component is a known material.
  Json recipes = proxy("query", "dashboard:listRecipes")["value"];
  bool million = false;
  for (const auto& r : recipes) {
    million |= r["quantity"] == 1000000;
    // The list gives the recipe codes, and each full recipe is then fetched for its components.
    // Their material codes are looked up in the set gathered from the material list above.
    Json full = proxy("query", "dashboard:getRecipe", {{"recipeCode", r["recipeCode"]}})["value"];
    ASSERT_TRUE(full["components"].is_array());
    for (const auto& c : full["components"]) EXPECT_TRUE(codes.count(c["materialCode"])) << c;
  }
  EXPECT_TRUE(million);
}

TEST_F(SandboxTest, MaterialReadsFindTheRightRows) {
  EXPECT_EQ(proxy("query", "dashboard:getMaterialByCode", {{"code", "TRM-0101"}})["value"]["name"],
            "Terminal Dişi 2,8 mm Kalaylı Pirinç");
  // An unknown code is a successful answer with a null value, not an error. The update mutation
  // differs here: it reports an unknown code as an error.
  EXPECT_TRUE(proxy("query", "dashboard:getMaterialByCode", {{"code", "NONE"}})["value"].is_null());

  // Sets are compared because the search makes no promise here about order, while a missing or an
  // extra match still fails. The first query mixes upper and lower case; the second finds
  // materials by part of their code, again without regard to case.
  std::set<std::string> found;
  Json harnesses =
      proxy("query", "dashboard:searchMaterials", {{"query", "kablo DEMETI"}})["value"];
  for (const auto& m : harnesses) found.insert(m["code"].get<std::string>());
  EXPECT_EQ(found, (std::set<std::string>{"HRN-1001", "HRN-1002", "HRN-1003"}));
  found.clear();
  Json terminals = proxy("query", "dashboard:searchMaterials", {{"query", "trm-01"}})["value"];
  for (const auto& m : terminals) found.insert(m["code"].get<std::string>());
  EXPECT_EQ(found, (std::set<std::string>{"TRM-0101", "TRM-0102"}));

  Json props = proxy("query", "cableProps:getMaterialProperties", {{"materialCode", "KBL-0002"}});
  EXPECT_EQ(props["value"]["materialCode"], "KBL-0002");
  EXPECT_EQ(props["value"]["crossSectionMm2"], 0.5);
  // A material that exists but has no cable properties also answers null.
  EXPECT_TRUE(
      proxy("query", "cableProps:getMaterialProperties", {{"materialCode", "TRM-0101"}})["value"]
          .is_null());
}

TEST_F(SandboxTest, UpdateChangesWhatLaterReadsSee) {
  // Read first, so that a stale cached list would show.
  Json before = proxy("query", "dashboard:listMaterials")["value"];
  // An empty string for priority removes the field from the row, while the two numbers are stored
  // as given. The checks on the stored table below expect the key to be gone, not blank.
  Json r =
      proxy("mutation", "dashboard:updateMaterialFieldsByCode",
            {{"code", "KBL-0001"}, {"leadTimeDays", 3}, {"safetyStock", 12.5}, {"priority", ""}});
  ASSERT_EQ(r["ok"], true) << r;
  // Looks at the stored rows directly, apart from the list answers checked next. If those alone
  // fail, the fault lies in how lists are produced and not in the mutation.
  for (const auto& m : box.table("materials")) {
    if (m["code"] != "KBL-0001") continue;
    EXPECT_EQ(m["leadTimeDays"], 3);
    EXPECT_EQ(m["safetyStock"], 12.5);
    EXPECT_FALSE(m.contains("priority"));
  }
  for (const auto& listed : {proxy("query", "dashboard:listMaterials")["value"],
                             direct("/api/query", "dashboard:listMaterials")["value"]}) {
    ASSERT_EQ(listed.size(), before.size());
    // Relies on KBL-0001 being the first row of the list, so a change in the order of the sample
    // data needs a change here.
    EXPECT_EQ(listed[0]["leadTimeDays"], 3);
    EXPECT_NE(listed, before);
  }
  // Only the fields given change.
  Json r2 = direct("/api/mutation", "dashboard:updateMaterialFieldsByCode",
                   {{"code", "KBL-0002"}, {"priority", "low"}});
  ASSERT_EQ(r2["status"], "success") << r2;
  // The updated list names the fields that the call set, here a single one.
  EXPECT_EQ(r2["value"]["updated"], Json::array({"priority"}));
  Json m2 = proxy("query", "dashboard:getMaterialByCode", {{"code", "KBL-0002"}})["value"];
  EXPECT_EQ(m2["priority"], "low");
  // This is the lead time from the sample data. It shows that a field left out of the call
  // survives, and that the value 3 given to KBL-0001 did not reach this row.
  EXPECT_EQ(m2["leadTimeDays"], 14);
}

// The size limits keep the answer large enough to exercise big transfers without letting rows
// swell unnoticed: with a little over 10000 rows they allow roughly 200 to 400 bytes a row.
TEST(SandboxGenerated, TenThousandMaterialsMakeALargeList) {
  Options o;
  o.generated_materials = 10000;
  Sandbox box(o);
  box.start();
  std::string t = box.issue_token(o.demo_email);
  auto res = client(box, Service::WebApp)
                 ->Post("/api/cli", bearer(t), R"({"type":"query","fn":"dashboard:listMaterials"})",
                        "application/json");
  ASSERT_TRUE(res);
  EXPECT_GT(res->body.size(), 2000000u);
  EXPECT_LT(res->body.size(), 4000000u);
  Json v = parse(res->body)["value"];
  std::set<std::string> codes;
  for (const auto& m : v) codes.insert(m["code"].get<std::string>());
  // Equal sizes mean no duplicate codes, so generated codes do not collide with one another or
  // with the samples.
  EXPECT_EQ(codes.size(), v.size());
  // The generated rows come on top of the sample rows: 10000 plus at least 10. Their codes carry
  // the number padded to six digits, so number 10000 is GEN-010000.
  EXPECT_GE(v.size(), 10010u);
  EXPECT_TRUE(codes.count("GEN-010000"));
}

// ---- journal ------------------------------------------------------------------------

TEST_F(SandboxTest, JournalRecordsEveryServiceButNotControlRoutes) {
  auto site = client(box, Service::Site);
  site->Get("/mobile/materials/photos?materialCode=KBL-0001&x=a%20b",
            httplib::Headers{{"Authorization", "Bearer " + token}, {"X-Trace-Id", "Abc"}});
  // This call carries no secret and the next one no ERPNext key, yet both must be recorded: a
  // request enters the journal whether or not it is authorised.
  client(box, Service::Agent)->Post("/sync", R"({"entities":["materials"]})", "application/json");
  client(box, Service::ERPNext)->Get("/api/resource/Item");
  client(box, Service::WebApp)->Get("/_sandbox/journal");

  auto all = box.journal();
  // Four requests were sent and three count, because the one under /_sandbox/ is a control route.
  // Entries stand in order of arrival, which the indexes below depend on.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].service, Service::Site);
  EXPECT_EQ(all[0].method, "GET");
  // The path is kept as it was sent, with its query and with %20 undecoded, so tests can check a
  // client's escaping.
  EXPECT_EQ(all[0].path, "/mobile/materials/photos?materialCode=KBL-0001&x=a%20b");
  EXPECT_EQ(all[0].headers.at("authorization"), "Bearer " + token);
  // Header names are stored in lower case and values keep theirs: X-Trace-Id is looked up as
  // x-trace-id and still holds Abc.
  EXPECT_EQ(all[0].headers.at("x-trace-id"), "Abc");
  // The journal should hold what the client sent, so a key describing the connection itself must
  // not show up among the headers.
  EXPECT_FALSE(all[0].headers.count("remote_addr"));
  EXPECT_EQ(all[1].service, Service::Agent);
  EXPECT_EQ(all[1].body, R"({"entities":["materials"]})");
  EXPECT_EQ(all[1].headers.at("content-type"), "application/json");
  EXPECT_EQ(all[2].service, Service::ERPNext);
  EXPECT_EQ(box.journal(Service::Agent).size(), 1u);
  EXPECT_TRUE(box.journal(Service::Download).empty());

  // The same over HTTP, whole and by service.
  auto web = client(box, Service::WebApp);
  auto listed = web->Get("/_sandbox/journal");
  ASSERT_TRUE(listed);
  Json entries = parse(listed->body);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1]["service"], "agent");
  EXPECT_EQ(entries[1]["method"], "POST");
  EXPECT_EQ(entries[1]["path"], "/sync");
  EXPECT_EQ(entries[1]["body"], R"({"entities":["materials"]})");
  EXPECT_EQ(entries[0]["headers"]["x-trace-id"], "Abc");
  // The service filter takes the lower-case service name, and an unknown name is an error rather
  // than an empty list.
  Json only = parse(web->Get("/_sandbox/journal?service=erpnext")->body);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["path"], "/api/resource/Item");
  EXPECT_EQ(web->Get("/_sandbox/journal?service=nope")->status, 400);

  // The journal can be emptied over HTTP or by a direct call, and the delete request leaves no
  // entry of its own. The request between the two proves that recording goes on after a clear.
  ASSERT_EQ(web->Delete("/_sandbox/journal")->status, 200);
  EXPECT_TRUE(box.journal().empty());
  site->Get("/bot/echo");
  EXPECT_EQ(box.journal().size(), 1u);
  box.clear_journal();
  EXPECT_TRUE(box.journal().empty());
}

// The requests are written by hand so that no client library can add a length header. A server
// that waited for a body here would send nothing until a timeout.
TEST_F(SandboxTest, BodylessPostsAndDeletesAreServed) {
  // Clients send these without any Content-Length.
  std::string secret = box.options().credentials.default_agent_secret;
  std::string got = raw_http(box.port(Service::Agent),
                             "POST /sync HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " + secret +
                                 "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  // A sync without a body means every entity, and the answer says so.
  EXPECT_NE(got.find("\"entities\":\"all\""), std::string::npos) << got;
  ASSERT_EQ(box.journal(Service::Agent).size(), 1u);
  EXPECT_EQ(box.journal(Service::Agent)[0].body, "");

  got = raw_http(box.port(Service::ERPNext),
                 "DELETE /api/resource/Item/TRM-0101 HTTP/1.1\r\nHost: e\r\n"
                 "Authorization: token sandbox-key:sandbox-secret\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(got.rfind("HTTP/1.1 202", 0), 0u) << got;
}

TEST_F(SandboxTest, DropSendsNothingAndTruncateSendsHalf) {
  Fault drop;
  drop.kind = Fault::Kind::Drop;
  box.set_fault(Service::Agent, "/health", drop);
  // No Connection: close is sent with the faulted requests, so the server must end the connection
  // itself. An empty result means that not even a status line was written.
  EXPECT_EQ(raw_http(box.port(Service::Agent), "GET /health HTTP/1.1\r\nHost: a\r\n\r\n"), "");

  std::string whole = raw_http(box.port(Service::Agent),
                               "GET /check-erp HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  // The body is what follows the blank line. If the answer has 180 bytes and the separator starts
  // at 120, the body has 180 - 120 - 4 = 56 bytes and the truncated one must have 28. No secret is
  // sent, so this measures the refusal text; its length is all that matters.
  size_t whole_body = whole.size() - whole.find("\r\n\r\n") - 4;
  Fault cut;
  cut.kind = Fault::Kind::Truncate;
  box.set_fault(Service::Agent, "/check-erp", cut);
  std::string half =
      raw_http(box.port(Service::Agent), "GET /check-erp HTTP/1.1\r\nHost: a\r\n\r\n");
  size_t head_end = half.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << half;
  // The header must still announce the full length, since that is what lets a client notice that
  // the body was cut short.
  EXPECT_NE(half.find("Content-Length: " + std::to_string(whole_body) + "\r\n"), std::string::npos)
      << half;
  EXPECT_EQ(half.size() - head_end - 4, whole_body / 2);
}

// ---- faults -------------------------------------------------------------------------------

// What a bare client sees: whether any answer came, its status, and whether
// the whole announced body arrived.
struct Seen {
  bool answered = false;
  int status = 0;
  std::string body;
  std::string content_type;
};

// Sends the same proxy-style body whatever the service. For the deployment this is not a valid
// query, but the test calls it there only under a status fault, which replaces the answer.
Seen fetch(const Sandbox& box, Service s, const std::string& path, const std::string& token) {
  auto res = client(box, s)->Post(
      path, bearer(token), R"({"type":"query","fn":"dashboard:listRecipes"})", "application/json");
  Seen seen;
  // The client reports a body shorter than its announced length as a failed request, so a
  // truncated answer leaves answered false, just as a dropped one does.
  if (!res) return seen;
  seen.answered = true;
  seen.status = res->status;
  seen.body = res->body;
  seen.content_type = res->get_header_value("Content-Type");
  return seen;
}

// Each fault is set on the same service and prefix as the one before and takes its place, so the
// steps need no clearing in between. The order matters near the end, where the truncate fault is
// expected to be still in force.
TEST_F(SandboxTest, FaultKinds) {
  Fault status;
  status.kind = Fault::Kind::Status;
  status.status = 502;
  status.body = std::string(2048, 'x');
  box.set_fault(Service::WebApp, "/api/cli", status);
  Seen s = fetch(box, Service::WebApp, "/api/cli", token);
  EXPECT_TRUE(s.answered);
  EXPECT_EQ(s.status, 502);
  EXPECT_EQ(s.body, status.body);

  Fault html;
  html.kind = Fault::Kind::Html;
  box.set_fault(Service::WebApp, "/api/cli", html);
  s = fetch(box, Service::WebApp, "/api/cli", token);
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.content_type.rfind("text/html", 0), 0u);
  EXPECT_NE(s.body.find("<html>"), std::string::npos);

  Fault slow;
  slow.kind = Fault::Kind::Slow;
  slow.delay_ms = 400;
  box.set_fault(Service::WebApp, "/api/cli", slow);
  // A steady clock is used because a change of the system time must not affect the measured wait.
  // A slow fault delays the normal answer and does not replace it, so the call still succeeds.
  auto t0 = std::chrono::steady_clock::now();
  s = fetch(box, Service::WebApp, "/api/cli", token);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(parse(s.body)["ok"], true);

  Fault drop;
  drop.kind = Fault::Kind::Drop;
  box.set_fault(Service::WebApp, "/api/cli", drop);
  EXPECT_FALSE(fetch(box, Service::WebApp, "/api/cli", token).answered);

  Fault cut;
  cut.kind = Fault::Kind::Truncate;
  box.set_fault(Service::WebApp, "/api/cli", cut);
  EXPECT_FALSE(fetch(box, Service::WebApp, "/api/cli", token).answered);

  // A fault touches only its service and prefix.
  auto login = client(box, Service::WebApp)->Post("/api/auth/login", "{}", "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  // The prefix / covers every path of the deployment. The next two lines show that this reaches
  // neither the web app nor the fault already set there.
  box.set_fault(Service::Deployment, "/", status);
  EXPECT_EQ(fetch(box, Service::Deployment, "/api/query", token).status, 502);
  EXPECT_FALSE(fetch(box, Service::WebApp, "/api/cli", token).answered);

  box.clear_faults();
  s = fetch(box, Service::WebApp, "/api/cli", token);
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(parse(s.body)["ok"], true);
  // Faulted requests were still received and journaled.
  EXPECT_GE(box.journal(Service::WebApp).size(), 6u);
}

TEST_F(SandboxTest, FaultsOverHttpAndTheLongestPrefixWins) {
  auto web = client(box, Service::WebApp);
  // ASSERT is allowed in this lambda because it returns nothing. A failure there leaves the lambda
  // alone, not the test.
  auto set = [&](const Json& f) {
    auto res = web->Post("/_sandbox/fault", f.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  };
  set({{"service", "agent"},
       {"path_prefix", "/"},
       {"kind", "status"},
       {"status", 503},
       {"body", "down"}});
  set({{"service", "agent"},
       {"path_prefix", "/health"},
       {"kind", "status"},
       {"status", 418},
       {"body", "tea"}});
  auto agent = client(box, Service::Agent);
  // Both prefixes match /health and the longer one decides, while /check-erp falls back to /.
  EXPECT_EQ(agent->Get("/health")->status, 418);
  EXPECT_EQ(agent->Get("/health")->body, "tea");
  EXPECT_EQ(agent->Get("/check-erp")->status, 503);
  // A fault with an unknown kind or service is refused with status 400, so a typing error in a
  // test script does not pass as a fault that has no effect.
  EXPECT_EQ(
      web->Post("/_sandbox/fault", R"({"service":"agent","kind":"explode"})", "application/json")
          ->status,
      400);
  EXPECT_EQ(web->Post("/_sandbox/fault", R"({"service":"moon","kind":"drop"})", "application/json")
                ->status,
            400);
  ASSERT_EQ(web->Delete("/_sandbox/fault")->status, 200);
  EXPECT_EQ(agent->Get("/health")->status, 200);
}

// libcurl is what the program uses; its command-line tool must see these as
// transport failures: nothing received (52) and a partial transfer (18).
TEST_F(SandboxTest, CurlSeesDropAndTruncateAsTransportErrors) {
  if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl";
  Fault drop;
  drop.kind = Fault::Kind::Drop;
  box.set_fault(Service::Deployment, "/api/query", drop);
  Fault cut;
  cut.kind = Fault::Kind::Truncate;
  box.set_fault(Service::Deployment, "/api/mutation", cut);
  // curl gives up after 10 seconds, before the runner's limit of 20, so even a hang comes back as
  // one of curl's own exit codes.
  auto curl = [&](const std::string& path) {
    return test::run_program("/usr/bin/curl",
                             {"-sS", "-o", "/dev/null", "--max-time", "10", "-d",
                              R"({"path":"x:y","args":{}})", box.url(Service::Deployment) + path},
                             {}, "", 20);
  };
  EXPECT_EQ(curl("/api/query").status, 52);
  EXPECT_EQ(curl("/api/mutation").status, 18);
  // No fault is set on this path. Without its fail option curl exits with 0 for any complete HTTP
  // answer, so this checks the transport and not the status.
  EXPECT_EQ(curl("/api/action").status, 0);
}

TEST_F(SandboxTest, StopDoesNotWaitForASlowAnswer) {
  Fault slow;
  slow.kind = Fault::Kind::Slow;
  slow.delay_ms = 60000;
  box.set_fault(Service::Agent, "/", slow);
  // An idle keep-alive connection must not hold stop() up either.
  httplib::Client idle(box.url(Service::WebApp));
  idle.set_keep_alive(true);
  // The request is there to open a connection that the client then keeps. Any answer will do,
  // since the result tests true whatever its status.
  ASSERT_TRUE(idle.Get("/api/echo"));
  std::thread caller([&] { client(box, Service::Agent)->Get("/health"); });
  // The entry is recorded before the delay begins, so once it appears the request is known to be
  // inside the slow answer. Calling stop() sooner could miss the case under test.
  while (box.journal(Service::Agent).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto t0 = std::chrono::steady_clock::now();
  box.stop();
  // Well under the one-second keep-alive timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  // The thread refers to the box, so it must end before the box is destroyed. A failed request is
  // expected and its result is ignored.
  caller.join();
}

// ---- agent host, ERPNext, downloads --------------------------------------------------------

TEST_F(SandboxTest, AgentServicesCheckTheirSecrets) {
  const auto& c = box.options().credentials;
  const std::string enx = box.options().erpnext_agent_secret;
  struct Case {
    Service service;
    std::string method, path, secret;
    int status;
  };
  // Each service accepts its own secret and refuses another's, as the lead finder's secret shows
  // on /fetch-erp. The health routes and Service8322 need none. An unknown path gives 404, and a
  // known path with the wrong method gives 405.
  const std::vector<Case> cases = {
      {Service::Agent, "GET", "/health", "", 200},
      {Service::Agent, "GET", "/check-erp", c.default_agent_secret, 200},
      {Service::Agent, "GET", "/check-erp", "", 401},
      {Service::Agent, "GET", "/fetch-erp", c.lead_finder_token, 401},
      {Service::Agent, "GET", "/fetch-erp", c.default_agent_secret, 200},
      {Service::Agent, "POST", "/sync", c.default_agent_secret, 200},
      {Service::Agent, "POST", "/sync", c.default_agent_secret + "x", 401},
      {Service::Agent, "POST", "/backup", c.default_agent_secret, 200},
      {Service::LeadFinder, "POST", "/run", c.lead_finder_token, 200},
      {Service::LeadFinder, "POST", "/run", c.default_agent_secret, 401},
      {Service::LeadFinder, "GET", "/health", "", 200},
      {Service::ERPNextAgent, "POST", "/sync", enx, 200},
      {Service::ERPNextAgent, "POST", "/sync", "", 401},
      {Service::ERPNextAgent, "POST", "/sync-to-erpnext", enx, 200},
      {Service::ERPNextAgent, "POST", "/cleanup", enx, 200},
      {Service::ERPNextAgent, "POST", "/register-webhooks", enx, 200},
      {Service::ERPNextAgent, "POST", "/sync-record", enx, 400},
      {Service::Service8322, "GET", "/health", "", 200},
      {Service::Service8322, "POST", "/run", "", 200},
      {Service::Service8323, "POST", "/sync", c.pokayoke_sync_secret, 200},
      {Service::Service8323, "POST", "/sync", "", 401},
      {Service::Service8324, "POST", "/send", c.customer_reports_secret, 200},
      {Service::Service8324, "POST", "/send", c.pokayoke_sync_secret, 401},
      {Service::Service8324, "GET", "/health", "", 200},
      {Service::Agent, "GET", "/nowhere", "", 404},
      {Service::Agent, "POST", "/health", "", 405},
  };
  for (const auto& k : cases) {
    httplib::Headers h;
    // An empty secret in the table means that no Authorization header is sent at all.
    if (!k.secret.empty()) h = bearer(k.secret);
    auto cli = client(box, k.service);
    auto res =
        k.method == "GET" ? cli->Get(k.path, h) : cli->Post(k.path, h, "", "application/json");
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, k.status) << sandbox::service_name(k.service) << " " << k.path;
    if (k.status == 401) {
      EXPECT_EQ(parse(res->body)["error"], "unauthorized");
    }
  }
  // Six distinct ports.
  std::set<int> ports;
  for (Service s : {Service::Agent, Service::LeadFinder, Service::ERPNextAgent,
                    Service::Service8322, Service::Service8323, Service::Service8324})
    ports.insert(box.port(s));
  EXPECT_EQ(ports.size(), 6u);

  // The dryRun value given in the request must come back in the report.
  auto cleanup = client(box, Service::ERPNextAgent)
                     ->Post("/cleanup", bearer(enx), R"({"dryRun":false,"entities":["items"]})",
                            "application/json");
  ASSERT_TRUE(cleanup);
  Json report = parse(cleanup->body);
  EXPECT_EQ(report["dryRun"], false);
  EXPECT_TRUE(report.contains("deleted"));
  // An empty body is accepted by /sync, as the table shows, but a body that is present and not
  // JSON is refused even with the right secret.
  EXPECT_EQ(client(box, Service::Agent)
                ->Post("/sync", bearer(c.default_agent_secret), "{not json", "application/json")
                ->status,
            400);
}

TEST(SandboxAgentPorts, FixedAgentPortsFollowTheBase) {
  Options o;
  // A private loopback address keeps the fixed ports clear of other tests.
  o.agent_host = "127.83.19." + std::to_string(20 + getpid() % 200);
  o.agent_port = 8319;
  Sandbox box(o);
  box.start();
  EXPECT_EQ(box.url(Service::Agent), "http://" + o.agent_host + ":8319");
  // The base port belongs to the agent and the others follow at fixed offsets: one more for the
  // lead finder, two more for the ERPNext agent and five more for Service8324.
  EXPECT_EQ(box.port(Service::LeadFinder), 8320);
  EXPECT_EQ(box.port(Service::ERPNextAgent), 8321);
  EXPECT_EQ(box.port(Service::Service8324), 8324);
  auto res = httplib::Client("http://" + o.agent_host + ":8320").Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(parse(res->body)["service"], "lead-finder");
  // The same ports again are taken: a second sandbox cannot start.
  Sandbox clash(o);
  EXPECT_THROW(clash.start(), std::runtime_error);
}

TEST_F(SandboxTest, ERPNextResources) {
  auto e = client(box, Service::ERPNext);
  httplib::Headers auth = {{"Authorization", "token sandbox-key:sandbox-secret"}};
  // Missing credentials, a wrong secret and the right pair under the Bearer scheme are all
  // refused: ERPNext expects the word token before key and secret.
  for (const httplib::Headers& h :
       {httplib::Headers{}, httplib::Headers{{"Authorization", "token sandbox-key:wrong"}},
        httplib::Headers{{"Authorization", "Bearer sandbox-key:sandbox-secret"}}}) {
    auto res = e->Get("/api/resource/Item", h);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  EXPECT_EQ(parse(e->Get("/api/method/frappe.auth.get_logged_user", auth)->body)["message"],
            "Administrator");

  // The fields list selects the columns, so each row has three keys. A page length of 0 lifts the
  // limit, while the Company query below uses 1 to show that a limit is kept.
  auto list = e->Get(
      R"(/api/resource/Item?fields=["name","item_name","standard_rate"]&limit_page_length=0)",
      auth);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200) << list->body;
  Json rows = parse(list->body)["data"];
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0]["name"], "KBL-0001");

  EXPECT_EQ(parse(e->Get("/api/resource/Company?limit_page_length=1", auth)->body)["data"].size(),
            1u);
  // Each filter is a list of field, operator and value, and the outer list can hold several.
  Json filtered = parse(
      e->Get(R"(/api/resource/Item?filters=[["item_group","=","Terminaller"]]&limit_page_length=0)",
             auth)
          ->body);
  ASSERT_EQ(filtered["data"].size(), 1u);
  EXPECT_EQ(filtered["data"][0]["name"], "TRM-0101");

  // A new item takes its item_code as its name, and the later calls address it by that name. A
  // second item with the same code is a conflict, and one without a code fails validation with
  // status 417.
  auto created = e->Post(
      "/api/resource/Item", auth,
      R"({"item_code":"NEW-1","item_name":"Yeni Ürün","item_group":"All Item Groups","stock_uom":"Nos","is_stock_item":1})",
      "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200) << created->body;
  EXPECT_EQ(parse(created->body)["data"]["name"], "NEW-1");
  EXPECT_EQ(
      e->Post("/api/resource/Item", auth, R"({"item_code":"NEW-1"})", "application/json")->status,
      409);
  EXPECT_EQ(e->Post("/api/resource/Item", auth, R"({"item_name":"x"})", "application/json")->status,
            417);

  // A sales order gets a generated name, so only its prefix can be checked. The space in the
  // document type is sent as %20 in the path.
  auto so =
      e->Post("/api/resource/Sales%20Order", auth,
              R"({"customer":"Güneş Elektrik","items":[{"item_code":"NEW-1","qty":2,"rate":5}]})",
              "application/json");
  ASSERT_EQ(so->status, 200) << so->body;
  std::string so_name = parse(so->body)["data"]["name"];
  EXPECT_EQ(so_name.rfind("SAL-ORD-", 0), 0u);

  auto put =
      e->Put("/api/resource/Item/NEW-1", auth, R"({"item_name":"Değişti"})", "application/json");
  ASSERT_EQ(put->status, 200);
  EXPECT_EQ(parse(e->Get("/api/resource/Item/NEW-1", auth)->body)["data"]["item_name"], "Değişti");
  // Deletion succeeds although the order created above still names this item; the sandbox accepts
  // that. The read afterwards confirms that the row is gone.
  EXPECT_EQ(e->Delete("/api/resource/Item/NEW-1", auth)->status, 202);
  EXPECT_EQ(e->Get("/api/resource/Item/NEW-1", auth)->status, 404);
  EXPECT_EQ(e->Get("/api/resource/NoSuchType", auth)->status, 404);
}

TEST_F(SandboxTest, DownloadsServeOnlyWhatWasPut) {
  auto d = client(box, Service::Download);
  EXPECT_EQ(d->Get("/downloads/orvcli-version.json")->status, 404);
  std::string program(300000, '\0');
  // Since 7 and 256 share no factor, the pattern runs through every byte value, zero and line
  // breaks included, once in each 256 bytes. A transfer that treated the program as text or
  // stopped at a zero byte would not compare equal.
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i * 7 % 256);
  box.put_download("orvcli_linux_amd64", program);
  box.put_download("orvcli-version.json", R"({"version":"v1.2.3"})");
  auto got = d->Get("/downloads/orvcli_linux_amd64");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, program);
  auto manifest = d->Get("/downloads/orvcli-version.json");
  EXPECT_EQ(manifest->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(parse(manifest->body)["version"], "v1.2.3");
  EXPECT_EQ(d->Get("/downloads/orvcli_linux_arm64")->status, 404);

  // And from outside the process.
  auto put = client(box, Service::WebApp)
                 ->Put("/_sandbox/downloads/orvcli_linux_arm64.sha256", "abc", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(d->Get("/downloads/orvcli_linux_arm64.sha256")->body, "abc");
}

TEST_F(SandboxTest, SiteRoutes) {
  auto site = client(box, Service::Site);
  auto photos = site->Get("/mobile/materials/photos?materialCode=KBL-0001", bearer(token));
  ASSERT_TRUE(photos);
  ASSERT_EQ(photos->status, 200);
  Json p = parse(photos->body);
  EXPECT_EQ(p["materialCode"], "KBL-0001");
  EXPECT_EQ(p["photos"].size(), 2u);
  // The missing token is refused first; with a token, a missing materialCode is a bad request. A
  // known code without photos is neither, and gives an empty list.
  EXPECT_EQ(site->Get("/mobile/materials/photos?materialCode=KBL-0001")->status, 401);
  EXPECT_EQ(site->Get("/mobile/materials/photos", bearer(token))->status, 400);
  EXPECT_EQ(parse(site->Get("/mobile/materials/photos?materialCode=BNT-0401", bearer(token))
                      ->body)["photos"],
            Json::array());

  // A token hash in the query names the session too.
  EXPECT_EQ(
      site->Get("/mobile/materials/photos?materialCode=KBL-0001&tokenHash=" + box.token_hash(token))
          ->status,
      200);

  site->set_url_encode(false);  // send the query as written
  auto echo =
      site->Post("/bot/echo?a=1&b=x+y%3D", bearer(token), R"({"k":"v"})", "application/json");
  Json e = parse(echo->body);
  // The query is decoded as form data: in x+y%3D the plus becomes a space and %3D an equals sign,
  // giving "x y=".
  EXPECT_EQ(e["query"], (Json{{"a", "1"}, {"b", "x y="}}));
  EXPECT_EQ(e["body"], (Json{{"k", "v"}}));
  EXPECT_EQ(e["user"], "demo@orvik.example");
  auto missing = site->Get("/mobile/unknown", bearer(token));
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
}

// Repeated starts and stops would show a port or a thread left behind. In the odd rounds the
// destructor runs on a sandbox that has already been stopped, so stopping twice must be harmless.
TEST(SandboxLifecycle, ManySandboxesStartAndStop) {
  for (int i = 0; i < 12; ++i) {
    Sandbox box;
    box.start();
    auto res = client(box, Service::Agent)->Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    if (i % 2) box.stop();  // the rest stop in the destructor
  }
  Sandbox never_started;  // destroying an idle sandbox is fine too
}

// ---- helpers -----------------------------------------------------------------------------

TEST(RunProgram, LargeOutputsStdinAndExitStatus) {
  std::string input(1 << 20, 'q');
  // The shell writes 3000000 bytes to its error stream before cat reads any input, while a
  // megabyte of input is waiting. Both exceed a pipe's buffer, so the runner must serve all three
  // streams together; handling them one after another would block for good.
  auto r = test::run_program(
      "/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; cat; exit 7"}, {}, input, 30);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, std::string(3000000, 'e'));
}

TEST(RunProgram, EnvironmentIsExactlyTheGivenOnePlusPath) {
  // The env program is run directly because a shell would add variables of its own. PATH is the
  // one name expected beyond those given.
  auto r = test::run_program("/usr/bin/env", {}, {{"HOME", "/nowhere"}, {"TZ", "UTC"}});
  EXPECT_EQ(r.status, 0);
  std::set<std::string> names;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(0, line.find('=')));
  EXPECT_EQ(names, (std::set<std::string>{"HOME", "TZ", "PATH"}));
  EXPECT_NE(r.out.find("HOME=/nowhere\n"), std::string::npos);
}

TEST(RunProgram, TimeoutKills) {
  auto t0 = std::chrono::steady_clock::now();
  // exec replaces the shell with sleep, so the kill reaches the process that is really waiting.
  // Otherwise sleep could live on as a child and hold the output pipe open. Output written before
  // the limit is kept, and a status of -1 marks the timeout.
  auto r = test::run_program("/bin/sh", {"-c", "echo started; exec sleep 30"}, {}, "", 1);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // A program that cannot be started is an exception, not an exit status.
  EXPECT_THROW(test::run_program("/no/such/program", {}, {}), std::runtime_error);
}

TEST(SandboxHome, ConfigCredentialsAndLogin) {
  test::SandboxHome h;
  // The word struct is needed because the function stat hides the type of the same name.
  struct stat st {};
  ASSERT_EQ(stat(h.credentials_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto creds = sandbox::Credentials::from_file(h.credentials_path);
  EXPECT_EQ(creds.token_hash_key, h.box.options().credentials.token_hash_key);
  EXPECT_EQ(creds.customer_reports_secret, h.box.options().credentials.customer_reports_secret);

  Json cfg = parse(test::read_file(h.config_path()));
  EXPECT_EQ(cfg["base_url"], h.box.url(Service::WebApp));
  EXPECT_EQ(cfg["convex_url"], h.box.url(Service::Deployment));
  EXPECT_EQ(cfg["site_url"], h.box.url(Service::Site));
  EXPECT_EQ(cfg["agent_url"], h.box.url(Service::Agent));
  EXPECT_EQ(cfg["token"], "");
  ASSERT_EQ(stat(h.config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The second argument is raw text placed inside the JSON object, so anything added to it must
  // start with its own comma.
  h.write_config("", h.erpnext_fields() + R"(, "output_format": "json")");
  // Login fills in the token and writes the config again. The checks below show that it keeps the
  // extra fields given to write_config just before.
  h.login();
  cfg = parse(test::read_file(h.config_path()));
  EXPECT_EQ(cfg["token"], h.token);
  EXPECT_EQ(cfg["email"], "demo@orvik.example");
  EXPECT_EQ(cfg["is_admin"], true);
  EXPECT_EQ(cfg["erpnext_url"], h.box.url(Service::ERPNext));
  EXPECT_EQ(cfg["erpnext_agent_secret"], h.box.options().erpnext_agent_secret);
  EXPECT_EQ(cfg["output_format"], "json");  // the extra field, last, wins
  EXPECT_EQ(h.box.token_user(h.token)["email"], "demo@orvik.example");

  auto env = h.env();
  EXPECT_EQ(env.at("HOME"), h.home.path());
  EXPECT_EQ(env.at("ORVIK_CREDENTIALS"), h.credentials_path);
  EXPECT_EQ(env.at("TZ"), "UTC");
  EXPECT_NE(h.home.path(), h.install.path());
}

TEST(TempDirTest, RemovesEverythingEvenReadOnlyFolders) {
  std::string path;
  {
    test::TempDir d;
    path = d.path();
    ASSERT_EQ(mkdir(d.file("locked").c_str(), 0700), 0);
    test::write_file(d.file("locked/f"), "x");
    // Removing a file needs write permission on its folder, and 0500 takes that away. For an
    // ordinary user the clean-up has to give the permission back before it can delete what is
    // inside.
    ASSERT_EQ(chmod(d.file("locked").c_str(), 0500), 0);
    EXPECT_EQ(test::read_file(d.file("locked/f")), "x");
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// ---- the orvsandbox program ---------------------------------------------------------------

TEST(OrvsandboxProgram, WritesCredentialsAndReadyFileAndStopsOnSigterm) {
  test::TempDir dir;
  std::string creds = dir.file("creds.json"), ready = dir.file("ready.json");
  std::vector<std::string> args = {
      ORVSANDBOX_BINARY, "--write-credentials", creds, "--ready-file", ready, "--materials", "50"};
  // The pointers refer into the strings of args, so args must stay alive and unchanged until the
  // program has been spawned. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to /dev/null, while the error stream is left connected so that messages
  // from a failed start stay visible.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ORVSANDBOX_BINARY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The appearance of the file is the signal that the services can be used. The program is asked
  // for nothing before that, and its addresses are known from this file alone.
  while (access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bool up = access(ready.c_str(), F_OK) == 0;
  // A failed start is only noted here and asserted near the end, after the process has been
  // stopped and collected.
  if (up) {
    Json r = parse(test::read_file(ready));
    for (const char* key :
         {"base_url", "convex_url", "site_url", "agent_url", "erpnext_url", "download_url"})
      EXPECT_EQ(r[key].get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << key;
    // One port for each of the eleven services: web app, deployment, site, ERPNext, downloads and
    // the six agent services.
    EXPECT_EQ(r["ports"].size(), 11u);

    struct stat st {};
    ASSERT_EQ(stat(creds.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto c = sandbox::Credentials::from_file(creds);

    httplib::Client web(r["base_url"].get<std::string>());
    // The control route issues a token for an address without asking for a password, and returns
    // the token's hash beside it.
    auto minted =
        web.Post("/_sandbox/token", R"({"email":"demo@orvik.example"})", "application/json");
    ASSERT_TRUE(minted);
    Json m = parse(minted->body);
    auto listed =
        web.Post("/api/cli", bearer(m["token"]),
                 R"({"type":"query","fn":"dashboard:listMaterials"})", "application/json");
    ASSERT_TRUE(listed);
    // 13 sample rows, 3 of the usage examples and 50 generated
    EXPECT_EQ(parse(listed->body)["value"].size(), 66u);
    // The hash the program's own key gives is the one the sandbox took.
    Options o;
    o.credentials = c;
    // A second sandbox, never started, computes the hash from the credentials file. Agreement
    // proves that the file holds the key the running program uses.
    EXPECT_EQ(Sandbox(o).token_hash(m["token"]), m["tokenHash"]);
    auto agent = httplib::Client(r["agent_url"].get<std::string>())
                     .Get("/check-erp", bearer(c.default_agent_secret));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->status, 200);
  }
  kill(pid, SIGTERM);
  int status = 0;
  auto stop_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t done = 0;
  // With WNOHANG, waitpid returns 0 while the program still runs and its process id once it has
  // ended, so the loop can give up at the deadline.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < stop_deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A program that ignores SIGTERM is killed and collected, so it does not outlive the test. The
  // variable done stays 0, which makes the check below report the failure.
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(up) << "orvsandbox never wrote its ready file";
  EXPECT_EQ(done, pid) << "orvsandbox did not stop on SIGTERM";
  // A process ended by the signal's default action would not count as exited. Passing here
  // requires the program to catch SIGTERM and return 0 by itself.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orv
