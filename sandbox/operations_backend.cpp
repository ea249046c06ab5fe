// The shop floor's backend: single orders, invoices and employees, checklist
// details, quality records and manufacturing resources as functions, and the
// scanner's site routes for counting sessions, box scans, delivery notes,
// calibration, concerns and sensor stations. Boxes move through the states
// a labelled box has (printed, in stock, in use, ended, shipped) and refuse a
// scan that does not fit, the way the scanner's backend does.
//
// Registered ahead of the JSON-RPC and interactive stand-ins, so that these
// answers (with their rows under the documented keys) are the ones served;
// tables those stand-ins fill (checklists, concerns, machines, invoice lines)
// are read from here at request time.
#include <algorithm>
#include <cstdio>

#include "internal.h"

namespace orv::sandbox {
namespace {

// In milliseconds, the unit of the timestamps it is subtracted from.
constexpr double kHour = 3600000.0;

// The number is padded with zeros to 28 digits, so an id has 31 characters for any number of up to
// 28 digits: doc_id('b', 11) is "b57", then 26 zeros, then "11". The buffer of 40 leaves room for
// that and the closing zero byte. Ids written out by table and number can thus refer to rows in
// other tables without looking them up.
std::string doc_id(char table, long n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c57%028ld", table, n);
  return buf;
}

// Appends to whatever the table already holds and replaces nothing, so running it twice with the
// same rows would store them twice.
void put(Data& d, const char* table, std::initializer_list<json> rows) {
  json& t = d.table(table);
  for (const auto& r : rows) t.push_back(r);
}

// Every time below is an offset from the fixed sample epoch and not from the real clock, so the
// rows come out the same on each start. The history entries of these boxes carry no "from" status,
// unlike those written by record, and box_cancel therefore refuses to undo them.
void add_sample_rows(Data& d) {
  const double t0 = kSampleEpochMs;
  // Box ids as printed on the labels: material, lot, box number.
  put(d, "boxes",
      {{{"_id", doc_id('b', 11)},
        {"_creationTime", t0 - 6 * kDayMs},
        {"boxId", "BX-KBL-0001-L2405-001"},
        {"materialCode", "KBL-0001"},
        {"materialName", "Kablo FLRY-B 0,35 mm² Siyah"},
        {"supplierName", "Anadolu Kablo ve Teknolojileri San. Tic. A.Ş."},
        {"lot", "L-24/05"},
        {"quantity", 500},
        {"unit", "m"},
        {"status", "in_stock"},
        {"history", json::array({{{"event", "entrance"}, {"at", t0 - 5 * kDayMs}}})}},
       {{"_id", doc_id('b', 12)},
        {"_creationTime", t0 - kDayMs},
        {"boxId", "BX-TRM-0101-L2406-003"},
        {"materialCode", "TRM-0101"},
        {"materialName", "Terminal Dişi 2,8 mm Kalaylı Pirinç"},
        {"supplierName", "Öz Metal Terminal"},
        {"lot", "L-24/06"},
        {"quantity", 5000},
        {"unit", "adet"},
        {"status", "printed"},
        {"history", json::array()}},
       {{"_id", doc_id('b', 13)},
        {"_creationTime", t0 - 2 * kDayMs},
        {"boxId", "BX-HRN-1001-L2406-007"},
        {"materialCode", "HRN-1001"},
        {"materialName", "Kablo Demeti Ön Kapı Sol"},
        {"lot", "UE-000123"},
        {"quantity", 50},
        {"unit", "adet"},
        {"status", "ended"},
        {"history", json::array({{{"event", "entrance"}, {"at", t0 - 2 * kDayMs}},
                                 {{"event", "end"}, {"at", t0 - kDayMs}}})}}});
  // scanCount has to be present as a number from the start, because counting_scan reads it with
  // get<int>, which throws on a null.
  put(d, "countingSessions",
      {{{"_id", doc_id('c', 21)},
        {"name", "Haziran 2024 yıl ortası sayımı"},
        {"status", "open"},
        {"startedBy", "Gülşen Çağlayan"},
        {"startedAt", t0 - 3 * kHour},
        {"scanCount", 0}}});
  // Clients look these rows up by dnoteId, the number printed on the note, and not by _id.
  put(d, "deliveryNotes",
      {{{"_id", doc_id('d', 31)},
        {"dnoteId", "IRS-2024-000481"},
        {"direction", "incoming"},
        {"accountCode", "320.01.001"},
        {"accountName", "Anadolu Kablo ve Teknolojileri San. Tic. A.Ş."},
        {"date", t0 - 5 * kDayMs},
        {"lines",
         json::array({{{"materialCode", "KBL-0001"}, {"quantity", 1500000}, {"unit", "m"}},
                      {{"materialCode", "KBL-0002"}, {"quantity", 250000}, {"unit", "m"}}})}},
       {{"_id", doc_id('d', 32)},
        {"dnoteId", "IRS-2024-000502"},
        {"direction", "outgoing"},
        {"accountCode", "120.01.002"},
        {"accountName", "Güneş Elektrik"},
        {"date", t0 - kDayMs},
        {"lines",
         json::array({{{"materialCode", "HRN-1001"}, {"quantity", 500}, {"unit", "adet"}}})}}});
  put(d, "calibrationTemplates",
      {{{"_id", doc_id('k', 41)},
        {"name", "Sıkma yüksekliği mikrometresi doğrulama"},
        {"type", "dimensional"},
        {"intervalValue", 6},
        {"intervalUnit", "months"}},
       {{"_id", doc_id('k', 42)},
        {"name", "Tork tornavidası"},
        {"type", "torque"},
        {"intervalValue", 1},
        {"intervalUnit", "years"}}});
  // nextDue is stored, not worked out from the template. It agrees with it here: 40 days before
  // the epoch to 142 days after it makes 182 days, about the 6 months of template 41. Keep the two
  // in step when editing either.
  put(d, "calibrationRecords",
      {{{"_id", doc_id('r', 51)},
        {"templateId", doc_id('k', 41)},
        {"equipmentCode", "MKR-03"},
        {"result", "pass"},
        {"calibratedBy", "Mehmet Öztürk"},
        {"calibratedAt", t0 - 40 * kDayMs},
        {"nextDue", t0 + 142 * kDayMs}}});
  // These rows have no _id of their own and are found through templateId. The templates they point
  // at are not added by this function, so the numbers after 't' must match ids in
  // checklistTemplates. Items are served in table order; nothing sorts by "order", so add them in
  // sequence.
  put(d, "checklistTemplateItems",
      {{{"templateId", doc_id('t', 1)}, {"order", 1}, {"text", "Sıkma yüksekliği ölçüldü"}},
       {{"templateId", doc_id('t', 1)}, {"order", 2}, {"text", "Çekme testi yapıldı (≥ 60 N)"}},
       {{"templateId", doc_id('t', 2)}, {"order", 1}, {"text", "Fren kontrolü"}}});
  // Linked by runId to rows of checklistRuns in the same way; checklists:getRun gathers them under
  // "values".
  put(d, "checklistRunValues",
      {{{"runId", doc_id('u', 1)}, {"order", 1}, {"value", "1,42 mm"}, {"ok", true}},
       {{"runId", doc_id('u', 1)}, {"order", 2}, {"value", "71 N"}, {"ok", true}}});
  put(d, "nonConformances",
      {{{"_id", doc_id('n', 61)},
        {"ncrNo", "UYG-2024-014"},
        {"materialCode", "TRM-0101"},
        {"description", "Kaplama kalınlığı spesifikasyon altında"},
        {"status", "open"},
        {"reportedAt", t0 - 4 * kDayMs}}});
  put(d, "finalInspections",
      {{{"_id", doc_id('f', 71)},
        {"ficheno", "UE-000123"},
        {"productCode", "HRN-1001"},
        {"inspected", 500},
        {"rejected", 2},
        {"inspector", "Ayşe Yılmaz"},
        {"inspectedAt", t0 - 29 * kDayMs}}});
  put(d, "quickReports",
      {{{"_id", doc_id('q', 81)},
        {"title", "Hat 2: izolasyon hasarı"},
        {"line", "Hat 2"},
        {"createdAt", t0 - 6 * kHour}}});
  // calibrationDue is optional, as the second tool shows, so readers of this table must cope with
  // its absence.
  put(d, "testTools",
      {{{"_id", doc_id('v', 91)},
        {"name", "Elektriksel Test Masası Motor Bölmesi Demeti"},
        {"serialNumber", "ETM-2207-118"},
        {"type", "continuity"},
        {"calibrationDue", t0 + 45 * kDayMs}},
       {{"_id", doc_id('v', 92)},
        {"name", "Çekme test cihazı"},
        {"serialNumber", "CTC-0042"},
        {"type", "pull_force"}}});
  put(d, "competencies",
      {{{"_id", doc_id('p', 101)}, {"name", "Sıkma presi kullanımı"}, {"levels", 3}},
       {{"_id", doc_id('p', 102)}, {"name", "Ultrasonik kaynak"}, {"levels", 2}}});
  // The level is a step within the competency's own "levels". The table is served as it is, so a
  // client joins competencyId to the competencies itself.
  put(d, "employeeCompetencies",
      {{{"employeeCode", "EMP-001"}, {"competencyId", doc_id('p', 101)}, {"level", 3}},
       {{"employeeCode", "EMP-003"}, {"competencyId", doc_id('p', 102)}, {"level", 1}}});
  put(d, "shiftTemplates",
      {{{"_id", doc_id('s', 111)}, {"name", "Sabah"}, {"start", "07:00"}, {"end", "15:00"}},
       {{"_id", doc_id('s', 112)}, {"name", "Akşam"}, {"start", "15:00"}, {"end", "23:00"}}});
  put(d, "toolingCategories",
      {{{"_id", doc_id('g', 121)},
        {"name", "Sıkma aplikatörleri"},
        {"instances", json::array({{{"code", "APL-TRM-0101-A"}, {"strokes", 182400}}})}}});
  put(d, "sensorStations",
      {{{"stationId", "ST-KSM-01"}, {"machineCode", "KSM-01"}, {"online", true}},
       {{"stationId", "ST-SKM-02"}, {"machineCode", "SKM-02"}, {"online", false}}});
}

// ---- functions -----------------------------------------------------------------

Function query(Function::Run run) {
  return Function{FnKind::Query, false, std::move(run)};
}

// Only the table's name is set and no run function is given, so whatever calls the function has to
// serve the table from whole_table.
Function whole(const char* table) {
  Function f;
  f.whole_table = table;
  return f;
}

// Scans from the front and returns the first match. A row without the key compares as an empty
// text, so searching for "" finds the first row that lacks it; a row holding the key with a value
// that is not a text makes value() throw. The pointer leads into the table and holds only until
// that table is changed.
const json* find_row(const json& rows, const char* key, const std::string& value) {
  for (const auto& row : rows)
    if (row.value(key, "") == value) return &row;
  return nullptr;
}

// The row whose `key` equals the text argument `arg`, or null.
Function get_by(const char* fn, const char* arg, const char* table, const char* key) {
  // The lambda copies the four pointers, not the texts, so callers must pass string literals or
  // other storage that outlives the function table. A missing or unsuitable argument is an error,
  // but a search without a match is a successful answer of null. The row is copied into the
  // result.
  return query([=](FunctionCall& c) -> Result<json> {
    auto value = text_arg(c.args, fn, arg);
    if (!value) return value.error();
    const json* row = find_row(c.state.data.rows(table), key, *value);
    return row ? *row : json(nullptr);
  });
}

// A row with the rows of another table that point at it, under `key`.
json with_children(json row, const json& children, const char* link, const std::string& id,
                   const char* key) {
  // row is a copy, so adding the key leaves the stored row alone. With no matching children the
  // key still appears, holding an empty array, and a field already stored under that name is
  // overwritten.
  json out = json::array();
  for (const auto& child : children)
    if (child.value(link, "") == id) out.push_back(child);
  row[key] = std::move(out);
  return row;
}

void add_functions(FunctionTable& t) {
  // Assigning through [] replaces an entry already present under the same name. The name is
  // repeated inside get_by because text_arg takes it as well; keep both spellings equal.
  t["dashboard:getSalesOrder"] =
      get_by("dashboard:getSalesOrder", "orderNo", "salesOrders", "orderNo");
  t["dashboard:getProductionOrder"] =
      get_by("dashboard:getProductionOrder", "ficheno", "productionOrders", "ficheno");
  t["dashboard:getPurchaseOrder"] =
      get_by("dashboard:getPurchaseOrder", "purchaseId", "purchaseOrders", "purchaseId");
  t["dashboard:getEmployee"] = get_by("dashboard:getEmployee", "code", "employees", "code");
  // The argument is called machineId but is matched against the row's _id.
  t["manufacturing:getMachine"] =
      get_by("manufacturing:getMachine", "machineId", "machines", "_id");
  // Not a get_by, because the invoice's lines live in their own table and are joined in on each
  // call. Both tables share invoiceRef as the link, so an invoice without lines answers "lines" as
  // an empty array.
  t["dashboard:getInvoice"] = query([](FunctionCall& c) -> Result<json> {
    auto ref = text_arg(c.args, "dashboard:getInvoice", "invoiceRef");
    if (!ref) return ref.error();
    const json* row = find_row(c.state.data.rows("invoices"), "invoiceRef", *ref);
    if (!row) return json(nullptr);
    return with_children(*row, c.state.data.rows("invoiceLines"), "invoiceRef", *ref, "lines");
  });

  t["checklists:listTemplates"] = whole("checklistTemplates");
  // templateId is optional here: when the key is absent the whole table is returned. When it is
  // present it must pass text_arg, so an unsuitable value gives an error and does not fall back to
  // the full list. A template without runs gives an empty array.
  t["checklists:listRuns"] = query([](FunctionCall& c) -> Result<json> {
    auto it = c.args.find("templateId");
    if (it == c.args.end()) return c.state.data.rows("checklistRuns");
    auto id = text_arg(c.args, "checklists:listRuns", "templateId");
    if (!id) return id.error();
    json out = json::array();
    for (const auto& run : c.state.data.rows("checklistRuns"))
      if (run.value("templateId", "") == *id) out.push_back(run);
    return out;
  });
  // The template's _id is what its items hold as templateId, so the one argument serves both for
  // finding the row and for collecting its items.
  t["checklists:getTemplate"] = query([](FunctionCall& c) -> Result<json> {
    auto id = text_arg(c.args, "checklists:getTemplate", "templateId");
    if (!id) return id.error();
    const json* row = find_row(c.state.data.rows("checklistTemplates"), "_id", *id);
    if (!row) return json(nullptr);
    return with_children(*row, c.state.data.rows("checklistTemplateItems"), "templateId", *id,
                         "items");
  });
  t["checklists:getRun"] = query([](FunctionCall& c) -> Result<json> {
    auto id = text_arg(c.args, "checklists:getRun", "runId");
    if (!id) return id.error();
    const json* row = find_row(c.state.data.rows("checklistRuns"), "_id", *id);
    if (!row) return json(nullptr);
    return with_children(*row, c.state.data.rows("checklistRunValues"), "runId", *id, "values");
  });

  t["nonConformance:listNonConformances"] = whole("nonConformances");
  t["finalInspection:listRecords"] = whole("finalInspections");
  t["qualityDashboard:listQuickReports"] = whole("quickReports");
  t["manufacturing:listTestTools"] = whole("testTools");
  t["manufacturing:listCompetencies"] = whole("competencies");
  t["manufacturing:listEmployeeCompetencies"] = whole("employeeCompetencies");
  t["shifts:listTemplates"] = whole("shiftTemplates");
  t["manufacturing:listToolingCategories"] = whole("toolingCategories");
}

// ---- site routes -----------------------------------------------------------------

void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, {{"error", message}});
}

// The JSON object body of a POST, or nullopt after answering 400.
std::optional<json> object_body(const httplib::Request& req, httplib::Response& res) {
  // A body that does not parse and one that parses to something else, such as [1, 2], get the same
  // answer. Since the reply is already written when nullopt comes back, the caller has only to
  // return.
  auto body = parse_json(req.body);
  if (!body || !body->is_object()) {
    reply_error(res, 400, "invalid request body");
    return std::nullopt;
  }
  return body;
}

// A text field of the body; absent counts as empty, another kind is refused.
bool text_field(const json& body, const char* key, std::string& out) {
  // out is left untouched when the key is absent, so callers must pass in an empty string for
  // absence to read as empty. An explicit null is not a string and is refused.
  auto it = body.find(key);
  if (it == body.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A POST route working on the body's fields with the data locked. A body
// tokenHash, when given, must name the same live session as the request.
using BodyHandler = std::function<void(State&, const Session&, const json&, httplib::Response&)>;
// Wraps fn in the steps the POST routes share: session, body, token check, lock. st is held by
// reference and must outlive the router. fn runs with st.mu already held, and a std::mutex cannot
// be taken twice by one thread, so a handler must not lock it again.
Handler body_route(State& st, BodyHandler fn) {
  return with_session(
      st, [&st, fn = std::move(fn)](const Session& session, const auto& req, auto& res) {
        auto body = object_body(req, res);
        if (!body) return;
        std::string hash;
        if (!text_field(*body, "tokenHash", hash))
          return reply_error(res, 400, "tokenHash must be a text");
        // An empty tokenHash is treated like an absent one. Otherwise it must resolve to a
        // session, and the two are matched by the user's email.
        if (!hash.empty()) {
          auto named = st.session_by_hash(hash);
          if (!named || named->user.email != session.user.email)
            return reply_error(res, 401, "tokenHash does not match the session");
        }
        // Taken after the body has been parsed and checked, so a refused request never waits here,
        // and held until fn has written its reply, because handlers keep pointers into the tables
        // up to that point.
        std::lock_guard<std::mutex> lock(st.mu);
        fn(st, session, *body, res);
      });
}

// A GET route answering {key: rows of table}.
Handler rows_route(State& st, const char* key, const char* table) {
  return with_session(st, [&st, key, table](const Session&, const auto&, auto& res) {
    // The rows are copied into the reply while the lock is held, so a scan running at the same
    // time cannot change them halfway.
    std::lock_guard<std::mutex> lock(st.mu);
    reply_json(res, 200, {{key, st.data.rows(table)}});
  });
}

// A GET route answering the row of table whose `key` is the query's `param`.
Handler row_route(State& st, const char* param, const char* table, const char* key,
                  const char* what) {
  return with_session(st, [=, &st](const Session&, const auto& req, auto& res) {
    // A parameter that is missing and one that is given but empty both come out as an empty string
    // here and get the 400. Without that check, find_row would match "" against a row lacking the
    // key.
    std::string value = query_params(req)[param];
    if (value.empty()) return reply_error(res, 400, std::string(param) + " is required");
    std::lock_guard<std::mutex> lock(st.mu);
    const json* row = find_row(st.data.rows(table), key, value);
    if (!row) return reply_error(res, 404, std::string(what) + " not found: " + value);
    reply_json(res, 200, *row);
  });
}

// Scans keep the sandbox's fixed clock moving a minute at a time.
double next_time(State& st) {
  // The counter is raised first, so each call gives a later time than the one before: if it stands
  // at 5, the call makes it 6 and returns the epoch plus 360000 ms. counting_start also builds its
  // ids from this counter.
  return kSampleEpochMs + 60000.0 * static_cast<double>(++st.counter);
}

// Returns null only after writing the error reply, so handlers just return. The pointer leads into
// the live table and lets them change the box in place; it needs st.mu held and would be left
// dangling if boxes were added or removed.
json* find_box(State& st, const json& body, httplib::Response& res) {
  std::string box_id;
  if (!text_field(body, "boxId", box_id)) {
    reply_error(res, 400, "boxId must be a text");
    return nullptr;
  }
  if (box_id.empty()) {
    reply_error(res, 400, "boxId is required");
    return nullptr;
  }
  for (auto& box : st.data.table("boxes"))
    if (box.value("boxId", "") == box_id) return &box;
  reply_error(res, 404, "box not found: " + box_id);
  return nullptr;
}

// Adds one history entry and moves the box to its new status. extra carries fields peculiar to the
// event, such as ficheno; the four common keys set here win over any of the same name. Handlers
// must finish their checks before calling, as nothing here refuses.
void record(State& st, const Session& who, json& box, const std::string& event,
            const std::string& status, json extra = json::object()) {
  extra["event"] = event;
  extra["at"] = next_time(st);
  extra["by"] = who.user.email;
  // Has to be read before the status is overwritten below, since box_cancel restores the box from
  // this value.
  extra["from"] = box["status"];
  box["history"].push_back(std::move(extra));
  box["status"] = status;
}

void box_entrance(State& st, const Session& who, const json& body, httplib::Response& res) {
  json* box = find_box(st, body, res);
  if (!box) return;
  // Only a printed box can enter. BX-TRM-0101-L2406-003 goes from printed to in_stock on its first
  // scan, and a second scan gets the 409, as does a box that is in use, ended or shipped.
  if ((*box)["status"] != "printed")
    return reply_error(res, 409, "box already entered: " + (*box)["boxId"].get<std::string>());
  record(st, who, *box, "entrance", "in_stock");
  reply_json(res, 200, {{"ok", true}, {"boxId", (*box)["boxId"]}, {"status", "in_stock"}});
}

// Takes material from a box, optionally for a production order, and ends the box when endBox is
// true. Each check comes before record, so a refused scan leaves status, history and clock as they
// were.
void box_usage(State& st, const Session& who, const json& body, httplib::Response& res) {
  json* box = find_box(st, body, res);
  if (!box) return;
  auto end = body.find("endBox");
  if (end != body.end() && !end->is_boolean())
    return reply_error(res, 400, "endBox must be a boolean");
  std::string ficheno;
  if (!text_field(body, "ficheno", ficheno)) return reply_error(res, 400, "ficheno must be a text");
  // The order is optional, but one that is named must exist. Without it the history entry and the
  // reply carry an empty ficheno.
  if (!ficheno.empty() && !find_row(st.data.rows("productionOrders"), "ficheno", ficheno))
    return reply_error(res, 404, "production order not found: " + ficheno);
  const std::string status = (*box)["status"];
  // in_use is accepted too, so a box can be scanned for usage several times before it ends, with
  // one history entry for each scan.
  if (status != "in_stock" && status != "in_use")
    return reply_error(res, 409, "box is not in stock: " + (*box)["boxId"].get<std::string>());
  // Absent endBox means false; the test against end() must come first, as the iterator cannot be
  // read otherwise.
  const bool ends = end != body.end() && end->get<bool>();
  record(st, who, *box, "usage", ends ? "ended" : "in_use", {{"ficheno", ficheno}});
  reply_json(res, 200,
             {{"ok", true},
              {"boxId", (*box)["boxId"]},
              {"status", (*box)["status"]},
              {"ficheno", ficheno}});
}

void box_end(State& st, const Session& who, const json& body, httplib::Response& res) {
  json* box = find_box(st, body, res);
  if (!box) return;
  // A copy, used both for the check and in the message. A printed box has to enter stock before it
  // can be ended, and an ended or shipped one is refused.
  const std::string status = (*box)["status"];
  if (status != "in_stock" && status != "in_use")
    return reply_error(res, 409, "box cannot be ended from status " + status);
  record(st, who, *box, "end", "ended");
  reply_json(res, 200, {{"ok", true}, {"boxId", (*box)["boxId"]}, {"status", "ended"}});
}

void box_shipment(State& st, const Session& who, const json& body, httplib::Response& res) {
  json* box = find_box(st, body, res);
  if (!box) return;
  std::string account;
  if (!text_field(body, "accountCode", account))
    return reply_error(res, 400, "accountCode must be a text");
  // An absent accountCode is searched for as an empty text, so it normally ends in the 404 and not
  // in a 400 of its own.
  const json* acc = find_row(st.data.rows("accounts"), "accountCode", account);
  if (!acc) return reply_error(res, 404, "account not found: " + account);
  // Shipped is the only status that blocks a shipment. An ended box, such as the sample harness
  // box BX-HRN-1001-L2406-007, can still be shipped.
  if ((*box)["status"] == "shipped")
    return reply_error(res, 409, "box already shipped: " + (*box)["boxId"].get<std::string>());
  record(st, who, *box, "shipment", "shipped", {{"accountCode", account}});
  // acc points to a const row, where [] must not be used on a missing key, so rows of accounts
  // need an accountName.
  reply_json(res, 200,
             {{"ok", true},
              {"boxId", (*box)["boxId"]},
              {"status", "shipped"},
              {"accountName", (*acc)["accountName"]}});
}

// Undoes the box's last scan.
void box_cancel(State& st, const Session&, const json& body, httplib::Response& res) {
  // Each call steps back one entry: after an entrance and a usage, the first cancel returns the
  // box to in_stock and the second to printed. The cancelled entry is removed and none is added
  // for the cancel itself, so the clock does not move.
  json* box = find_box(st, body, res);
  if (!box) return;
  json& history = (*box)["history"];
  // Emptiness is tested first because back() is undefined on an empty array. An entry without
  // "from" gives no status to go back to, which is the case for the sample history.
  if (history.empty() || !history.back().contains("from"))
    return reply_error(res, 409, "no scan to cancel for box " + (*box)["boxId"].get<std::string>());
  // Copied before the erase, which destroys the entry; its "from" and "event" are still needed
  // below.
  json last = history.back();
  history.erase(history.size() - 1);
  (*box)["status"] = last["from"];
  reply_json(res, 200,
             {{"ok", true},
              {"boxId", (*box)["boxId"]},
              {"cancelled", last["event"]},
              {"status", (*box)["status"]}});
}

void counting_start(State& st, const Session& who, const json& body, httplib::Response& res) {
  std::string name;
  if (!text_field(body, "name", name)) return reply_error(res, 400, "name must be a text");
  if (name.empty()) return reply_error(res, 400, "name is required");
  // Read before next_time raises the counter. With the counter at 7 the id's number is 2007 and
  // startedAt is the epoch plus 8 minutes; the next session then finds at least 8, so the ids
  // differ. Names may repeat, as only the id identifies a session.
  const std::string id = doc_id('c', 2000 + st.counter.load());
  st.data.table("countingSessions")
      .push_back({{"_id", id},
                  {"name", name},
                  {"status", "open"},
                  {"startedBy", who.user.full_name},
                  {"startedAt", next_time(st)},
                  {"scanCount", 0}});
  reply_json(res, 200, {{"ok", true}, {"sessionId", id}, {"name", name}});
}

// Notes a counted quantity against a box within a session. The box itself is not changed, neither
// its quantity nor its history. Scanning the same box again adds another row and raises scanCount
// again.
void counting_scan(State& st, const Session& who, const json& body, httplib::Response& res) {
  std::string session_id;
  if (!text_field(body, "sessionId", session_id))
    return reply_error(res, 400, "sessionId must be a text");
  auto qty = body.find("quantity");
  // Checked before the lookups, so a scan without a number gets this 400 even if its session or
  // box is unknown too.
  if (qty == body.end() || !qty->is_number())
    return reply_error(res, 400, "quantity must be a number");
  json* counting = nullptr;
  for (auto& s : st.data.table("countingSessions"))
    if (s.value("_id", "") == session_id) counting = &s;
  if (!counting) return reply_error(res, 404, "counting session not found: " + session_id);
  // Looked up before scanCount is raised, so a scan of an unknown box is not counted.
  json* box = find_box(st, body, res);
  if (!box) return;
  (*counting)["scanCount"] = (*counting)["scanCount"].get<int>() + 1;
  st.data.table("countingScans")
      .push_back({{"sessionId", session_id},
                  {"boxId", (*box)["boxId"]},
                  {"quantity", *qty},
                  {"by", who.user.email},
                  {"at", next_time(st)}});
  // "expected" is the quantity stored on the box, for comparison with what was counted: a count of
  // 480 for BX-KBL-0001-L2405-001 answers with 500 expected. A difference is not refused.
  reply_json(res, 200,
             {{"ok", true},
              {"sessionId", session_id},
              {"boxId", (*box)["boxId"]},
              {"materialCode", (*box)["materialCode"]},
              {"quantity", *qty},
              {"expected", (*box)["quantity"]}});
}

// Title and severity are required, while the description may be absent and is then stored empty.
// The fields are checked before the table is touched.
void concern_create(State& st, const Session& who, const json& body, httplib::Response& res) {
  std::string title, description, severity;
  if (!text_field(body, "title", title) || !text_field(body, "description", description) ||
      !text_field(body, "severity", severity))
    return reply_error(res, 400, "title, description and severity must be texts");
  if (title.empty()) return reply_error(res, 400, "title is required");
  static const std::vector<std::string> levels = {"low", "medium", "high", "critical"};
  // Also catches an absent severity, which arrives here as an empty text. The comparison is exact,
  // so "High" is refused.
  if (std::find(levels.begin(), levels.end(), severity) == levels.end())
    return reply_error(res, 400, "severity must be low, medium, high or critical");
  json& concerns = st.data.table("concerns");
  // Numbered by the rows present before the insert: with 4 concerns stored, the new one gets 3004.
  // This stays unique only while rows are never removed from the table.
  const std::string id = doc_id('c', 3000 + static_cast<long>(concerns.size()));
  concerns.push_back({{"_id", id},
                      {"_creationTime", next_time(st)},
                      {"title", title},
                      {"description", description},
                      {"status", "open"},
                      {"severity", severity},
                      {"reportedBy", who.user.email}});
  reply_json(res, 200, {{"ok", true}, {"concernId", id}});
}

}  // namespace

// To be called once, since the sample rows are appended each time. The routes registered here keep
// a reference to st, which must outlive the routers.
void add_operations_backend(State& st, std::array<Router, kServiceCount>& routers) {
  {
    // The block limits the lock to filling the tables; the route handlers take the same mutex
    // themselves for each request.
    std::lock_guard<std::mutex> lock(st.mu);
    add_sample_rows(st.data);
  }
  add_functions(st.functions);

  Router& site = routers[service_index(Service::Site)];
  // The first name is the key in the reply, the second the table, and they often differ.
  site.add("GET", "/mobile/counting/list", rows_route(st, "sessions", "countingSessions"));
  site.add("POST", "/mobile/counting/start", body_route(st, counting_start));
  site.add("POST", "/mobile/counting/scan", body_route(st, counting_scan));
  site.add("GET", "/mobile/box/label-info", row_route(st, "boxId", "boxes", "boxId", "box"));
  site.add("POST", "/mobile/box/entrance", body_route(st, box_entrance));
  site.add("POST", "/mobile/box/usage", body_route(st, box_usage));
  site.add("POST", "/mobile/box/end", body_route(st, box_end));
  site.add("POST", "/mobile/box/shipment", body_route(st, box_shipment));
  site.add("POST", "/mobile/box/cancel", body_route(st, box_cancel));
  // The query's id is matched against dnoteId here, as in id=IRS-2024-000481, whereas the concern
  // detail route matches its id against _id.
  site.add("GET", "/mobile/dnote/info",
           row_route(st, "id", "deliveryNotes", "dnoteId", "delivery note"));
  site.add("GET", "/mobile/calibration/templates",
           rows_route(st, "templates", "calibrationTemplates"));
  site.add("GET", "/mobile/calibration/records", rows_route(st, "records", "calibrationRecords"));
  site.add("GET", "/mobile/calibration/overdue", rows_route(st, "overdue", "calibrationOverdue"));
  site.add("GET", "/mobile/concerns", rows_route(st, "concerns", "concerns"));
  site.add("POST", "/mobile/concerns", body_route(st, concern_create));
  // Takes the concernId that concern_create returned.
  site.add("GET", "/mobile/concerns/detail", row_route(st, "id", "concerns", "_id", "concern"));
  site.add("GET", "/mobile/sensor/stations", rows_route(st, "stations", "sensorStations"));
}

}  // namespace orv::sandbox
