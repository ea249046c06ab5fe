// Backend functions and routes behind the interactive mode's phrases that the
// rest of the sandbox does not serve: invoice lines and payments, account
// search, sync logs, checklists, leads, inbox, machines, chat topics, rates,
// supplier codes, and the site and web-app routes for concerns, wiki pages,
// certificates, overdue calibrations, e-mail sync and the file server.
// Everything here gives way to a function, table or route that another part
// of the sandbox provides for the same name.
#include <algorithm>
#include <cstdio>
#include <map>

#include "internal.h"

namespace orv::sandbox {
namespace {

// Pads the number to 28 digits, so id('y', 11) is "y57", then 26 zeros, then 11: 31 characters,
// which fit the buffer. Equal arguments give equal ids, and the sample rows use that to refer to
// one another.
std::string id(char table, long n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c57%028ld", table, n);
  return buf;
}

// An optional text argument; empty when absent.
std::string optional_text(const json& args, const char* name) {
  // A value of another type also reads as empty, so unlike text_arg this never raises a validation
  // error.
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Rows whose `key` equals value (all rows when value is empty and allow_all).
json rows_where(const json& rows, const char* key, const std::string& value, bool allow_all) {
  json out = json::array();
  for (const auto& row : rows) {
    // A row without the key counts as "". With allow_all false, an empty value therefore matches
    // just the rows whose key is missing or empty.
    if ((allow_all && value.empty()) || row.value(key, "") == value) out.push_back(row);
  }
  return out;
}

// A table that already has rows is left alone entirely; samples are not merged into it. The
// emptiness test uses rows() so that a skipped table keeps its cached text.
void fill(Data& d, const char* table, std::initializer_list<json> rows) {
  if (!d.rows(table).empty()) return;
  json& t = d.table(table);
  for (const auto& r : rows) t.push_back(r);
}

// Times are offsets from the fixed sample epoch, not the clock, so the rows are the same on each
// run. Ids and references repeat across tables and must be changed together. The caller holds
// State::mu.
void add_sample_rows(Data& d) {
  const double t0 = kSampleEpochMs;
  // Each total is quantity times unit price, stored rather than computed: 500 x 2400.5 = 1200250
  // and 80 x 230 = 18400.
  fill(d, "invoiceLines",
       {{{"invoiceRef", "FTR-2024-000101"},
         {"itemCode", "HRN-1001"},
         {"description", "Kablo Demeti Ön Kapı Sol (revizyon C, seri üretim)"},
         {"quantity", 500},
         {"unitPrice", 2400.5},
         {"totalPrice", 1200250},
         {"unit", "adet"}},
        {{"invoiceRef", "FTR-2024-000101"},
         {"itemCode", "NAKLIYE"},
         {"description", "Nakliye"},
         {"quantity", 1},
         {"unitPrice", 50000.5},
         {"totalPrice", 50000.5},
         {"unit", "sefer"}},
        {{"invoiceRef", "FTR-2024-000102"},
         {"itemCode", "HRN-1003"},
         {"description", "Kablo Demeti Tavan Lambası"},
         {"quantity", 80},
         {"unitPrice", 230},
         {"totalPrice", 18400},
         {"unit", "adet"}}});
  // The amount equals the single line of invoice FTR-2024-000102, 18400. The other sample invoice
  // has no payment, so a query for it answers an empty list.
  fill(d, "invoicePayments",
       {{{"_id", id('y', 11)},
         {"invoiceRef", "FTR-2024-000102"},
         {"paymentRef", "TAH-2024-0031"},
         {"amount", 18400},
         {"currency", "EUR"},
         {"paymentDate", t0 - kDayMs}}});
  // The times agree with the run ids: t0 plus 3 hours is 03:00 UTC on 1 June, and t0 minus 21
  // hours is 03:00 on 31 May. syncEvents:listSyncLogLines joins these lines to syncRuns by runId.
  fill(d, "syncLogLines",
       {{{"runId", "run-20240601-030000-a1"},
         {"level", "info"},
         {"ts", t0 + 3 * 3600000.0},
         {"message", "Senkronizasyon başladı"}},
        {{"runId", "run-20240601-030000-a1"},
         {"level", "warn"},
         {"ts", t0 + 3 * 3600000.0 + 20000},
         {"message", "KBL-0004: birim eşleşmedi, atlandı"}},
        {{"runId", "run-20240531-0300"},
         {"level", "error"},
         {"ts", t0 - 21 * 3600000.0},
         {"message", "MSSQL bağlantısı zaman aşımına uğradı"}}});
  fill(d, "checklistTemplates",
       {{{"_id", id('t', 1)},
         {"_creationTime", t0 - 30 * kDayMs},
         {"name", "Sıkma Kalitesi Günlük Kontrol"},
         {"category", "production"},
         {"itemCount", 12}},
        {{"_id", id('t', 2)},
         {"_creationTime", t0 - 20 * kDayMs},
         {"name", "Forklift Vardiya Öncesi"},
         {"category", "safety"},
         {"itemCount", 8}}});
  // templateId repeats the _id of a checklistTemplates row, and templateName its name. The
  // completed run has 12 of that template's 12 items; the one in progress has 3 of 8.
  fill(d, "checklistRuns",
       {{{"_id", id('u', 1)},
         {"_creationTime", t0 - kDayMs},
         {"templateId", id('t', 1)},
         {"templateName", "Sıkma Kalitesi Günlük Kontrol"},
         {"status", "completed"},
         {"completedItems", 12}},
        {{"_id", id('u', 2)},
         {"_creationTime", t0},
         {"templateId", id('t', 2)},
         {"templateName", "Forklift Vardiya Öncesi"},
         {"status", "in_progress"},
         {"completedItems", 3}}});
  fill(d, "concerns",
       {{{"_id", id('c', 1)},
         {"_creationTime", t0 - 2 * kDayMs},
         {"title", "Terminal sıkma yüksekliği tolerans dışı"},
         {"status", "open"},
         {"severity", "high"}}});
  // contactCount is stored, not counted: 2 matches the two leadContacts rows of the first company,
  // and 0 the lack of any for the second.
  fill(d, "leadCompanies",
       {{{"_id", id('l', 1)},
         {"name", "Ege Otomotiv Yan Sanayi"},
         {"domain", "egeoto.example"},
         {"industry", "automotive"},
         {"status", "enriched"},
         {"contactCount", 2}},
        {{"_id", id('l', 2)},
         {"name", "Marmara Beyaz Eşya"},
         {"domain", "marmarabe.example"},
         {"industry", "appliances"},
         {"status", "pending"},
         {"contactCount", 0}}});
  // companyId must equal the _id of a leadCompanies row, since leadFinder:listContacts filters on
  // it. companyName is a copy of that row's name.
  fill(d, "leadContacts",
       {{{"_id", id('k', 1)},
         {"companyId", id('l', 1)},
         {"companyName", "Ege Otomotiv Yan Sanayi"},
         {"name", "Zeynep Kaya"},
         {"email", "zeynep.kaya@egeoto.example"},
         {"title", "Satın Alma Müdürü"}},
        {{"_id", id('k', 2)},
         {"companyId", id('l', 1)},
         {"companyName", "Ege Otomotiv Yan Sanayi"},
         {"name", "Emre Şahin"},
         {"email", "emre.sahin@egeoto.example"},
         {"title", "Kalite Mühendisi"}}});
  fill(d, "inboxEmails",
       {{{"_id", id('x', 1)},
         {"from", "siparis@otomotiv.example"},
         {"subject", "Haziran sipariş revizyonu <acil>"},
         {"receivedAt", t0 - 3600000.0},
         {"status", "new"}},
        {{"_id", id('x', 2)},
         {"from", "rfq@marmarabe.example"},
         {"subject", "Teklif talebi: 4 kablo demeti"},
         {"receivedAt", t0 - 2 * kDayMs},
         {"status", "processed"}}});
  fill(d, "machines",
       {{{"_id", id('n', 1)},
         {"name", "Komax Alpha 488 S"},
         {"code", "KSM-01"},
         {"type", "cutting"},
         {"status", "running"}},
        {{"_id", id('n', 2)},
         {"name", "Schleuniger CrimpCenter 67"},
         {"code", "SKM-02"},
         {"type", "crimping"},
         {"status", "maintenance"}}});
  fill(d, "chatTopics",
       {{{"_id", id('h', 1)},
         {"title", "Hat 2 duruşları"},
         {"messageCount", 14},
         {"lastActivityAt", t0 - 5 * 60000.0}}});
  fill(d, "certificates",
       {{{"_id", id('q', 1)},
         {"name", "IATF 16949:2016"},
         {"certificateType", "quality"},
         {"expiryDate", t0 + 400 * kDayMs}}});
  // daysOverdue is stored and matches dueDate, 12 days before the epoch; change both together.
  fill(d, "calibrationOverdue",
       {{{"_id", id('b', 1)},
         {"equipmentCode", "KMP-07"},
         {"equipmentName", "Dijital Kumpas 150 mm"},
         {"dueDate", t0 - 12 * kDayMs},
         {"daysOverdue", 12}}});
  fill(d, "currencyRates",
       {{{"currency", "USD"}, {"buyRate", 32.2841}, {"sellRate", 32.3423}, {"fetchedAt", t0}},
        {{"currency", "EUR"}, {"buyRate", 34.9915}, {"sellRate", 35.0546}, {"fetchedAt", t0}}});
  fill(d, "supplierMaterialCodes",
       {{{"_id", id('s', 1)},
         {"ourMaterialCode", "KBL-0001"},
         {"supplierCode", "AK-FLRYB-035-SW"},
         {"supplierName", "Anadolu Kablo ve Teknolojileri San. Tic. A.Ş."},
         {"manufacturerPartNumber", "FLRYB0.35BK"}}});
}

// paginated stays false, so both roads answer the plain array and paginationOpts is not read. The
// kind is the default, Query.
Function whole(const char* table) {
  Function f;
  f.whole_table = table;
  return f;
}

Function query(Function::Run run) {
  return Function{FnKind::Query, false, std::move(run)};
}

// invoke_function runs these handlers with State::mu held, so they read the tables without locking
// and must not lock it themselves.
void add_functions(FunctionTable& t) {
  // try_emplace keeps an entry that already exists. A function gives way only to one registered
  // earlier, so this must run after the other registrations.
  auto add = [&t](const char* name, Function f) { t.try_emplace(name, std::move(f)); };
  add("dashboard:listInvoiceLines", query([](FunctionCall& c) -> Result<json> {
        // The function name is repeated because the validation error quotes it.
        auto ref = text_arg(c.args, "dashboard:listInvoiceLines", "invoiceRef");
        if (!ref) return ref.error();
        return rows_where(c.state.data.rows("invoiceLines"), "invoiceRef", *ref, false);
      }));
  add("dashboard:listInvoicePayments", query([](FunctionCall& c) -> Result<json> {
        auto ref = text_arg(c.args, "dashboard:listInvoicePayments", "invoiceRef");
        if (!ref) return ref.error();
        return rows_where(c.state.data.rows("invoicePayments"), "invoiceRef", *ref, false);
      }));
  add("dashboard:searchAccounts", query([](FunctionCall& c) -> Result<json> {
        auto q = text_arg(c.args, "dashboard:searchAccounts", "query");
        if (!q) return q.error();
        // Both sides are folded to lower case. An empty query is found at position 0 of any text,
        // so it lists every account.
        const std::string needle = to_lower(*q);
        json out = json::array();
        for (const auto& row : c.state.data.rows("accounts")) {
          if (to_lower(row.value("accountName", "")).find(needle) != std::string::npos ||
              to_lower(row.value("accountCode", "")).find(needle) != std::string::npos)
            out.push_back(row);
        }
        return out;
      }));
  add("syncEvents:listSyncLogLines", query([](FunctionCall& c) -> Result<json> {
        std::string run = optional_text(c.args, "runId");
        if (run.empty()) {  // the latest run
          // Starting at -1 lets a run without startedAt, which reads as 0, still be chosen. The
          // strict comparison keeps the first of two runs with equal times. With no runs at all,
          // run stays empty and only log lines without a runId can match.
          double latest = -1;
          for (const auto& r : c.state.data.rows("syncRuns")) {
            double started = r.value("startedAt", 0.0);
            if (started > latest) {
              latest = started;
              run = r.value("runId", "");
            }
          }
        }
        return rows_where(c.state.data.rows("syncLogLines"), "runId", run, false);
      }));
  add("checklists:listTemplates", whole("checklistTemplates"));
  // Without templateId, or with an empty one, all runs are listed; an unknown id gives an empty
  // list.
  add("checklists:listRuns", query([](FunctionCall& c) -> Result<json> {
        return rows_where(c.state.data.rows("checklistRuns"), "templateId",
                          optional_text(c.args, "templateId"), true);
      }));
  // The argument is called statusFilter but is compared with the row's status, so "pending" finds
  // one of the two sample companies.
  add("leadFinder:listCompanies", query([](FunctionCall& c) -> Result<json> {
        return rows_where(c.state.data.rows("leadCompanies"), "status",
                          optional_text(c.args, "statusFilter"), true);
      }));
  add("leadFinder:listContacts", query([](FunctionCall& c) -> Result<json> {
        return rows_where(c.state.data.rows("leadContacts"), "companyId",
                          optional_text(c.args, "companyId"), true);
      }));
  add("dashboard:listInboxEmails", query([](FunctionCall& c) -> Result<json> {
        // A copy, because the erase below must not shorten the stored table.
        json rows = c.state.data.rows("inboxEmails");
        auto limit = c.args.find("limit");
        // A limit that is missing, not a number, zero, negative or at least the row count leaves
        // the list whole. These tests also keep the iterator below in range. Fractions are cut
        // off: 1.5 keeps one row.
        if (limit != c.args.end() && limit->is_number() && limit->get<double>() > 0 &&
            limit->get<double>() < static_cast<double>(rows.size()))
          rows.erase(rows.begin() + static_cast<long>(limit->get<double>()), rows.end());
        return rows;
      }));
  add("manufacturing:listMachines", whole("machines"));
  add("dashboard:listChatTopics", whole("chatTopics"));
  add("dashboard:listCurrencyRates", whole("currencyRates"));
  add("dashboard:listSupplierMaterialCodes", whole("supplierMaterialCodes"));
}

// A site route answering {key: rows of table}.
Handler table_route(State& st, const char* key, const char* table) {
  // key and table are captured as pointers, so callers must pass string literals or other text
  // that outlives the router. The lock covers the building of the reply, because rows() returns a
  // reference into the shared data.
  return with_session(st, [&st, key, table](const Session&, const auto&, auto& res) {
    std::lock_guard<std::mutex> lock(st.mu);
    reply_json(res, 200, {{key, st.data.rows(table)}});
  });
}

// The company share, read only: folder path -> entries. Built from the files
// the download route serves, so every listed file can be downloaded and its
// listed size is the size of its download.
const std::map<std::string, json>& file_tree() {
  // Built once, on the first call, and never changed after that, so requests can read it without a
  // lock.
  static const std::map<std::string, json> tree = [] {
    // An empty folder whose name needs escaping in a query.
    std::map<std::string, json> t = {{"/", json::array()}, {"/Drawings & Specs", json::array()}};
    for (const auto& [path, file] : file_share()) {
      std::string child = path;
      bool is_dir = false;
      double size = static_cast<double>(file.second.size());
      // Walks from the file up to the root, adding each step to its parent's list. A 10-byte
      // "/A/b.txt" adds b.txt with size 10 to "/A", then A as a folder of size 0 to "/". Share
      // paths must start with "/", since reaching "/" is what ends the loop.
      while (child != "/") {
        const size_t cut = child.rfind('/');
        // A slash at position 0 means the parent is the root; substr would give an empty string
        // instead of "/".
        const std::string parent = cut == 0 ? "/" : child.substr(0, cut);
        json& entries = t[parent];
        if (!entries.is_array()) entries = json::array();
        const std::string name = child.substr(cut + 1);
        // Files in one folder share their ancestors, so without this test a folder would be listed
        // once for each file below it.
        const bool listed = std::any_of(entries.begin(), entries.end(),
                                        [&](const json& e) { return e.value("name", "") == name; });
        if (!listed) entries.push_back({{"name", name}, {"isDir", is_dir}, {"size", size}});
        child = parent;
        is_dir = true;
        size = 0;
      }
    }
    // The loop adds folders only through the files in them, so the empty folder needs its own
    // entry to show up in the root. It comes last there.
    t["/"].push_back({{"name", "Drawings & Specs"}, {"isDir", true}, {"size", 0}});
    return t;
  }();
  return tree;
}

// Accepts a bearer token only and checks it before looking at the path, so a caller without a
// session cannot learn which folders exist.
void file_server_ls(State& st, const httplib::Request& req, httplib::Response& res) {
  if (!st.session_by_token(bearer_token(req)))
    return reply_json(res, 401, {{"ok", false}, {"error", "unauthorized"}});
  // The value is already decoded, so %26 in the request matches the "&" in a folder name. A
  // missing path reads as "" and becomes the root.
  std::string path = query_params(req)["path"];
  if (path.empty()) path = "/";
  auto it = file_tree().find(path);
  // The lookup is exact: a folder path with a trailing slash is not found, except for the root
  // itself.
  if (it == file_tree().end()) return reply_json(res, 404, {{"error", "path not found: " + path}});
  reply_json(res, 200, {{"path", path}, {"entries", it->second}});
}

// A route for exactly `path` that gives way to any exact route for it,
// whichever was registered first: the router prefers exact routes to prefixes.
void add_fallback(Router& r, const char* method, const std::string& path, Handler h) {
  // A prefix route also matches longer paths, so "/mobile/concerns/5" would reach the handler for
  // "/mobile/concerns". The comparison turns those into a 404.
  r.add_prefix(method, path, [path, h = std::move(h)](const auto& req, auto& res) {
    if (req.path != path) return reply_text(res, 404, "404 page not found");
    h(req, res);
  });
}

}  // namespace

// Call this after the other backends have added their rows and functions, because tables and
// functions give way only to what is already there. Routes give way in either order. The handlers
// keep a reference to st, which must outlive the routers.
void add_interactive_backend(State& st, std::array<Router, kServiceCount>& routers) {
  {
    // The lock guards the data only and ends with this block; the function table is filled outside
    // it and must be complete before requests are served.
    std::lock_guard<std::mutex> lock(st.mu);
    add_sample_rows(st.data);
  }
  add_functions(st.functions);

  Router& site = routers[service_index(Service::Site)];
  add_fallback(site, "GET", "/mobile/concerns", table_route(st, "concerns", "concerns"));
  add_fallback(site, "GET", "/mobile/certificates",
               table_route(st, "certificates", "certificates"));
  add_fallback(site, "GET", "/mobile/calibration/overdue",
               table_route(st, "overdue", "calibrationOverdue"));
  add_fallback(site, "POST", "/mobile/email/sync",
               with_session(st, [&st](const Session&, const auto&, auto& res) {
                 // No lock is needed: counter is atomic and no table is touched. It is shared with
                 // other ids such as the "enx-" run ids, so the job numbers can have gaps.
                 reply_json(res, 200,
                            {{"ok", true},
                             {"message", "Email sync started"},
                             {"jobId", "mail-" + std::to_string(++st.counter)}});
               }));
  // Not wrapped in with_session, because file_server_ls checks the token itself and answers its
  // own 401 body, with "ok" false.
  add_fallback(routers[service_index(Service::WebApp)], "GET", "/api/file-server/ls",
               [&st](const auto& req, auto& res) { file_server_ls(st, req, res); });
}

}  // namespace orv::sandbox
