// Printed piece labels: the web app's two registration routes, which record
// one row per UUID, and the backend's list of those rows.
#include <set>

#include "internal.h"

namespace orv::sandbox {

namespace {

// Only the listing is capped; older rows stay in the table and still take part in the duplicate
// check.
constexpr size_t kListLimit = 50;

void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, {{"ok", false}, {"error", message}});
}

// A text field of the request: absent counts as empty, anything else is refused.
bool text_field(const json& body, const char* key, std::string& out) {
  // An absent key leaves out as the caller set it, which is how unit keeps its "pcs" default and
  // the other fields stay empty. An explicit null is not a string, so it is refused.
  auto it = body.find(key);
  if (it == body.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Checks the whole request before touching the table, so a batch is recorded entirely or not at
// all. The names in fields are the optional texts that differ by label kind; each ends up in the
// row, empty when not sent.
void register_labels(State& st, const std::string& kind, const std::vector<const char*>& fields,
                     const httplib::Request& req, httplib::Response& res) {
  auto session = st.session_by_token(bearer_token(req));
  if (!session) return reply_error(res, 401, "unauthorized");
  auto body = parse_json(req.body);
  if (!body || !body->is_object()) return reply_error(res, 400, "invalid request body");

  auto uuids = body->find("uuids");
  if (uuids == body->end() || !uuids->is_array() || uuids->empty())
    return reply_error(res, 400, "uuids must be a non-empty list");
  // Serves twice: a failed insert reveals a repeat within the request, and the filled set is later
  // matched against the stored rows.
  std::set<std::string> fresh;
  for (const auto& u : *uuids) {
    if (!u.is_string() || u.get<std::string>().size() != 36)
      return reply_error(res, 400, "every uuid must be a 36-character text");
    if (!fresh.insert(u.get<std::string>()).second)
      return reply_error(res, 400, "duplicate uuid: " + u.get<std::string>());
  }
  auto quantity = body->find("quantityPerBox");
  if (quantity != body->end() && !quantity->is_number())
    return reply_error(res, 400, "quantityPerBox must be a number");

  json row = {{"kind", kind},
              {"quantity", quantity == body->end() ? json(0) : *quantity},
              {"printedBy", session->user.email}};
  for (const char* key : fields) {
    std::string value;
    if (!text_field(*body, key, value))
      return reply_error(res, 400, std::string(key) + " must be a text");
    row[key] = value;
  }
  std::string unit = "pcs";
  if (!text_field(*body, "unit", unit)) return reply_error(res, 400, "unit must be a text");
  row["unit"] = unit;

  // Held from the duplicate scan through the last insert; otherwise two requests with the same
  // UUID could both pass the scan and both add a row.
  std::lock_guard<std::mutex> lock(st.mu);
  json& table = st.data.table("printedLabels");
  for (const auto& existing : table) {
    if (fresh.count(existing.value("uuid", "")))
      return reply_json(
          res, 409,
          {{"ok", false}, {"error", "uuid already registered: " + existing.value("uuid", "")}});
  }
  json ids = json::array();
  for (const auto& u : *uuids) {
    json r = row;
    // The table grows with each push, so number and time advance within a batch. With 3 rows
    // stored, two UUIDs become lbl4, printed 3 minutes after the sample epoch, and lbl5, at 4
    // minutes.
    r["_id"] = "lbl" + std::to_string(table.size() + 1);
    r["uuid"] = u;
    r["printedAt"] = kSampleEpochMs + 60000.0 * static_cast<double>(table.size());
    ids.push_back(r["_id"]);
    table.push_back(std::move(r));
  }
  reply_json(res, 200, {{"ok", true}, {"registered", ids.size()}, {"ids", ids}});
}

}  // namespace

// inventory:listLabels: the most recent printed labels, newest first.
void add_label_functions(FunctionTable& t) {
  t["inventory:listLabels"] =
      Function{FnKind::Query, false, [](FunctionCall& c) -> Result<json> {
                 const json& table = c.state.data.table("printedLabels");
                 json out = json::array();
                 // Registration appends at the end, so walking backwards gives newest first
                 // without sorting by printedAt.
                 for (auto it = table.rbegin(); it != table.rend() && out.size() < kListLimit; ++it)
                   out.push_back(*it);
                 return out;
               }};
}

// POST /api/inventory/labels/printed/raw-material and .../product.
void add_label_routes(Router& r, State& st) {
  r.add("POST", "/api/inventory/labels/printed/raw-material",
        [&st](const httplib::Request& req, httplib::Response& res) {
          register_labels(
              st, "raw_material",
              {"materialCode", "seller", "manufacturer", "manufacturerLotId", "dnoteId"}, req, res);
        });
  r.add("POST", "/api/inventory/labels/printed/product",
        [&st](const httplib::Request& req, httplib::Response& res) {
          register_labels(st, "product", {"productId", "lotId", "dnoteId"}, req, res);
        });
}

}  // namespace orv::sandbox
