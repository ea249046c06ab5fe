// The service, synchronisation, administration, webhook, customer-report and
// ERPNext tools against the sandbox: the request each one sends as the
// sandbox's journal saw it, the answers with logic of their own, the "not
// configured" texts and the dual write after ERPNext changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "mcp/catalogue.h"
#include "mcp_fixture.h"

namespace orv::mcp::testing {
namespace {

// A second sandbox whose agent-host services listen on 8319..8324 of a private
// loopback address, so that each service is reached by its own port; it
// shares the first sandbox's credentials.
std::unique_ptr<sandbox::Sandbox> agentHost(const sandbox::Credentials& creds) {
  // Tries up to 21 loopback addresses, attempts 0 to 20. Each failed attempt destroys its box at
  // the end of the loop body, so nothing of it is kept when the next address is tried.
  for (int attempt = 0;; ++attempt) {
    sandbox::Options o;
    // Both sandboxes must accept the same secrets, because a tool has one set of credentials and
    // secretOf reads the expected values from the first sandbox alone.
    o.credentials = creds;
    o.agent_port = 8319;
    // The last octet comes from the process id, so that test processes running side by side tend
    // to get different addresses, and stays in 1..250. With pid 1000 the first attempt gives 1 +
    // 1000 % 250 = 1 and the second 1 + 1037 % 250 = 38. As 37 and 250 share no factor, the 21
    // attempts give 21 different addresses.
    o.agent_host = "127.83.22." + std::to_string(1 + (getpid() + attempt * 37) % 250);
    auto box = std::make_unique<sandbox::Sandbox>(o);
    try {
      box->start();
      return box;
    } catch (const std::exception&) {
      // After the last attempt the exception of start() goes on to the caller unchanged. Before
      // that it is dropped and the loop goes round with the next address.
      if (attempt == 20) throw;
    }
  }
}

// Fixture with two sandboxes: box, which comes from McpFixture, and agents, which stands for the
// agent host. A test normally calls clear(), runs a tool through call(), and then reads the
// requests back with seen() or dualWrites(). The journals keep growing between calls, so a count
// of requests means something only after a clear().
class McpServiceTools : public McpFixture {
 protected:
  // The base set-up comes first because box, cfg and the login depend on it. The second sandbox
  // takes its credentials from box and therefore has to start after it.
  void SetUp() override {
    McpFixture::SetUp();
    login();
    agents = agentHost(box.options().credentials);
    // From here on the agent tools go to the second sandbox. This has to happen before the first
    // call() of a test, or the requests would go to whatever address the base fixture configured.
    cfg.AgentURL = agents->url(Service::Agent);
    // The services on the neighbouring ports are told apart by port number, so the test relies on
    // the base port being the one in the URL. A fatal failure here makes gtest skip the test body.
    ASSERT_NE(cfg.AgentURL.find(":8319"), std::string::npos);
  }
  // Runs the tool in this process through callMCPTool, with an environment built anew for each
  // call. The arguments are passed as JSON text, which lets the tables below hold wrong types,
  // nulls and missing keys as easily as good input.
  mcpToolResult call(const std::string& name, const std::string& args_json = "{}") {
    auto e = env();
    return callMCPTool(e, name, json::Value::parse(args_json));
  }
  // Reads the text of an answer and checks that it has exactly one content part. The check is an
  // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value; the
  // empty string keeps a failed check from turning into an out-of-range access.
  static std::string text(const mcpToolResult& r) {
    EXPECT_EQ(r.Content.size(), 1u);
    return r.Content.empty() ? "" : r.Content[0].Text;
  }
  // Every request both sandboxes saw, dual writes left out.
  std::vector<JournalEntry> seen() {
    // Dual writes run in the background after a tool has answered. Waiting here lets that work
    // finish before the journals are read, so that the list is complete and does not depend on
    // timing.
    EXPECT_TRUE(waitForBackgroundTasks(std::chrono::seconds(60)));
    std::vector<JournalEntry> out;
    // The entries are grouped by sandbox, those of box first, and not sorted by time across the
    // two. A test that cares about the order of requests must look at one sandbox.
    for (const auto* b : {&box, agents.get()})
      for (auto& e : b->journal())
        if (e.path != "/sync-record") out.push_back(std::move(e));
    return out;
  }
  // Empties both journals. A failed ASSERT in here leaves only this function, not the test that
  // called it.
  void clear() {
    // The wait has to come before the wipe. A dual write still under way from the call before
    // would otherwise be recorded after it and be counted for the next case.
    ASSERT_TRUE(waitForBackgroundTasks(std::chrono::seconds(60)));
    box.clear_journal();
    agents->clear_journal();
  }
  // The counterpart of seen(): just the records sent to /sync-record. It reads box alone, since
  // that is the sandbox whose ERPNext agent receives the dual writes.
  std::vector<JournalEntry> dualWrites() {
    EXPECT_TRUE(waitForBackgroundTasks(std::chrono::seconds(60)));
    std::vector<JournalEntry> out;
    for (auto& e : box.journal(Service::ERPNextAgent))
      if (e.path == "/sync-record") out.push_back(std::move(e));
    return out;
  }
  // Turns the label in the auth column of a table row into the whole Authorization header
  // expected. An unknown label gives an empty string, which no header with a secret can equal, so
  // a mistyped label shows up as a failed comparison.
  std::string secretOf(const char* who) {
    const auto& c = box.options().credentials;
    std::string w = who;
    if (w == "agent") return "Bearer " + c.default_agent_secret;
    if (w == "pokayoke") return "Bearer " + c.pokayoke_sync_secret;
    if (w == "reports") return "Bearer " + c.customer_reports_secret;
    if (w == "erpnext-agent") return "Bearer " + box.options().erpnext_agent_secret;
    // ERPNext takes a key and a secret in its token scheme, not a bearer token. The pair has to
    // match the one that configureERPNext() puts in place.
    if (w == "erpnext") return "token sandbox-key:sandbox-secret";
    return "";
  }

  // Owned by the fixture and started in SetUp. gtest builds a new fixture object for each TEST_F,
  // so no journal or fault passes from one test to the next.
  std::unique_ptr<sandbox::Sandbox> agents;
};

// ---- catalogue ---------------------------------------------------------------------

// The tools of these groups with the catalogue positions they hold once every
// group is in; their order among themselves holds already.
const std::pair<int, const char*> kPositions[] = {
    {39, "orvik_services_status"},
    {40, "orvik_services_history"},
    {41, "orvik_services_recent"},
    {42, "orvik_services_health"},
    {43, "orvik_services_trigger"},
    {128, "orvik_erp_sync"},
    {129, "orvik_erp_status"},
    {130, "orvik_erp_check"},
    {131, "orvik_erp_runs"},
    {132, "orvik_erp_logs"},
    {133, "orvik_backup_status"},
    {134, "orvik_backup_trigger"},
    {135, "orvik_backup_config"},
    {180, "orvik_org_users"},
    {181, "orvik_org_subscription"},
    {182, "orvik_org_config"},
    {183, "orvik_org_users_create"},
    {184, "orvik_org_users_set_admin"},
    {185, "orvik_org_users_set_permissions"},
    {186, "orvik_org_users_suspend"},
    {187, "orvik_org_users_remove"},
    {188, "orvik_org_users_pending"},
    {189, "orvik_org_users_approve"},
    {190, "orvik_convex_query"},
    {191, "orvik_convex_mutation"},
    {192, "orvik_erpnext_check"},
    {193, "orvik_erpnext_items_list"},
    {194, "orvik_erpnext_items_get"},
    {195, "orvik_erpnext_items_create"},
    {196, "orvik_erpnext_items_update"},
    {197, "orvik_erpnext_boms_list"},
    {198, "orvik_erpnext_boms_get"},
    {199, "orvik_erpnext_boms_create"},
    {200, "orvik_erpnext_boms_update"},
    {201, "orvik_erpnext_boms_delete"},
    {202, "orvik_erpnext_so_list"},
    {203, "orvik_erpnext_so_get"},
    {204, "orvik_erpnext_so_create"},
    {205, "orvik_erpnext_so_update"},
    {206, "orvik_erpnext_wo_list"},
    {207, "orvik_erpnext_wo_get"},
    {208, "orvik_erpnext_wo_create"},
    {209, "orvik_erpnext_wo_update"},
    {210, "orvik_erpnext_po_list"},
    {211, "orvik_erpnext_po_get"},
    {212, "orvik_erpnext_po_create"},
    {213, "orvik_erpnext_po_update"},
    {214, "orvik_erpnext_customers_list"},
    {215, "orvik_erpnext_customers_create"},
    {216, "orvik_erpnext_customers_update"},
    {217, "orvik_erpnext_suppliers_list"},
    {218, "orvik_erpnext_suppliers_create"},
    {219, "orvik_erpnext_suppliers_update"},
    {220, "orvik_erpnext_invoices_list"},
    {221, "orvik_erpnext_employees_list"},
    {222, "orvik_erpnext_employees_create"},
    {223, "orvik_erpnext_employees_update"},
    {224, "orvik_erpnext_stock_list"},
    {225, "orvik_erpnext_resource_get"},
    {226, "orvik_erpnext_resource_list"},
    {227, "orvik_webhooks_list"},
    {228, "orvik_webhook_create"},
    {229, "orvik_webhook_update"},
    {230, "orvik_webhook_delete"},
    {231, "orvik_webhook_deliveries"},
    {232, "orvik_customer_report_list"},
    {233, "orvik_customer_report_create"},
    {234, "orvik_customer_report_delete"},
    {235, "orvik_customer_report_add_recipient"},
    {236, "orvik_customer_report_remove_recipient"},
    {237, "orvik_customer_report_add_stock"},
    {238, "orvik_customer_report_remove_stock"},
    {239, "orvik_customer_report_history"},
    {240, "orvik_erpnext_sync_to"},
    {241, "orvik_erpnext_sync_from"},
    {242, "orvik_erpnext_cleanup"},
    {243, "orvik_erpnext_register_webhooks"},
};

// Checks that the tools of kPositions are in the catalogue, in the order of that table and in the
// right domain.
TEST(McpServiceCatalogue, PositionsAndDomains) {
  const auto& rows = programCatalogue().rows();
  std::vector<std::string> order;
  for (const auto& row : rows) order.push_back(row.name);
  // Holds the catalogue index of the tool checked before. Each index has to be at least as large,
  // which proves the relative order even when other tools stand in between.
  size_t last = 0;
  for (const auto& [pos, name] : kPositions) {
    auto it = std::find(order.begin(), order.end(), name);
    // Has to be fatal: the iterator is used as an index below, and the end iterator would read
    // past the rows.
    ASSERT_NE(it, order.end()) << name;
    size_t at = static_cast<size_t>(it - order.begin());
    EXPECT_GE(at, last) << name << " out of order";
    last = at;
    // The exact positions hold only in a catalogue of 244 rows, indexes 0 to 243, where 243 is
    // also the last position in the table. With any other size the relative order is still checked
    // and the absolute position is not.
    if (rows.size() == 244) {
      EXPECT_EQ(at, static_cast<size_t>(pos)) << name;
    }
    const ToolRow& row = rows[at];
    // A find result of 0 means that the name begins with the prefix. The underscore after erpnext
    // matters little here, but the longer word does: orvik_erp_sync does not match and is expected
    // in Services.
    bool erpnext = std::string(name).find("orvik_erpnext_") == 0;
    // Uses the position from the table and not the index found, so the range also holds in a
    // catalogue of another size. It takes in the two orvik_convex tools: orvik_convex_mutation at
    // 191 is Admin, while orvik_erpnext_check at 192 is already ERPNext by its prefix.
    bool admin = pos >= 180 && pos <= 191;
    EXPECT_EQ(row.domain, erpnext ? Domain::ERPNext
                          : admin ? Domain::Admin
                                  : Domain::Services)
        << name;
    if (erpnext) {
      EXPECT_TRUE(row.openWorld) << name;
    }
  }
}

TEST(McpServiceCatalogue, SchemasOfListsAndEnums) {
  // Parses the input schema of one tool. An unknown tool gives a null value, and nlohmann's
  // operator[] turns null into an object, so the lookups below end in failed comparisons and not
  // in an exception. Results kept in a variable must be copies, because the parsed document is a
  // temporary.
  auto schema = [](const char* tool) {
    const ToolRow* row = programCatalogue().find(tool);
    EXPECT_NE(row, nullptr) << tool;
    return row ? nlohmann::json::parse(inputSchema(*row)) : nlohmann::json();
  };
  // The choices of a list belong to its elements.
  auto entities = schema("orvik_erp_sync")["properties"]["entities"];
  EXPECT_EQ(entities["type"], "array");
  EXPECT_EQ(entities["items"]["type"], "string");
  EXPECT_EQ(entities["items"]["enum"].size(), 9u);
  // An enum placed beside the array type would be compared with the whole list, and a valid list
  // such as ["accounts"] would then match none of the choices.
  EXPECT_FALSE(entities.contains("enum"));
  // JSON arrays compare element by element, so the order of the choices is fixed too. This list
  // and the one for orvik_services_health differ on purpose of the tools: backup can be triggered
  // but has no health choice, and mcp-http is the reverse.
  EXPECT_EQ(schema("orvik_services_trigger")["properties"]["service"]["enum"],
            nlohmann::json::parse(R"(["erp-sync","pokayoke-sync","customer-reports",)"
                                  R"("commodity-sync","bom-cost-sync","backup","erpnext-sync"])"));
  EXPECT_EQ(schema("orvik_services_health")["properties"]["service"]["enum"],
            nlohmann::json::parse(R"(["erp-sync","pokayoke-sync","customer-reports","mcp-http",)"
                                  R"("lead-finder","erpnext-sync"])"));
  // The required list guides the client and is not enforced by callMCPTool: the request table
  // below calls this tool without includeSalesOrders or enabled and expects them to be sent as
  // false.
  EXPECT_EQ(schema("orvik_customer_report_create")["required"],
            nlohmann::json::parse(R"(["accountCode","accountName","recipients","frequency",)"
                                  R"("includeSalesOrders","includePurchaseOrders","includeStocks",)"
                                  R"("language","enabled"])"));
  EXPECT_EQ(schema("orvik_erpnext_employees_create")["required"],
            nlohmann::json::parse(
                R"(["first_name","company","gender","date_of_birth","date_of_joining"])"));
  // Follows the schema down one more level: the order lines are an array whose elements are
  // objects.
  EXPECT_EQ(schema("orvik_erpnext_so_create")["properties"]["items"]["items"]["type"], "object");
}

// ---- request shapes ----------------------------------------------------------------

struct ServiceShape {
  // One row is one call and the single request it must cause. A tool may have several rows, one
  // for each kind of input that changes what is sent.
  const char* tool;
  // Arguments as JSON text, handed to call() as they stand. Many rows give wrong types on purpose,
  // to fix what the tool makes of them.
  const char* args;
  Service service;
  const char* method;
  // Compared as plain text with the path in the journal, query string and percent encoding
  // included. Even another order of the query parameters makes a row fail.
  const char* path;  // "/api/cli": body is compared as {type, fn, args}
  const char* body;  // JSON, or "" for no body at all
  const char* auth;  // whose secret: "agent", "pokayoke", "reports", "erpnext-agent",
                     // "erpnext", "none" (no header), or "" (not checked)
};

// Short names that keep the table rows narrow. W, E and X also serve the later tests when they
// read a journal or set a fault; the services on their own ports and the lead finder are written
// out in the rows.
constexpr Service W = Service::WebApp;
constexpr Service S = Service::Site;
constexpr Service A = Service::Agent;
constexpr Service E = Service::ERPNext;
constexpr Service X = Service::ERPNextAgent;

// Function calls through the CLI proxy.
#define FN(tool, args, type, fn, sent)                                   \
  {                                                                      \
    tool, args, W, "POST", "/api/cli",                                   \
        R"({"type":")" type R"(","fn":")" fn R"(","args":)" sent "}", "" \
  }

// The rows fix how odd input is treated. For orvik_services_history a limit of 0 is left out while
// 5 is sent; for orvik_customer_report_history the string "5" becomes 0. A BOM quantity of 0
// becomes 1, and 2.5 stays. In the cleanup tool only a real false turns the dry run off: the
// string "false" still sends dryRun true. Blank and non-string entries drop out of an entities
// list, and a list with nothing left sends no body at all.
const ServiceShape kServiceShapes[] = {
    FN("orvik_services_status", "{}", "query", "agentServices:getServiceStatus", "null"),
    FN("orvik_services_history", R"({"service":"backup","limit":0})", "query",
       "agentServices:getServiceHistory", R"({"service":"backup"})"),
    FN("orvik_services_history", R"({"service":"erp-sync","limit":5})", "query",
       "agentServices:getServiceHistory", R"({"service":"erp-sync","limit":5})"),
    FN("orvik_services_recent", "{}", "query", "agentServices:getRecentRuns", "{}"),
    {"orvik_services_health", R"({"service":"pokayoke-sync"})", Service::Service8323, "GET",
     "/health", "", "none"},
    {"orvik_services_health", R"({"service":"lead-finder"})", Service::LeadFinder, "GET", "/health",
     "", "none"},
    {"orvik_services_health", R"({"service":"erp-sync"})", A, "GET", "/health", "", "none"},
    {"orvik_services_trigger", R"({"service":"erp-sync"})", A, "POST", "/sync", "", "agent"},
    {"orvik_services_trigger", R"({"service":"pokayoke-sync"})", Service::Service8323, "POST",
     "/sync", "", "pokayoke"},
    {"orvik_services_trigger", R"({"service":"customer-reports"})", Service::Service8324, "POST",
     "/send", "", "reports"},
    {"orvik_services_trigger", R"({"service":"backup"})", A, "POST", "/backup", "", "agent"},
    {"orvik_services_trigger", R"({"service":"commodity-sync"})", A, "POST", "/commodity-sync", "",
     "agent"},
    {"orvik_services_trigger", R"({"service":"erpnext-sync"})", X, "POST", "/sync", "", "none"},
    {"orvik_erp_sync", "{}", A, "POST", "/sync", "", "agent"},
    {"orvik_erp_sync", R"({"entities":[""]})", A, "POST", "/sync", "", "agent"},
    {"orvik_erp_sync", R"({"entities":[1]})", A, "POST", "/sync", "", "agent"},
    {"orvik_erp_sync", R"({"entities":["accounts",""]})", A, "POST", "/sync",
     R"({"entities":["accounts"]})", "agent"},
    {"orvik_erp_status", "{}", A, "GET", "/health", "", "none"},
    {"orvik_erp_check", "{}", A, "GET", "/check-erp", "", "agent"},
    FN("orvik_erp_runs", "{}", "query", "dashboard:listSyncRuns", "null"),
    FN("orvik_erp_logs", R"({"runId":""})", "query", "syncEvents:listSyncLogLines", "{}"),
    FN("orvik_erp_logs", R"({"runId":"run-1"})", "query", "syncEvents:listSyncLogLines",
       R"({"runId":"run-1"})"),
    {"orvik_backup_trigger", "{}", W, "POST", "/api/backup/trigger", "null", ""},
    {"orvik_backup_config", "{}", W, "GET", "/api/backup/config", "", ""},
    FN("orvik_org_users", "{}", "query", "dashboard:listOrgUsers", "null"),
    {"orvik_org_subscription", "{}", S, "GET", "/mobile/subscription/status", "", ""},
    FN("orvik_org_config", "{}", "query", "dashboard:getOrgConfig", "null"),
    {"orvik_org_users_create",
     R"({"email":"a@orvik.example","password":"uzun-parola","isAdmin":true,"permissions":{"wikiWrite":true}})",
     W, "POST", "/api/auth/create-user",
     R"({"email":"a@orvik.example","password":"uzun-parola","isAdmin":true,"permissions":{"wikiWrite":true}})",
     ""},
    {"orvik_org_users_set_admin", R"({"email":"operator@orvik.example","isAdmin":"yes"})", W,
     "POST", "/api/auth/set-admin", R"({"email":"operator@orvik.example","isAdmin":false})", ""},
    {"orvik_org_users_set_permissions", R"({"email":"operator@orvik.example","permissions":"x"})",
     W, "POST", "/api/auth/set-permissions",
     R"({"email":"operator@orvik.example","permissions":null})", ""},
    {"orvik_org_users_suspend", R"({"email":"operator@orvik.example","suspend":true})", W, "POST",
     "/api/auth/suspend-user", R"({"email":"operator@orvik.example","suspend":true})", ""},
    {"orvik_org_users_remove", R"({"email":"nobody@orvik.example"})", W, "POST",
     "/api/auth/remove-user", R"({"email":"nobody@orvik.example"})", ""},
    {"orvik_org_users_pending", "{}", W, "GET", "/api/auth/pending-users", "", ""},
    {"orvik_org_users_approve", R"({"email":"yeni.operator@orvik.example"})", W, "POST",
     "/api/auth/approve-join", R"({"email":"yeni.operator@orvik.example"})", ""},
    FN("orvik_convex_query", R"({"fn":"dashboard:searchMaterials","args":{"query":"kablo"}})",
       "query", "dashboard:searchMaterials", R"({"query":"kablo"})"),
    FN("orvik_convex_query", R"({"fn":"dashboard:listMaterials","args":["x"]})", "query",
       "dashboard:listMaterials", "null"),
    FN("orvik_convex_mutation", R"({"fn":"webhooks:deleteWebhook","args":{"webhookId":"w"}})",
       "mutation", "webhooks:deleteWebhook", R"({"webhookId":"w"})"),
    FN("orvik_webhooks_list", "{}", "query", "webhooks:listWebhooks", "null"),
    FN("orvik_webhook_create",
       R"({"name":"n","url":"https://h.example","secret":"","headers":"{}","events":["*"]})",
       "mutation", "webhooks:createWebhook",
       R"({"name":"n","url":"https://h.example","headers":"{}","events":["*"]})"),
    FN("orvik_webhook_update", R"({"webhookId":"w1","name":"","enabled":null})", "mutation",
       "webhooks:updateWebhook", R"({"webhookId":"w1","enabled":null})"),
    FN("orvik_webhook_update", R"({"webhookId":"w1","url":"https://x.example","events":["a"]})",
       "mutation", "webhooks:updateWebhook",
       R"({"webhookId":"w1","url":"https://x.example","events":["a"]})"),
    FN("orvik_webhook_delete", R"({"webhookId":"w1"})", "mutation", "webhooks:deleteWebhook",
       R"({"webhookId":"w1"})"),
    FN("orvik_webhook_deliveries", R"({"limit":-1,"webhookId":""})", "query",
       "webhooks:listDeliveries", "{}"),
    FN("orvik_webhook_deliveries", R"({"limit":3,"webhookId":"w1"})", "query",
       "webhooks:listDeliveries", R"({"limit":3,"webhookId":"w1"})"),
    FN("orvik_customer_report_list", "{}", "query", "customerReports:listConfigs", "null"),
    FN("orvik_customer_report_create",
       R"({"accountCode":"120","accountName":"G","recipients":["a@x"],"frequency":"daily","language":"en"})",
       "mutation", "customerReports:upsertConfig",
       R"({"accountCode":"120","accountName":"G","recipients":["a@x"],"frequency":"daily",)"
       R"("includeSalesOrders":false,"includePurchaseOrders":false,"includeStocks":false,)"
       R"("language":"en","enabled":false})"),
    FN("orvik_customer_report_create",
       R"({"configId":7,"stockMaterialCodes":null,"accountCode":"1","accountName":"G","recipients":[],"frequency":"weekly","includeStocks":true,"language":"tr","enabled":true})",
       "mutation", "customerReports:upsertConfig",
       R"({"configId":"","accountCode":"1","accountName":"G","recipients":[],"frequency":"weekly",)"
       R"("includeSalesOrders":false,"includePurchaseOrders":false,"includeStocks":true,)"
       R"("language":"tr","enabled":true})"),
    FN("orvik_customer_report_delete", R"({"configId":"c1"})", "mutation",
       "customerReports:deleteConfig", R"({"configId":"c1"})"),
    FN("orvik_customer_report_add_recipient", R"({"configId":"c1","email":"a@x"})", "mutation",
       "customerReports:addRecipient", R"({"configId":"c1","email":"a@x"})"),
    FN("orvik_customer_report_remove_recipient", R"({"configId":"c1","email":"a@x"})", "mutation",
       "customerReports:removeRecipient", R"({"configId":"c1","email":"a@x"})"),
    FN("orvik_customer_report_add_stock", R"({"configId":"c1","materialCode":"K"})", "mutation",
       "customerReports:addStockMaterial", R"({"configId":"c1","materialCode":"K"})"),
    FN("orvik_customer_report_remove_stock", R"({"configId":"c1","materialCode":"K"})", "mutation",
       "customerReports:removeStockMaterial", R"({"configId":"c1","materialCode":"K"})"),
    FN("orvik_customer_report_history", R"({"configId":null,"limit":"5"})", "query",
       "customerReports:listHistory", R"({"limit":0})"),
    FN("orvik_customer_report_history", R"({"configId":"c1","limit":"5"})", "query",
       "customerReports:listHistory", R"({"configId":"c1","limit":0})"),

    // ERPNext records
    {"orvik_erpnext_check", "{}", E, "GET", "/api/resource/Company?limit_page_length=1", "",
     "erpnext"},
    {"orvik_erpnext_items_list", "{}", E, "GET",
     "/api/resource/Item?fields=%5B%22name%22%2C%22item_name%22%2C%22item_group%22%2C%22stock_"
     "uom%22%2C%22standard_rate%22%5D&limit_page_length=0",
     "", "erpnext"},
    {"orvik_erpnext_boms_list", "{}", E, "GET",
     "/api/resource/BOM?fields=%5B%22name%22%2C%22item%22%2C%22item_name%22%2C%22is_active%22%2C%"
     "22is_default%22%5D&filters=%5B%5B%22is_active%22%2C%22%3D%22%2C1%5D%5D&limit_page_length=0",
     "", "erpnext"},
    {"orvik_erpnext_so_list", "{}", E, "GET",
     "/api/resource/Sales%20Order?fields=%5B%22name%22%2C%22customer%22%2C%22transaction_date%22%"
     "2C%22delivery_date%22%2C%22status%22%2C%22grand_total%22%5D&limit_page_length=0",
     "", "erpnext"},
    {"orvik_erpnext_stock_list", "{}", E, "GET",
     "/api/resource/Bin?fields=%5B%22item_code%22%2C%22warehouse%22%2C%22actual_qty%22%2C%"
     "22reserved_qty%22%2C%22projected_qty%22%5D&limit_page_length=0",
     "", "erpnext"},
    {"orvik_erpnext_items_get", R"({"code":"KBL-0001"})", E, "GET", "/api/resource/Item/KBL-0001",
     "", "erpnext"},
    {"orvik_erpnext_items_get", R"({"code":"../BOM/x?a=1"})", E, "GET",
     "/api/resource/Item/..%2FBOM%2Fx%3Fa%3D1", "", "erpnext"},
    {"orvik_erpnext_wo_get", R"({"name":"MFG-WO-2024-00001"})", E, "GET",
     "/api/resource/Work%20Order/MFG-WO-2024-00001", "", "erpnext"},
    {"orvik_erpnext_items_create", R"({"item_code":"T-1","item_name":"Deneme"})", E, "POST",
     "/api/resource/Item",
     R"({"item_code":"T-1","item_name":"Deneme","item_group":"All Item Groups","stock_uom":"Nos","is_stock_item":1})",
     "erpnext"},
    {"orvik_erpnext_boms_create", R"({"item":"HRN-1001","quantity":0,"is_active":false})", E,
     "POST", "/api/resource/BOM",
     R"({"item":"HRN-1001","quantity":1,"is_active":0,"is_default":1})", "erpnext"},
    {"orvik_erpnext_boms_create",
     R"({"item":"HRN-1001","quantity":2.5,"is_default":"no","items":null})", E, "POST",
     "/api/resource/BOM",
     R"({"item":"HRN-1001","quantity":2.5,"is_active":1,"is_default":1,"items":null})", "erpnext"},
    {"orvik_erpnext_suppliers_create", R"({"supplier_name":"Öz Metal","supplier_type":""})", E,
     "POST", "/api/resource/Supplier",
     R"({"supplier_name":"Öz Metal","supplier_type":"Company","supplier_group":"All Supplier Groups"})",
     "erpnext"},
    {"orvik_erpnext_so_create",
     R"({"customer":"Güneş Elektrik","extra":1,"items":[{"item_code":"HRN-1001","qty":2}]})", E,
     "POST", "/api/resource/Sales%20Order",
     R"({"customer":"Güneş Elektrik","extra":1,"items":[{"item_code":"HRN-1001","qty":2}]})",
     "erpnext"},
    {"orvik_erpnext_customers_update", R"({"name":"Güneş Elektrik","updates":"x"})", E, "PUT",
     "/api/resource/Customer/G%C3%BCne%C5%9F%20Elektrik", "null", "erpnext"},
    {"orvik_erpnext_employees_update", R"({"name":"HR-EMP-00001","updates":{"status":"Left"}})", E,
     "PUT", "/api/resource/Employee/HR-EMP-00001", R"({"status":"Left"})", "erpnext"},
    {"orvik_erpnext_resource_get", R"({"doctype":"Sales Order","name":"a/../b"})", E, "GET",
     "/api/resource/Sales%20Order/a%2F..%2Fb", "", "erpnext"},
    {"orvik_erpnext_resource_list", R"({"doctype":"Item","fields":"[\"name\"]"})", E, "GET",
     "/api/resource/Item?limit_page_length=0&fields=%5B%22name%22%5D", "", "erpnext"},
    // Outside text stays inside its segment and its query value.
    {"orvik_erpnext_resource_list",
     R"({"doctype":"Item?limit_page_length=1&x=","filters":"[]&limit_page_length=1","fields":""})",
     E, "GET",
     "/api/resource/Item%3Flimit_page_length%3D1%26x%3D?limit_page_length=0&filters=%5B%5D%26limit_"
     "page_length%3D1",
     "", "erpnext"},

    // Every other record tool: lists with their fixed fields, gets, updates and
    // creates sent unchanged.
    {"orvik_erpnext_wo_list", "{}", E, "GET",
     "/api/resource/"
     "Work%20Order?fields=%5B%22name%22%2C%22production_item%22%2C%22item_name%22%2C%22qty%22%2C%"
     "22produced_qty%22%2C%22status%22%5D&limit_page_length=0",
     "", "erpnext"},
    {"orvik_erpnext_po_list", "{}", E, "GET",
     "/api/resource/"
     "Purchase%20Order?fields=%5B%22name%22%2C%22supplier%22%2C%22transaction_date%22%2C%22status%"
     "22%2C%22grand_total%22%5D&limit_page_length=0",
     "", "erpnext"},
    {"orvik_erpnext_customers_list", "{}", E, "GET",
     "/api/resource/"
     "Customer?fields=%5B%22name%22%2C%22customer_name%22%2C%22customer_type%22%2C%22territory%22%"
     "5D&limit_page_length=0",
     "", "erpnext"},
    {"orvik_erpnext_suppliers_list", "{}", E, "GET",
     "/api/resource/"
     "Supplier?fields=%5B%22name%22%2C%22supplier_name%22%2C%22supplier_type%22%2C%22country%22%5D&"
     "limit_page_length=0",
     "", "erpnext"},
    {"orvik_erpnext_invoices_list", "{}", E, "GET",
     "/api/resource/"
     "Sales%20Invoice?fields=%5B%22name%22%2C%22customer%22%2C%22posting_date%22%2C%22status%22%2C%"
     "22grand_total%22%2C%22outstanding_amount%22%5D&limit_page_length=0",
     "", "erpnext"},
    {"orvik_erpnext_employees_list", "{}", E, "GET",
     "/api/resource/"
     "Employee?fields=%5B%22name%22%2C%22employee_name%22%2C%22department%22%2C%22designation%22%"
     "2C%22status%22%5D&limit_page_length=0",
     "", "erpnext"},
    {"orvik_erpnext_boms_get", R"({"name":"BOM-HRN-1001-001"})", E, "GET",
     "/api/resource/BOM/BOM-HRN-1001-001", "", "erpnext"},
    {"orvik_erpnext_so_get", R"({"name":"SAL-ORD-2024-00001"})", E, "GET",
     "/api/resource/Sales%20Order/SAL-ORD-2024-00001", "", "erpnext"},
    {"orvik_erpnext_po_get", R"({"name":"PUR-ORD-2024-00001"})", E, "GET",
     "/api/resource/Purchase%20Order/PUR-ORD-2024-00001", "", "erpnext"},
    {"orvik_erpnext_items_update", R"({"code":"KBL-0001","updates":{"status":"x"}})", E, "PUT",
     "/api/resource/Item/KBL-0001", R"({"status":"x"})", "erpnext"},
    {"orvik_erpnext_boms_update", R"({"name":"BOM-HRN-1001-001","updates":{"status":"x"}})", E,
     "PUT", "/api/resource/BOM/BOM-HRN-1001-001", R"({"status":"x"})", "erpnext"},
    {"orvik_erpnext_so_update", R"({"name":"SAL-ORD-2024-00001","updates":{"status":"x"}})", E,
     "PUT", "/api/resource/Sales%20Order/SAL-ORD-2024-00001", R"({"status":"x"})", "erpnext"},
    {"orvik_erpnext_wo_update", R"({"name":"MFG-WO-2024-00001","updates":{"status":"x"}})", E,
     "PUT", "/api/resource/Work%20Order/MFG-WO-2024-00001", R"({"status":"x"})", "erpnext"},
    {"orvik_erpnext_po_update", R"({"name":"PUR-ORD-2024-00001","updates":{"status":"x"}})", E,
     "PUT", "/api/resource/Purchase%20Order/PUR-ORD-2024-00001", R"({"status":"x"})", "erpnext"},
    {"orvik_erpnext_suppliers_update", R"({"name":"Anadolu Kablo","updates":{"status":"x"}})", E,
     "PUT", "/api/resource/Supplier/Anadolu%20Kablo", R"({"status":"x"})", "erpnext"},
    {"orvik_erpnext_wo_create",
     R"({"production_item":"HRN-1001","qty":5,"bom_no":"BOM-HRN-1001-001"})", E, "POST",
     "/api/resource/Work%20Order",
     R"({"production_item":"HRN-1001","qty":5,"bom_no":"BOM-HRN-1001-001"})", "erpnext"},
    {"orvik_erpnext_po_create",
     R"({"supplier":"Anadolu Kablo","items":[{"item_code":"KBL-0001","qty":100,"rate":2.5}]})", E,
     "POST", "/api/resource/Purchase%20Order",
     R"({"supplier":"Anadolu Kablo","items":[{"item_code":"KBL-0001","qty":100,"rate":2.5}]})",
     "erpnext"},
    {"orvik_erpnext_customers_create",
     R"({"customer_name":"Yıldız Otomotiv","customer_type":"Company"})", E, "POST",
     "/api/resource/Customer", R"({"customer_name":"Yıldız Otomotiv","customer_type":"Company"})",
     "erpnext"},
    {"orvik_erpnext_employees_create",
     R"({"first_name":"Mehmet","company":"Orvik","gender":"Male","date_of_birth":"1990-01-01","date_of_joining":"2024-01-01"})",
     E, "POST", "/api/resource/Employee",
     R"({"first_name":"Mehmet","company":"Orvik","gender":"Male","date_of_birth":"1990-01-01","date_of_joining":"2024-01-01"})",
     "erpnext"},

    // ERPNext sync agent
    {"orvik_erpnext_sync_to", "{}", X, "POST", "/sync-to-erpnext", "", "erpnext-agent"},
    {"orvik_erpnext_sync_to", R"({"entities":["items","",3]})", X, "POST", "/sync-to-erpnext",
     R"({"entities":["items"]})", "erpnext-agent"},
    {"orvik_erpnext_sync_from", R"({"x":1})", X, "POST", "/sync", "", "erpnext-agent"},
    {"orvik_erpnext_cleanup", "{}", X, "POST", "/cleanup", R"({"dryRun":true})", "erpnext-agent"},
    {"orvik_erpnext_cleanup", R"({"dry_run":"false","entities":["boms"]})", X, "POST", "/cleanup",
     R"({"dryRun":true,"entities":["boms"]})", "erpnext-agent"},
    {"orvik_erpnext_cleanup", R"({"dry_run":false})", X, "POST", "/cleanup", R"({"dryRun":false})",
     "erpnext-agent"},
    {"orvik_erpnext_register_webhooks", R"({"callback_url":"","doctypes":["Item"]})", X, "POST",
     "/register-webhooks", R"({"doctypes":["Item"]})", "erpnext-agent"},
    {"orvik_erpnext_register_webhooks", R"({"callback_url":"https://cb.example/h"})", X, "POST",
     "/register-webhooks", R"({"callback_url":"https://cb.example/h"})", "erpnext-agent"},
};

#undef FN

// Runs each row of the table against the sandboxes and compares service, method, path, body and
// header, then checks that no tool of kPositions has been left without a test.
TEST_F(McpServiceTools, EachToolSendsItsRequestShape) {
  // Without this the record tools answer with the "not configured" text and send nothing, and
  // their rows would fail on the count of requests.
  configureERPNext();
  std::set<std::string> covered;
  for (const ServiceShape& s : kServiceShapes) {
    SCOPED_TRACE(std::string(s.tool) + " " + s.args);
    // Each row starts from empty journals, so the count below belongs to this one call.
    clear();
    mcpToolResult r = call(s.tool, s.args);
    auto j = seen();
    // Fatal because the checks below read j[0]. It also catches a tool that sends an extra
    // request, and prints the tool's answer, which usually tells why nothing was sent.
    ASSERT_EQ(j.size(), 1u) << text(r);
    EXPECT_EQ(j[0].service, s.service) << sandbox::service_name(j[0].service);
    EXPECT_EQ(j[0].method, s.method);
    EXPECT_EQ(j[0].path, s.path);
    // Calls through the CLI proxy are compared field by field and not as a whole body, so further
    // fields in the body do not fail the row.
    if (std::string(s.path) == "/api/cli") {
      auto body = nlohmann::json::parse(j[0].body);
      auto want = nlohmann::json::parse(s.body);
      EXPECT_EQ(body["type"], want["type"]);
      EXPECT_EQ(body["fn"], want["fn"]);
      // A missing args field and an explicit null count as the same. For orvik_erp_runs the row
      // wants null, and either form passes.
      EXPECT_EQ(body.value("args", nlohmann::json()), want["args"]);
    } else if (std::string(s.body).empty()) {
      // No body and the body null are different things here: orvik_erp_sync without entities must
      // send nothing, whereas orvik_backup_trigger must send the four characters null.
      EXPECT_EQ(j[0].body, "");
    } else {
      // Both sides are parsed first, so key order and spacing do not matter, while values and
      // their types do: is_active has to arrive as 0 and not as false.
      EXPECT_EQ(nlohmann::json::parse(j[0].body), nlohmann::json::parse(s.body));
    }
    std::string auth = s.auth;
    if (auth == "none") {
      // The header must be missing altogether, not just empty. This keeps a secret from being sent
      // to the health routes, which are called without one.
      EXPECT_EQ(j[0].headers.count("authorization"), 0u);
    } else if (!auth.empty()) {
      // Reading a missing header with operator[] gives an empty string, so a request without a
      // secret fails this comparison like one with a wrong secret. Rows with an empty auth column
      // reach neither branch.
      EXPECT_EQ(j[0].headers["authorization"], secretOf(s.auth));
    }
    covered.insert(s.tool);
  }
  // The tools with two requests have tests of their own.
  for (const char* two : {"orvik_backup_status", "orvik_erpnext_boms_delete"}) covered.insert(two);
  std::set<std::string> missing;
  // Starts from the catalogue positions and not from the table of rows. A tool added to kPositions
  // without a row or a test of its own is therefore reported here.
  for (const auto& [pos, name] : kPositions)
    if (!covered.count(name)) missing.insert(name);
  // The set is sorted, so the message names the alphabetically first tool that is missing; others
  // may follow once that one has a row.
  EXPECT_TRUE(missing.empty()) << (missing.empty() ? "" : *missing.begin());
}

// A service name the tool does not know must be answered locally, before any address is chosen or
// any secret is sent.
TEST_F(McpServiceTools, UnknownServicesAnswerWithoutARequest) {
  // The first two names are each valid for the other tool, which shows that the two tools keep
  // separate lists. A missing argument is treated as an empty name, and the upper-case name shows
  // that letter case counts.
  struct Case {
    const char* tool;
    const char* args;
    const char* text;
  } cases[] = {
      {"orvik_services_trigger", R"({"service":"mcp-http"})",
       R"({"error":"Unknown service: mcp-http"})"},
      {"orvik_services_health", R"({"service":"backup"})",
       R"({"error":"Unknown service: backup"})"},
      {"orvik_services_trigger", "{}", R"({"error":"Unknown service: "})"},
      {"orvik_services_health", R"({"service":"ERP-SYNC"})",
       R"({"error":"Unknown service: ERP-SYNC"})"},
  };
  for (const auto& c : cases) {
    clear();
    mcpToolResult r = call(c.tool, c.args);
    // The answer is an ordinary result whose JSON has an error key, so a client that looks at
    // IsError alone does not see a failure.
    EXPECT_FALSE(r.IsError) << c.tool;
    EXPECT_EQ(text(r), c.text);
    // seen() covers both sandboxes, so this rules out a request to a wrong service as well as one
    // to the right service.
    EXPECT_TRUE(seen().empty()) << c.tool;
  }
}

TEST_F(McpServiceTools, AnswersNeverCarryTheSecrets) {
  const auto& c = box.options().credentials;
  // The bare values, without "Bearer " or the ERPNext key, so that a secret is found in whatever
  // form an answer might repeat it.
  std::vector<std::string> secrets = {c.default_agent_secret, c.pokayoke_sync_secret,
                                      c.customer_reports_secret, box.options().erpnext_agent_secret,
                                      "sandbox-secret"};
  configureERPNext();
  for (const char* service : {"erp-sync", "pokayoke-sync", "customer-reports", "backup",
                              "commodity-sync", "bom-cost-sync"}) {
    // The calls here have to succeed: an error text without a secret would prove little about the
    // normal answer. The journals are not read in this test, so there is no clear() between calls.
    auto r = call("orvik_services_trigger", std::string(R"({"service":")") + service + "\"}");
    EXPECT_FALSE(r.IsError) << service << ": " << text(r);
    for (const auto& s : secrets) EXPECT_EQ(text(r).find(s), std::string::npos) << service;
  }
  // These tools run with empty arguments, which for orvik_erpnext_cleanup means a dry run.
  for (const char* tool : {"orvik_erp_sync", "orvik_erp_check", "orvik_webhooks_list",
                           "orvik_erpnext_check", "orvik_erpnext_cleanup"}) {
    auto r = call(tool);
    EXPECT_FALSE(r.IsError) << tool << ": " << text(r);
    for (const auto& s : secrets) EXPECT_EQ(text(r).find(s), std::string::npos) << tool;
  }
  // A new user's password is sent, never answered.
  auto created = call("orvik_org_users_create",
                      R"({"email":"yeni@orvik.example","password":"gizli-parola-42"})");
  // Fatal, since a refused request would make the search for the password in the answer pass
  // without meaning.
  ASSERT_FALSE(created.IsError) << text(created);
  EXPECT_EQ(text(created).find("gizli-parola-42"), std::string::npos);
  // Covers the whole test: none of the calls above may have written a line to the log, so neither
  // the secrets nor the password can have ended up there.
  EXPECT_EQ(logged(), "");
}

// If permissions is not an object, the tool sends a full set of default flags. This differs from
// orvik_org_users_set_permissions, where the table above expects null for a value of the wrong
// type.
TEST_F(McpServiceTools, CreateUserWithDefaultFlags) {
  // Three inputs that must lead to the same flags: no permissions at all, a string and an array.
  // Each piece starts with its own comma, because it is appended to an object that already has
  // members.
  for (const char* permissions : {"", R"(,"permissions":"all")", R"(,"permissions":[true])"}) {
    clear();
    // The length of the piece makes the address unique: u0, u20 and u21. The same address three
    // times would ask the backend to create a user that already exists.
    auto r = call("orvik_org_users_create",
                  std::string(R"({"email":"u)") + std::to_string(std::strlen(permissions)) +
                      R"(@orvik.example","password":"12345678")" + permissions + "}");
    ASSERT_FALSE(r.IsError) << text(r);
    auto j = seen();
    ASSERT_EQ(j.size(), 1u);
    auto body = nlohmann::json::parse(j[0].body);
    EXPECT_EQ(body["isAdmin"], false);
    const auto& flags = body["permissions"];
    // The count fixes the full set of flags, so a flag added to or dropped from the defaults has
    // to be changed here as well.
    ASSERT_EQ(flags.size(), 25u);
    // The right-hand side is true for wikiRead and false for any other key, so one comparison
    // checks that a new user can read the wiki and has none of the other 24 rights.
    for (const auto& [key, value] : flags.items()) EXPECT_EQ(value, key == "wikiRead") << key;
    EXPECT_TRUE(flags.contains("erpProductionOrders"));
  }
}

// Fixes how the answers of the two backup routes are joined, and what the tool reports when one or
// both of them fail or cannot be parsed.
TEST_F(McpServiceTools, BackupStatusJoinsTwoAnswers) {
  auto r = call("orvik_backup_status");
  ASSERT_FALSE(r.IsError) << text(r);
  // Asks the two routes directly to get the expected parts, so the test does not depend on what
  // data the sandbox holds.
  auto runs = client->APIGet("/api/backup/runs");
  auto mounts = client->APIGet("/api/backup/mounts");
  // Both answers are dereferenced below, which is allowed only when the requests succeeded.
  ASSERT_TRUE(runs.ok() && mounts.ok());
  // Compared as text, so the order of the keys counts: mounts stands before runs. Decoding and
  // encoding the direct answers gives them the same spacing and key order as the parts inside the
  // tool's answer.
  EXPECT_EQ(text(r), R"({"mounts":)" + json::encode(*json::decode(*mounts)) + R"(,"runs":)" +
                         json::encode(*json::decode(*runs)) + "}");

  struct Case {
    const char* failing;
    const char* text;
  } cases[] = {
      {"/api/backup/runs", "HTTP 503: runs down"},
      {"/api/backup/mounts", "HTTP 503: mounts down"},
  };
  for (const auto& c : cases) {
    // Removes the fault of the case before, so that one route fails while the other answers
    // normally.
    box.clear_faults();
    clear();
    sandbox::Fault f;
    f.status = 503;
    // "/api/backup/" is 12 characters long, so what remains is the last part of the route:
    // "/api/backup/runs" gives "runs down". The text in the answer thus tells which route failed.
    f.body = std::string(c.failing).substr(12) + " down";
    box.set_fault(W, c.failing, f);
    auto failed = call("orvik_backup_status");
    EXPECT_TRUE(failed.IsError);
    EXPECT_EQ(text(failed), c.text);
    // A failure of one route must not keep the other from being asked. With a failing runs route
    // the journal still has to show the request for mounts.
    EXPECT_EQ(seen().size(), 2u) << "both routes are always asked";
  }
  // The first failure is the one reported.
  box.clear_faults();
  sandbox::Fault f;
  f.status = 500;
  f.body = "all down";
  // The path is the common start of both routes, so both fail with the same body. The answer must
  // hold that text once and not two joined messages.
  box.set_fault(W, "/api/backup/", f);
  EXPECT_EQ(text(call("orvik_backup_status")), "HTTP 500: all down");
  // A body that is not JSON cannot be embedded.
  box.clear_faults();
  sandbox::Fault html;
  html.kind = sandbox::Fault::Kind::Html;
  box.set_fault(W, "/api/backup/mounts", html);
  // Only the error flag is checked, not the wording. Putting the page into the answer as it is
  // would make the whole text invalid JSON, so the tool has to refuse it.
  EXPECT_TRUE(call("orvik_backup_status").IsError);
}

// Follows records through their life in the sandbox backend, where the request table looks only at
// what is sent. Each step uses an id taken from an earlier answer, so the order of the calls
// matters.
TEST_F(McpServiceTools, WebhooksAndReportsChangeTheBackend) {
  auto created = call("orvik_webhook_create",
                      R"({"name":"ERP","url":"https://h.example/x","secret":"imza-sırrı",)"
                      R"("events":["salesOrder.updated"]})");
  ASSERT_FALSE(created.IsError) << text(created);
  // The backend chooses the id. The update, the deletion and both searches in the list depend on
  // it, which is why a failed creation ends the test one line earlier.
  std::string id = nlohmann::json::parse(text(created))["webhookId"];
  auto listed = text(call("orvik_webhooks_list"));
  EXPECT_NE(listed.find(id), std::string::npos);
  // The secret given at creation must not come back in the list, although the webhook itself does.
  EXPECT_EQ(listed.find("imza-sırrı"), std::string::npos);
  ASSERT_FALSE(
      call("orvik_webhook_update", R"({"webhookId":")" + id + R"(","enabled":false})").IsError);
  ASSERT_FALSE(call("orvik_webhook_delete", R"({"webhookId":")" + id + R"("})").IsError);
  // The same search as after the creation, now with the opposite result: it shows that the
  // deletion reached the backend and did not merely return success.
  EXPECT_EQ(text(call("orvik_webhooks_list")).find(id), std::string::npos);

  auto report = call("orvik_customer_report_create",
                     R"({"accountCode":"120.01.002","accountName":"Yıldız Oto","recipients":[],)"
                     R"("frequency":"daily","language":"tr","enabled":true,"includeStocks":true})");
  ASSERT_FALSE(report.IsError) << text(report);
  // The report has an id of its own from the backend, which the next call needs to add a material
  // to that report and not to another.
  std::string cid = nlohmann::json::parse(text(report))["configId"];
  auto added = call("orvik_customer_report_add_stock",
                    R"({"configId":")" + cid + R"(","materialCode":"KBL-0001"})");
  ASSERT_FALSE(added.IsError) << text(added);
  // The report was created without stock codes, so the list holds exactly the one code added here.
  EXPECT_EQ(nlohmann::json::parse(text(added))["stockMaterialCodes"],
            nlohmann::json::parse(R"(["KBL-0001"])"));
  // With only the account code given the call must end as an error and not as a report made up of
  // blanks.
  auto bad = call("orvik_customer_report_create", R"({"accountCode":"1"})");
  EXPECT_TRUE(bad.IsError);
}

// ---- ERPNext -----------------------------------------------------------------------

const std::string kNexterpText =
    "ERPNext is the active ERP (erpType=nexterp) but local ERPNext credentials are not "
    "configured. Run: orvcli erpnext config --url <url> --key <key> --secret <secret>";

// Builds the full text for an organisation whose type is not nexterp, with the type quoted inside
// it. The tests compare whole texts, so any change of wording in the tool has to be made here too.
std::string otherText(const std::string& type) {
  return "ERPNext not configured. Organization erpType is '" + type +
         "'. To use ERPNext tools, set ERP type to ERPNext in Settings \u2192 ERP, then configure: "
         "orvcli erpnext config --url <url> --key <key> --secret <secret>";
}

// Without local credentials the text depends on the organisation's ERP type. This test therefore
// never calls configureERPNext(), and changes the type in the backend for each case.
TEST_F(McpServiceTools, NotConfiguredTextForEachErpType) {
  struct Case {
    const char* type;
    std::string text;
  } cases[] = {
      {"nexterp", kNexterpText},
      {"logo", otherText("logo")},
      {"none", otherText("none")},
  };
  // One tool of each kind: check, list, get, create, update, delete and the generic list. This
  // shows that the configuration is checked before any of these paths sends a request.
  const std::pair<const char*, const char*> tools[] = {
      {"orvik_erpnext_check", "{}"},
      {"orvik_erpnext_items_list", "{}"},
      {"orvik_erpnext_items_get", R"({"code":"KBL-0001"})"},
      {"orvik_erpnext_items_create", R"({"item_code":"X","item_name":"Y"})"},
      {"orvik_erpnext_so_create", R"({"customer":"C"})"},
      {"orvik_erpnext_customers_update", R"({"name":"C","updates":{}})"},
      {"orvik_erpnext_boms_delete", R"({"name":"BOM-1"})"},
      {"orvik_erpnext_resource_list", R"({"doctype":"Item"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The type has to be stored before the first tool runs, because that call may look it up and
    // keep it in the cache.
    ASSERT_TRUE(
        client->AuthMutation("dashboard:updateOrgConfig", json::Value{{"erpType", c.type}}).ok());
    ErpTypeCache fresh;  // each case stands for a new process
    // The environment is built here and not by call(), which makes its own each time: the eight
    // tools of a case have to share one cache. The pointer set below refers to a local variable,
    // so the environment must not be used after this round of the loop.
    auto e = env();
    e.erpType = &fresh;
    clear();
    for (const auto& [tool, args] : tools) {
      auto r = callMCPTool(e, tool, json::Value::parse(args));
      EXPECT_TRUE(r.IsError) << tool;
      // Fatal because the next line reads the first part directly, without the guard that text()
      // has.
      ASSERT_EQ(r.Content.size(), 1u);
      EXPECT_EQ(r.Content[0].Text, c.text) << tool;
    }
    // The look-up of the ERP type goes to the web backend, so an empty journal is demanded of
    // ERPNext and its agent alone and not of the whole sandbox.
    EXPECT_TRUE(box.journal(E).empty());
    EXPECT_TRUE(box.journal(X).empty()) << "no dual write without ERPNext";
  }
}

// After a successful create or update in ERPNext the tool tells the sync agent which record
// changed, by type and name. The cases check that message, and the second half checks when it must
// not be sent and what happens when it fails.
TEST_F(McpServiceTools, DualWriteFollowsEachSuccessfulChange) {
  configureERPNext();
  struct Case {
    const char* tool;
    const char* args;
    const char* doctype;
    // Items, suppliers and customers are named after a field of the request, so the expected name
    // can be written down. Orders and BOMs get a generated name that is known only from the
    // answer.
    const char* name;  // nullptr: the name ERPNext gave
  } cases[] = {
      {"orvik_erpnext_items_create", R"({"item_code":"TEST-DW-1","item_name":"Deneme"})", "Item",
       "TEST-DW-1"},
      {"orvik_erpnext_items_update", R"({"code":"KBL-0001","updates":{"item_group":"Kablo"}})",
       "Item", "KBL-0001"},
      {"orvik_erpnext_so_create",
       R"({"customer":"Güneş Elektrik","items":[{"item_code":"HRN-1001","qty":1}]})", "Sales Order",
       nullptr},
      {"orvik_erpnext_wo_create", R"({"production_item":"HRN-1001","qty":5})", "Work Order",
       nullptr},
      {"orvik_erpnext_suppliers_create", R"({"supplier_name":"Yeni Tedarikçi"})", "Supplier",
       "Yeni Tedarikçi"},
      {"orvik_erpnext_customers_create", R"({"customer_name":"Yeni Müşteri"})", "Customer",
       "Yeni Müşteri"},
      {"orvik_erpnext_boms_create", R"({"item":"HRN-1001","items":[]})", "BOM", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    clear();
    auto r = call(c.tool, c.args);
    ASSERT_FALSE(r.IsError) << text(r);
    // Where a name is given it is compared as written, which checks the tool's own reading of the
    // answer. Only the generated names rely on extractNameFromResponse for the expected value.
    std::string name = c.name ? c.name : extractNameFromResponse(text(r));
    ASSERT_FALSE(name.empty());
    auto writes = dualWrites();
    // dualWrites() has waited for the background work, so one entry means exactly one message and
    // not merely the first to arrive.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].method, "POST");
    EXPECT_EQ(writes[0].headers["authorization"], secretOf("erpnext-agent"));
    // The body holds the type and the name and nothing else, as whole objects are compared. The
    // changed fields themselves are not sent along.
    EXPECT_EQ(nlohmann::json::parse(writes[0].body),
              (nlohmann::json{{"doctype", c.doctype}, {"name", name}}));
  }

  // A refused change, a deletion and an answer without a name start none.
  clear();
  sandbox::Fault f;
  f.status = 417;
  f.body = R"({"message":"ValidationError"})";
  // Makes ERPNext refuse the creation, so there is no change for the agent to fetch.
  box.set_fault(E, "/api/resource/Item", f);
  EXPECT_TRUE(call("orvik_erpnext_items_create", R"({"item_code":"X","item_name":"Y"})").IsError);
  box.clear_faults();
  // Succeeds, but the answer has no name in its data. The tool hands that answer on unchanged, and
  // as there is no record to point to, it starts no dual write.
  sandbox::Fault noname;
  noname.status = 200;
  noname.body = R"({"data":{}})";
  // The path is given with the space encoded, in the form in which it appears in the request.
  box.set_fault(E, "/api/resource/Sales%20Order", noname);
  auto r = call("orvik_erpnext_so_create", R"({"customer":"C"})");
  EXPECT_FALSE(r.IsError);
  EXPECT_EQ(text(r), R"({"data":{}})");
  box.clear_faults();
  // Counts over both calls above, since the journal was last emptied before the refused creation.
  EXPECT_TRUE(dualWrites().empty());

  // A failed dual write is logged; the tool has answered already.
  log_text.str("");
  sandbox::Fault down;
  down.status = 502;
  down.body = "agent down";
  box.set_fault(X, "/sync-record", down);
  // The failing agent must not affect the answer: the item has been changed in ERPNext by then,
  // and reporting an error could lead a client to repeat the change.
  EXPECT_FALSE(call("orvik_erpnext_items_update", R"({"code":"KBL-0001","updates":{}})").IsError);
  // The warning is written by the background task, so reading the log before it has ended could
  // find it still empty.
  ASSERT_TRUE(waitForBackgroundTasks(std::chrono::seconds(60)));
  // The whole log is compared. The line names the record as type and name and carries the status
  // and body of the agent's answer, and a second line, such as one from a retry, would fail the
  // test.
  EXPECT_EQ(logged(),
            "[orvcli-mcp] warn: dual-write to Orvik failed for Item/KBL-0001: HTTP 502: agent "
            "down\n");
}

// ERPNext does not delete a submitted document until it has been cancelled, so the tool sends two
// requests for one deletion. Both their order and their independence are checked.
TEST_F(McpServiceTools, BomDeleteCancelsThenDeletes) {
  configureERPNext();
  // Creates a BOM of its own, so that the deletion works on a real record and takes away none that
  // the sandbox came with.
  auto created = call("orvik_erpnext_boms_create", R"({"item":"HRN-1002","items":[]})");
  ASSERT_FALSE(created.IsError) << text(created);
  std::string name = extractNameFromResponse(text(created));
  // Drops the creation and its dual write from the journal. Without this the two checks on the
  // counts below would include them.
  clear();
  auto r = call("orvik_erpnext_boms_delete", R"({"name":")" + name + "\"}");
  EXPECT_FALSE(r.IsError) << text(r);
  // Reads the ERPNext journal alone, so j[0] and j[1] are in the order in which that service was
  // asked.
  auto j = box.journal(E);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].method, "PUT");
  // In ERPNext a docstatus of 0 is a draft, 1 is submitted and 2 is cancelled.
  EXPECT_EQ(nlohmann::json::parse(j[0].body), nlohmann::json::parse(R"({"docstatus":2})"));
  EXPECT_EQ(j[1].method, "DELETE");
  // Cancelling and deleting must concern the same record, whatever name ERPNext gave it.
  EXPECT_EQ(j[0].path, j[1].path);
  // The cancel is a PUT like that of the update tools, yet it must not be announced to the agent
  // as a change.
  EXPECT_TRUE(dualWrites().empty());

  // A cancel that fails does not stop the delete, whose answer is the tool's.
  clear();
  sandbox::Fault f;
  f.status = 417;
  f.body = "cannot cancel";
  // The path covers the record under it for both methods, so the cancel and the delete fail alike.
  box.set_fault(E, "/api/resource/BOM", f);
  auto failed = call("orvik_erpnext_boms_delete", R"({"name":"BOM-X"})");
  EXPECT_TRUE(failed.IsError);
  // Two entries although the first was refused: the delete was still tried. This matters for a BOM
  // that cannot be cancelled, such as a draft, but can be deleted.
  EXPECT_EQ(box.journal(E).size(), 2u);
}

}  // namespace
}  // namespace orv::mcp::testing
