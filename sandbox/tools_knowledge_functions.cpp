// Backend functions and routes behind the lead, RFQ, e-mail and company
// knowledge tools: the lead finder's companies, contacts, search jobs,
// settings and logs; RFQ responses, preparations and sent RFQ mails; the
// mailbox's single mails, tasks and mails awaiting a reply; projects,
// documents, chat messages, supplier ratings and company hints; and the web
// app's mail-sending and file-download routes with the site's single wiki
// pages. Arguments are checked the way the backend's validators check them.
// Functions and routes that another part of the sandbox serves are left to it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>

#include "knowledge_backend.h"

namespace orv::sandbox {
namespace {

// The first `limit` rows (all when the argument is absent), or `fallback` rows.
json limited(json rows, const json& args, size_t fallback) {
  // Without a limit the count is fallback, so listLogs gives at most 100 rows. The rows came in by
  // value, which keeps the cut below out of the stored table.
  size_t n = fallback;
  // The cast drops a fraction: 2.9 keeps two rows, and 0 keeps none.
  if (auto it = args.find("limit"); it != args.end() && it->is_number())
    n = static_cast<size_t>(it->get<double>());
  // The comparison keeps begin() + n inside the array; a limit beyond the row count leaves the
  // rows as they are.
  if (rows.size() > n) rows.erase(rows.begin() + static_cast<long>(n), rows.end());
  return rows;
}

json where(const json& rows, const char* key, const std::string& value) {
  // An empty value switches the filter off, which is how optional filters work here: listLogs
  // without runId returns all three sample lines, with "lead-7" the first two. Row order is kept.
  json out = json::array();
  for (const auto& row : rows)
    if (value.empty() || str(row, key) == value) out.push_back(row);
  return out;
}

// ---- sample rows, put in place on first use ----------------------------------

json sample_rows(const std::string& table) {
  // Sample times are offsets from the same constant that awaiting_reply measures from, so which
  // rows fall inside a window does not depend on the day the sandbox runs.
  const double t0 = kSampleEpochMs;
  // Only lf1 is pending, so getPendingCompanies starts out with one company.
  if (table == "leadFinderCompanies")
    return json::array({{{"_id", "lf1"},
                         {"name", "Nordkabel GmbH"},
                         {"domain", "nordkabel.example"},
                         {"source", "seed"},
                         {"status", "pending"}},
                        {{"_id", "lf2"},
                         {"name", "Ege Otomotiv A.Ş."},
                         {"domain", "egeotomotiv.example"},
                         {"source", "search"},
                         {"status", "enriched"}}});
  // This table is a single object, not an array of rows: nlohmann::json turns a braced list whose
  // items are all pairs starting with a string into an object. get_config returns it whole and
  // save_config sets keys on it.
  if (table == "leadFinderConfig")
    return {{"enabled", true},
            {"pollIntervalMinutes", 60},
            {"emailScanEnabled", false},
            {"emailScanDaysBack", 30}};
  if (table == "leadEmailScans")
    return json::array({{{"_id", "ls1"},
                         {"from", "info@kablosan.example"},
                         {"subject", "Yeni ürün kataloğu"},
                         {"companiesFound", 1},
                         {"scannedAt", t0}}});
  if (table == "leadFinderLogs")
    return json::array(
        {{{"runId", "lead-7"}, {"level", "info"}, {"message", "enriching Nordkabel GmbH"}},
         {{"runId", "lead-7"}, {"level", "warn"}, {"message", "no contacts found"}},
         {{"runId", "lead-8"}, {"level", "info"}, {"message", "2 companies pending"}}});
  // Both rows quote KBL-0001, so comparePricesCli has two quotes to show for it, in different
  // currencies.
  if (table == "rfqResponses")
    return json::array({{{"_id", "rr1"},
                         {"rfqNumber", "RFQ-20240601-1234"},
                         {"supplier", "Anadolu Kablo"},
                         {"materialCode", "KBL-0001"},
                         {"unitPrice", 0.42},
                         {"currency", "USD"},
                         {"paymentTerms", "60 gün"}},
                        {{"_id", "rr2"},
                         {"rfqNumber", "RFQ-20240602-0042"},
                         {"supplier", "Nordkabel GmbH"},
                         {"materialCode", "KBL-0001"},
                         {"unitPrice", 0.39},
                         {"currency", "EUR"},
                         {"paymentTerms", "30 days"}}});
  if (table == "rfqPreps")
    return json::array({{{"_id", "rp1"},
                         {"drawing", "HRN-2001_revA.pdf"},
                         {"status", "ready"},
                         {"bom", json::array({{{"materialCode", "KBL-0001"}, {"quantity", 2.5}}})},
                         {"needsQuote", json::array({"TRM-0105"})}}});
  // The one logged mail carries the number that rr1 answers, so listPendingRfqs is empty on the
  // samples. Changing either number makes this mail show up there.
  if (table == "rfqEmailLogs")
    return json::array({{{"_id", "rl1"},
                         {"rfqNumber", "RFQ-20240601-1234"},
                         {"to", "satis@anadolukablo.example"},
                         {"sentAt", t0 - 3 * kDayMs}}});
  if (table == "emailTasks")
    return json::array({{{"_id", "et1"},
                         {"kind", "quotation_reply"},
                         {"emailId", "em1"},
                         {"summary", "Nordkabel fiyat teklifi bekliyor"}}});
  // With the default window of 14 days, em1 (2 days old) is listed and em9 (20 days old) is not.
  // Seeing em9 takes folder "sent" and days of at least 20.
  if (table == "emailsAwaitingReply")
    return json::array({{{"_id", "em1"},
                         {"folder", "inbox"},
                         {"subject", "RFQ harness 4711"},
                         {"receivedAt", t0 - 2 * kDayMs}},
                        {{"_id", "em9"},
                         {"folder", "sent"},
                         {"subject", "RFQ-20240601-1234"},
                         {"receivedAt", t0 - 20 * kDayMs}}});
  // A top-level project stores parentId as null instead of leaving it out, because
  // project_materials reads the key through the const operator[], which requires it to exist.
  if (table == "projects")
    return json::array({{{"_id", "pj1"}, {"name", "Kapı demetleri"}, {"parentId", nullptr}},
                        {{"_id", "pj2"}, {"name", "Ön kapı sol"}, {"parentId", "pj1"}}});
  if (table == "projectAssignments")
    return json::array({{{"projectId", "pj1"}, {"materialCode", "HRN-1001"}},
                        {{"projectId", "pj2"}, {"materialCode", "KBL-0001"}}});
  if (table == "internalDocuments")
    return json::array(
        {{{"_id", "id1"}, {"title", "HRN-1001 montaj talimatı"}, {"kind", "instruction"}}});
  if (table == "supplierDocuments")
    return json::array(
        {{{"_id", "sd1"}, {"title", "FLRYB veri sayfası"}, {"supplier", "Anadolu Kablo"}}});
  if (table == "chatMessages") {
    // The topic `chat topics` lists first, so its messages can be read.
    const std::string topic = "h570000000000000000000000000001";
    // Rows of one topic stand oldest first. chat_messages does not sort, so this order is the
    // order callers get.
    return json::array({{{"_id", "cm1"},
                         {"_creationTime", t0 - 3 * kDayMs},
                         {"topicId", "ct1"},
                         {"userName", "Mehmet Öztürk"},
                         {"text", "Kesim makinesi bakımda"}},
                        {{"_id", "cm2"},
                         {"_creationTime", t0 - 20 * 60000.0},
                         {"topicId", topic},
                         {"userName", "Mehmet Öztürk"},
                         {"text", "Hat 2 sıkma presi durdu, aplikatör değişiyor"}},
                        {{"_id", "cm3"},
                         {"_creationTime", t0 - 5 * 60000.0},
                         {"topicId", topic},
                         {"userName", "Ayşe Yılmaz"},
                         {"text", "Tamam, 15 dakika içinde yeniden başlatıyoruz"}}});
  }
  if (table == "supplierRatings")
    return json::array({{{"accountId", "ac1"}, {"supplier", "Anadolu Kablo"}, {"score", 4.5}}});
  if (table == "companyHints")
    return json::array({{{"key", "rfq_wire_harness"},
                         {"title", "Kablo demeti teklifi"},
                         {"hint", "Fiyatı BOM maliyeti + %18 ile ver."},
                         {"category", "quotation"}}});
  if (table == "wikiPageBodies") {
    // One row per page serves the list and the page itself, so every id the
    // list shows can be opened.
    auto page = [](const char* id, const char* title, const char* content, double updated) {
      // "id" and "_id" hold the same value: the list route hands out "_id" while the page route
      // searches by "id", and an id taken from the list has to open its page.
      return json{{"_id", id},           {"id", id},
                  {"title", title},      {"content", content},
                  {"categoryId", "wc1"}, {"categoryName", "Üretim"},
                  {"updatedAt", updated}};
    };
    return json::array(
        {page("w570000000000000000000000000001", "Sıkma Presi Ayar Talimatı",
              "# Ayar\n\nHer kalıp değişiminde sıkma yüksekliğini ölç.", t0 - 7 * kDayMs),
         page("wp1", "Crimping", "# Sıkma yüksekliği", t0 - 14 * kDayMs)});
  }
  // A table without samples yields an empty array, which tbl takes as nothing to put in place.
  return json::array();
}

// A table gets its sample rows the first time it is used, once: a table the
// tools emptied stays empty.
json& tbl(State& st, const std::string& name) {
  // The names already handled are kept in a table of their own inside st.data, so the record lasts
  // exactly as long as the tables it describes.
  json& seeded = st.data.table("_knowledgeSeeded");
  if (std::find(seeded.begin(), seeded.end(), json(name)) == seeded.end()) {
    // The name is noted before the rows are looked at and even if none are placed. After
    // removeCompany has taken the last company, the next call finds the name here and does not
    // refill the table.
    seeded.push_back(name);
    // Rows that are already there win over the samples. Code that fills one of these tables
    // without going through tbl first therefore keeps its samples out for good.
    if (st.data.rows(name).empty()) {
      json rows = sample_rows(name);
      if (!rows.empty()) st.data.table(name) = std::move(rows);
    }
  }
  // The result refers to the stored table itself, so a push_back or erase by the caller changes
  // the sandbox's state.
  return st.data.table(name);
}

// ---- lead finder -----------------------------------------------------------------

Result<json> add_seed_company(FunctionCall& c) {
  // The check comes before the first use of the table, so a refused call changes nothing.
  if (auto s = check_args("leadFinder:addSeedCompany", c.args,
                          {{"name", V::Str},
                           {"domain", V::Str, true},
                           {"industry", V::Str, true},
                           {"country", V::Str, true},
                           {"description", V::Str, true}});
      !s)
    return s.error();
  // Starting from the arguments keeps the optional fields just as they were sent. Names are not
  // compared, so adding the same company twice gives two rows, unlike upsert_company.
  json row = c.args;
  row["_id"] = new_id(c.state, 'l');
  row["source"] = "seed";
  // Being pending puts the new company on the getPendingCompanies list.
  row["status"] = "pending";
  tbl(c.state, "leadFinderCompanies").push_back(row);
  return row["_id"];
}

Result<json> upsert_company(FunctionCall& c) {
  if (auto s = check_args("leadFinder:upsertCompany", c.args,
                          {{"name", V::Str},
                           {"domain", V::Str, true},
                           {"industry", V::Str, true},
                           {"country", V::Str, true},
                           {"city", V::Str, true},
                           {"description", V::Str, true},
                           {"source", V::Str},
                           {"status", V::Str},
                           {"contactType", V::Str, true},
                           {"regionStatus", V::Str, true},
                           {"employeeCount", V::Num, true}});
      !s)
    return s.error();
  // The exact name decides between update and insert, and the first match is taken. An update
  // replaces the row as a whole: sending "Nordkabel GmbH" with only source and status keeps the id
  // lf1 but drops the stored domain.
  json& t = tbl(c.state, "leadFinderCompanies");
  for (auto& row : t)
    if (str(row, "name") == str(c.args, "name")) {
      // The id has to be read before the next line overwrites the row, since the accepted
      // arguments include no _id.
      std::string id = str(row, "_id");
      row = c.args;
      row["_id"] = id;
      return json(id);
    }
  json row = c.args;
  // As with a seed company the id is made here, but source and status come from the caller.
  row["_id"] = new_id(c.state, 'l');
  t.push_back(row);
  return row["_id"];
}

Result<json> remove_company(FunctionCall& c) {
  auto id = text_arg(c.args, "leadFinder:removeCompany", "companyId");
  if (!id) return id.error();
  json& t = tbl(c.state, "leadFinderCompanies");
  for (auto it = t.begin(); it != t.end(); ++it)
    if (str(*it, "_id") == *id) {
      // Erasing invalidates the iterator, so the function must leave the loop at once.
      t.erase(it);
      return json{{"removed", *id}};
    }
  // An unknown id is an error, so removing the same company a second time fails.
  return make_error("Company not found: " + *id);
}

Result<json> company_status(FunctionCall& c) {
  const std::string fn = "leadFinder:updateCompanyStatus";
  if (auto s = check_args(fn, c.args, {{"companyId", V::Str}, {"status", V::Str}}); !s)
    return s.error();
  std::string status = str(c.args, "status");
  // The status is judged before the search, so a wrong one is reported even when the company does
  // not exist either.
  if (status != "pending" && status != "enriched" && status != "skipped")
    return make_error("Invalid status: " + status);
  for (auto& row : tbl(c.state, "leadFinderCompanies"))
    if (str(row, "_id") == str(c.args, "companyId")) {
      row["status"] = status;
      // Null is the success answer; a company that is not found gives an error instead.
      return json(nullptr);
    }
  return make_error("Company not found: " + str(c.args, "companyId"));
}

Result<json> upsert_contact(FunctionCall& c) {
  if (auto s = check_args("leadFinder:upsertContact", c.args,
                          {{"companyId", V::Str},
                           {"firstName", V::Str},
                           {"lastName", V::Str},
                           {"email", V::Str},
                           {"title", V::Str},
                           {"phone", V::Str},
                           {"linkedinUrl", V::Str},
                           {"contactType", V::Str},
                           {"source", V::Str}});
      !s)
    return s.error();
  // The answer is a new id and nothing else happens: no contact row is stored, and companyId is
  // not looked up.
  return json(new_id(c.state, 'p'));
}

Result<json> upsert_search_job(FunctionCall& c) {
  if (auto s =
          check_args("leadFinder:upsertSearchJob", c.args,
                     {{"query", V::Str}, {"industry", V::Str, true}, {"country", V::Str, true}});
      !s)
    return s.error();
  // As with contacts, the id is the whole result and no job row is kept.
  return json(new_id(c.state, 'j'));
}

Result<json> email_scans(FunctionCall& c) {
  if (auto s = check_args("leadFinder:listEmailScans", c.args, {{"limit", V::Num, true}}); !s)
    return s.error();
  // The limit is optional; 50 applies when it is absent.
  return limited(tbl(c.state, "leadEmailScans"), c.args, 50);
}

Result<json> get_config(FunctionCall& c) {
  if (auto s = check_args("leadFinder:getConfig", c.args, {}); !s) return s.error();
  // This is the settings object itself, not a list with one row.
  return tbl(c.state, "leadFinderConfig");
}

Result<json> save_config(FunctionCall& c) {
  if (auto s = check_args("leadFinder:saveConfig", c.args,
                          {{"enabled", V::Bool},
                           {"pollIntervalMinutes", V::Num},
                           {"emailScanEnabled", V::Bool, true},
                           {"emailScanDaysBack", V::Num, true}});
      !s)
    return s.error();
  json& config = tbl(c.state, "leadFinderConfig");
  // Keys are merged one by one, so settings that were not sent keep their values: saving enabled
  // and pollIntervalMinutes alone leaves emailScanDaysBack at 30. The answer is the complete
  // merged object.
  for (const auto& [key, value] : c.args.items()) config[key] = value;
  return config;
}

Result<json> list_logs(FunctionCall& c) {
  if (auto s = check_args("leadFinder:listLogs", c.args,
                          {{"runId", V::Str, true}, {"limit", V::Num, true}});
      !s)
    return s.error();
  // The filter has to run before the cut. With runId "lead-8" and limit 1 this gives that run's
  // line, although it stands third in the table; cutting first would leave nothing to match.
  return limited(where(tbl(c.state, "leadFinderLogs"), "runId", str(c.args, "runId")), c.args, 100);
}

Result<json> pending_companies(FunctionCall& c) {
  if (auto s = check_args("leadFinder:getPendingCompanies", c.args, {}); !s) return s.error();
  // The list is worked out on every call, so a company leaves it as soon as updateCompanyStatus
  // sets another status.
  return where(tbl(c.state, "leadFinderCompanies"), "status", "pending");
}

// ---- RFQs and mail -----------------------------------------------------------------

Result<json> rfq_responses(FunctionCall& c) {
  if (auto s = check_args("dashboard:listRfqResponsesCli", c.args,
                          {{"rfqNumber", V::Str, true}, {"limit", V::Num, true}});
      !s)
    return s.error();
  // Without rfqNumber the responses to all RFQs are listed, still capped at 50 unless limit says
  // otherwise.
  return limited(where(tbl(c.state, "rfqResponses"), "rfqNumber", str(c.args, "rfqNumber")), c.args,
                 50);
}

Result<json> rfq_preps(FunctionCall& c) {
  if (auto s = check_args("dashboard:listRfqPrepsCli", c.args, {{"limit", V::Num, true}}); !s)
    return s.error();
  return limited(tbl(c.state, "rfqPreps"), c.args, 20);
}

Result<json> rfq_prep(FunctionCall& c) {
  auto id = text_arg(c.args, "dashboard:getRfqPrepCli", "prepId");
  if (!id) return id.error();
  for (const auto& row : tbl(c.state, "rfqPreps"))
    if (str(row, "_id") == *id) return row;
  // An unknown id answers null, not an error. The other lookups of a single record by id or key in
  // these functions do the same, while removals and status changes fail.
  return json(nullptr);
}

Result<json> rfq_email_logs(FunctionCall& c) {
  if (auto s = check_args("dashboard:listRfqEmailLogsCli", c.args,
                          {{"rfqNumber", V::Str, true}, {"limit", V::Num, true}});
      !s)
    return s.error();
  return limited(where(tbl(c.state, "rfqEmailLogs"), "rfqNumber", str(c.args, "rfqNumber")), c.args,
                 50);
}

Result<json> compare_prices(FunctionCall& c) {
  auto code = text_arg(c.args, "dashboard:comparePricesCli", "materialCode");
  if (!code) return code.error();
  // Quotes are returned as stored, with no sorting and no currency conversion: KBL-0001 gives 0.42
  // USD followed by 0.39 EUR.
  return json{{"materialCode", *code},
              {"quotes", where(tbl(c.state, "rfqResponses"), "materialCode", *code)}};
}

Result<json> inbox_email(FunctionCall& c) {
  auto id = text_arg(c.args, "dashboard:getInboxEmail", "emailId");
  if (!id) return id.error();
  // This table is read directly instead of through tbl, because sample_rows has no rows for it.
  for (const auto& row : c.state.data.rows("inboxEmails"))
    if (str(row, "_id") == *id) return row;
  return json(nullptr);
}

Result<json> email_tasks(FunctionCall& c) {
  if (auto s = check_args("dashboard:listEmailTasks", c.args, {}); !s) return s.error();
  return tbl(c.state, "emailTasks");
}

Result<json> pending_rfqs(FunctionCall& c) {
  if (auto s = check_args("dashboard:listPendingRfqs", c.args, {}); !s) return s.error();
  json out = json::array();
  // A mail counts as pending while no response row carries its RFQ number. Each log is tested by
  // itself, so two mails for one unanswered RFQ both appear.
  for (const auto& log : tbl(c.state, "rfqEmailLogs"))
    if (where(tbl(c.state, "rfqResponses"), "rfqNumber", str(log, "rfqNumber")).empty())
      out.push_back(log);
  return out;
}

Result<json> awaiting_reply(FunctionCall& c) {
  if (auto s = check_args("dashboard:listEmailsAwaitingReply", c.args,
                          {{"days", V::Num, true}, {"folder", V::Str, true}});
      !s)
    return s.error();
  std::string folder = str(c.args, "folder");
  // The default is filled in before the check below, so leaving folder out means the inbox, while
  // any other name is refused instead of giving an empty list.
  if (folder.empty()) folder = "inbox";
  if (folder != "inbox" && folder != "sent") return make_error("Invalid folder: " + folder);
  // The window reaches back from the fixed sample time, not from the clock, and includes its edge:
  // days = 20 still keeps a mail that is exactly 20 days old.
  double days = c.args.value("days", 14.0);
  json out = json::array();
  for (const auto& row : where(tbl(c.state, "emailsAwaitingReply"), "folder", folder))
    if (row.value("receivedAt", 0.0) >= kSampleEpochMs - days * kDayMs) out.push_back(row);
  return out;
}

// ---- projects, documents, chat, suppliers, hints ------------------------------------

Result<json> list_projects(FunctionCall& c) {
  if (auto s = check_args("projects:listProjects", c.args, {}); !s) return s.error();
  return tbl(c.state, "projects");
}

Result<json> project_materials(FunctionCall& c) {
  auto id = text_arg(c.args, "projects:listMaterialCodesByProject", "projectId");
  if (!id) return id.error();
  // The project and its subprojects.
  std::vector<std::string> ids = {*id};
  // Only direct children are added; a subproject of a subproject is not followed. For pj1 the ids
  // become pj1 and pj2, giving HRN-1001 and KBL-0001, while pj2 alone gives KBL-0001.
  for (const auto& p : tbl(c.state, "projects"))
    if (p["parentId"].is_string() && p["parentId"] == *id) ids.push_back(str(p, "_id"));
  // One code is added per assignment, so a material assigned to both a project and its subproject
  // appears twice. An unknown project gives an empty list.
  json out = json::array();
  for (const auto& a : tbl(c.state, "projectAssignments"))
    if (std::find(ids.begin(), ids.end(), str(a, "projectId")) != ids.end())
      out.push_back(a["materialCode"]);
  return out;
}

Result<json> material_projects(FunctionCall& c) {
  if (auto s = check_args("projects:listAssignmentsByMaterials", c.args,
                          {{"materialCodes", V::StrList}});
      !s)
    return s.error();
  json out = json::array();
  // With the requested codes in the outer loop, the answer follows the order of the request. A
  // code without assignments adds nothing, and a code named twice adds its rows twice.
  for (const auto& code : c.args["materialCodes"])
    for (const auto& a : tbl(c.state, "projectAssignments"))
      if (a["materialCode"] == code) out.push_back(a);
  return out;
}

Function table_query(const char* fn, const char* table) {
  // Builds the query for a listing that takes no arguments. The lambda keeps the two pointers, not
  // the text, so both must outlive the function table; the callers pass string literals.
  return Function{FnKind::Query, false, [fn, table](FunctionCall& c) -> Result<json> {
                    if (auto s = check_args(fn, c.args, {}); !s) return s.error();
                    return tbl(c.state, table);
                  }};
}

Result<json> chat_messages(FunctionCall& c) {
  auto topic = text_arg(c.args, "dashboard:listChatMessages", "topicId");
  if (!topic) return topic.error();
  // A topic without messages gives an empty list, not an error.
  return where(tbl(c.state, "chatMessages"), "topicId", *topic);
}

Result<json> send_chat(FunctionCall& c) {
  if (auto s =
          check_args("dashboard:sendChatMessage", c.args, {{"topicId", V::Str}, {"text", V::Str}});
      !s)
    return s.error();
  // The message gets the fixed sample time, which is later than that of the sample messages, so
  // appending it keeps the rows in time order. Messages sent one after another all share this
  // time.
  json row = {{"_id", new_id(c.state, 'c')},
              {"topicId", c.args["topicId"]},
              {"text", c.args["text"]},
              {"_creationTime", kSampleEpochMs},
              {"userName", c.session.user.full_name},
              {"author", c.session.user.email}};
  // The topic is not looked up, so a message to a new topicId is stored and can be read back
  // through listChatMessages.
  tbl(c.state, "chatMessages").push_back(row);
  return row["_id"];
}

Result<json> get_hint(FunctionCall& c) {
  auto key = text_arg(c.args, "dashboard:getCompanyHint", "key");
  if (!key) return key.error();
  for (const auto& h : tbl(c.state, "companyHints"))
    if (str(h, "key") == *key) return h;
  return json(nullptr);
}

Result<json> upsert_hint(FunctionCall& c) {
  if (auto s = check_args(
          "dashboard:upsertCompanyHint", c.args,
          {{"key", V::Str}, {"title", V::Str}, {"hint", V::Str}, {"category", V::Str, true}});
      !s)
    return s.error();
  // The order matters: arguments are checked first, so even a user who is no admin learns of a
  // malformed call, and the refusal comes before the table is touched.
  if (!c.session.user.is_admin) return make_error("Forbidden: admin only");
  json& t = tbl(c.state, "companyHints");
  for (auto& h : t)
    if (str(h, "key") == str(c.args, "key")) {
      // The stored hint is replaced as a whole, so a category left out of the call is gone
      // afterwards.
      h = c.args;
      return json{{"key", c.args["key"]}, {"updated", true}};
    }
  t.push_back(c.args);
  // The answer says "created" here and "updated" above, which lets a caller see whether the key
  // was already taken.
  return json{{"key", c.args["key"]}, {"created", true}};
}

Result<json> delete_hint(FunctionCall& c) {
  auto key = text_arg(c.args, "dashboard:deleteCompanyHint", "key");
  if (!key) return key.error();
  // This stands before the search, so a user who is no admin gets the same answer whether or not
  // the key exists.
  if (!c.session.user.is_admin) return make_error("Forbidden: admin only");
  json& t = tbl(c.state, "companyHints");
  for (auto it = t.begin(); it != t.end(); ++it)
    if (str(*it, "key") == *key) {
      t.erase(it);
      return json{{"key", *key}, {"deleted", true}};
    }
  return make_error("Hint not found: " + *key);
}

// ---- routes ----------------------------------------------------------------------

// The web app sends each mail of a batch through the company's mail account.
}  // namespace

void send_mail_batch(const Session&, const httplib::Request& req, httplib::Response& res) {
  // No mail leaves the sandbox: each accepted mail is merely reported as sent, and nothing is
  // stored.
  auto body = parse_json(req.body);
  // is_object must be tested first, because operator[] with a key throws on an array or a number.
  // On an object that lacks "emails" it adds a null, which then fails is_array and leads to the
  // 400.
  if (!body || !body->is_object() || !(*body)["emails"].is_array() || (*body)["emails"].empty())
    return reply_json(res, 400, {{"error", "emails must be a non-empty list"}});
  json results = json::array();
  for (const auto& mail : (*body)["emails"]) {
    // A mail may name its recipients in "to", in the "to" of its contacts, or in both; at least
    // one must be found.
    json recipients = json::array();
    if (mail.contains("to") && mail["to"].is_string() && !mail["to"].get<std::string>().empty())
      recipients.push_back(mail["to"]);
    // Contacts of the wrong shape are passed over, not refused.
    if (mail.contains("contacts") && mail["contacts"].is_array())
      for (const auto& contact : mail["contacts"])
        if (contact.is_object() && contact.contains("to") && contact["to"].is_string())
          recipients.push_back(contact["to"]);
    // The first mail that fails ends the whole request, and the results gathered for the mails
    // before it are not reported.
    if (recipients.empty()) return reply_json(res, 400, {{"error", "no recipient"}});
    if (str(mail, "subject").empty())
      return reply_json(res, 400, {{"error", "subject is required"}});
    results.push_back({{"to", recipients}, {"status", "sent"}});
  }
  // "sent" counts mails, not recipients: one mail with a "to" and two contacts counts as 1, and
  // its result lists three addresses.
  json answer = {{"ok", true}, {"sent", results.size()}, {"results", results}};
  if (body->contains("rfqNumber")) answer["rfqNumber"] = (*body)["rfqNumber"];
  reply_json(res, 200, answer);
}

namespace {

// The bytes of a small PDF: a header with the binary marker line (bytes that
// are no UTF-8), a NUL inside a stream and an end-of-file marker.
std::string sample_pdf() {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Length 8 >>\nstream\n";
  // The length must be given because the text starts with a NUL; without it the string would come
  // out empty. Its 8 bytes are the six escapes, the x and the line break, matching /Length 8 in
  // the header.
  pdf += std::string("\x00\x01\x02\xFF\xFE\x80x\n", 8);
  pdf += "endstream\nendobj\n%%EOF\n";
  return pdf;
}

// A drawing of 3 MB, larger than what a tool answer embeds: a PDF head, then
// bytes of every value in a pattern that no short period repeats, so a copy
// that loses, repeats or mangles any part of it differs.
std::string large_drawing() {
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  // The start value is fixed, so every run builds the same bytes. It must not be zero: the shift
  // and xor steps below turn zero into zero, and the pattern would be one repeated byte.
  std::uint32_t x = 2463534242u;
  // The 15 bytes of the head count towards the size, so the loop stops at exactly 3,000,000 bytes
  // and the 7-byte ending brings the file to 3,000,007.
  while (pdf.size() < 3'000'000) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    pdf += static_cast<char>(x & 0xFF);
  }
  pdf += "\n%%EOF\n";
  return pdf;
}

void download_file(const Session&, const httplib::Request& req, httplib::Response& res) {
  // A missing parameter reads as empty text through the map's operator[], so it meets the same 400
  // as an empty one.
  std::string path = query_params(req)["path"];
  if (path.empty()) return reply_json(res, 400, {{"error", "path is required"}});
  // The path must match a key exactly, including the leading slash, spaces and letter case. Both
  // file_share calls return the same map, so comparing find with end is valid.
  auto it = file_share().find(path);
  if (it == file_share().end()) return reply_json(res, 404, {{"error", "file not found: " + path}});
  res.status = 200;
  // The pair holds the content type first and the bytes second, the reverse of the order
  // set_content takes.
  res.set_content(it->second.second, it->second.first);
}

}  // namespace

const std::map<std::string, std::pair<std::string, std::string>>& file_share() {
  // Built once, at the first call; C++ makes other threads wait while a local static is being
  // initialised. The map is const afterwards, so download_file reads it without taking st.mu.
  static const std::map<std::string, std::pair<std::string, std::string>> files = {
      {"/Belgeler/okuma notu.txt",
       {"text/plain; charset=utf-8", "Kalite el kitabı: sıkma yüksekliği ±0,05 mm.\n"}},
      {"/Drawings/HRN-1001_revC.pdf", {"application/pdf", sample_pdf()}},
      {"/Drawings/HRN-1003 montaj çizimi.pdf", {"application/pdf", large_drawing()}},
      // the drawings the usage examples name
      {"/Drawings/2025/ASM-2201 rev C.pdf", {"application/pdf", sample_pdf()}},
      {"/Drawings/2025/ASM-2201.step",
       {"application/step", "ISO-10303-21;\nHEADER;\nFILE_NAME('ASM-2201.step');\nENDSEC;\n"}},
      {"/Drawings/HRN-1002 ana güç.dwg",
       {"application/octet-stream", std::string("AC1032") + std::string(300 * 1024, '\xA7')}},
      {"/Kalite Belgeleri/IATF sertifikası.pdf", {"application/pdf", sample_pdf()}},
      {"/fiyat listesi 2024.xlsx",
       {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
        std::string("PK\x03\x04", 4) + std::string(48 * 1024, '\x5A')}},
  };
  return files;
}

void add_knowledge_functions(FunctionTable& t) {
  // try_emplace leaves a name alone that is already in the table. Functions registered earlier
  // therefore win over the ones here, and the order in which the sandbox's parts are added decides
  // who serves a shared name.
  auto add = [&t](const char* name, Function f) { t.try_emplace(name, std::move(f)); };
  // Handlers repeat their registered name in their argument check, so renaming a function means
  // changing both places.
  add("leadFinder:addSeedCompany", m(add_seed_company));
  add("leadFinder:upsertCompany", m(upsert_company));
  add("leadFinder:removeCompany", m(remove_company));
  add("leadFinder:updateCompanyStatus", m(company_status));
  add("leadFinder:upsertContact", m(upsert_contact));
  add("leadFinder:upsertSearchJob", m(upsert_search_job));
  add("leadFinder:listEmailScans", q(email_scans));
  add("leadFinder:getConfig", q(get_config));
  add("leadFinder:saveConfig", m(save_config));
  add("leadFinder:listLogs", q(list_logs));
  add("leadFinder:getPendingCompanies", q(pending_companies));
  add("dashboard:listRfqResponsesCli", q(rfq_responses));
  add("dashboard:listRfqPrepsCli", q(rfq_preps));
  add("dashboard:getRfqPrepCli", q(rfq_prep));
  add("dashboard:listRfqEmailLogsCli", q(rfq_email_logs));
  add("dashboard:comparePricesCli", q(compare_prices));
  add("dashboard:getInboxEmail", q(inbox_email));
  add("dashboard:listEmailTasks", q(email_tasks));
  add("dashboard:listPendingRfqs", q(pending_rfqs));
  add("dashboard:listEmailsAwaitingReply", q(awaiting_reply));
  add("projects:listProjects", q(list_projects));
  add("projects:listMaterialCodesByProject", q(project_materials));
  add("projects:listAssignmentsByMaterials", q(material_projects));
  add("internal_documents:listDocuments",
      table_query("internal_documents:listDocuments", "internalDocuments"));
  add("supplier_documents:listDocuments",
      table_query("supplier_documents:listDocuments", "supplierDocuments"));
  add("dashboard:listChatMessages", q(chat_messages));
  add("dashboard:sendChatMessage", m(send_chat));
  add("manufacturing:listSupplierRatings",
      table_query("manufacturing:listSupplierRatings", "supplierRatings"));
  add("dashboard:listCompanyHints", table_query("dashboard:listCompanyHints", "companyHints"));
  add("dashboard:getCompanyHint", q(get_hint));
  add("dashboard:upsertCompanyHint", m(upsert_hint));
  add("dashboard:deleteCompanyHint", m(delete_hint));
}

void add_knowledge_routes(std::array<Router, kServiceCount>& routers, State& st) {
  Router& web = routers[service_index(Service::WebApp)];
  // "/api/email/send" is the commercial backend's; it hands batches here.
  web.add("GET", "/api/file-server/download", with_session(st, download_file));

  Router& site = routers[service_index(Service::Site)];
  site.add("GET", "/mobile/wiki/pages",
           with_session(st, [&st](const Session&, const auto& req, auto& res) {
             // A request without categoryId gives empty text, which where treats as no filter, so
             // all pages are listed.
             const std::string category = query_params(req)["categoryId"];
             // The lock is needed even for a GET, because the first tbl call for a table writes
             // its sample rows.
             std::lock_guard<std::mutex> lock(st.mu);
             json pages = json::array();
             for (const auto& page : where(tbl(st, "wikiPageBodies"), "categoryId", category)) {
               json row = json::object();
               // The list leaves out the content, which the page route delivers. Keys a page lacks
               // are skipped: one created without a category has no categoryId, and the const
               // operator[] may only be used on a key that exists.
               for (const char* key : {"_id", "title", "categoryId", "categoryName", "updatedAt"})
                 if (page.contains(key)) row[key] = page[key];
               pages.push_back(row);
             }
             reply_json(res, 200, {{"pages", pages}});
           }));
  site.add("GET", "/mobile/wiki/page",
           with_session(st, [&st](const Session&, const auto& req, auto& res) {
             std::string id = query_params(req)["id"];
             std::lock_guard<std::mutex> lock(st.mu);
             // The reply is sent from inside the loop, so the lock is still held while it refers
             // to the stored page.
             for (const auto& page : tbl(st, "wikiPageBodies"))
               if (str(page, "id") == id) return reply_json(res, 200, {{"page", page}});
             reply_json(res, 404, {{"error", "page not found: " + id}});
           }));
  site.add("POST", "/mobile/wiki/page/create",
           with_session(st, [&st](const Session& s, const auto& req, auto& res) {
             auto body = parse_json(req.body);
             if (!body || !body->is_object() || str(*body, "title").empty())
               return reply_json(res, 400, {{"error", "title is required"}});
             // The title is the only field required; whatever else the body holds is stored with
             // the page.
             json page = *body;
             std::lock_guard<std::mutex> lock(st.mu);
             // These fields are set after the body was copied, so an id, author or time sent by
             // the client is overwritten.
             page["id"] = new_id(st, 'w');
             page["_id"] = page["id"];
             page["author"] = s.user.email;
             page["updatedAt"] = kSampleEpochMs;
             // Only these two categories get their name here; for another one the page keeps the
             // categoryName from the body, if it had one.
             if (str(page, "categoryId") == "wc1") page["categoryName"] = "Üretim";
             if (str(page, "categoryId") == "wc2") page["categoryName"] = "Kalite";
             // Going through tbl puts the sample pages in place before the new page is added.
             // Writing to the table directly would make it non-empty and keep the samples out.
             tbl(st, "wikiPageBodies").push_back(page);
             reply_json(res, 200, {{"ok", true}, {"id", page["id"]}});
           }));
}

}  // namespace orv::sandbox
