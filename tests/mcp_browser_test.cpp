// A browser client of the MCP HTTP transport: a page served on an origin the
// server lists, run in headless Chromium, talks to /mcp across origins the
// way a web-based assistant does, and reads a refusal's WWW-Authenticate so
// that it can start OAuth.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "mcp/catalogue.h"
#include "mcp_http_fixture.h"

namespace orv::mcp::testing {
namespace {

// Posts what it learnt to /report on its own origin. Each step keeps the
// status, so that a browser's CORS refusal shows up as the error it is.
const char* kPage = R"html(<!doctype html>
<html><body><pre id="out">running</pre><script>
const server = new URLSearchParams(location.search).get("server");
const headers = {
  "Content-Type": "application/json",
  "Accept": "application/json, text/event-stream",
  "MCP-Protocol-Version": "2025-06-18",
  "Authorization": "Bearer page-secret",
};
async function rpc(id, method, params) {
  const r = await fetch(server + "/mcp", {
    method: "POST", headers,
    body: JSON.stringify({jsonrpc: "2.0", id, method, params}),
  });
  return {status: r.status, body: await r.json()};
}
async function run() {
  const out = {};
  const init = await rpc(1, "initialize", {
    protocolVersion: "2025-06-18", capabilities: {},
    clientInfo: {name: "page", version: "1"}});
  out.initialize = init.body.result.protocolVersion;
  const list = await rpc(2, "tools/list", {});
  out.tools = list.body.result.tools.length;
  const call = await rpc(3, "tools/call",
      {name: "orvik_materials_get", arguments: {code: "KBL-0001"}});
  out.call = JSON.parse(call.body.result.content[0].text).code;
  const refused = await fetch(server + "/mcp", {
    method: "POST",
    headers: {"Content-Type": "application/json", "MCP-Protocol-Version": "2025-06-18"},
    body: JSON.stringify({jsonrpc: "2.0", id: 4, method: "tools/list"}),
  });
  out.refusedStatus = refused.status;
  out.challenge = refused.headers.get("WWW-Authenticate");
  const missing = await fetch(server + "/nowhere");
  out.missingStatus = missing.status;
  return out;
}
run().catch(e => ({error: String(e)})).then(async out => {
  document.getElementById("out").textContent = JSON.stringify(out);
  await fetch("/report", {method: "POST", body: JSON.stringify(out)});
});
</script></body></html>)html";

// Runs two servers per test: the MCP server from the base fixture and a small one that serves the
// page and takes its report. They listen on different ports, which makes them different origins to
// the browser.
class McpBrowser : public McpHttpFixture {
 protected:
  void SetUp() override {
    McpHttpFixture::SetUp();
    chromium = test::find_on_path("chromium");
    // Skipping leaves SetUp before the page server is bound or its thread started. TearDown still
    // runs after a skip, so it has to cope with that state.
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh)";
    page.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
    page.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a thread of the page server while the test thread waits in
        // runPage(), so the report is written under the mutex. The inner braces release it before
        // the notification.
        std::lock_guard lock(mu);
        report = req.body;
      }
      reported.notify_all();
      res.status = 204;
    });
    // The port is bound here, before the test body, because the tests need its number to build the
    // list of allowed origins. Connections are accepted once listen_after_bind() runs on the
    // thread.
    pagePort = page.bind_to_any_port("127.0.0.1");
    ASSERT_GT(pagePort, 0);
    pageThread = std::thread([this] { page.listen_after_bind(); });
  }
  void TearDown() override {
    // The server must be stopped before the join, since listen_after_bind() returns only then. The
    // joinable check covers a skipped SetUp, where no thread was started.
    page.stop();
    if (pageThread.joinable()) pageThread.join();
    McpHttpFixture::TearDown();
  }

  // Runs the page in Chromium until it reports; its report, or "" when none
  // came within the time.
  std::string runPage() {
    // The browser gets a fresh profile, also used as its HOME. The directory has to live until the
    // browser has ended, which the join below ensures.
    test::TempDir profile;
    // The MCP server's address is itself a URL, so it is encoded to fit in one query parameter.
    // The page reads it back with URLSearchParams.
    const std::string url = "http://127.0.0.1:" + std::to_string(pagePort) +
                            "/?server=" + httplib::detail::encode_query_param(base());
    // Chromium runs on its own thread because run_program returns only when the program has ended,
    // while this thread waits for the report.
    std::thread browser([&] {
      last = test::run_program(
          chromium,
          {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
           "--user-data-dir=" + profile.path(), "--virtual-time-budget=30000", "--dump-dom", url},
          {{"HOME", profile.path()}}, "", 90);
    });
    std::unique_lock lock(mu);
    // The predicate is checked before sleeping as well, so a report that came in before this line
    // is not missed. After 90 seconds the wait gives up and the report stays empty.
    reported.wait_for(lock, std::chrono::seconds(90), [&] { return !report.empty(); });
    lock.unlock();
    // Joining comes before the return because the thread writes last and uses locals of this
    // function by reference.
    browser.join();
    return report;
  }

  std::string chromium;
  httplib::Server page;
  int pagePort = 0;
  std::thread pageThread;
  std::mutex mu;
  std::condition_variable reported;
  // Guarded by mu while the page server may write it; the empty string means that nothing was
  // reported yet.
  std::string report;
  // Chromium's result, set by the browser thread. Its error output explains a page that never
  // reported.
  test::RunResult last;
};

TEST_F(McpBrowser, APageOnAListedOriginInitializesListsCallsAndReadsTheChallenge) {
  login();
  HttpServeSettings settings;
  // Must equal the bearer token written into the page's script, or its first call would be
  // refused.
  settings.secret = "page-secret";
  settings.oauthClientID = "cid";
  settings.oauthClientSecret = "csecret";
  // An origin is scheme, host and port together, so the port chosen in SetUp has to be part of it.
  settings.allowedOrigins = {"http://127.0.0.1:" + std::to_string(pagePort)};
  startServer(settings);

  const std::string got = runPage();
  ASSERT_FALSE(got.empty()) << "the page never reported; chromium said:\n" << last.err;
  auto out = nlohmann::json::parse(got);
  // The page turns any exception, a browser's CORS refusal included, into an "error" member, so
  // this check comes before the single results.
  ASSERT_FALSE(out.contains("error")) << got;
  EXPECT_EQ(out["initialize"], "2025-06-18");
  EXPECT_EQ(out["tools"], mcpEnv->catalogue().rows().size());
  EXPECT_EQ(out["call"], "KBL-0001");
  EXPECT_EQ(out["refusedStatus"], 401);
  // A script can read this header of a cross-origin answer only if the server exposes it;
  // otherwise the page would report null here.
  EXPECT_EQ(out["challenge"],
            "Bearer resource_metadata=\"" + base() + "/.well-known/oauth-protected-resource\"");
  // Fetch rejects when an answer lacks the CORS headers, so seeing the status at all shows that
  // the 404 carries them too.
  EXPECT_EQ(out["missingStatus"], 404);
}

// The same page on an origin nobody listed reads nothing.
TEST_F(McpBrowser, APageOnAnotherOriginIsRefused) {
  login();
  HttpServeSettings settings;
  settings.secret = "page-secret";
  // A listed origin that differs from the page's only in its port. The token is right, so the
  // origin alone decides.
  settings.allowedOrigins = {"http://127.0.0.1:1"};
  startServer(settings);
  const std::string got = runPage();
  ASSERT_FALSE(got.empty()) << "the page never reported; chromium said:\n" << last.err;
  auto out = nlohmann::json::parse(got);
  ASSERT_TRUE(out.contains("error")) << got;
  // The page's catch handler replaces whatever was gathered by a single error member. The report
  // itself still arrives because it goes to the page's own origin.
  EXPECT_EQ(out.size(), 1u) << got;
}

}  // namespace
}  // namespace orv::mcp::testing
