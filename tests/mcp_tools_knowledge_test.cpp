// The lead, RFQ, e-mail, project, document, file, wiki, chat and company
// knowledge tools against the sandbox: the request each one sends, as the
// sandbox's journal saw it, the two mail-sending tools' batch bodies, and
// what a download of a text and of a binary file gives back.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <set>

#include "mcp/catalogue.h"
#include "mcp_fixture.h"

namespace orv::mcp::testing {
namespace {

using J = nlohmann::json;

// Runs tools in-process through callMCPTool, without the JSON-RPC layer, as a logged-in user. The
// sandbox, configuration and client used by the tests come from McpFixture; McpSendTools below
// builds on this class in turn.
class McpKnowledgeTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    login();
  }
  mcpToolResult call(const std::string& name, const std::string& args_json = "{}") {
    auto e = env();
    return callMCPTool(e, name, json::Value::parse(args_json));
  }
  static std::string text(const mcpToolResult& r) {
    // A result without content gives the empty string, so failure messages can print it without
    // indexing an empty list.
    return r.Content.empty() ? "" : r.Content[0].Text;
  }
};

// The query of a request target as decoded pairs.
J queryOf(const std::string& target) {
  // Starts as an object, not null, so a target without a query equals the "{}" of the tables
  // below.
  J out = J::object();
  auto q = target.find('?');
  if (q == std::string::npos) return out;
  // Applied to names and values after the split at '&' and '='. Decoding first would break a value
  // such as "/Drawings & Specs", whose encoded ampersand would then look like a separator.
  auto decode = [](const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        r += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        // Turns two hex digits into one byte: "%C3" becomes 0xC3. Letters outside ASCII are
        // rebuilt byte by byte from their UTF-8 sequence.
        r += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        // Together with the loop's own step this moves past the three characters of the escape.
        i += 2;
      } else {
        // Also reached by a '%' with fewer than two characters after it, which is kept as it
        // stands.
        r += s[i];
      }
    }
    return r;
  };
  std::string rest = target.substr(q + 1);
  size_t start = 0;
  // With "a=1&b=2" (size 7) start goes 0, 4, 8 and the loop ends. The last pair has no '&' behind
  // it, so amp is set to the size and start lands one past it.
  while (start <= rest.size()) {
    size_t amp = rest.find('&', start);
    if (amp == std::string::npos) amp = rest.size();
    std::string pair = rest.substr(start, amp - start);
    // The first '=' separates name from value, so a value may contain more of them.
    size_t eq = pair.find('=');
    // Empty pairs, as in "a=1&&b=2", are skipped. A name without '=' gets an empty value, and a
    // repeated name keeps its last value.
    if (!pair.empty())
      out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
    start = amp + 1;
  }
  return out;
}

std::string pathOf(const std::string& target) {
  // Without a '?' find returns npos, and substr then gives back the whole target.
  return target.substr(0, target.find('?'));
}

// ---- request shapes --------------------------------------------------------------

// A backend function call through the web app's CLI proxy.
struct FnShape {
  // Rows may share a tool to show several argument forms; the name also counts towards the
  // coverage check at the end of the test.
  const char* tool;
  const char* args;  // the call's arguments
  const char* type;  // "query" or "mutation"
  const char* fn;
  // "null" and "{}" are different expectations here: a call without arguments against one with an
  // empty argument object.
  const char* sent;  // the "args" the proxy received
  bool answer_is_error;
};

// The rows run in this order against one sandbox, so a mutation is seen by the rows after it: lf2
// is removed early and later rows use lf1. They fix how arguments are cleaned: optional filters
// that are empty or not text are left out, as is a limit of 0 or -1, while a missing companyId
// goes out as "" on removal. The mail search sends limit 100 whatever limit the caller gave.
// answer_is_error marks a refusal by the backend, so such a row still expects its request.
const FnShape kFnShapes[] = {
    // ---- lead finder ----
    {"orvik_leads_companies", "{}", "query", "leadFinder:listCompanies", "{}", false},
    {"orvik_leads_companies", R"({"statusFilter":"pending","sourceFilter":"","x":1})", "query",
     "leadFinder:listCompanies", R"({"statusFilter":"pending"})", false},
    {"orvik_leads_companies", R"({"sourceFilter":"email_scan","statusFilter":5})", "query",
     "leadFinder:listCompanies", R"({"sourceFilter":"email_scan"})", false},
    // the argument object goes as it came, extra keys and all
    {"orvik_leads_company_create", R"({"name":"Kablosan","domain":"kablosan.example","tier":2})",
     "mutation", "leadFinder:addSeedCompany",
     R"({"name":"Kablosan","domain":"kablosan.example","tier":2})", true},
    {"orvik_leads_company_create", R"({"name":"Kablosan","country":"TR"})", "mutation",
     "leadFinder:addSeedCompany", R"({"name":"Kablosan","country":"TR"})", false},
    {"orvik_leads_company_update",
     R"({"name":"Nordkabel GmbH","source":"seed","status":"enriched","employeeCount":120,"city":"Köln"})",
     "mutation", "leadFinder:upsertCompany",
     R"({"name":"Nordkabel GmbH","source":"seed","status":"enriched","employeeCount":120,"city":"Köln"})",
     false},
    {"orvik_leads_company_remove", R"({"companyId":"lf2"})", "mutation", "leadFinder:removeCompany",
     R"({"companyId":"lf2"})", false},
    {"orvik_leads_company_remove", "{}", "mutation", "leadFinder:removeCompany",
     R"({"companyId":""})", true},
    {"orvik_leads_company_status", R"({"companyId":"lf1","status":"skipped"})", "mutation",
     "leadFinder:updateCompanyStatus", R"({"companyId":"lf1","status":"skipped"})", false},
    {"orvik_leads_contacts", R"({"companyId":"lc1","statusFilter":""})", "query",
     "leadFinder:listContacts", R"({"companyId":"lc1"})", false},
    {"orvik_leads_contacts", R"({"statusFilter":"replied"})", "query", "leadFinder:listContacts",
     R"({"statusFilter":"replied"})", false},
    // all eight fields, missing ones empty, and the fixed source
    {"orvik_leads_contact_create",
     R"({"companyId":"lf1","firstName":"Jana","lastName":"Weber","email":"jana@nordkabel.example","phone":7})",
     "mutation", "leadFinder:upsertContact",
     R"({"companyId":"lf1","firstName":"Jana","lastName":"Weber","email":"jana@nordkabel.example","title":"","phone":"","linkedinUrl":"","contactType":"","source":"manual"})",
     false},
    {"orvik_leads_search_create", R"({"query":"wire harness","country":"PL"})", "mutation",
     "leadFinder:upsertSearchJob", R"({"query":"wire harness","country":"PL"})", false},
    {"orvik_leads_email_scans", "{}", "query", "leadFinder:listEmailScans", "{}", false},
    {"orvik_leads_email_scans", R"({"limit":10})", "query", "leadFinder:listEmailScans",
     R"({"limit":10})", false},
    {"orvik_leads_config_get", R"({"ignored":true})", "query", "leadFinder:getConfig", "null",
     false},
    {"orvik_leads_config_save", R"({"enabled":false,"pollIntervalMinutes":30})", "mutation",
     "leadFinder:saveConfig", R"({"enabled":false,"pollIntervalMinutes":30})", false},
    {"orvik_leads_logs", R"({"runId":"","limit":20})", "query", "leadFinder:listLogs",
     R"({"limit":20})", false},
    {"orvik_leads_logs", R"({"runId":"lead-7","limit":0})", "query", "leadFinder:listLogs",
     R"({"runId":"lead-7"})", false},
    {"orvik_leads_pending", "{}", "query", "leadFinder:getPendingCompanies", "null", false},

    // ---- requests for quotation ----
    {"orvik_rfq_responses", R"({"rfqNumber":"RFQ-20240601-1234","limit":5})", "query",
     "dashboard:listRfqResponsesCli", R"({"rfqNumber":"RFQ-20240601-1234","limit":5})", false},
    {"orvik_rfq_responses", R"({"limit":-1})", "query", "dashboard:listRfqResponsesCli", "{}",
     false},
    {"orvik_rfq_preparations", R"({"limit":3})", "query", "dashboard:listRfqPrepsCli",
     R"({"limit":3})", false},
    {"orvik_rfq_preparation_get", R"({"prepId":"rp1"})", "query", "dashboard:getRfqPrepCli",
     R"({"prepId":"rp1"})", false},
    {"orvik_rfq_email_logs", R"({"rfqNumber":""})", "query", "dashboard:listRfqEmailLogsCli", "{}",
     false},
    {"orvik_rfq_email_logs", R"({"rfqNumber":"RFQ-20240601-1234"})", "query",
     "dashboard:listRfqEmailLogsCli", R"({"rfqNumber":"RFQ-20240601-1234"})", false},
    {"orvik_price_compare", R"({"materialCode":"KBL-0001"})", "query", "dashboard:comparePricesCli",
     R"({"materialCode":"KBL-0001"})", false},
    {"orvik_rfq_pending", "{}", "query", "dashboard:listPendingRfqs", "null", false},

    // ---- mailbox ----
    {"orvik_email_inbox", R"({"limit":0})", "query", "dashboard:listInboxEmails", "{}", false},
    {"orvik_email_inbox", R"({"folder":"sent","search":"RFQ","limit":5})", "query",
     "dashboard:listInboxEmails", R"({"folder":"sent","search":"RFQ","limit":5})", false},
    {"orvik_email_search", R"({"query":"teklif"})", "query", "dashboard:listInboxEmails",
     R"({"search":"teklif","limit":100})", false},
    {"orvik_email_search", R"({"query":"teklif","folder":"inbox","limit":5})", "query",
     "dashboard:listInboxEmails", R"({"search":"teklif","folder":"inbox","limit":100})", false},
    {"orvik_email_get", R"({"emailId":"em1"})", "query", "dashboard:getInboxEmail",
     R"({"emailId":"em1"})", false},
    {"orvik_email_tasks", "{}", "query", "dashboard:listEmailTasks", "null", false},
    {"orvik_email_awaiting_reply", "{}", "query", "dashboard:listEmailsAwaitingReply", "{}", false},
    {"orvik_email_awaiting_reply", R"({"days":30,"folder":"sent"})", "query",
     "dashboard:listEmailsAwaitingReply", R"({"days":30,"folder":"sent"})", false},
    {"orvik_email_awaiting_reply", R"({"days":0,"folder":""})", "query",
     "dashboard:listEmailsAwaitingReply", "{}", false},

    // ---- projects, documents ----
    {"orvik_projects_list", R"({"x":1})", "query", "projects:listProjects", "{}", false},
    {"orvik_project_materials", R"({"projectId":"pj1"})", "query",
     "projects:listMaterialCodesByProject", R"({"projectId":"pj1"})", false},
    {"orvik_material_projects", R"({"materialCodes":["HRN-1001",3,"KBL-0001"]})", "query",
     "projects:listAssignmentsByMaterials", R"({"materialCodes":["HRN-1001","KBL-0001"]})", false},
    {"orvik_material_projects", "{}", "query", "projects:listAssignmentsByMaterials",
     R"({"materialCodes":[]})", false},
    {"orvik_material_projects", R"({"materialCodes":"HRN-1001"})", "query",
     "projects:listAssignmentsByMaterials", R"({"materialCodes":[]})", false},
    {"orvik_documents_internal", "{}", "query", "internal_documents:listDocuments", "null", false},
    {"orvik_documents_supplier", "{}", "query", "supplier_documents:listDocuments", "null", false},

    // ---- chat, suppliers, hints ----
    {"orvik_chat_topics", "{}", "query", "dashboard:listChatTopics", "null", false},
    {"orvik_chat_messages", R"({"topicId":"ct1"})", "query", "dashboard:listChatMessages",
     R"({"topicId":"ct1"})", false},
    {"orvik_chat_send", R"({"topicId":"ct1","text":"Bakım bitti","urgent":true})", "mutation",
     "dashboard:sendChatMessage", R"({"topicId":"ct1","text":"Bakım bitti"})", false},
    {"orvik_supplier_codes", "{}", "query", "dashboard:listSupplierMaterialCodes", "null", false},
    {"orvik_supplier_ratings", "{}", "query", "manufacturing:listSupplierRatings", "null", false},
    {"orvik_company_hints", "{}", "query", "dashboard:listCompanyHints", "null", false},
    {"orvik_company_hint_get", R"({"key":"rfq_wire_harness"})", "query", "dashboard:getCompanyHint",
     R"({"key":"rfq_wire_harness"})", false},
    // an extra key goes on unchanged (and the backend refuses it)
    {"orvik_company_hint_set",
     R"({"key":"cashflow_guidance","title":"Nakit","hint":"Vadeyi 60 günde tut.","priority":1})",
     "mutation", "dashboard:upsertCompanyHint",
     R"({"key":"cashflow_guidance","title":"Nakit","hint":"Vadeyi 60 günde tut.","priority":1})",
     true},
    {"orvik_company_hint_set",
     R"({"key":"cashflow_guidance","title":"Nakit","hint":"Vadeyi 60 günde tut.","category":"finance"})",
     "mutation", "dashboard:upsertCompanyHint",
     R"({"key":"cashflow_guidance","title":"Nakit","hint":"Vadeyi 60 günde tut.","category":"finance"})",
     false},
    {"orvik_company_hint_delete", R"({"key":"rfq_wire_harness"})", "mutation",
     "dashboard:deleteCompanyHint", R"({"key":"rfq_wire_harness"})", false},
};

// A route of the web app or the site.
struct RouteShape {
  // As in the function table, a tool may have several rows and its name counts towards coverage.
  const char* tool;
  const char* args;
  // The sandbox server that must receive the request; a right path on the wrong server fails the
  // row.
  Service service;
  const char* method;
  // Compared without the query, which pathOf cuts off.
  const char* path;
  const char* query;  // the decoded query pairs
  // nullptr demands an empty body, whereas the text "null" demands a body holding JSON null, as
  // the mail sync sends.
  const char* body;   // JSON body; nullptr: none expected
  bool answer_is_error;
};

// Listing files falls back to "/" when the path is missing, empty or not text. Downloading has no
// such default: its path goes out empty and the answer is an error. Some names change on the way,
// such as pageId, which becomes the query's id. An account name inside an RFQ recipient is
// dropped, so the mail's own accountName stays empty.
const RouteShape kRouteShapes[] = {
    {"orvik_certificates", R"({"x":1})", Service::Site, "GET", "/mobile/certificates", "{}",
     nullptr, false},
    {"orvik_files_ls", "{}", Service::WebApp, "GET", "/api/file-server/ls", R"({"path":"/"})",
     nullptr, false},
    {"orvik_files_ls", R"({"path":5})", Service::WebApp, "GET", "/api/file-server/ls",
     R"({"path":"/"})", nullptr, false},
    {"orvik_files_ls", R"({"path":""})", Service::WebApp, "GET", "/api/file-server/ls",
     R"({"path":"/"})", nullptr, false},
    {"orvik_files_ls", R"({"path":"/Drawings & Specs"})", Service::WebApp, "GET",
     "/api/file-server/ls", R"({"path":"/Drawings & Specs"})", nullptr, false},
    {"orvik_files_download", R"({"path":"/Belgeler/okuma notu.txt"})", Service::WebApp, "GET",
     "/api/file-server/download", R"({"path":"/Belgeler/okuma notu.txt"})", nullptr, false},
    {"orvik_files_download", "{}", Service::WebApp, "GET", "/api/file-server/download",
     R"({"path":""})", nullptr, true},
    {"orvik_wiki_pages", R"({"categoryId":""})", Service::Site, "GET", "/mobile/wiki/pages", "{}",
     nullptr, false},
    {"orvik_wiki_pages", R"({"categoryId":"kalite"})", Service::Site, "GET", "/mobile/wiki/pages",
     R"({"categoryId":"kalite"})", nullptr, false},
    {"orvik_wiki_page_get", R"({"pageId":"wp1"})", Service::Site, "GET", "/mobile/wiki/page",
     R"({"id":"wp1"})", nullptr, false},
    {"orvik_wiki_page_create", R"({"title":"Sıkma","content":"# Not","tags":["a"]})", Service::Site,
     "POST", "/mobile/wiki/page/create", "{}",
     R"({"title":"Sıkma","content":"# Not","tags":["a"]})", false},
    {"orvik_email_sync", R"({"x":1})", Service::Site, "POST", "/mobile/email/sync", "{}", "null",
     false},
    {"orvik_email_send", R"({"to":"a@b.example","subject":"Teklif","body":"1 < 2 & 3 > 2"})",
     Service::WebApp, "POST", "/api/email/send", R"({"format":"json"})",
     R"({"emails":[{"to":"a@b.example","subject":"Teklif","bodyHtml":"<p>1 < 2 & 3 > 2</p>","bodyText":"1 < 2 & 3 > 2"}]})",
     false},
    {"orvik_email_send_rfq",
     R"({"to":[{"email":"x@s.example","name":"Y","accountName":"Z"}],"subject":"RFQ","bodyHtml":"<b>h</b>","rfqNumber":"RFQ-1"})",
     Service::WebApp, "POST", "/api/email/send", R"({"format":"json"})",
     R"({"emails":[{"contacts":[{"to":"x@s.example","toName":"Y"}],"subject":"RFQ","bodyHtml":"<b>h</b>","bodyText":"","rfqNumber":"RFQ-1","accountName":""}],"rfqNumber":"RFQ-1"})",
     false},
};

// Makes one pass over each table, then checks that the tables leave no tool of the three domains
// out. The rows share one login and one sandbox, and a fatal check ends the whole test, so later
// rows and the coverage check do not run after it.
TEST_F(McpKnowledgeTools, EachToolSendsItsRequestShape) {
  std::set<std::string> covered;
  for (const FnShape& s : kFnShapes) {
    SCOPED_TRACE(std::string(s.tool) + " " + s.args);
    // Without this the count below would include requests of earlier rows, among them the direct
    // query made for comparison.
    box.clear_journal();
    mcpToolResult r = call(s.tool, s.args);
    auto calls = proxyCalls();
    // Fatal because calls[0] is read next. More than one entry would mean that the tool made an
    // extra backend call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["type"], s.type);
    EXPECT_EQ(calls[0]["fn"], s.fn);
    // Compared as parsed JSON: key order is free, but a key too many or too few fails.
    EXPECT_EQ(calls[0]["args"], J::parse(s.sent));
    EXPECT_EQ(r.IsError, s.answer_is_error) << text(r);
    ASSERT_EQ(r.Content.size(), 1u);
    // Mutations are left out because a second run would change the sandbox again. Refused queries
    // have no backend text to compare with.
    if (!r.IsError && std::string(s.type) == "query") {
      // The backend's text, unchanged.
      auto sent = J::parse(s.sent);
      // Asks the same function again through the client, past the tool. Expected arguments of
      // "null" become an empty optional, meaning a call without arguments. The journal entries
      // were read before this, so the extra request does not disturb them.
      auto direct = client->AuthQuery(
          s.fn, sent.is_null() ? std::optional<json::Value>() : json::Value::parse(s.sent));
      ASSERT_TRUE(direct.ok());
      // Compared as text, not as JSON, so a tool that reformats the answer fails.
      EXPECT_EQ(text(r), direct.value());
    }
    covered.insert(s.tool);
  }
  for (const RouteShape& s : kRouteShapes) {
    SCOPED_TRACE(std::string(s.tool) + " " + s.args);
    box.clear_journal();
    mcpToolResult r = call(s.tool, s.args);
    // Read without a service filter, so a second request to another server would show in the
    // count.
    auto seen = box.journal();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].service, s.service);
    EXPECT_EQ(seen[0].method, s.method);
    EXPECT_EQ(pathOf(seen[0].path), s.path);
    // Both sides are objects, so neither the order of the parameters nor the choice between '+'
    // and "%20" matters.
    EXPECT_EQ(queryOf(seen[0].path), J::parse(s.query)) << seen[0].path;
    // Bodies are parsed before comparison, which leaves key order and spacing free.
    if (s.body)
      EXPECT_EQ(J::parse(seen[0].body), J::parse(s.body)) << seen[0].body;
    else
      EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(r.IsError, s.answer_is_error) << text(r);
    covered.insert(s.tool);
  }
  covered.insert("orvik_leads_trigger_run");  // on the lead finder's own port: below
  // Every tool of these groups is in a table.
  for (const auto& row : programCatalogue().rows()) {
    // Rows of other domains are skipped. A tool newly added to one of these three fails below
    // until it gets a row in a table.
    if (row.domain != Domain::Leads && row.domain != Domain::Email &&
        row.domain != Domain::Knowledge)
      continue;
    // Not fatal, so one run names each tool that lacks a case.
    EXPECT_TRUE(covered.count(row.name)) << row.name << " has no request-shape case";
  }
}

// ---- the sending tools -----------------------------------------------------------------

class McpSendTools : public McpKnowledgeTools {
 protected:
  // The batch the web app received for one call.
  J sentBatch(const std::string& tool, const std::string& args, mcpToolResult* result = nullptr) {
    // The journal must hold this call alone, since the first entry is taken as its request.
    box.clear_journal();
    mcpToolResult r = call(tool, args);
    // Handed out through the pointer because the return value is the batch; callers interested in
    // the request alone leave it out.
    if (result) *result = r;
    auto seen = box.journal(Service::WebApp);
    EXPECT_EQ(seen.size(), 1u);
    // A fatal gtest check cannot be used in a function that returns a value. The null returned
    // instead makes the caller's comparison fail, and the empty journal is not indexed.
    if (seen.empty()) return nullptr;
    // The whole target is compared, query included.
    EXPECT_EQ(seen[0].path, "/api/email/send?format=json");
    // The mail goes out under the session token of the logged-in user.
    EXPECT_EQ(seen[0].headers["authorization"], "Bearer " + cfg.Token);
    return J::parse(seen[0].body);
  }
};

TEST_F(McpSendTools, PlainMailGoesAsABatchOfOne) {
  // The HTML is the body between "<p>" and "</p>". In the last row the body is a number and counts
  // as empty, which leaves "<p></p>", and a cc given as an array is left out just like an empty
  // one.
  struct Case {
    const char* args;
    const char* mail;  // the one e-mail object
  } cases[] = {
      // the body goes into the paragraph unescaped and into the text unchanged
      {R"({"to":"a@b.example","subject":"S","body":"<b>x</b> < y"})",
       R"({"to":"a@b.example","subject":"S","bodyHtml":"<p><b>x</b> < y</p>","bodyText":"<b>x</b> < y"})"},
      // copy recipients ride in the mail's cc field, as given
      {R"({"to":"a@b.example","subject":"S","body":"B","cc":"c@d.example, e@f.example"})",
       R"({"to":"a@b.example","subject":"S","bodyHtml":"<p>B</p>","bodyText":"B","cc":"c@d.example, e@f.example"})"},
      {R"({"to":"a@b.example","subject":"S","body":"B","cc":""})",
       R"({"to":"a@b.example","subject":"S","bodyHtml":"<p>B</p>","bodyText":"B"})"},
      {R"({"to":"a@b.example","subject":"S","body":7,"cc":["c@d.example"]})",
       R"({"to":"a@b.example","subject":"S","bodyHtml":"<p></p>","bodyText":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    mcpToolResult r;
    J batch = sentBatch("orvik_email_send", c.args, &r);
    // Equality of the whole batch also rules out additions, such as a cc key for an empty cc or an
    // rfqNumber beside the mails.
    EXPECT_EQ(batch, J({{"emails", J::array({J::parse(c.mail)})}}));
    EXPECT_FALSE(r.IsError) << text(r);
    // This text is the web app's reply to the batch, handed through as the tool's result.
    EXPECT_EQ(J::parse(text(r))["sent"], 1);
  }

  // Nothing is checked here: a missing recipient goes as the empty string and
  // the web app's refusal is the answer.
  mcpToolResult r;
  J batch = sentBatch("orvik_email_send", R"({"subject":"S","body":"B"})", &r);
  // The key is present with an empty value rather than left out.
  EXPECT_EQ(batch["emails"][0]["to"], "");
  EXPECT_TRUE(r.IsError);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text(r).rfind("HTTP 400", 0), 0u) << text(r);
  EXPECT_NE(text(r).find("no recipient"), std::string::npos) << text(r);
}

TEST_F(McpSendTools, RfqMailBuildsContactsFromRecipientObjects) {
  struct Case {
    const char* args;
    // When no object is left, whether "to" is missing, a plain text, an empty array or an array
    // without objects, the expected value is null and not an empty array.
    const char* contacts;
    // The refusal comes back from the web app: sentBatch expects its one request in these cases
    // too.
    bool refused;
  } cases[] = {
      // one recipient object and one text: one contact, without its account name
      {R"({"to":[{"email":"x@s.example","name":"y","accountName":"z"},"w@s.example"],"rfqNumber":"RFQ-2","subject":"S"})",
       R"([{"to":"x@s.example","toName":"y"}])", false},
      {R"({"to":[{"email":"x@s.example"},{"name":"n","email":"v@s.example"}],"subject":"S"})",
       R"([{"to":"x@s.example","toName":null},{"to":"v@s.example","toName":"n"}])", false},
      // values are copied as they are, even when they are no text
      {R"({"to":[{"email":5,"name":true}],"subject":"S"})", R"([{"to":5,"toName":true}])", true},
      {R"({"subject":"S"})", "null", true},
      {R"({"to":"x@s.example","subject":"S"})", "null", true},
      {R"({"to":["x@s.example",3],"subject":"S"})", "null", true},
      {R"({"to":[],"subject":"S"})", "null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    mcpToolResult r;
    J batch = sentBatch("orvik_email_send_rfq", c.args, &r);
    // Fatal because the first mail is read next. It also shows that two recipients share one mail
    // with two contacts and are not split into two mails.
    ASSERT_EQ(batch["emails"].size(), 1u);
    EXPECT_EQ(batch["emails"][0]["contacts"], J::parse(c.contacts));
    // Recipients of this tool travel in contacts alone, unlike those of the plain mail.
    EXPECT_FALSE(batch["emails"][0].contains("to"));
    EXPECT_EQ(r.IsError, c.refused) << text(r);
  }

  // A call with every argument the tool's schema lists. accountName stands at the top level here
  // and reaches the mail, whereas the one inside a recipient object is dropped.
  J batch =
      sentBatch("orvik_email_send_rfq",
                R"({"to":[{"email":"x@s.example","name":"y"}],"subject":"Teklif isteği",)"
                R"("bodyHtml":"<p>Fiyat?</p>","bodyText":"Fiyat?","rfqNumber":"RFQ-20240601-1234",)"
                R"("accountName":"Anadolu Kablo"})");
  // The RFQ number twice: in the mail and at the top of the batch.
  EXPECT_EQ(batch, J::parse(R"({"emails":[{"contacts":[{"to":"x@s.example","toName":"y"}],)"
                            R"("subject":"Teklif isteği","bodyHtml":"<p>Fiyat?</p>",)"
                            R"("bodyText":"Fiyat?","rfqNumber":"RFQ-20240601-1234",)"
                            R"("accountName":"Anadolu Kablo"}],"rfqNumber":"RFQ-20240601-1234"})"));

  // Missing texts go as empty strings.
  batch = sentBatch("orvik_email_send_rfq", R"({"to":[{"email":"x@s.example"}],"rfqNumber":9})");
  // The number 9 is not text, so it counts as missing at the top of the batch as well as in the
  // mail.
  EXPECT_EQ(batch["rfqNumber"], "");
  for (const char* key : {"subject", "bodyHtml", "bodyText", "rfqNumber", "accountName"})
    EXPECT_EQ(batch["emails"][0][key], "") << key;
}

// ---- file download ---------------------------------------------------------------------

std::string fromBase64(const std::string& text) {
  // As long as the input, which is more than enough: four characters decode to three bytes.
  std::string out(text.size(), '\0');
  // EVP_DecodeBlock counts padding as zero bytes and returns a multiple of three, so the result
  // has to be shortened below.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // A negative result means that the input was not valid base64. The marker text makes the
  // caller's comparison fail with a readable reason.
  if (n < 0) return "<invalid base64>";
  // "QQ==" decodes to a length of 3 with two pad characters, which leaves the one byte "A"; "TWE="
  // leaves 3 - 1 = 2 bytes, "Ma". The size checks keep back() and the index in range for very
  // short input.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The counterpart to the binary case below: one content item, with no note or resource beside it.
TEST_F(McpKnowledgeTools, DownloadGivesTextFilesAsText) {
  mcpToolResult r = call("orvik_files_download", R"({"path":"/Belgeler/okuma notu.txt"})");
  EXPECT_FALSE(r.IsError);
  ASSERT_EQ(r.Content.size(), 1u);
  EXPECT_EQ(r.Content[0].Type, "text");
  // The letters outside ASCII and the closing newline must come through unchanged.
  EXPECT_EQ(r.Content[0].Text, "Kalite el kitabı: sıkma yüksekliği ±0,05 mm.\n");
}

// Goes through three outcomes of one tool: a small binary file is attached, a larger one is
// linked, and a failed download is an error. In the first two a text note comes first and the
// resource second.
TEST_F(McpKnowledgeTools, DownloadNeverPassesBinaryOffAsText) {
  // What the web app serves, byte for byte.
  auto raw = client->APIGet("/api/file-server/download", {{"path", "/Drawings/HRN-1001_revC.pdf"}});
  // Fatal because the bytes are the reference for both the size in the note and the decoded blob.
  ASSERT_TRUE(raw.ok());
  // Guards the test's own premise: without a zero byte in the file the checks below would say
  // little about binary content.
  ASSERT_NE(raw.value().find('\0'), std::string::npos);  // a binary file indeed

  mcpToolResult r = call("orvik_files_download", R"({"path":"/Drawings/HRN-1001_revC.pdf"})");
  EXPECT_FALSE(r.IsError);
  ASSERT_EQ(r.Content.size(), 2u);
  EXPECT_EQ(r.Content[0].Type, "text");
  EXPECT_EQ(r.Content[0].Text, "Binary file /Drawings/HRN-1001_revC.pdf (application/pdf, " +
                                   std::to_string(raw.value().size()) +
                                   " bytes): its content is not text and is not shown as text. "
                                   "It is attached as an embedded resource (base64).");
  EXPECT_EQ(r.Content[1].Type, "resource");
  EXPECT_EQ(r.Content[1].MimeType, "application/pdf");
  EXPECT_EQ(r.Content[1].URI, "orvik-files:///Drawings/HRN-1001_revC.pdf");
  // Decoding and comparing shows that zero bytes and the file's end survive the encoding.
  EXPECT_EQ(fromBase64(r.Content[1].Blob), raw.value());

  // On the wire: an embedded resource with its blob, no text.
  auto wire = J::parse(json::encode(toRecord(r)));
  // The whole element is compared, so a text field beside the blob would fail.
  EXPECT_EQ(wire["content"][1], J({{"type", "resource"},
                                   {"resource",
                                    {{"uri", "orvik-files:///Drawings/HRN-1001_revC.pdf"},
                                     {"mimeType", "application/pdf"},
                                     {"blob", r.Content[1].Blob}}}}));
  // Success is shown by leaving the flag out, not by sending it as false.
  EXPECT_FALSE(wire.contains("isError"));

  // Too big to attach: the note, and a link to read it whole, typed as the
  // server sent it.
  r = call("orvik_files_download", R"({"path":"/Drawings/HRN-1002 ana güç.dwg"})");
  EXPECT_FALSE(r.IsError);
  ASSERT_EQ(r.Content.size(), 2u);
  // 307206 bytes lie above the 262144 (256 KiB) for attachments and below the 33554432 (32 MiB)
  // for reading through the link, so this file takes the path between the two limits.
  EXPECT_EQ(r.Content[0].Text,
            "Binary file /Drawings/HRN-1002 ana güç.dwg (image/vnd.dwg, 307206 bytes): its content "
            "is not text and is not shown as text. It is larger than 262144 bytes and is not "
            "attached; read it whole through the resource link (resources/read, up to 33554432 "
            "bytes).");
  // In the URI the path is percent-encoded as UTF-8: the space becomes %20, "ü" %C3%BC and "ç"
  // %C3%A7. The name is the last part of the path and stays readable.
  EXPECT_EQ(J::parse(json::encode(toRecord(r)))["content"][1],
            J({{"type", "resource_link"},
               {"uri", "orvik-files:///Drawings/HRN-1002%20ana%20g%C3%BC%C3%A7.dwg"},
               {"name", "HRN-1002 ana güç.dwg"},
               {"mimeType", "application/octet-stream"},
               {"size", 307206}}));

  // A failed download is the error, as for every tool.
  r = call("orvik_files_download", R"({"path":"/yok.pdf"})");
  EXPECT_TRUE(r.IsError);
  // Another prefix test: the status has to open the message.
  EXPECT_EQ(text(r).rfind("HTTP 404", 0), 0u) << text(r);
}

// ---- changes reach the backend --------------------------------------------------------

TEST_F(McpKnowledgeTools, WritesChangeWhatTheReadsSee) {
  // The steps build on each other. Setting lf2 to pending makes two pending companies, and
  // removing lf1 must then leave lf2 alone. The writes are checked fatally, since the reads after
  // a failed write would mean nothing.
  ASSERT_FALSE(
      call("orvik_leads_company_status", R"({"companyId":"lf2","status":"pending"})").IsError);
  auto pending = J::parse(text(call("orvik_leads_pending")));
  ASSERT_EQ(pending.size(), 2u);
  ASSERT_FALSE(call("orvik_leads_company_remove", R"({"companyId":"lf1"})").IsError);
  pending = J::parse(text(call("orvik_leads_pending")));
  // Fatal, as the first element is read next.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["_id"], "lf2");

  // One key is written, read, deleted and read again, so both reads depend on the write just
  // before them.
  ASSERT_FALSE(
      call("orvik_company_hint_set",
           R"({"key":"rfq_wire_harness","title":"T","hint":"Yeni kural","category":"quotation"})")
          .IsError);
  EXPECT_EQ(J::parse(text(call("orvik_company_hint_get", R"({"key":"rfq_wire_harness"})")))["hint"],
            "Yeni kural");
  ASSERT_FALSE(call("orvik_company_hint_delete", R"({"key":"rfq_wire_harness"})").IsError);
  // Reading a deleted hint gives the backend's JSON null as text.
  EXPECT_EQ(text(call("orvik_company_hint_get", R"({"key":"rfq_wire_harness"})")), "null");

  ASSERT_FALSE(call("orvik_chat_send", R"({"topicId":"ct1","text":"Hat 2 durdu"})").IsError);
  auto messages = J::parse(text(call("orvik_chat_messages", R"({"topicId":"ct1"})")));
  // One message was there before; the new one must come after it, at index 1.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["text"], "Hat 2 durdu");
}

// ---- catalogue -------------------------------------------------------------------------

TEST_F(McpKnowledgeTools, CatalogueOrderSchemasAndAnnotations) {
  // The inner lists are in listing order and without gaps: a tool added inside a group has to be
  // added at the same place here, or the names after it fail.
  const std::vector<std::vector<std::string>> blocks = {
      {"orvik_projects_list", "orvik_project_materials", "orvik_material_projects",
       "orvik_documents_internal", "orvik_documents_supplier", "orvik_certificates"},
      {"orvik_leads_companies",
       "orvik_leads_company_create",
       "orvik_leads_company_update",
       "orvik_leads_company_remove",
       "orvik_leads_company_status",
       "orvik_leads_contacts",
       "orvik_leads_contact_create",
       "orvik_leads_search_create",
       "orvik_leads_email_scans",
       "orvik_leads_config_get",
       "orvik_leads_config_save",
       "orvik_leads_logs",
       "orvik_leads_pending",
       "orvik_leads_trigger_run",
       "orvik_rfq_responses",
       "orvik_rfq_preparations",
       "orvik_rfq_preparation_get",
       "orvik_rfq_email_logs",
       "orvik_price_compare",
       "orvik_email_inbox",
       "orvik_email_search",
       "orvik_email_get",
       "orvik_email_sync",
       "orvik_email_tasks",
       "orvik_email_send",
       "orvik_email_send_rfq",
       "orvik_rfq_pending",
       "orvik_email_awaiting_reply",
       "orvik_files_ls",
       "orvik_files_download",
       "orvik_wiki_pages",
       "orvik_wiki_page_get",
       "orvik_wiki_page_create",
       "orvik_chat_topics",
       "orvik_chat_messages",
       "orvik_chat_send",
       "orvik_supplier_codes",
       "orvik_supplier_ratings",
       "orvik_company_hints",
       "orvik_company_hint_get",
       "orvik_company_hint_set",
       "orvik_company_hint_delete"},
  };
  const auto& rows = programCatalogue().rows();
  // Finds a tool's index in the listing by name, so the checks hold however many tools stand
  // before the groups.
  auto position = [&](const std::string& name) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].name == name) return i;
    // Records a failure and carries on, because a fatal check cannot be used in a lambda that
    // returns a value.
    ADD_FAILURE() << name << " not listed";
    // Written as size_t because both returns of the lambda must have the same deduced type.
    return size_t(0);
  };
  // Each group is one run in the listing; the ERP synchronisation tools will
  // sit between the two.
  size_t last = 0;
  for (const auto& block : blocks) {
    size_t first = position(block[0]);
    // last is the final index of the previous group, so the groups may not overlap or swap places.
    // Tools in between are allowed.
    EXPECT_GT(first, last);
    // Checks for one unbroken run: if a group of six starts at index 40, its names must sit at 40
    // to 45, and last becomes 45.
    for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(position(block[i]), first + i) << block[i];
    last = first + block.size() - 1;
  }
  EXPECT_EQ(position("orvik_label_print_product") < position("orvik_projects_list"), true);

  // These schemas are compared as text, so the order of the keys counts: type, properties,
  // required, with the properties sorted by name.
  struct SchemaCase {
    const char* tool;
    const char* schema;
  } schemas[] = {
      {"orvik_email_send_rfq",
       R"({"type":"object","properties":{"accountName":{"description":"Supplier account the RFQ is for.","type":"string"},"bodyHtml":{"description":"Message as HTML.","type":"string"},"bodyText":{"description":"Message as plain text.","type":"string"},"rfqNumber":{"description":"RFQ number the replies are tracked by.","type":"string"},"subject":{"description":"Subject line.","type":"string"},"to":{"description":"Recipients: objects with email, name and accountName.","items":{"type":"object"},"type":"array"}},"required":["to","subject","bodyHtml","rfqNumber"]})"},
      {"orvik_projects_list", R"({"type":"object","properties":{}})"},
  };
  for (const auto& c : schemas)
    EXPECT_EQ(inputSchema(*programCatalogue().find(c.tool)), c.schema) << c.tool;
  // A parsed schema for checks on single parts, where key order does not matter. The result of
  // find is dereferenced at once, so the tool has to be in the catalogue.
  auto schemaOf = [&](const char* tool) {
    return J::parse(inputSchema(*programCatalogue().find(tool)));
  };
  // JSON arrays are ordered, so the sequence of the required names is fixed along with the set.
  EXPECT_EQ(schemaOf("orvik_leads_company_update")["required"],
            J::parse(R"(["name","source","status"])"));
  EXPECT_EQ(schemaOf("orvik_leads_company_update")["properties"]["employeeCount"]["type"],
            "integer");
  EXPECT_EQ(schemaOf("orvik_leads_config_save")["required"],
            J::parse(R"(["enabled","pollIntervalMinutes"])"));
  // The accepted folder names, again in order.
  EXPECT_EQ(schemaOf("orvik_email_inbox")["properties"]["folder"]["enum"],
            J::parse(R"(["inbox","sent","all"])"));
  EXPECT_EQ(schemaOf("orvik_company_hint_set")["required"], J::parse(R"(["key","title","hint"])"));
  EXPECT_TRUE(schemaOf("orvik_email_send")["properties"].contains("cc"));
  EXPECT_TRUE(schemaOf("orvik_email_awaiting_reply")["properties"].contains("folder"));

  // The expected domain and behaviour hints per tool. Creating a company is neither read-only nor
  // destructive, while creating a contact counts as destructive; that tool calls an upsert
  // function. The open-world tools are the lead finder's run, the mail sync and the two that send
  // mail.
  struct Hints {
    const char* tool;
    Domain domain;
    bool readOnly, destructive, openWorld;
  } hints[] = {
      {"orvik_projects_list", Domain::Knowledge, true, false, false},
      {"orvik_material_projects", Domain::Knowledge, true, false, false},
      {"orvik_leads_company_create", Domain::Leads, false, false, false},
      {"orvik_leads_company_update", Domain::Leads, false, true, false},
      {"orvik_leads_contact_create", Domain::Leads, false, true, false},
      {"orvik_leads_trigger_run", Domain::Leads, false, true, true},
      {"orvik_price_compare", Domain::Leads, true, false, false},
      {"orvik_email_sync", Domain::Email, false, true, true},
      {"orvik_email_send", Domain::Email, false, true, true},
      {"orvik_email_send_rfq", Domain::Email, false, true, true},
      {"orvik_rfq_pending", Domain::Email, true, false, false},
      {"orvik_files_ls", Domain::Knowledge, true, false, false},
      {"orvik_files_download", Domain::Knowledge, true, false, false},
      {"orvik_wiki_page_create", Domain::Knowledge, false, false, false},
      {"orvik_company_hint_set", Domain::Knowledge, false, true, false},
      {"orvik_company_hint_delete", Domain::Knowledge, false, true, false},
  };
  for (const auto& h : hints) {
    const ToolRow& row = *programCatalogue().find(h.tool);
    auto a = annotations(row);
    EXPECT_EQ(row.domain, h.domain) << h.tool;
    EXPECT_EQ(a["readOnlyHint"], h.readOnly) << h.tool;
    // An absent destructiveHint counts as false, so a tool may leave it out. The other two hints
    // are read directly and have to be there.
    EXPECT_EQ(a.value("destructiveHint", false), h.destructive) << h.tool;
    EXPECT_EQ(a["openWorldHint"], h.openWorld) << h.tool;
  }
}

// ---- the lead finder's run -------------------------------------------------------------

// The lead finder listens on the agent host's port 8320, which the client
// finds only from an agent URL on 8319: a sandbox of its own on fixed ports,
// on a loopback address no other test process uses at the same moment.
TEST(McpLeadFinderRun, TriggerPostsToTheLeadFinderWithItsToken) {
  std::unique_ptr<sandbox::Sandbox> box;
  // Runs until a sandbox has started; box stays empty after a failed attempt, and the next one
  // tries another address.
  for (int attempt = 0; !box; ++attempt) {
    sandbox::Options o;
    o.agent_port = 8319;
    // The last part lies between 1 and 250. With process id 1000 the first attempt gives 1 and the
    // second 1 + 1041 % 250 = 42. As 41 shares no factor with 250, the retries do not come back to
    // an address already tried.
    o.agent_host = "127.83.22." + std::to_string(1 + (getpid() + attempt * 41) % 250);
    auto candidate = std::make_unique<sandbox::Sandbox>(o);
    try {
      candidate->start();
      // Moved only after start() has returned, so a non-null box is a running one. A candidate
      // that threw is destroyed at the end of its round.
      box = std::move(candidate);
    } catch (const std::exception&) {
      // Ends the test at the 21st failure, when attempt is 20, instead of looping for good.
      ASSERT_LT(attempt, 20) << "no free loopback address for the agent ports";
    }
  }
  test::TempDir dir;
  const std::string creds_path = dir.file("creds.json");
  // The sandbox's own credentials are written to a file for the client to load, so that the lead
  // finder token it sends is the one expected below.
  test::write_file(creds_path, box->options().credentials.to_json());
  // The environment is a map with one entry, so the process's real variables play no part in
  // finding the credentials.
  Credentials creds(map_env({{"ORVIK_CREDENTIALS", creds_path}}), dir.path() + "/nowhere");
  Config cfg;
  cfg.BaseURL = box->url(Service::WebApp);
  cfg.ConvexURL = box->url(Service::Deployment);
  cfg.SiteURL = box->url(Service::Site);
  // The lead finder's address is not configured anywhere: the client works it out from this URL,
  // which is why the agent port had to be 8319.
  cfg.AgentURL = box->url(Service::Agent);
  cfg.Token = box->issue_token(box->options().demo_email);
  Client client(cfg, creds);
  // Declared before env so that the stream outlives the log sink writing to it.
  std::ostringstream log_text;
  McpEnv env(cfg, creds, client, std::make_shared<LogSink>(log_text));

  // The stray argument x must leave no trace in the request: the body is checked to be empty
  // below.
  mcpToolResult r = callMCPTool(env, "orvik_leads_trigger_run", json::Value::parse(R"({"x":1})"));
  EXPECT_FALSE(r.IsError) << (r.Content.empty() ? "" : r.Content[0].Text);
  auto seen = box->journal(Service::LeadFinder);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/run");
  EXPECT_EQ(seen[0].body, "");
  // The lead finder gets its own token from the credentials file, not the session token in cfg.
  EXPECT_EQ(seen[0].headers["authorization"],
            "Bearer " + box->options().credentials.lead_finder_token);
  ASSERT_EQ(r.Content.size(), 1u);
  // The reply names the service that answered, which shows that the text comes from the lead
  // finder itself.
  EXPECT_EQ(J::parse(r.Content[0].Text)["service"], "lead-finder") << r.Content[0].Text;
}

}  // namespace
}  // namespace orv::mcp::testing
