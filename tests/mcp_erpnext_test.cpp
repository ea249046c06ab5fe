// What the ERPNext tools share: the ERP type lookup, the requests to ERPNext
// with their "not configured" answers, and the dual write.
#include <gtest/gtest.h>

#include <thread>

#include "core/erpnext.h"
#include "mcp_fixture.h"

namespace orv::mcp::testing {
namespace {

// Compared as a whole with the tools' error, so any change to the wording, down to a space, has to
// be made here too.
const std::string kNexterpText =
    "ERPNext is the active ERP (erpType=nexterp) but local ERPNext credentials are not "
    "configured. Run: orvcli erpnext config --url <url> --key <key> --secret <secret>";

// The answer for any ERP type but nexterp. The type is quoted in the text, and a failed lookup
// reads as 'none'.
std::string otherText(const std::string& type) {
  return "ERPNext not configured. Organization erpType is '" + type +
         "'. To use ERPNext tools, set ERP type to ERPNext in Settings \u2192 ERP, then configure: "
         "orvcli erpnext config --url <url> --key <key> --secret <secret>";
}

class McpErpnext : public McpFixture {
 protected:
  // The base fixture comes first because it sets up the sandbox and client that the login needs.
  void SetUp() override {
    McpFixture::SetUp();
    login();
  }
  // Changes the setting at the backend and then clears the journal, so that this write is not
  // among the calls a test counts. The ASSERT leaves only this helper, not the test that called
  // it.
  void setErpType(const std::string& type) {
    auto r = client->AuthMutation("dashboard:updateOrgConfig", json::Value{{"erpType", type}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    box.clear_journal();
  }
  // Adds 1 for each proxy call to dashboard:getOrgConfig, so it counts the lookups since the
  // journal was last cleared.
  size_t orgConfigLookups() {
    size_t n = 0;
    for (const auto& c : proxyCalls()) n += c["fn"] == "dashboard:getOrgConfig";
    return n;
  }
};

TEST_F(McpErpnext, NotConfiguredTextFollowsTheErpType) {
  // Each case runs all four kinds of request against one cache. The failing lookup gives the same
  // answer as "none" but logs a warning in place of the detected type.
  struct Case {
    const char* set;  // nullptr: the lookup fails
    std::string text;
    const char* log;
  } cases[] = {
      {"nexterp", kNexterpText, "[orvcli-mcp] info: detected erpType: nexterp\n"},
      {"logo", otherText("logo"), "[orvcli-mcp] info: detected erpType: logo\n"},
      {"none", otherText("none"), "[orvcli-mcp] info: detected erpType: none\n"},
      {nullptr, otherText("none"),
       "[orvcli-mcp] warn: failed to fetch org config for erpType: HTTP 500: down\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set ? c.set : "failing lookup");
    // Clears what the previous case left behind before the setting is changed, since a fault still
    // in place could make that change fail.
    box.clear_faults();
    box.clear_journal();
    if (c.set) {
      setErpType(c.set);
    } else {
      sandbox::Fault f;
      f.status = 500;
      f.body = "down";
      box.set_fault(Service::WebApp, "/api/cli", f);
    }
    // Emptied after the preparation, so the comparison at the end sees only what the four requests
    // logged.
    log_text.str("");
    ErpTypeCache fresh;  // once per process: each case stands for a new process
    auto e = env();
    e.erpType = &fresh;
    // The unary plus turns each lambda into a plain function pointer. Every lambda has a type of
    // its own, and the list needs one common type to be looped over.
    for (auto* request :
         {+[](const McpEnv& x) { return erpnextGetMCP(x, "/api/resource/Item"); },
          +[](const McpEnv& x) {
            return erpnextPostMCP(x, "/api/resource/Item", json::Value::object());
          },
          +[](const McpEnv& x) {
            return erpnextPutMCP(x, "/api/resource/Item/A", json::Value::object());
          },
          +[](const McpEnv& x) { return erpnextDeleteMCP(x, "/api/resource/Item/A"); }}) {
      auto r = request(e);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.text);
    }
    // The configuration is checked before anything is sent, so ERPNext sees none of the four
    // requests.
    EXPECT_TRUE(box.journal(Service::ERPNext).empty());
    EXPECT_EQ(orgConfigLookups(), 1u) << "asked once, then remembered, failure included";
    // The line is expected once for four requests, because only the first of them does the lookup.
    EXPECT_EQ(logged(), c.log);
  }
}

TEST_F(McpErpnext, ConcurrentFirstCallersShareOneLookup) {
  setErpType("nexterp");
  auto e = env();
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes its own element through a reference, which
  // a growing vector could invalidate.
  std::vector<std::string> seen(16);
  for (auto& s : seen) threads.emplace_back([&] { s = getErpType(e); });
  // All threads have to be joined before their results are read.
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "nexterp");
  EXPECT_EQ(orgConfigLookups(), 1u);
  // A later change of the setting is not seen by this process.
  setErpType("logo");
  EXPECT_EQ(getErpType(e), "nexterp");
  // setErpType() cleared the journal, so zero means that the value came from memory and the
  // backend was not asked again.
  EXPECT_EQ(orgConfigLookups(), 0u);
}

TEST_F(McpErpnext, RequestsGoToTheConfiguredInstance) {
  configureERPNext();
  auto e = env();
  auto got = erpnextGetMCP(e, "/api/resource/Item/KBL-0001");
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(nlohmann::json::parse(got.value())["data"]["item_code"], "KBL-0001");

  auto created =
      erpnextPostMCP(e, "/api/resource/Item",
                     json::Value{{"item_code", "TEST-ITEM-042"}, {"item_name", "Deneme Kablo Ø2"}});
  ASSERT_TRUE(created.ok()) << created.error().message;
  // The name is taken from the answer to the create request, the same step that supplies a name
  // for the dual write.
  EXPECT_EQ(extractNameFromResponse(created.value()), "TEST-ITEM-042");

  auto updated =
      erpnextPutMCP(e, "/api/resource/Item/TEST-ITEM-042", json::Value{{"item_group", "Kablolar"}});
  ASSERT_TRUE(updated.ok()) << updated.error().message;
  auto deleted = erpnextDeleteMCP(e, "/api/resource/Item/TEST-ITEM-042");
  ASSERT_TRUE(deleted.ok()) << deleted.error().message;

  auto j = box.journal(Service::ERPNext);
  // The journal keeps the order of arrival, so the index ties each entry to the call above: read,
  // create, update, delete.
  ASSERT_EQ(j.size(), 4u);
  const char* methods[] = {"GET", "POST", "PUT", "DELETE"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(j[i].method, methods[i]);
    EXPECT_EQ(j[i].headers["authorization"], "token sandbox-key:sandbox-secret");
  }
  EXPECT_EQ(j[0].path, "/api/resource/Item/KBL-0001");
  EXPECT_EQ(nlohmann::json::parse(j[1].body)["item_name"], "Deneme Kablo Ø2");
  // The whole body is compared: an update sends just the changed field and no copy of the
  // document.
  EXPECT_EQ(nlohmann::json::parse(j[2].body),
            nlohmann::json::parse(R"({"item_group":"Kablolar"})"));
  // With a URL configured the ERP type is never asked for.
  EXPECT_EQ(orgConfigLookups(), 0u);
}

TEST_F(McpErpnext, RequestsStayOnTheInstance) {
  configureERPNext();
  auto e = env();
  // Built with the shared builder, a hostile name stays one document.
  auto got = erpnextGetMCP(e, erpnext::document_path("Sales Order", "../Item/KBL-0001"));
  // No order has that name, so the call fails, but it was sent; the journal below shows where it
  // went.
  EXPECT_FALSE(got.ok());
  auto listed = erpnextGetMCP(e, erpnext::list_path("Sales Order", {"name", "customer"}, 5));
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  auto j = box.journal(Service::ERPNext);
  ASSERT_EQ(j.size(), 2u);
  // The slashes inside the name become %2F, so it stays a single path segment and cannot lead from
  // Sales Order to Item.
  EXPECT_EQ(j[0].path, "/api/resource/Sales%20Order/..%2FItem%2FKBL-0001");
  // The field list travels as an encoded JSON array, ["name","customer"], and the limit as
  // limit_page_length.
  EXPECT_EQ(j[1].path,
            "/api/resource/Sales%20Order?fields=%5B%22name%22%2C%22customer%22%5D&limit_page_"
            "length=5");
  EXPECT_EQ(nlohmann::json::parse(listed.value())["data"][0]["customer"], "Güneş Elektrik");

  // A path that would name another host is refused before anything is sent.
  box.clear_journal();
  // Each path would change the host if it were simply put after the base URL: the first names a
  // host itself, the second turns the real host into user information, and the third runs on into
  // the host name.
  for (const char* path : {"//evil.example/api/resource/Item", "@evil.example/x", "api/x"}) {
    auto r = erpnextGetMCP(e, path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().message.rfind("invalid path", 0), 0u) << r.error().message;
  }
  // Asked without a service, the journal covers the whole sandbox, so no request went out at all.
  EXPECT_TRUE(box.journal().empty());
}

TEST(McpExtractName, NameOfAnERPNextCreateAnswer) {
  struct Case {
    const char* response;
    const char* name;
  } cases[] = {
      {R"({"data":{"name":"SAL-ORD-2024-00001","docstatus":0}})", "SAL-ORD-2024-00001"},
      {R"({"data":{"name":""}})", ""},
      {R"({"data":{"name":7}})", ""},
      {R"({"data":{}})", ""},
      {R"({"data":["x"]})", ""},
      {R"({"message":"ok"})", ""},
      {R"([{"data":{"name":"x"}}])", ""},
      {"", ""},
      {"<html>", ""},
  };
  // Only a non-empty string at data.name of an object counts. A wrong type, a list, an empty
  // answer and text that is not JSON all give "", never an exception, so a caller can test for the
  // empty name.
  for (const auto& c : cases) EXPECT_EQ(extractNameFromResponse(c.response), c.name) << c.response;
}

TEST_F(McpErpnext, DualWriteAsksTheSyncAgentInTheBackground) {
  auto e = env();
  syncRecordToOrvik(e, "Sales Order", "SAL-ORD-2024-00007");
  // Without a name no request is made, which is why the journal below holds one entry and not two.
  syncRecordToOrvik(e, "Item", "");  // nothing to copy
  // The copy runs in the background, so the journal and the log are complete only after this wait.
  ASSERT_TRUE(waitForBackgroundTasks(std::chrono::seconds(60)));
  auto j = box.journal(Service::ERPNextAgent);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].method, "POST");
  EXPECT_EQ(j[0].path, "/sync-record");
  EXPECT_EQ(j[0].headers["authorization"], "Bearer " + box.options().erpnext_agent_secret);
  EXPECT_EQ(nlohmann::json::parse(j[0].body),
            nlohmann::json::parse(R"({"doctype":"Sales Order","name":"SAL-ORD-2024-00007"})"));
  EXPECT_EQ(logged(), "[orvcli-mcp] debug: synced Sales Order/SAL-ORD-2024-00007 to Orvik\n");

  log_text.str("");
  sandbox::Fault f;
  f.status = 502;
  f.body = "agent down";
  box.set_fault(Service::ERPNextAgent, "/sync-record", f);
  // The caller gets no error from a failed copy. The warning in the log, with status and answer,
  // is its only trace.
  syncRecordToOrvik(e, "Item", "KBL-0009");
  ASSERT_TRUE(waitForBackgroundTasks(std::chrono::seconds(60)));
  EXPECT_EQ(logged(),
            "[orvcli-mcp] warn: dual-write to Orvik failed for Item/KBL-0009: HTTP 502: agent "
            "down\n");
}

TEST_F(McpErpnext, DualWriteNeverWaitsForTheAgent) {
  // The agent holds its answer until the sandbox stops; the call returns
  // while the copy is still on its way, and the copy outlives the caller's
  // objects (it works on copies).
  sandbox::Fault slow;
  slow.kind = sandbox::Fault::Kind::Slow;
  slow.delay_ms = 120000;
  box.set_fault(Service::ERPNextAgent, "/sync-record", slow);
  {
    // Copies that die at the end of the block while the request is still running. Only log belongs
    // to the fixture and lives on, which the last check relies on.
    Config local = cfg;
    Credentials local_creds = *creds;
    Client local_client(local, local_creds);
    McpEnv e(local, local_creds, local_client, log);
    syncRecordToOrvik(e, "Item", "KBL-0001");
  }
  // A wait of zero only asks whether work is left. False means that the copy is still under way,
  // so the call above did not wait for it.
  EXPECT_FALSE(waitForBackgroundTasks(std::chrono::milliseconds(0)));
  // Needed before the next wait: the agent holds its answer for 120 seconds, longer than the 60
  // allowed there.
  box.stop();  // ends the agent's wait
  ASSERT_TRUE(waitForBackgroundTasks(std::chrono::seconds(60)));
  // Checks only that the outcome was logged under the record's name, whatever it was, since the
  // stopped sandbox decides how the request ends.
  EXPECT_NE(logged().find("Item/KBL-0001"), std::string::npos) << logged();
}

}  // namespace
}  // namespace orv::mcp::testing
