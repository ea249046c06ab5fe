/*
 * Drives Client against a local sandbox of services that keeps a journal of the requests it
 * receives. A typical test changes the configuration or sets a fault, makes a call, and compares
 * the result or error text and the journal with what it expects. The client reads the
 * configuration at the time of a call, so tests edit cfg between calls. AuthQuery and AuthMutation
 * go through the web app's proxy and after certain failures to the deployment, which
 * callConvexDirect reaches at once. Journal and faults last through a test, so loops clear the
 * journal before they count entries.
 */
#include "core/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/http.h"
#include "support.h"
#include "util/visible.h"

namespace orv {
namespace {

using Json = nlohmann::json;
using sandbox::Fault;
using sandbox::JournalEntry;
using sandbox::Service;

// A port on the loopback interface that nothing listens on.
int closed_port() {
  // The address is zeroed, so the port asked for is 0 and the system picks a free one; getsockname
  // then tells which. The socket is closed without ever listening, so a connection to that port is
  // refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The port comes back in network byte order and has to be turned round before it is printed into
  // an address.
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

std::string closed_url() {
  // Each call picks a port anew, so a test that compares the address with an error text has to
  // keep the result and not call this twice.
  return "http://127.0.0.1:" + std::to_string(closed_port());
}

// HMAC-SHA256 of the token keyed with the key text itself, as lower-case hex.
std::string expected_hash(const std::string& key, const std::string& token) {
  // The buffer has room for the largest digest OpenSSL has; n receives the real length, 32 bytes
  // for SHA-256, which makes 64 characters of text.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(token.data()), token.size(), md, &n);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0xa3 gives "a" from the shift and "3" from the mask.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// A missing header comes back as a marker text, so that the tests can tell it from one that was
// sent empty. The journal's header names are looked up in lower case.
std::string header(const JournalEntry& e, const std::string& name) {
  auto it = e.headers.find(name);
  return it == e.headers.end() ? "<absent>" : it->second;
}

// An answer with the given status and body in place of the service's own.
Fault status_fault(int status, std::string body) {
  Fault f;
  f.kind = Fault::Kind::Status;
  f.status = status;
  f.body = std::move(body);
  return f;
}

// A fault that needs no status or body of its own, such as a dropped connection or a page of HTML;
// delay_ms matters for the slow kind.
Fault kind_fault(Fault::Kind kind, int delay_ms = 0) {
  Fault f;
  f.kind = kind;
  f.delay_ms = delay_ms;
  return f;
}

// A sandbox, a logged-in configuration pointing at it and the credentials file.
class ClientTest : public ::testing::Test, public test::SandboxClient {
 protected:
  // box is a reference into *m_box, so m_box has to be declared, and therefore initialised, before
  // it.
  explicit ClientTest(sandbox::Options options = {})
      : m_box(start_sandbox(std::move(options))), box(*m_box) {}

  // Agent services on fixed ports need an address of their own: another test
  // process may be using the same one, so a few are tried.
  static std::unique_ptr<sandbox::Sandbox> start_sandbox(sandbox::Options options) {
    // Attempts change the last part of the address. With process id 1000 the first try is 1 + 1000
    // % 250 = 1 and the second 1 + 1037 % 250 = 38. The result stays between 1 and 250, and
    // because 37 and 250 share no factor the 21 tries use different addresses.
    for (int attempt = 0;; ++attempt) {
      if (options.agent_port != 0) {
        options.agent_host = "127.83.21." + std::to_string(1 + (getpid() + attempt * 37) % 250);
      }
      // Each attempt builds a new sandbox from the changed options, and one that failed to start
      // is destroyed at the end of its pass.
      auto box = std::make_unique<sandbox::Sandbox>(options);
      try {
        box->start();
        return box;
      } catch (const std::exception&) {
        // Without a fixed agent port the address does not change between tries, so the first
        // failure is passed on. With one, the attempt numbered 20, the twenty-first, is the last.
        if (options.agent_port == 0 || attempt == 20) throw;
      }
    }
  }

  // GoogleTest builds a new fixture for every test, so whatever a test does to cfg, the
  // credentials file or the sandbox does not reach the next one.
  void SetUp() override { connect(box); }

  std::vector<JournalEntry> journal(Service s) const { return box.journal(s); }

  std::unique_ptr<sandbox::Sandbox> m_box;
  sandbox::Sandbox& box;
};

// ---- CLI proxy and its fallback ----

TEST_F(ClientTest, ProxyCallSendsEnvelopeWithBearer) {
  // The arguments are given with "query" first but arrive with "a" first, as the JSON library
  // keeps object keys sorted. The envelope itself is compared as text, so the order type, fn, args
  // is part of what is checked.
  auto r = client->AuthQuery("dashboard:searchMaterials", Json{{"query", "kablo"}, {"a", 1}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(Json::parse(*r).is_array());
  auto web = journal(Service::WebApp);
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(web[0].method, "POST");
  EXPECT_EQ(web[0].path, "/api/cli");
  EXPECT_EQ(web[0].body,
            R"({"type":"query","fn":"dashboard:searchMaterials","args":{"a":1,"query":"kablo"}})");
  EXPECT_EQ(header(web[0], "authorization"), "Bearer " + token);
  EXPECT_EQ(header(web[0], "content-type"), "application/json");
  EXPECT_TRUE(journal(Service::Deployment).empty());

  box.clear_journal();
  // A call without arguments sends "args":null and does not leave the key out. The result is not
  // looked at, as only the request matters here.
  auto m = client->AuthMutation("dashboard:listMaterials");
  web = journal(Service::WebApp);
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(web[0].body, R"({"type":"mutation","fn":"dashboard:listMaterials","args":null})");
}

TEST_F(ClientTest, ProxyAlwaysSendsBearerEvenWithoutToken) {
  // The plain routes leave the Authorization header out when there is no token; the proxy call
  // still sends the scheme word, which is all that the check below compares.
  cfg.Token.clear();
  auto r = client->AuthQuery("dashboard:listMaterials");
  ASSERT_FALSE(r.ok());
  // The proxy refuses with 401, which is not a reason to go around it.
  EXPECT_EQ(r.error().message.rfind("HTTP 401: ", 0), 0u) << r.error().message;
  auto web = journal(Service::WebApp);
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(header(web[0], "authorization").rfind("Bearer", 0), 0u);
  EXPECT_TRUE(journal(Service::Deployment).empty());
}

TEST_F(ClientTest, ProxyFallsBackToDeploymentOnce) {
  // Fetched through the proxy before any fault is set. The answers that come by way of the
  // deployment are compared with it, so a caller cannot tell which way was taken.
  auto reference = client->AuthQuery("dashboard:listMaterials");
  ASSERT_TRUE(reference.ok()) << reference.error().message;

  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // The statuses and failures after which the client turns to the deployment: three statuses, a
  // connection dropped by the server, and one that is never made.
  const Case cases[] = {
      {"404", [&] { box.set_fault(Service::WebApp, "/api/cli", status_fault(404, "gone")); }},
      {"502", [&] { box.set_fault(Service::WebApp, "/api/cli", status_fault(502, "bad gw")); }},
      {"503", [&] { box.set_fault(Service::WebApp, "/api/cli", status_fault(503, "busy")); }},
      {"dropped connection",
       [&] { box.set_fault(Service::WebApp, "/api/cli", kind_fault(Fault::Kind::Drop)); }},
      {"nothing listening", [&] { cfg.BaseURL = closed_url(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and address are put back before each row, so that no row depends on what the one
    // before it arranged.
    box.clear_faults();
    box.clear_journal();
    cfg.BaseURL = box.url(Service::WebApp);
    c.arrange();
    auto r = client->AuthQuery("dashboard:listMaterials");
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Compared as parsed values, so spacing and the order of keys do not count.
    EXPECT_EQ(Json::parse(*r), Json::parse(*reference));
    auto dep = journal(Service::Deployment);
    ASSERT_EQ(dep.size(), 1u);
    EXPECT_EQ(dep[0].path, "/api/query");
    auto body = Json::parse(dep[0].body);
    EXPECT_EQ(body["path"], "dashboard:listMaterials");
    // The deployment is given the hash of the session token as an argument and not the token
    // itself.
    EXPECT_EQ(body["args"], Json({{"tokenHash", box.token_hash(token)}}));
  }
}

TEST_F(ClientTest, FallbackKeepsKindAndArgs) {
  // The 404 sends the mutation on to the deployment. The error reported in the end is the
  // deployment's own, about the material, and the proxy's 404 is not mentioned.
  box.set_fault(Service::WebApp, "/api/cli", status_fault(404, ""));
  auto r = client->AuthMutation("dashboard:updateMaterialFieldsByCode",
                                Json{{"code", "NO-SUCH-CODE"}, {"leadTimeDays", 3}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "convex error: Material not found: NO-SUCH-CODE");
  auto dep = journal(Service::Deployment);
  ASSERT_EQ(dep.size(), 1u);
  EXPECT_EQ(dep[0].path, "/api/mutation");
  EXPECT_EQ(Json::parse(dep[0].body)["args"]["leadTimeDays"], 3);
}

TEST_F(ClientTest, FailedFallbackIsReportedAsItStands) {
  // With both addresses dead the error names the second request, the one to the deployment; the
  // first failure is not reported.
  cfg.BaseURL = closed_url();
  cfg.ConvexURL = closed_url();
  auto r = client->AuthQuery("dashboard:listMaterials");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().message.rfind("request failed: Post \"" + cfg.ConvexURL + "/api/query\": ", 0), 0u)
      << r.error().message;
}

TEST_F(ClientTest, ProxyErrorStatusesAreNotFallenBackFrom) {
  // 1000 two-byte characters after one ASCII byte: the first 500 bytes end
  // inside a character.
  std::string big = "x";
  for (int i = 0; i < 1000; ++i) big += "é";
  struct Case {
    int status;
    std::string body;
  };
  // These statuses count as the proxy's answer, in contrast to 404, 502 and 503. The 401 row has
  // an empty body, for which the message ends after the colon and the space.
  const Case cases[] = {{500, big}, {400, "bad request"}, {401, ""}, {429, "slow down"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    box.clear_journal();
    box.set_fault(Service::WebApp, "/api/cli", status_fault(c.status, c.body));
    auto r = client->AuthQuery("dashboard:listMaterials");
    ASSERT_FALSE(r.ok());
    // The first 500 bytes, shown as text: the cut character's lone byte as an
    // escape, like any byte that is not text.
    EXPECT_EQ(r.error().message,
              "HTTP " + std::to_string(c.status) + ": " + visible(c.body.substr(0, 500)));
    EXPECT_TRUE(journal(Service::Deployment).empty());
  }
  // The prefix "HTTP 500: " has 10 characters, so with 500 bytes of body the raw message would be
  // 510 long.
  EXPECT_EQ(("HTTP 500: " + big.substr(0, 500)).size(), 510u);
  // One "x" and 249 whole letters fill 499 bytes. Byte 500 is the first half of an "é", which
  // stands alone and is shown as the four characters \xc3.
  EXPECT_EQ(visible(big.substr(0, 500)).substr(499), "\\xc3");
}

TEST_F(ClientTest, ProxyEnvelopeDecoding) {
  struct Case {
    const char* body;
    bool ok;
    std::string expected;  // the value, or the whole error text
  };
  // Kept in a variable because the table stores plain pointers, and this text has to live as long
  // as they do.
  const std::string html = "<!DOCTYPE html><html><body>Sign in</body></html>";
  // The value is handed over as the text that was received, inner spacing included, and a missing
  // value gives an empty result. Key names match in any case and the last of two equal keys wins.
  // An object without ok counts as a refusal with an empty error text, whereas an ok or error of
  // the wrong type makes the whole body an invalid response.
  const Case cases[] = {
      {R"({"ok":true,"value":[1, 2 ,{"a" : "b"}]})", true, R"([1, 2 ,{"a" : "b"}])"},
      {R"({"ok":true})", true, ""},
      {R"({"ok":true,"value":null})", true, "null"},
      {R"({"OK":true,"Value":7})", true, "7"},
      {R"({"ok":true,"value":1,"value":"last"})", true, R"("last")"},
      // A name with a byte that is not UTF-8 is still an answer; the
      // encoder replaces the byte when it is printed.
      {"{\"ok\":true,\"value\":[\"Kablo \xff\"]}", true, "[\"Kablo \xff\"]"},
      {R"({"ok":false,"error":"Material not found"})", false, "error: Material not found"},
      {R"({"ok":false})", false, "error: "},
      {R"({"value":5})", false, "error: "},
      {html.c_str(), false, "invalid response: " + html},
      {R"([{"ok":true}])", false, R"(invalid response: [{"ok":true}])"},
      {R"({"ok":"yes","value":1})", false, R"(invalid response: {"ok":"yes","value":1})"},
      {R"({"ok":false,"error":42})", false, R"(invalid response: {"ok":false,"error":42})"},
      {R"({"ok":true,"value":)", false, R"(invalid response: {"ok":true,"value":)"},
      {"", false, "invalid response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The status is 200 throughout, so the outcome depends on the envelope alone.
    box.set_fault(Service::WebApp, "/api/cli", status_fault(200, c.body));
    auto r = client->AuthQuery("dashboard:listMaterials");
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error().message);
    EXPECT_EQ(r.ok() ? *r : r.error().message, c.expected);
  }
  // An answer that cannot be decoded is still an answer, so the deployment is not tried for any
  // row.
  EXPECT_TRUE(journal(Service::Deployment).empty());
}

TEST_F(ClientTest, SandboxHtmlPageIsInvalidResponse) {
  box.set_fault(Service::WebApp, "/api/cli", kind_fault(Fault::Kind::Html));
  auto r = client->AuthQuery("dashboard:listMaterials");
  ASSERT_FALSE(r.ok());
  const std::string& m = r.error().message;
  // The message holds the page itself after the prefix, which lets a user see that a web page came
  // back where JSON was expected.
  EXPECT_EQ(m.rfind("invalid response: <!DOCTYPE html>", 0), 0u) << m;
  // The whole page is carried, on one line: its line breaks are escapes.
  EXPECT_NE(m.find("</html>\\n"), std::string::npos) << m;
  EXPECT_EQ(m.find('\n'), std::string::npos) << m;
}

TEST_F(ClientTest, BodyCutShortIsAReadErrorWithoutFallback) {
  box.set_fault(Service::WebApp, "/api/cli", kind_fault(Fault::Kind::Truncate));
  auto r = client->AuthQuery("dashboard:listMaterials");
  ASSERT_FALSE(r.ok());
  // The message must not start with "request failed", the prefix for requests that got no answer.
  // A body that breaks off is a read error, and it does not lead to the deployment even though a
  // dropped connection does.
  EXPECT_NE(r.error().message.rfind("request failed", 0), 0u) << r.error().message;
  EXPECT_TRUE(journal(Service::Deployment).empty());

  box.set_fault(Service::Site, "/mobile/echo", kind_fault(Fault::Kind::Truncate));
  auto s = client->SiteGet("/mobile/echo");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.rfind("request failed", 0), 0u) << s.error().message;
}

// ---- direct calls ----

TEST_F(ClientTest, DirectCallBodyAndPageUnwrapping) {
  // Called without arguments, it still sends an args object, because the page request and the
  // token hash are filled in for this function.
  auto r = client->callConvexDirect("query", "dashboard:listInvoices", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto dep = journal(Service::Deployment);
  ASSERT_EQ(dep.size(), 1u);
  EXPECT_EQ(dep[0].path, "/api/query");
  // The session travels as tokenHash in the arguments, so the direct call has no Authorization
  // header.
  EXPECT_EQ(header(dep[0], "authorization"), "<absent>");
  EXPECT_EQ(header(dep[0], "content-type"), "application/json");
  EXPECT_EQ(dep[0].body,
            R"({"path":"dashboard:listInvoices","args":{"paginationOpts":{"cursor":null,)"
            R"("numItems":500},"tokenHash":")" +
                box.token_hash(token) + R"("},"format":"json"})");
  auto page = Json::parse(*r);
  ASSERT_TRUE(page.is_array()) << *r;
  // The reply wraps the rows in a page object; the client hands back just the array, so callers
  // see the same form as from a function without pages.
  EXPECT_EQ(page, box.table("invoices"));
}

TEST_F(ClientTest, PaginatedFunctionsAndTheirPageSizes) {
  struct Case {
    const char* fn;
    const char* table;
    int size;
  };
  // The functions for which the client adds a page request of its own, with the number of rows it
  // asks for. Invoices and payments ask for 500 and the others for 10000. A function left out of
  // this handling would be sent no paginationOpts, as the next test shows for materials.
  const Case cases[] = {
      {"dashboard:listRecipes", "recipes", 10000},
      {"dashboard:listSyncRuns", "syncRuns", 10000},
      {"dashboard:listSalesOrders", "salesOrders", 10000},
      {"dashboard:listProductionOrders", "productionOrders", 10000},
      {"dashboard:listPurchaseOrders", "purchaseOrders", 10000},
      {"dashboard:listInvoices", "invoices", 500},
      {"dashboard:listPayments", "payments", 500},
      {"dashboard:listEmployees", "employees", 10000},
      {"dashboard:listAccounts", "accounts", 10000},
      {"dashboard:listForecasts", "forecasts", 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    box.clear_journal();
    auto r = client->callConvexDirect("query", c.fn, Json::object());
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The unwrapped rows have to equal the sandbox's whole table, so this also fails if a page
    // comes back short.
    EXPECT_EQ(Json::parse(*r), box.table(c.table));
    auto dep = journal(Service::Deployment);
    ASSERT_EQ(dep.size(), 1u);
    EXPECT_EQ(Json::parse(dep[0].body)["args"]["paginationOpts"],
              Json({{"cursor", nullptr}, {"numItems", c.size}}));
  }
}

TEST_F(ClientTest, DirectCallArguments) {
  const std::string hash = box.token_hash(token);
  struct Case {
    const char* name;
    const char* fn;
    Json args;
    Json sent;
  };
  // A page request is added only if the caller has none, and a null one counts as present.
  // tokenHash works the other way round: the client's own value replaces "forged", so a caller
  // cannot choose the session.
  const Case cases[] = {
      {"no paging for other functions", "dashboard:listMaterials", Json::object(),
       Json{{"tokenHash", hash}}},
      {"caller's page request kept", "dashboard:listInvoices",
       Json{{"paginationOpts", {{"cursor", nullptr}, {"numItems", 1}}}},
       Json{{"paginationOpts", {{"cursor", nullptr}, {"numItems", 1}}}, {"tokenHash", hash}}},
      {"even a null one", "dashboard:listInvoices", Json{{"paginationOpts", nullptr}},
       Json{{"paginationOpts", nullptr}, {"tokenHash", hash}}},
      {"caller's token hash replaced", "dashboard:searchMaterials",
       Json{{"query", "x"}, {"tokenHash", "forged"}}, Json{{"query", "x"}, {"tokenHash", hash}}},
      {"null arguments", "dashboard:listMaterials", Json(nullptr), Json{{"tokenHash", hash}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.clear_journal();
    // The result is left unchecked, because a row may send arguments that the service refuses;
    // what counts here is what was sent.
    auto r = client->callConvexDirect("query", c.fn, c.args);
    auto dep = journal(Service::Deployment);
    ASSERT_EQ(dep.size(), 1u);
    EXPECT_EQ(Json::parse(dep[0].body)["args"], c.sent);
  }

  // The caller's page of one row comes back unwrapped; materials untouched.
  auto one =
      client->callConvexDirect("query", "dashboard:listInvoices",
                               Json{{"paginationOpts", {{"cursor", nullptr}, {"numItems", 1}}}});
  ASSERT_TRUE(one.ok()) << one.error().message;
  // The caller asked for one row, so the array holds the first invoice alone: unwrapping goes by
  // the function and not by who wrote the page request.
  EXPECT_EQ(Json::parse(*one), Json::array({box.table("invoices")[0]}));
  auto mats = client->callConvexDirect("query", "dashboard:listMaterials", std::nullopt);
  ASSERT_TRUE(mats.ok()) << mats.error().message;
  EXPECT_EQ(Json::parse(*mats), box.table("materials"));
}

TEST_F(ClientTest, DirectCallKindsChooseTheEndpoint) {
  // The kind picks the last part of the path. A word that is none of the three known kinds is sent
  // as a query and not refused.
  const std::pair<const char*, const char*> cases[] = {{"query", "/api/query"},
                                                       {"mutation", "/api/mutation"},
                                                       {"action", "/api/action"},
                                                       {"other", "/api/query"}};
  for (const auto& [kind, path] : cases) {
    SCOPED_TRACE(kind);
    box.clear_journal();
    (void)client->callConvexDirect(kind, "dashboard:listMaterials", std::nullopt);
    auto dep = journal(Service::Deployment);
    ASSERT_EQ(dep.size(), 1u);
    EXPECT_EQ(dep[0].path, path);
  }
}

TEST_F(ClientTest, DirectEnvelopeDecoding) {
  // Far longer than the 500 bytes at which other routes cut an error body, to show that the direct
  // call keeps all of it.
  std::string long_body(3000, 'e');
  struct Case {
    const char* fn;
    int status;
    std::string body;
    bool ok;
    std::string expected;
  };
  // Named strings, so that the pointers taken from them stay valid while the table is in use.
  const std::string inv = "dashboard:listInvoices";
  const std::string mat = "dashboard:listMaterials";
  // The same page object is unwrapped for the invoices and returned as it stands for the
  // materials. For a function with pages, a value that is already an array passes through, and a
  // null page gives null. Any status but 200 is an error here, even 201, which the plain routes
  // accept.
  const Case cases[] = {
      {inv.c_str(), 200, R"({"status":"success","value":{"page":[1, 2],"isDone":true}})", true,
       "[1, 2]"},
      {mat.c_str(), 200, R"({"status":"success","value":{"page":[1, 2],"isDone":true}})", true,
       R"({"page":[1, 2],"isDone":true})"},
      {inv.c_str(), 200, R"({"status":"success","value":[3]})", true, "[3]"},
      {inv.c_str(), 200, R"({"status":"success","value":null})", true, "null"},
      {inv.c_str(), 200, R"({"status":"success","value":{"page":null}})", true, "null"},
      {inv.c_str(), 200, R"({"status":"success"})", true, ""},
      {mat.c_str(), 200, R"({"status":"error","errorMessage":"Unauthenticated"})", false,
       "convex error: Unauthenticated"},
      {mat.c_str(), 200, "<html>down</html>", false, "invalid response: <html>down</html>"},
      {mat.c_str(), 200, R"({"status":1})", false, R"(invalid response: {"status":1})"},
      {mat.c_str(), 400, "BadJsonBody: nope", false,
       "convex dashboard:listMaterials returned 400: BadJsonBody: nope"},
      {mat.c_str(), 500, long_body, false,
       "convex dashboard:listMaterials returned 500: " + long_body},
      {mat.c_str(), 201, "{}", false, "convex dashboard:listMaterials returned 201: {}"},
  };
  for (const auto& c : cases) {
    // The body is cut to 60 characters, or the long one would fill the trace.
    SCOPED_TRACE(std::string(c.fn) + " " + c.body.substr(0, 60));
    box.set_fault(Service::Deployment, "/api/query", status_fault(c.status, c.body));
    auto r = client->callConvexDirect("query", c.fn, std::nullopt);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error().message);
    EXPECT_EQ(r.ok() ? *r : r.error().message, c.expected);
  }
}

TEST_F(ClientTest, DirectCallTransportFailureIsWrapped) {
  // The error names the method and the full address of the failed request, so the expected text is
  // built from the address just set.
  cfg.ConvexURL = closed_url();
  auto r = client->callConvexDirect("query", "dashboard:listMaterials", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().message.rfind("request failed: Post \"" + cfg.ConvexURL + "/api/query\": ", 0), 0u)
      << r.error().message;
}

// ---- token hash ----

TEST_F(ClientTest, TokenHashComputedOrTakenFromConfig) {
  const std::string key = box.options().credentials.token_hash_key;
  auto computed = client->tokenHash();
  ASSERT_TRUE(computed.ok()) << computed.error().message;
  // Checked twice, against the sandbox's calculation and against the one made here with OpenSSL,
  // so an error shared by client and sandbox would still show.
  EXPECT_EQ(*computed, box.token_hash(token));
  EXPECT_EQ(*computed, expected_hash(key, token));
  EXPECT_EQ(computed->size(), 64u);

  // The hash is also put to use: the deployment finds the session by it and answers with the demo
  // user.
  auto ok = client->callConvexDirect("query", "auth:getSessionByTokenHash", std::nullopt);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(Json::parse(*ok)["user"]["email"], box.options().demo_email);

  // A hash in the configuration is used as it is, without a calculation or a check of its form.
  // This one fits no session, so the deployment refuses it, and the journal shows that it was sent
  // unchanged.
  cfg.TokenHash = "hand-set-hash";
  box.clear_journal();
  EXPECT_EQ(client->tokenHash().value(), "hand-set-hash");
  auto r = client->callConvexDirect("query", "auth:getSessionByTokenHash", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("convex error: Unauthenticated", 0), 0u) << r.error().message;
  auto dep = journal(Service::Deployment);
  ASSERT_EQ(dep.size(), 1u);
  EXPECT_EQ(Json::parse(dep[0].body)["args"]["tokenHash"], "hand-set-hash");
}

TEST_F(ClientTest, MissingHashKeyStopsTheDirectCall) {
  ::unlink(creds_path.c_str());
  // The text names the key and the file to put it in, so a user can act on it without further
  // help.
  const std::string expected = "missing service credential \"token_hash_key\": set it in " +
                               creds_path + " or name a credentials file with ORVIK_CREDENTIALS";
  auto r = client->callConvexDirect("query", "dashboard:listMaterials", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, expected);
  // The 503 sends the proxy call on to the deployment. That step needs the hash, so the error that
  // surfaces is the missing key and not the status of the proxy.
  box.set_fault(Service::WebApp, "/api/cli", status_fault(503, ""));
  auto p = client->AuthQuery("dashboard:listMaterials");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message, expected);
  EXPECT_TRUE(journal(Service::Deployment).empty());

  // A hash stored in the configuration needs no key.
  cfg.TokenHash = box.token_hash(token);
  // The credentials file is still gone and the proxy still answers 503, so this succeeds by way of
  // the deployment with the stored hash.
  auto q = client->AuthQuery("dashboard:listMaterials");
  EXPECT_TRUE(q.ok()) << q.error().message;
}

// ---- plain routes: methods, headers, bodies ----

TEST_F(ClientTest, RequestsCarryTheirHeadersAndBodies) {
  const std::string agent_secret = box.options().credentials.default_agent_secret;
  const std::string erp_auth =
      "token " + box.options().erpnext_api_key + ":" + box.options().erpnext_api_secret;
  // A full address, since the ERPNext methods take one together with the key and the secret, while
  // the site, web app and agent methods take a path under a configured base.
  const std::string erp = box.url(Service::ERPNext) + "/api/resource/Item";
  const std::string absent = "<absent>";
  // arrange prepares the configuration and call makes the request; the remaining fields say what
  // the service has to have seen.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<Result<Bytes>()> call;
    Service service;
    std::string method, path, authorization, content_type, accept;
    std::optional<std::string> body;  // nullopt: none at all
  };
  const Case cases[] = {
      {"SiteGet with session", [] {}, [&] { return client->SiteGet("/mobile/echo"); },
       Service::Site, "GET", "/mobile/echo", "Bearer " + token, absent, absent, std::nullopt},
      {"SiteGet without session", [&] { cfg.Token.clear(); },
       [&] { return client->SiteGet("/bot/echo"); }, Service::Site, "GET", "/bot/echo", absent,
       absent, absent, std::nullopt},
      {"SitePost", [] {},
       [&] {
         return client->SitePost("/mobile/echo", Json{{"b", 1}, {"a", 2}});
       },
       Service::Site, "POST", "/mobile/echo", "Bearer " + token, "application/json", absent,
       R"({"a":2,"b":1})"},
      {"SitePost of null", [] {}, [&] { return client->SitePost("/mobile/echo", Json(nullptr)); },
       Service::Site, "POST", "/mobile/echo", "Bearer " + token, "application/json", absent,
       "null"},
      {"APIGet", [] {}, [&] { return client->APIGet("/api/echo"); }, Service::WebApp, "GET",
       "/api/echo", "Bearer " + token, absent, absent, std::nullopt},
      {"APIPost escapes like the program's encoder", [&] { cfg.Token.clear(); },
       [&] {
         return client->APIPost("/api/echo", Json{{"t", "<a&b>"}});
       },
       Service::WebApp, "POST", "/api/echo", absent, "application/json", absent,
       R"({"t":"\u003ca\u0026b\u003e"})"},
      {"AgentGet without secret", [] {}, [&] { return client->AgentGet("/health", ""); },
       Service::Agent, "GET", "/health", absent, absent, absent, std::nullopt},
      {"AgentGet with secret", [] {}, [&] { return client->AgentGet("/check-erp", agent_secret); },
       Service::Agent, "GET", "/check-erp", "Bearer " + agent_secret, absent, absent, std::nullopt},
      {"AgentPost without body", [] {},
       [&] { return client->AgentPost("/sync", agent_secret, std::nullopt); }, Service::Agent,
       "POST", "/sync", "Bearer " + agent_secret, "application/json", absent, ""},
      {"AgentPost with a null body", [] {},
       [&] { return client->AgentPost("/sync", agent_secret, Json(nullptr)); }, Service::Agent,
       "POST", "/sync", "Bearer " + agent_secret, "application/json", absent, "null"},
      {"ERPNextPost", [] {},
       [&] {
         return client->ERPNextPost(erp, box.options().erpnext_api_key,
                                    box.options().erpnext_api_secret, Json{{"item_code", "T-1"}});
       },
       Service::ERPNext, "POST", "/api/resource/Item", erp_auth, "application/json",
       "application/json", R"({"item_code":"T-1"})"},
      {"ERPNextGet", [] {},
       [&] {
         return client->ERPNextGet(erp + "/T-1", box.options().erpnext_api_key,
                                   box.options().erpnext_api_secret);
       },
       Service::ERPNext, "GET", "/api/resource/Item/T-1", erp_auth, absent, "application/json",
       std::nullopt},
      {"ERPNextPut", [] {},
       [&] {
         return client->ERPNextPut(erp + "/T-1", box.options().erpnext_api_key,
                                   box.options().erpnext_api_secret, Json{{"item_name", "x"}});
       },
       Service::ERPNext, "PUT", "/api/resource/Item/T-1", erp_auth, "application/json",
       "application/json", R"({"item_name":"x"})"},
      {"ERPNextDelete", [] {},
       [&] {
         return client->ERPNextDelete(erp + "/T-1", box.options().erpnext_api_key,
                                      box.options().erpnext_api_secret);
       },
       Service::ERPNext, "DELETE", "/api/resource/Item/T-1", erp_auth, absent, "application/json",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.clear_journal();
    // Some rows clear the token, so it is restored first and arrange runs after that; the other
    // way round the restoring would undo the row's own change.
    cfg.Token = token;
    c.arrange();
    auto r = c.call();
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto seen = journal(c.service);
    ASSERT_EQ(seen.size(), 1u);
    const JournalEntry& e = seen[0];
    EXPECT_EQ(e.method, c.method);
    EXPECT_EQ(e.path, c.path);
    EXPECT_EQ(header(e, "authorization"), c.authorization);
    EXPECT_EQ(header(e, "content-type"), c.content_type);
    EXPECT_EQ(header(e, "accept"), c.accept);
    // libcurl can add an Expect header to uploads by itself, which would make it wait for a
    // go-ahead from the server.
    EXPECT_EQ(header(e, "expect"), absent);
    // An empty body and no body differ on the wire: AgentPost without a body still states a length
    // of 0, while GET and DELETE state none.
    if (c.body) {
      EXPECT_EQ(e.body, *c.body);
      EXPECT_EQ(header(e, "content-length"), std::to_string(c.body->size()));
    } else {
      EXPECT_EQ(e.body, "");
      EXPECT_EQ(header(e, "content-length"), absent);
    }
  }
}

TEST_F(ClientTest, PlainRouteStatusesAndBodies) {
  std::string big;
  for (int i = 0; i < 700; ++i) big += "ğ";  // two bytes each
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string expected;
  };
  // The line between success and error runs between 399 and 400, and a body that is not JSON
  // passes through as it is. The 404 body is 1400 bytes long; the first 500 are 250 whole letters,
  // so here the cut does not split one.
  const Case cases[] = {
      {200, R"({"a":1})", true, R"({"a":1})"},
      {201, "not json at all", true, "not json at all"},
      {204, "", true, ""},
      {399, "odd", true, "odd"},
      {400, "bad", false, "HTTP 400: bad"},
      {404, big, false, "HTTP 404: " + big.substr(0, 500)},
      {503, "", false, "HTTP 503: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    box.set_fault(Service::Site, "/mobile/echo", status_fault(c.status, c.body));
    auto r = client->SiteGet("/mobile/echo");
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error().message);
    EXPECT_EQ(r.ok() ? *r : r.error().message, c.expected);
  }
}

TEST_F(ClientTest, PlainRouteTransportFailures) {
  // Kept in a variable, as both the configuration and the expected message need the same address.
  const std::string dead = closed_url();
  cfg.SiteURL = dead;
  auto r = client->SiteGet("/mobile/echo");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("request failed: Get \"" + dead + "/mobile/echo\": ", 0), 0u)
      << r.error().message;

  // With an empty base the address is only the path, which has no scheme, so the request stops
  // there.
  cfg.SiteURL = "";
  auto s = client->SitePost("/mobile/echo", Json::object());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message,
            "request failed: Post \"/mobile/echo\": unsupported protocol scheme \"\"");

  // Only the web's schemes are spoken, whatever libcurl could do.
  auto f = client->Download("file:///etc/passwd");
  ASSERT_FALSE(f.ok());
  // Download reports the failure without the words "request failed:" that the other routes put in
  // front.
  EXPECT_EQ(f.error().message, "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\"");
}

TEST_F(ClientTest, UnparseableBaseURLFailsBeforeSending) {
  struct Case {
    const char* url;
    const char* why;
  };
  // One row each for a bad port, a space in the host, an IPv6 bracket left open, a control
  // character and a broken percent escape. The quoted texts are searched for inside the message,
  // after the word parse and the address.
  const Case cases[] = {
      {"http://127.0.0.1:abc", "invalid port \":abc\" after host"},
      {"http://exa mple.com", "invalid character \" \" in host name"},
      {"http://[::1", "missing ']' in host"},
      {"http://h/\x01", "net/url: invalid control character in URL"},
      {"http://h/%zz", "invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    box.clear_journal();
    // Both addresses are set, as the site calls use one and the proxy call the other.
    cfg.SiteURL = c.url;
    cfg.BaseURL = c.url;
    auto get = client->SiteGet("/mobile/echo", {{"a", "1"}});
    ASSERT_FALSE(get.ok());
    EXPECT_EQ(get.error().message.rfind("parse \"", 0), 0u) << get.error().message;
    EXPECT_NE(get.error().message.find(c.why), std::string::npos) << get.error().message;
    auto post = client->SitePost("/mobile/echo", Json::object());
    ASSERT_FALSE(post.ok());
    EXPECT_NE(post.error().message.find(c.why), std::string::npos) << post.error().message;
    // An address that cannot be parsed is a fault in the configuration, so the proxy call fails
    // with it and does not turn to the deployment; the empty journal confirms that.
    auto proxy = client->AuthQuery("dashboard:listMaterials");
    ASSERT_FALSE(proxy.ok());
    EXPECT_NE(proxy.error().message.find(c.why), std::string::npos) << proxy.error().message;
    EXPECT_TRUE(box.journal().empty());
  }
}

// ---- query text ----

TEST_F(ClientTest, SiteGetEncodesQueryLikeAForm) {
  // In the query a space becomes "+", and "&", "=", "/" and the two bytes of "é" become percent
  // escapes. Pairs are sorted by name, so b comes before boxId although it was given second.
  auto r = client->SiteGet("/mobile/echo", {{"boxId", "A 1"}, {"b", "x&y=z/é"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto seen = journal(Service::Site);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/mobile/echo?b=x%26y%3Dz%2F%C3%A9&boxId=A+1");
  // The service decodes the query again, and the values have to come back as they went in.
  auto echo = Json::parse(*r);
  EXPECT_EQ(echo["query"]["boxId"], "A 1");
  EXPECT_EQ(echo["query"]["b"], "x&y=z/é");

  box.clear_journal();
  (void)client->SiteGet("/mobile/box/label-info", {{"boxId", "A 1"}});
  seen = journal(Service::Site);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/mobile/box/label-info?boxId=A+1");

  box.clear_journal();
  // The path brings a query of its own. The given pair replaces the value of k, z stays, and the
  // result is sorted, so k stands before z.
  auto a = client->APIGet("/api/echo?z=1&k=old", {{"k", "new"}});
  ASSERT_TRUE(a.ok()) << a.error().message;
  seen = journal(Service::WebApp);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/echo?k=new&z=1");
}

TEST(BuildURLWithQuery, Cases) {
  struct Case {
    const char* base;
    QueryPairs pairs;
    const char* expected;
  };
  // Without pairs to add, an existing query is still sorted and cleaned. In
  // "x=%zz&y=1&bad;=2&&flag" the broken escape, the part with a semicolon and the empty part are
  // dropped, and flag gains an "=", which leaves "flag=&y=1". Names sort by byte value: B, then _,
  // then a. A space is "+" in the query but "%20" in the path, and the fragment stays at the end.
  const Case cases[] = {
      {"http://h/p", {}, "http://h/p"},
      {"http://h/p?b=2&a=1", {}, "http://h/p?a=1&b=2"},
      {"http://h/p?a=1&a=2", {}, "http://h/p?a=1&a=2"},
      {"http://h/p?a=1&a=2&c=3", {{"a", "x"}}, "http://h/p?a=x&c=3"},
      {"http://h/p",
       {{"b", "1"}, {"B", "2"}, {"a", "3"}, {"_", "4"}},
       "http://h/p?B=2&_=4&a=3&b=1"},
      {"http://h/p", {{"k", "a b+c~d.e-f_g*h'"}}, "http://h/p?k=a+b%2Bc~d.e-f_g%2Ah%27"},
      {"http://h/p", {{"a b", ""}}, "http://h/p?a+b="},
      {"http://h/p?x=a+b%21", {}, "http://h/p?x=a+b%21"},
      {"http://h/p?x=%zz&y=1&bad;=2&&flag", {}, "http://h/p?flag=&y=1"},
      {"http://h/p?", {}, "http://h/p?"},
      {"http://h/p#frag", {{"a", "1"}}, "http://h/p?a=1#frag"},
      {"http://h:8080/a b", {}, "http://h:8080/a%20b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto r = build_url_with_query(c.base, c.pairs);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, c.expected);
  }
  // An address that cannot be parsed gives an error and no text, even though the pair itself is
  // fine.
  auto bad = build_url_with_query("http://h:x/p", {{"a", "1"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "parse \"http://h:x/p\": invalid port \":x\" after host");
}

// ---- agent host ----

TEST(ServiceBaseURL, ReplacesTheFirstAgentPort) {
  struct Case {
    const char* agent_url;
    int port;
    const char* expected;
  };
  // Only the first ":8319" is exchanged, so the one inside the path of the second row stays. An
  // address with another port, or with none, is returned unchanged whatever port is asked for.
  const Case cases[] = {
      {"http://agent.example:8319", 8320, "http://agent.example:8320"},
      {"http://agent.example:8319/base:8319", 8321, "http://agent.example:8321/base:8319"},
      {"http://agent.example:9000", 8320, "http://agent.example:9000"},
      {"http://agent.example", 8322, "http://agent.example"},
  };
  test::TempDir dir;
  // The environment and the directory are both empty. Working out an address reads no credential,
  // so that does not matter.
  Credentials creds(map_env({}), dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent_url);
    Config cfg;
    cfg.AgentURL = c.agent_url;
    // The client is built before ERPNextAgentURL is set and still sees it below, so it refers to
    // cfg and holds no copy; cfg has to outlive it.
    Client client(cfg, creds);
    EXPECT_EQ(client.serviceBaseURL(c.port), c.expected);
    // With no address of its own, the ERPNext agent is looked for on the agent's host at port
    // 8321.
    EXPECT_EQ(client.erpnextAgentBaseURL(), client.serviceBaseURL(8321));
    cfg.ERPNextAgentURL = "http://enx.example:7000";
    EXPECT_EQ(client.erpnextAgentBaseURL(), "http://enx.example:7000");
  }
}

sandbox::Options agent_on_8319() {
  sandbox::Options o;
  o.agent_port = 8319;  // on a private loopback address chosen at start
  return o;
}

class AgentPortsTest : public ClientTest {
 protected:
  // Passing a fixed port makes start_sandbox choose a loopback address and try others if the first
  // is taken.
  AgentPortsTest() : ClientTest(agent_on_8319()) {}
  // Asks the sandbox for its host, since the address is chosen anew on each attempt and the
  // options given to the constructor do not have it.
  std::string host() const { return "http://" + box.options().agent_host; }
};

TEST_F(AgentPortsTest, ServicesAreReachedByPort) {
  cfg.AgentURL = host() + ":8319";
  // Makes sure that the services sit where the replacement of the port will lead; otherwise the
  // calls below would fail for an unrelated reason.
  ASSERT_EQ(cfg.AgentURL, box.url(Service::Agent));
  cfg.ERPNextAgentSecret = box.options().erpnext_agent_secret;

  // The configuration names only the agent, and the lead finder is reached by exchanging the port.
  // Its token comes from the credentials file and not from cfg.
  auto lead = client->LeadFinderPost("/run", Json{{"query", "harness makers"}});
  ASSERT_TRUE(lead.ok()) << lead.error().message;
  auto seen = journal(Service::LeadFinder);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header(seen[0], "authorization"),
            "Bearer " + box.options().credentials.lead_finder_token);
  EXPECT_EQ(seen[0].body, R"({"query":"harness makers"})");

  // nullopt means a post with an empty body, for which a length of 0 is still stated.
  auto enx = client->ERPNextAgentPost("/sync", std::nullopt);
  ASSERT_TRUE(enx.ok()) << enx.error().message;
  seen = journal(Service::ERPNextAgent);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header(seen[0], "authorization"), "Bearer " + box.options().erpnext_agent_secret);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(header(seen[0], "content-length"), "0");

  // An empty secret is allowed, and the health address answers without one.
  auto health = client->ServiceGet(8323, "/health", "");
  ASSERT_TRUE(health.ok()) << health.error().message;
  EXPECT_EQ(Json::parse(*health)["service"], "pokayoke-sync");
  auto run = client->ServicePost(8324, "/run", box.options().credentials.customer_reports_secret,
                                 Json{{"n", 1}});
  // The secret is handed in by the caller here, and the service returns the body it received,
  // which shows that the body arrived whole.
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(Json::parse(*run)["received"], Json({{"n", 1}}));

  // Without the ERPNext agent secret no Authorization is sent (and it refuses).
  cfg.ERPNextAgentSecret.clear();
  box.clear_journal();
  auto refused = client->ERPNextAgentPost("/sync", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.rfind("HTTP 401: ", 0), 0u) << refused.error().message;
  seen = journal(Service::ERPNextAgent);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header(seen[0], "authorization"), "<absent>");
}

TEST_F(AgentPortsTest, ExplicitAndOtherPortURLs) {
  // An ERPNext agent URL of its own wins over the agent host.
  cfg.AgentURL = closed_url();
  cfg.ERPNextAgentURL = host() + ":8321";
  cfg.ERPNextAgentSecret = box.options().erpnext_agent_secret;
  // The agent address leads nowhere, so success shows that it was not used for this call.
  auto enx = client->ERPNextAgentPost("/cleanup", Json{{"dryRun", true}});
  ASSERT_TRUE(enx.ok()) << enx.error().message;
  EXPECT_EQ(journal(Service::ERPNextAgent).size(), 1u);

  // An agent URL on another port is used as it stands for every service.
  cfg.ERPNextAgentURL.clear();
  // There is no ":8319" in this address to exchange, so both calls go to port 8322. The journal
  // has to hold two entries there and none at the services' usual places.
  cfg.AgentURL = host() + ":8322";
  box.clear_journal();
  auto lead = client->LeadFinderPost("/run", std::nullopt);
  ASSERT_TRUE(lead.ok()) << lead.error().message;
  auto enx2 = client->ERPNextAgentPost("/run", std::nullopt);
  ASSERT_TRUE(enx2.ok()) << enx2.error().message;
  EXPECT_EQ(journal(Service::Service8322).size(), 2u);
  EXPECT_TRUE(journal(Service::LeadFinder).empty());
  EXPECT_TRUE(journal(Service::ERPNextAgent).empty());
}

TEST_F(ClientTest, LeadFinderNeedsItsToken) {
  ::unlink(creds_path.c_str());
  // The token is looked up before the request is made, so without it nothing is sent, as the empty
  // journal shows.
  auto r = client->LeadFinderPost("/run", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("missing service credential \"lead_finder_token\"", 0), 0u)
      << r.error().message;
  EXPECT_TRUE(box.journal().empty());
}

// ---- downloads ----

TEST_F(ClientTest, Downloads) {
  // 300000 bytes that run through all 256 values, as 7 shares no factor with 256. Zero bytes and
  // line breaks are among them, so code that treats the body as text would damage it.
  std::string binary;
  for (int i = 0; i < 300000; ++i) binary += static_cast<char>(i * 7 % 256);
  box.put_download("report.pdf", binary);
  box.put_download("manifest.json", R"({"version":"1.2.3"})");
  const std::string base = box.url(Service::Download) + "/downloads/";

  auto pdf = client->Download(base + "report.pdf");
  ASSERT_TRUE(pdf.ok()) << pdf.error().message;
  EXPECT_EQ(pdf->body, binary);
  EXPECT_EQ(pdf->content_type, "application/octet-stream");
  auto seen = journal(Service::Download);
  ASSERT_EQ(seen.size(), 1u);
  // A download carries the session token when there is one; without one, further down, the header
  // is left out.
  EXPECT_EQ(header(seen[0], "authorization"), "Bearer " + token);

  cfg.Token.clear();
  box.clear_journal();
  auto manifest = client->Download(base + "manifest.json");
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_EQ(manifest->body, R"({"version":"1.2.3"})");
  EXPECT_EQ(manifest->content_type, "application/json");
  EXPECT_EQ(header(journal(Service::Download).at(0), "authorization"), "<absent>");

  auto missing = client->Download(base + "nothing.bin");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "download failed 404: 404 page not found");

  std::string long_body;
  for (int i = 0; i < 400; ++i) long_body += "ş";
  // Only 200 counts as a finished download, so even 201 is an error. The body is cut at 200 bytes,
  // and of the 800 in the first row that leaves 100 whole letters.
  const std::pair<int, std::string> statuses[] = {{404, long_body}, {500, "x"}, {201, "made"}};
  for (const auto& [status, body] : statuses) {
    SCOPED_TRACE(status);
    // The path given here is shorter than the one requested, "report" against "report.pdf"; the
    // fault applies to paths that begin with it.
    box.set_fault(Service::Download, "/downloads/report", status_fault(status, body));
    auto r = client->Download(base + "report.pdf");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "download failed " + std::to_string(status) + ": " + body.substr(0, 200));
  }

  // Kept in a variable because the message repeats the whole address.
  const std::string dead = closed_url() + "/downloads/x";
  auto gone = client->Download(dead);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message.rfind("Get \"" + dead + "\": ", 0), 0u) << gone.error().message;
}

// ---- time limit and concurrency ----

TEST_F(ClientTest, OverallTimeout) {
  using clock = std::chrono::steady_clock;
  // A second client on the same configuration and credentials, with half a second as its limit so
  // that the test stays quick.
  Client quick(cfg, *creds, std::chrono::milliseconds(500));

  box.set_fault(Service::Site, "/mobile/echo", kind_fault(Fault::Kind::Slow, 5000));
  auto start = clock::now();
  auto r = quick.SiteGet("/mobile/echo");
  auto took = clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("request failed: Get \"", 0), 0u) << r.error().message;
  EXPECT_NE(r.error().message.find("Timeout"), std::string::npos) << r.error().message;
  // The lower bound shows that the call did wait for its limit, with 50 ms of slack for the clock.
  // The upper one shows that it did not sit out the 5 seconds the service takes.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(3000));

  // A proxy that does not answer in time is gone around.
  box.set_fault(Service::WebApp, "/api/cli", kind_fault(Fault::Kind::Slow, 5000));
  start = clock::now();
  auto p = quick.AuthQuery("dashboard:listMaterials");
  took = clock::now() - start;
  // The proxy has used up the 500 ms and the deployment still gets to answer, so the limit holds
  // for each request and not for the call as a whole.
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(Json::parse(*p), box.table("materials"));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(journal(Service::Deployment).size(), 1u);
}

TEST_F(ClientTest, ManyThreadsAtOnce) {
  box.put_download("blob.bin", std::string(50000, 'z'));
  // The expected rows are read before the threads start, so that they only have to compare against
  // values that no longer change.
  const Json materials = box.table("materials");
  const Json invoices = box.table("invoices");
  constexpr int kThreads = 12;
  constexpr int kRounds = 6;
  // One list per thread. Each thread writes only to its own, so no lock is needed, and the lists
  // are read after the join.
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      auto fail = [&](const std::string& what) { failures[t].push_back(what); };
      for (int i = 0; i < kRounds; ++i) {
        auto a = client->AuthQuery("dashboard:listMaterials");
        // The body is parsed only if the call succeeded, as || stops at the first true condition.
        if (!a.ok() || Json::parse(*a) != materials) fail("proxy");
        auto d = client->callConvexDirect("query", "dashboard:listInvoices", std::nullopt);
        if (!d.ok() || Json::parse(*d) != invoices) fail("direct");
        // A mark that no other request uses, so an answer delivered to the wrong thread is
        // noticed.
        const std::string mark = "t" + std::to_string(t) + " r" + std::to_string(i);
        auto s = client->SiteGet("/mobile/echo", {{"mark", mark}});
        if (!s.ok() || Json::parse(*s)["query"]["mark"] != mark) fail("site " + mark);
        auto dl = client->Download(box.url(Service::Download) + "/downloads/blob.bin");
        if (!dl.ok() || dl->body.size() != 50000) fail("download");
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
  // 12 threads with 6 rounds make 72 site requests: none was lost and none was sent twice.
  EXPECT_EQ(journal(Service::Site).size(), static_cast<size_t>(kThreads * kRounds));
}

// ---- the HTTP layer itself ----

TEST_F(ClientTest, HttpLayerSendsOnlyWhatItIsGiven) {
  const std::string url = box.url(Service::WebApp) + "/api/echo";
  struct Case {
    const char* method;
    std::optional<std::string> body;
    const char* content_length;
  };
  // A POST or PUT without a body states a length of 0, while GET and DELETE state none. The large
  // body is 3 << 20 = 3145728 bytes.
  const Case cases[] = {
      {"GET", std::nullopt, "<absent>"},
      {"DELETE", std::nullopt, "<absent>"},
      {"POST", std::nullopt, "0"},
      {"PUT", std::nullopt, "0"},
      {"POST", std::string(3 << 20, 'b'), "3145728"},
      {"PUT", std::string("{}"), "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.body ? c.body->size() : 0));
    box.clear_journal();
    // http_send is called directly, without a Client, so any header beyond X-Probe would have been
    // added by the HTTP layer itself.
    HttpRequest req{c.method, url, {{"X-Probe", "1"}}, c.body};
    auto r = http_send(req, std::chrono::seconds(30));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body)["method"], c.method);
    auto seen = journal(Service::WebApp);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(header(seen[0], "content-length"), c.content_length);
    EXPECT_EQ(seen[0].body.size(), c.body ? c.body->size() : 0u);
    EXPECT_EQ(header(seen[0], "x-probe"), "1");
    // Nothing the caller did not ask for.
    EXPECT_EQ(header(seen[0], "content-type"), "<absent>");
    EXPECT_EQ(header(seen[0], "accept"), "<absent>");
    EXPECT_EQ(header(seen[0], "expect"), "<absent>");
  }
}

TEST_F(ClientTest, HeaderTextCannotForgeHeaders) {
  // Sent as it is, the line break would end the Authorization header and start a second one of the
  // token's choosing. The request is refused instead, and the message names the header but does
  // not show the value.
  cfg.Token = "tok\r\nX-Forged: 1";
  auto r = client->SiteGet("/mobile/echo");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "request failed: Get \"" + cfg.SiteURL +
                                   "/mobile/echo\": net/http: invalid header field value for "
                                   "\"Authorization\"");
  EXPECT_TRUE(box.journal().empty());
}

// ---- service credentials ----

TEST(CredentialsTest, LookupAndErrors) {
  test::TempDir dir;
  const std::string beside = dir.file("orvcli-credentials.json");
  const std::string named = dir.file("named.json");
  const std::string system = dir.file("system.json");  // never written
  // A complete set of values in the right form, so that rows which expect success can write it out
  // as a file and compare a single field.
  const auto good = sandbox::Credentials::random();
  const std::string secret_hex(64, 'a');

  // A row says which of the two files exist and with what text; nullopt means that the file is
  // absent.
  struct Case {
    const char* name;
    std::optional<std::string> beside_text;  // the file beside the program
    std::optional<std::string> named_text;   // the file ORVIK_CREDENTIALS names
    Credential which;
    std::string expected;  // the value, or the error text
    bool ok;
  };
  // The message for the case where a single file is in question; the "no file" row names two and
  // is written out in the table.
  auto missing = [&](const char* key, const std::string& path) {
    return "missing service credential \"" + std::string(key) + "\": set it in " + path +
           " or name a credentials file with ORVIK_CREDENTIALS";
  };
  // An absent key, an empty text and null are all reported as missing. A value of the wrong form
  // is reported with the form it should have: the UUID row has the right 36 characters but no
  // hyphens. In the broken JSON the value ends at column 83 and its quote is 84, the comma 85 and
  // the unexpected brace 86.
  const Case cases[] = {
      {"beside the program", good.to_json(), std::nullopt, Credential::TokenHashKey,
       good.token_hash_key, true},
      {"named file wins", R"({"lead_finder_token":"AAAAAAAAAAAAAAAAAAAAAAAA"})", good.to_json(),
       Credential::LeadFinderToken, good.lead_finder_token, true},
      {"every setting", std::nullopt, good.to_json(), Credential::DefaultAgentSecret,
       good.default_agent_secret, true},
      {"pokayoke", std::nullopt, good.to_json(), Credential::PokayokeSyncSecret,
       good.pokayoke_sync_secret, true},
      {"reports", std::nullopt, good.to_json(), Credential::CustomerReportsSecret,
       good.customer_reports_secret, true},
      {"no file", std::nullopt, std::nullopt, Credential::TokenHashKey,
       "missing service credential \"token_hash_key\": set it in " + beside + " or " + system +
           ", or name a credentials file with ORVIK_CREDENTIALS",
       false},
      {"named file missing", good.to_json(), std::nullopt, Credential::TokenHashKey, "", false},
      {"key absent", std::nullopt, R"({"lead_finder_token":"x"})", Credential::TokenHashKey,
       missing("token_hash_key", named), false},
      {"empty value", std::nullopt, R"({"token_hash_key":""})", Credential::TokenHashKey,
       missing("token_hash_key", named), false},
      {"null value", std::nullopt, R"({"token_hash_key":null})", Credential::TokenHashKey,
       missing("token_hash_key", named), false},
      {"upper-case hex", std::nullopt, R"({"token_hash_key":")" + std::string(64, 'A') + "\"}",
       Credential::TokenHashKey,
       "service credential \"token_hash_key\" in " + named +
           " must be 64 lower-case hexadecimal characters",
       false},
      {"short key", std::nullopt, R"({"token_hash_key":"abc123"})", Credential::TokenHashKey,
       "service credential \"token_hash_key\" in " + named +
           " must be 64 lower-case hexadecimal characters",
       false},
      {"not a UUID", std::nullopt,
       R"({"default_agent_secret":"0123456789abcdef0123456789abcdef0123"})",
       Credential::DefaultAgentSecret,
       "service credential \"default_agent_secret\" in " + named +
           " must be a UUID (8-4-4-4-12 hexadecimal groups with hyphens)",
       false},
      {"not a text", std::nullopt, R"({"token_hash_key":12})", Credential::TokenHashKey,
       "service credential \"token_hash_key\" in " + named + " must be a text", false},
      {"not JSON", std::nullopt, R"({"token_hash_key":")" + secret_hex + "\",}",
       Credential::TokenHashKey,
       "credentials file " + named + ": invalid JSON at line 1, column 86", false},
      {"not an object", std::nullopt, "[1]", Credential::TokenHashKey,
       "credentials file " + named + " is not a JSON object", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(beside.c_str());
    ::unlink(named.c_str());
    if (c.beside_text) test::write_file(beside, *c.beside_text);
    if (c.named_text) test::write_file(named, *c.named_text);
    // The variable is also set for the row whose named file does not exist; it has to fail
    // although the file beside the program is good.
    const bool use_named = c.named_text || std::string(c.name) == "named file missing";
    Credentials creds(use_named ? map_env({{"ORVIK_CREDENTIALS", named}}) : map_env({}), dir.path(),
                      nullptr, system);
    auto r = creds.get(c.which);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "ok" : r.error().message);
    // This row leaves its expected text empty in the table and is compared here.
    if (std::string(c.name) == "named file missing") {
      EXPECT_EQ(r.error().message, missing("token_hash_key", named));
      continue;
    }
    EXPECT_EQ(r.ok() ? *r : r.error().message, c.expected);
    // No error ever shows a value.
    if (!r.ok()) {
      // The two values that the faulty rows contain in full, in upper and lower case; a message
      // may name the key and the file but must not repeat these.
      EXPECT_EQ(r.error().message.find(std::string(64, 'A')), std::string::npos);
      EXPECT_EQ(r.error().message.find(secret_hex), std::string::npos);
    }
  }
  EXPECT_STREQ(credential_key(Credential::CustomerReportsSecret), "customer_reports_secret");
}

// The named file alone; otherwise the first that exists of the file beside
// the program and the system-wide one. A file that exists but lacks the key
// ends the search: settings are never pieced together from several files.
TEST(CredentialsTest, SearchOrder) {
  // The three places lie in separate directories, so that a file found in one cannot be mistaken
  // for another.
  test::TempDir program_dir, etc_dir, other;
  const std::string beside = program_dir.file("orvcli-credentials.json");
  const std::string system = etc_dir.file("credentials.json");
  const std::string named = other.file("named.json");
  // The value is one letter repeated, n, b or s, so the result tells which file it was read from.
  const auto token = [](char c) { return std::string(24, c); };
  const auto file_with = [&](char c) { return R"({"lead_finder_token":")" + token(c) + "\"}"; };
  const std::string without_key = R"({"token_hash_key":null})";
  struct Case {
    const char* name;
    std::optional<std::string> named_text, beside_text, system_text;
    // Kept apart from named_text, so that a row can set the variable and still leave the file it
    // names absent.
    bool env_set;
    std::string expected;  // the value, or the error text
  };
  const auto missing_in = [](const std::string& where) {
    return "missing service credential \"lead_finder_token\": set it in " + where;
  };
  const std::string tail = " or name a credentials file with ORVIK_CREDENTIALS";
  // The first file that exists decides. When the one beside the program lacks the key, the error
  // names that file, although the system file has the value. With no file at all both places are
  // named, and the comma before "or name" appears.
  const Case cases[] = {
      {"named wins over both", file_with('n'), file_with('b'), file_with('s'), true, token('n')},
      {"named file absent: no fallback", std::nullopt, file_with('b'), file_with('s'), true,
       missing_in(named) + tail},
      {"beside wins over system", std::nullopt, file_with('b'), file_with('s'), false, token('b')},
      {"system when nothing beside", std::nullopt, std::nullopt, file_with('s'), false, token('s')},
      {"beside without the key stops the search", std::nullopt, without_key, file_with('s'), false,
       missing_in(beside) + tail},
      {"system without the key", std::nullopt, std::nullopt, without_key, false,
       missing_in(system) + tail},
      {"none at all", std::nullopt, std::nullopt, std::nullopt, false,
       missing_in(beside + " or " + system) + "," + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the row before are removed first; one left behind would change which place is
    // found.
    for (const auto* path : {&named, &beside, &system}) ::unlink(path->c_str());
    if (c.named_text) test::write_file(named, *c.named_text);
    if (c.beside_text) test::write_file(beside, *c.beside_text);
    if (c.system_text) test::write_file(system, *c.system_text);
    Credentials creds(c.env_set ? map_env({{"ORVIK_CREDENTIALS", named}}) : map_env({}),
                      program_dir.path(), nullptr, system);
    auto r = creds.get(Credential::LeadFinderToken);
    EXPECT_EQ(r.ok() ? *r : r.error().message, c.expected);
  }
}

// A program in a package manager's folder is told to use the system file:
// nobody should put a file into /usr/bin. Anywhere else both are named.
TEST(CredentialsTest, MissingFileMessageFitsWhereTheProgramIs) {
  test::TempDir etc_dir, own;
  // The path is made up but no file is written there, so each row ends in the message for a
  // missing file.
  const std::string system = etc_dir.file("credentials.json");
  const std::string tail = " or name a credentials file with ORVIK_CREDENTIALS";
  const std::string head = "missing service credential \"token_hash_key\": set it in ";
  // The directories are only used to build paths and are not written to. /usr/bin drops the place
  // beside the program from the message, while /usr/local/bin and a directory of the test's own
  // keep both.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin", head + system + tail},
      {"/usr/local/bin", head + "/usr/local/bin/orvcli-credentials.json or " + system + "," + tail},
      {own.path(), head + own.file("orvcli-credentials.json") + " or " + system + "," + tail},
  };
  for (const auto& [dir, expected] : cases) {
    Credentials creds(map_env({}), dir, nullptr, system);
    auto r = creds.get(Credential::TokenHashKey);
    ASSERT_FALSE(r.ok()) << dir;
    EXPECT_EQ(r.error().message, expected);
  }
}

}  // namespace
}  // namespace orv
