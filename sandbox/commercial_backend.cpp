// The commercial side of the backend: commodity prices and the commodity
// content of materials, internal and supplier documents with their stored
// files, the lead finder's companies, contacts, search jobs and outreach, and
// the mirrored inbox with the web app's send route.
//
// Registered ahead of the JSON-RPC and interactive stand-ins, so these
// answers are the ones served; the lead, contact and inbox rows those
// stand-ins put in their tables are read from here at request time.
#include "commercial_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "knowledge_backend.h"

namespace orv::sandbox {
namespace {

std::string doc_id(char table, long n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c58%028ld", table, n);
  return buf;
}

// Appends to whatever the table already holds; Data::table creates it as an empty array first if
// needed and drops its cached text. A row is written as a braced list of pairs, which
// nlohmann::json turns into an object because each pair starts with a text key.
void put(Data& d, const char* table, std::initializer_list<json> rows) {
  json& t = d.table(table);
  for (const auto& r : rows) t.push_back(r);
}

// A stored file big enough to arrive in many reads.
std::string large_drawing() {
  // The percent signs are plain characters here, since the text is joined and never used as a
  // format.
  std::string out = "%PDF-1.4\n% HRN-1002 ana guc kablo demeti, rev D\n";
  // Stops at the first whole line that brings the text to 300 * 1024 = 307200 bytes or more, so
  // the body overshoots by less than one line before the trailer is added. The counter makes each
  // line differ from the one before.
  for (int i = 0; out.size() < 300 * 1024; ++i) out += "0 0 m " + std::to_string(i) + " l S\n";
  return out + "%%EOF\n";
}

// The rows are linked by plain text that nothing checks: a materialCode names a row of the
// materials table in data.cpp, a commodity names an id from commodities, and a storageId names a
// row of storageFiles. Renaming one side alone makes the lookups below come back empty.
void add_sample_rows(Data& d) {
  const double t0 = kSampleEpochMs;
  put(d, "commodities",
      {{{"id", "copper"}, {"name", "Bakır (LME)"}, {"unit", "USD/t"}},
       {{"id", "aluminum"}, {"name", "Alüminyum (LME)"}, {"unit", "USD/t"}},
       {{"id", "pa66"}, {"name", "PA66 granül"}, {"unit", "USD/t"}},
       {{"id", "cable_insulation"}, {"name", "PVC kablo izolasyonu"}, {"unit", "USD/t"}}});
  // Copper has three prices with a gap of days before the last, so a lookup for a day in the gap
  // has to fall back to the second row, 9987.25. Aluminium gets no price here, which exercises the
  // null answer of commodityPrices:latest.
  put(d, "commodityPrices",
      {{{"commodity", "copper"}, {"date", "2024-05-30"}, {"priceUsd", 10112.5}, {"source", "LME"}},
       {{"commodity", "copper"}, {"date", "2024-05-31"}, {"priceUsd", 9987.25}, {"source", "LME"}},
       {{"commodity", "copper"}, {"date", "2024-06-03"}, {"priceUsd", 10045}, {"source", "LME"}},
       {{"commodity", "pa66"}, {"date", "2024-05-31"}, {"priceUsd", 2890}, {"source", "ICIS"}},
       {{"commodity", "cable_insulation"},
        {"date", "2024-05-31"},
        {"priceUsd", 1234.5},
        {"source", "manual"}}});
  // Each weight is in grams per one unit of the material, a metre for the cable and a piece for
  // the connector. The cable has two rows, so its cost is a sum over two commodities, and only the
  // first carries a note.
  put(d, "materialCommodityWeights",
      {{{"materialCode", "KBL-0001"},
        {"commodity", "copper"},
        {"weightGrams", 3.125},
        {"unit", "m"},
        {"note", "0,35 mm² iletken, 7 tel, kalaylı değil"}},
       {{"materialCode", "KBL-0001"},
        {"commodity", "cable_insulation"},
        {"weightGrams", 1.05},
        {"unit", "m"}},
       {{"materialCode", "KON-0201"},
        {"commodity", "pa66"},
        {"weightGrams", 4.5},
        {"unit", "adet"}}});
  // The version is a text in one row and a number in the other, so a reader of this field has to
  // accept both types.
  put(d, "internalDocuments",
      {{{"_id", doc_id('i', 1)},
        {"_creationTime", t0 - 40 * kDayMs},
        {"name", "HRN-1002 Motor Bölmesi Kablo Demeti Montaj Resmi"},
        {"documentType", "drawing"},
        {"version", "D"},
        {"storageId", "kg2hrn1002drawingrevd"}},
       {{"_id", doc_id('i', 2)},
        {"_creationTime", t0 - 3 * kDayMs},
        {"name", "Sıkma talimatı"},
        {"documentType", "work_instruction"},
        {"version", 3},
        {"storageId", "kg2crimpinstruction3"}}});
  put(d, "supplierDocuments",
      {{{"_id", doc_id('s', 1)},
        {"supplierName", "Anadolu Kablo ve Teknolojileri San. Tic. A.Ş."},
        {"name", "FLRY-B teknik föy"},
        {"documentType", "datasheet"},
        {"storageId", "kg2flrybdatasheet"}}});
  // The content is kept inside the row as a text and served as it stands by storage_file. One file
  // is large and one is a few short lines of UTF-8 text, so both sizes of download can be tried.
  put(d, "storageFiles",
      {{{"storageId", "kg2hrn1002drawingrevd"},
        {"contentType", "application/pdf"},
        {"content", large_drawing()}},
       {{"storageId", "kg2crimpinstruction3"},
        {"contentType", "text/plain; charset=utf-8"},
        {"content", "1. Kablo ucunu 4 mm soy.\n2. Terminali yerleştir.\n3. Sık ve ölç.\n"}}});
  // One job is pending and one done, so pending_leads has a row to return and a row to leave out.
  put(d, "leadSearchJobs",
      {{{"_id", doc_id('j', 1)},
        {"_creationTime", t0 - 2 * kDayMs},
        {"query", "kablo demeti üreticisi otomotiv"},
        {"industry", "automotive"},
        {"country", "DE"},
        {"status", "pending"}},
       {{"_id", doc_id('j', 2)},
        {"_creationTime", t0 - 9 * kDayMs},
        {"query", "beyaz eşya tedarikçisi"},
        {"industry", "appliances"},
        {"country", "TR"},
        {"status", "done"}}});
  put(d, "outreachDrafts",
      {{{"_id", doc_id('o', 1)},
        {"companyName", "Ege Otomotiv Yan Sanayi"},
        {"subject", "Kablo demeti tedariki hakkında"},
        {"status", "draft"}}});
  // The doubled braces inside the quotes are part of the stored text; nothing in this file
  // replaces the placeholder.
  put(d, "outreachTemplates",
      {{{"_id", doc_id('p', 1)},
        {"name", "İlk temas"},
        {"subject", "{{company}} için kablo demeti çözümleri"}}});
  // The emailId is spelled out because doc_id here would write 58. It comes to a letter, 57 and 28
  // digits, the id form used in data.cpp.
  put(d, "inboxTasks",
      {{{"_id", doc_id('t', 1)},
        {"title", "Haziran revizyonunu planlamaya ilet"},
        {"status", "open"},
        {"emailId", "x57" + std::string(27, '0') + "1"}}});
}

// Wraps a callback that reads and answers. The callbacks registered through this helper and
// through mutation take no lock themselves, unlike the routes further down, which lock st.mu.
Function query(Function::Run run) {
  return Function{FnKind::Query, false, std::move(run)};
}
Function mutation(Function::Run run) {
  return Function{FnKind::Mutation, false, std::move(run)};
}
// Describes a function that has no callback of its own: only the table name is set and the other
// fields keep their defaults. It suits the lists that take no filter, as any argument handling
// would need a callback.
Function whole(const char* table) {
  Function f;
  f.whole_table = table;
  return f;
}

// A text argument that may be left out; another kind is refused.
Result<std::string> optional_text(const json& args, const std::string& fn, const char* name) {
  // A missing argument becomes an empty text, which price_on and rows_where take as no
  // restriction. A caller that must tell a missing argument from an empty one has to ask
  // args.contains itself, as leadFinder:updateCompany does.
  if (!args.contains(name)) return std::string();
  return text_arg(args, fn, name);
}

// Copies the matching rows into a new array, so the answer stays valid when the table changes
// later. An empty value matches every row. A row without the key counts as having an empty text
// there and so drops out of any real filter; where the key is present it must hold a text, because
// value() throws on another type.
json rows_where(const json& table, const char* key, const std::string& value) {
  json out = json::array();
  for (const auto& row : table)
    if (value.empty() || row.value(key, "") == value) out.push_back(row);
  return out;
}

// The newest price of a commodity on or before date (any date when empty).
const json* price_on(const json& prices, const std::string& commodity, const std::string& date) {
  // Points into prices, so the result may be used only while that table is left unchanged; null
  // means that no row qualified.
  const json* best = nullptr;
  for (const auto& p : prices) {
    // Dates are compared as texts, which gives calendar order only because they are written year
    // first with padded months and days.
    const std::string d = p.value("date", "");
    if (p.value("commodity", "") != commodity || (!date.empty() && d > date)) continue;
    // The rows need not be sorted, as each candidate is held against the best so far. The
    // comparison is strict, so of two rows with the same date the earlier one in the table wins.
    if (!best || d > best->value("date", "")) best = &p;
  }
  return best;
}

Result<json> material_cost(FunctionCall& c) {
  const std::string fn = "commodityPrices:materialCommodityCost";
  auto code = text_arg(c.args, fn, "materialCode");
  if (!code) return code.error();
  auto date = optional_text(c.args, fn, "date");
  if (!date) return date.error();
  Data& d = c.state.data;
  json components = json::array();
  std::string unit;
  double total = 0;
  // The loop holds a reference into one table while it reads another. That works because rows()
  // only looks up and never inserts or changes a table.
  for (const auto& w : d.rows("materialCommodityWeights")) {
    if (w.value("materialCode", "") != *code) continue;
    // The last matching row decides the unit of the whole answer, so the weight rows of one
    // material have to share the same unit.
    unit = w.value("unit", "");
    const json* price = price_on(d.rows("commodityPrices"), w.value("commodity", ""), *date);
    const double grams = w.value("weightGrams", 0.0);
    // A commodity without a usable price still appears as a component, with price and cost 0 and a
    // null priceDate, so the caller can tell that the total leaves it out.
    const double per_tonne = price ? price->value("priceUsd", 0.0) : 0.0;
    // There are 1e6 grams in a tonne, so the division brings the weight to the unit of the price.
    const double cost = grams / 1e6 * per_tonne;
    total += cost;
    // Both tables are read through const references, where operator[] must find its key: a weight
    // row needs its commodity and a chosen price row its date.
    components.push_back({{"commodity", w["commodity"]},
                          {"weightGrams", grams},
                          {"pricePerTonne", per_tonne},
                          {"costUsd", cost},
                          {"priceDate", price ? (*price)["date"] : json(nullptr)}});
  }
  // A material without weight rows, known or not, is answered with null and not with a cost of
  // zero.
  if (components.empty()) return json(nullptr);
  return json{{"materialCode", *code},
              {"unit", unit},
              {"components", components},
              {"totalCommodityCostUsd", total}};
}

void add_commodity_functions(FunctionTable& t) {
  t["commodityPrices:commodities"] = whole("commodities");
  t["commodityPrices:latest"] = query([](FunctionCall& c) -> Result<json> {
    auto commodity = text_arg(c.args, "commodityPrices:latest", "commodity");
    if (!commodity) return commodity.error();
    // The empty date lifts the upper limit, so price_on returns the newest row; it is copied into
    // the answer before the table can change.
    const json* p = price_on(c.state.data.rows("commodityPrices"), *commodity, "");
    return p ? *p : json(nullptr);
  });
  t["commodityPrices:list"] = query([](FunctionCall& c) -> Result<json> {
    const std::string fn = "commodityPrices:list";
    // All three arguments are read before any is judged, and the checks below then fix which error
    // is reported first: commodity, then startDate, then endDate.
    auto commodity = text_arg(c.args, fn, "commodity");
    auto start = optional_text(c.args, fn, "startDate");
    auto end = optional_text(c.args, fn, "endDate");
    if (!commodity) return commodity.error();
    if (!start) return start.error();
    if (!end) return end.error();
    json out = json::array();
    for (const auto& p : c.state.data.rows("commodityPrices")) {
      const std::string d = p.value("date", "");
      if (p.value("commodity", "") != *commodity) continue;
      // Both ends of the range are included, and an empty end is open. Starting at the second
      // copper date therefore gives 9987.25 and 10045.
      if ((!start->empty() && d < *start) || (!end->empty() && d > *end)) continue;
      out.push_back(p);
    }
    return out;
  });
  t["commodityPrices:materialCommodityCost"] = query(material_cost);
  t["commodityPrices:listMaterialCommodityWeights"] = query([](FunctionCall& c) -> Result<json> {
    auto commodity =
        optional_text(c.args, "commodityPrices:listMaterialCommodityWeights", "commodity");
    if (!commodity) return commodity.error();
    return rows_where(c.state.data.rows("materialCommodityWeights"), "commodity", *commodity);
  });
}

void add_document_functions(FunctionTable& t) {
  // One function for the list and, narrowed by documentId, for one document.
  t["internal_documents:listDocuments"] = query([](FunctionCall& c) -> Result<json> {
    const json& docs = c.state.data.rows("internalDocuments");
    // The shape of the answer depends on the argument: an array without documentId, and with it a
    // single object, or null if the id is unknown.
    if (!c.args.contains("documentId")) return docs;
    auto id = text_arg(c.args, "internal_documents:listDocuments", "documentId");
    if (!id) return id.error();
    for (const auto& doc : docs)
      if (doc.value("_id", "") == *id) return doc;
    return json(nullptr);
  });
  t["supplier_documents:list"] = whole("supplierDocuments");
}

// A lead company by its id argument, or the backend's error.
Result<json*> company_arg(FunctionCall& c, const std::string& fn) {
  auto id = text_arg(c.args, fn, "companyId");
  if (!id) return id.error();
  // The pointer leads into the live table, so the caller can write through it, but it is good only
  // until a row is added or removed. Using table() and not rows() drops the cached text ahead of
  // that write.
  json* row = find_row(c.state.data.table("leadCompanies"), "_id", *id);
  if (!row) return make_error("Company not found: " + *id);
  return row;
}

void add_lead_functions(FunctionTable& t) {
  t["leadFinder:listCompanies"] = whole("leadCompanies");
  t["leadFinder:getCompany"] = query([](FunctionCall& c) -> Result<json> {
    // Reads through rows() so that the cached text survives, and answers null for an unknown id,
    // where the functions built on company_arg return an error.
    auto id = text_arg(c.args, "leadFinder:getCompany", "companyId");
    if (!id) return id.error();
    for (const auto& row : c.state.data.rows("leadCompanies"))
      if (row.value("_id", "") == *id) return row;
    return json(nullptr);
  });
  t["leadFinder:createCompany"] = mutation([](FunctionCall& c) -> Result<json> {
    const std::string fn = "leadFinder:createCompany";
    auto name = text_arg(c.args, fn, "name");
    auto domain = text_arg(c.args, fn, "domain");
    auto industry = text_arg(c.args, fn, "industry");
    if (!name) return name.error();
    if (!domain) return domain.error();
    if (!industry) return industry.error();
    // Only the name must have content; an empty domain or industry is accepted as long as the
    // argument is there.
    if (name->empty()) return arg_error(fn, "name must not be empty");
    json& companies = c.state.data.table("leadCompanies");
    // The number is taken before the new row is appended and starts at 100, above the low numbers
    // of sample rows.
    const std::string id = doc_id('l', 100 + static_cast<long>(companies.size()));
    companies.push_back({{"_id", id},
                         {"name", *name},
                         {"domain", *domain},
                         {"industry", *industry},
                         {"status", "new"},
                         {"contactCount", 0}});
    return json(id);
  });
  t["leadFinder:updateCompany"] = mutation([](FunctionCall& c) -> Result<json> {
    const std::string fn = "leadFinder:updateCompany";
    auto row = company_arg(c, fn);
    if (!row) return row.error();
    // A key that was left out keeps its stored value, while an empty text that was sent overwrites
    // it. The contains check makes that difference, since optional_text returns the same for both.
    for (const char* key : {"status", "notes"}) {
      auto value = optional_text(c.args, fn, key);
      if (!value) return value.error();
      if (c.args.contains(key)) (**row)[key] = *value;
    }
    return json(nullptr);
  });
  t["leadFinder:deleteCompany"] = mutation([](FunctionCall& c) -> Result<json> {
    auto row = company_arg(c, "leadFinder:deleteCompany");
    if (!row) return row.error();
    json& companies = c.state.data.table("leadCompanies");
    // The id has to be copied, not referenced: remove_if moves rows over one another, so the row
    // that the pointer leads to may change while the comparison still needs it.
    const std::string id = (**row)["_id"];
    companies.erase(std::remove_if(companies.begin(), companies.end(),
                                   [&](const json& r) { return r.value("_id", "") == id; }),
                    companies.end());
    return json(nullptr);
  });
  t["leadFinder:listContacts"] = query([](FunctionCall& c) -> Result<json> {
    auto company = optional_text(c.args, "leadFinder:listContacts", "companyId");
    if (!company) return company.error();
    // Without a companyId the filter is empty and the contacts of all companies are returned.
    return rows_where(c.state.data.rows("leadContacts"), "companyId", *company);
  });
  t["leadFinder:listSearchJobs"] = whole("leadSearchJobs");
  t["leadFinder:createSearchJob"] = mutation([](FunctionCall& c) -> Result<json> {
    const std::string fn = "leadFinder:createSearchJob";
    // The job is put together completely before the table is touched, so a call refused for a
    // missing argument leaves no half-filled row behind.
    json job = {{"status", "pending"}};
    for (const char* key : {"query", "industry", "country"}) {
      auto value = text_arg(c.args, fn, key);
      if (!value) return value.error();
      job[key] = *value;
    }
    json& jobs = c.state.data.table("leadSearchJobs");
    // With the two sample jobs in the table the first new one gets number 102. The push below
    // copies the job, so its id can still be read for the answer.
    job["_id"] = doc_id('j', 100 + static_cast<long>(jobs.size()));
    jobs.push_back(job);
    return job["_id"];
  });
  t["leadOutreach:listDrafts"] = whole("outreachDrafts");
  t["leadOutreach:listTemplates"] = whole("outreachTemplates");
}

void add_inbox_functions(FunctionTable& t) {
  // limit > 0 keeps the newest that many; 0 or none gives all.
  t["dashboard:listInboxEmails"] = query([](FunctionCall& c) -> Result<json> {
    // This is a copy, so cutting it to the limit leaves the stored inbox whole. Nothing is sorted
    // here: the first rows are the newest only if the table is kept in that order.
    json rows = c.state.data.rows("inboxEmails");
    auto limit = c.args.find("limit");
    if (limit != c.args.end()) {
      if (!limit->is_number())
        return arg_error("dashboard:listInboxEmails",
                         "Value for `limit` does not match validator v.optional(v.number())");
      const double n = limit->get<double>();
      // The upper check keeps the iterator inside the array when the limit is larger than the
      // inbox. A negative limit is treated like 0, and a fraction is cut, so 2.7 keeps two rows.
      if (n > 0 && n < static_cast<double>(rows.size()))
        rows.erase(rows.begin() + static_cast<long>(n), rows.end());
    }
    return rows;
  });
  t["dashboard:getInboxEmail"] = query([](FunctionCall& c) -> Result<json> {
    auto id = text_arg(c.args, "dashboard:getInboxEmail", "emailId");
    if (!id) return id.error();
    for (const auto& row : c.state.data.rows("inboxEmails"))
      if (row.value("_id", "") == *id) return row;
    return json(nullptr);
  });
  t["dashboard:listInboxEmailsTasks"] = whole("inboxTasks");
}

// ---- routes ------------------------------------------------------------------

// GET /api/storage/<id>: the stored file's bytes, for a logged-in caller.
void storage_file(State& st, const Session&, const httplib::Request& req, httplib::Response& res) {
  const std::string prefix = "/api/storage/";
  // The route is registered under this same prefix, so the path is at least that long and substr
  // can't throw; an empty id simply has to match like any other.
  const std::string id = req.path.substr(prefix.size());
  // The lock covers the search and the copying of the content into the response. As st.mu is a
  // plain std::mutex, the caller must not already hold it.
  std::lock_guard<std::mutex> lock(st.mu);
  for (const auto& f : st.data.rows("storageFiles")) {
    if (f.value("storageId", "") != id) continue;
    res.status = 200;
    res.set_content(f.value("content", ""), f.value("contentType", "application/octet-stream"));
    return;
  }
  reply_text(res, 404, "File not found");
}

// POST /api/email/send: to, subject and body texts required, cc optional.
void send_email(State& st, const Session& who, const httplib::Request& req,
                httplib::Response& res) {
  auto body = parse_json(req.body);
  if (!body || !body->is_object()) return reply_json(res, 400, {{"error", "invalid request body"}});
  // The same route takes the assistants' batch form.
  if (body->contains("emails")) return send_mail_batch(who, req, res);
  // The sender is taken from the session and never from the body, so a from field in the request
  // has no effect.
  json sent = {{"from", who.user.email}};
  for (const char* key : {"to", "subject", "body"}) {
    auto it = body->find(key);
    // Missing, not a text and empty are all answered with the same message, and the first failing
    // key in the order to, subject, body is the one named.
    if (it == body->end() || !it->is_string() || it->get<std::string>().empty())
      return reply_json(res, 400, {{"error", std::string(key) + " is required"}});
    sent[key] = *it;
  }
  if (auto cc = body->find("cc"); cc != body->end()) {
    if (!cc->is_string()) return reply_json(res, 400, {{"error", "cc must be a text"}});
    sent["cc"] = *cc;
  }
  const std::string id = "msg-" + std::to_string(++st.counter);
  // The id is stored with the mail as well as returned, so a caller can find the row in sentEmails
  // from the reply.
  sent["messageId"] = id;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.data.table("sentEmails").push_back(sent);
  }
  reply_json(res, 200, {{"ok", true}, {"messageId", id}});
}

// GET /bot/leads/pending: the search jobs waiting for the bot; the bot has
// no session of its own.
void pending_leads(State& st, const httplib::Request&, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(st.mu);
  // The filtered copy provides both the list and its count, so the two always agree.
  json jobs = rows_where(st.data.rows("leadSearchJobs"), "status", "pending");
  reply_json(res, 200, {{"ok", true}, {"count", jobs.size()}, {"jobs", jobs}});
}

}  // namespace

// Fills the tables under the lock and releases it before registering functions and routes. The
// route callbacks keep a reference to st, so the state must outlive the routers. Storage and mail
// are added to the web app's router behind a session, the bot's job list to the site's router
// without one.
void add_commercial_backend(State& st, std::array<Router, kServiceCount>& routers) {
  {
    std::lock_guard<std::mutex> lock(st.mu);
    add_sample_rows(st.data);
  }
  add_commodity_functions(st.functions);
  add_document_functions(st.functions);
  add_lead_functions(st.functions);
  add_inbox_functions(st.functions);

  Router& web = routers[service_index(Service::WebApp)];
  // Matching by prefix is needed because the storage id is the rest of the path.
  web.add_prefix("GET", "/api/storage/",
                 with_session(st, [&st](const Session& who, const auto& req, auto& res) {
                   storage_file(st, who, req, res);
                 }));
  web.add("POST", "/api/email/send",
          with_session(st, [&st](const Session& who, const auto& req, auto& res) {
            send_email(st, who, req, res);
          }));
  routers[service_index(Service::Site)].add(
      "GET", "/bot/leads/pending",
      [&st](const auto& req, auto& res) { pending_leads(st, req, res); });
}

}  // namespace orv::sandbox
