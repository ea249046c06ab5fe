// The web app's ERPNext jobs: the pull from ERPNext into the platform and the
// one-time import of platform records into ERPNext. Both need a session; the
// import reports, per entity, how many records it would create and how many
// already exist in ERPNext (create only: it never changes ERPNext).
#include <set>

#include "internal.h"

namespace orv::sandbox {

namespace {

// The platform's records of an entity, by the name ERPNext would give them.
std::set<std::string> platform_names(Data& d, const std::string& entity) {
  // The set counts a name once however many rows carry it, so two sales orders of one customer
  // give one customer. An unknown entity gives an empty set.
  std::set<std::string> out;
  if (entity == "items")
    for (const auto& m : d.rows("materials")) out.insert(m.value("code", ""));
  if (entity == "customers")
    for (const auto& o : d.rows("salesOrders")) out.insert(o.value("customerName", ""));
  if (entity == "suppliers")
    for (const auto& o : d.rows("purchaseOrders")) out.insert(o.value("supplierName", ""));
  // A recipe for product HRN-1001 becomes BOM-HRN-1001-001.
  if (entity == "boms")
    for (const auto& r : d.rows("recipes"))
      out.insert("BOM-" + r.value("productCode", "") + "-001");
  // Rows lacking the field fell back to "", and recipes without a product code to "BOM--001".
  // Neither is a record to import, so both would inflate the counts.
  out.erase("");
  out.erase("BOM--001");
  return out;
}

// nullptr marks an unknown entity. A name added here needs a branch in platform_names too, or its
// import reports zero created and zero skipped.
const char* doctype_of(const std::string& entity) {
  if (entity == "items") return "Item";
  if (entity == "customers") return "Customer";
  if (entity == "suppliers") return "Supplier";
  if (entity == "boms") return "BOM";
  return nullptr;
}

void sync(State& st, const httplib::Request& req, httplib::Response& res) {
  // An empty body is taken as null and accepted; a body that is present must be a JSON object or
  // null.
  std::optional<json> body = req.body.empty() ? json(nullptr) : parse_json(req.body);
  if (!body || !(body->is_null() || body->is_object()))
    return reply_json(res, 400, {{"ok", false}, {"error", "invalid request body"}});
  std::lock_guard<std::mutex> lock(st.mu);
  reply_json(res, 200,
             {{"ok", true},
              {"message", "ERPNext senkronizasyonu başlatıldı"},
              {"runId", "enx-" + std::to_string(++st.counter)},
              {"fetched",
               {{"items", st.data.erpnext["Item"].size()},
                {"customers", st.data.erpnext["Customer"].size()},
                {"salesOrders", st.data.erpnext["Sales Order"].size()},
                {"workOrders", st.data.erpnext["Work Order"].size()}}}});
}

void import(State& st, const httplib::Request& req, httplib::Response& res) {
  auto body = parse_json(req.body);
  // The object test comes first because [] with a text key throws on an array. A missing
  // "entities" reads as null and fails is_array.
  if (!body || !body->is_object() || !(*body)["entities"].is_array())
    return reply_json(res, 400, {{"ok", false}, {"error", "entities must be a list"}});
  json results = json::object();
  std::lock_guard<std::mutex> lock(st.mu);
  for (const auto& e : (*body)["entities"]) {
    // A non-string entry becomes "", which doctype_of refuses; the error then quotes its JSON
    // text, such as "5".
    std::string entity = e.is_string() ? e.get<std::string>() : "";
    const char* doctype = doctype_of(entity);
    if (!doctype)
      return reply_json(
          res, 400,
          {{"ok", false},
           {"error", "unknown entity \"" + (e.is_string() ? entity : dump(e)) + "\""}});
    std::set<std::string> existing;
    for (const auto& d : st.data.erpnext[doctype]) existing.insert(d.value("name", ""));
    long created = 0, skipped = 0;
    // With platform names A, B, C and only B in ERPNext, created ends at 2 and skipped at 1.
    for (const auto& name : platform_names(st.data, entity))
      ++(existing.count(name) ? skipped : created);
    // An entity listed twice overwrites its result with the same counts, since the lock is held
    // throughout.
    results[entity] = {{"doctype", doctype}, {"created", created}, {"skipped", skipped}};
  }
  reply_json(res, 200,
             {{"ok", true},
              {"mode", "create-only"},
              {"entities", (*body)["entities"]},
              {"results", results}});
}

}  // namespace

void add_erpnext_webapp_routes(Router& r, State& st) {
  r.add(
      "POST", "/api/erpnext/sync",
      with_session(st, [&st](const Session&, const auto& req, auto& res) { sync(st, req, res); }));
  r.add("POST", "/api/erpnext/import",
        with_session(st,
                     [&st](const Session&, const auto& req, auto& res) { import(st, req, res); }));
}

}  // namespace orv::sandbox
