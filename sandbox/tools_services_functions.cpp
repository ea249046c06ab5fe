// The backend behind the service, administration, webhook and customer-report
// tools: agent service runs, organisation users, webhooks with their
// deliveries, customer report configurations and their send history as
// functions, and the web app's backup and user-administration routes and the
// site's subscription route. Arguments are checked the way the backend's
// validators check them, so a tool that sends the wrong shape fails here.
// Stored secrets and passwords are never part of an answer.
#include <algorithm>
#include <cstdio>

#include "internal.h"

namespace orv::sandbox {
namespace {

// One hour in milliseconds, the unit of kSampleEpochMs. Sample times are written as the epoch
// minus a number of hours, so 48 * kHour lies two days before it.
constexpr double kHour = 3600000.0;

// Reads the optional "limit" argument, falling back to def when it is missing or not a number.
// Values below 1, negatives included, become 0 before the cast, because a negative double cannot
// be converted to size_t. Fractions are cut: 2.9 gives 2 and 0.5 gives 0.
size_t limit_of(const json& args, size_t def) {
  if (!args.is_object() || !args.contains("limit") || !args["limit"].is_number()) return def;
  double n = args["limit"].get<double>();
  return n < 1 ? 0 : static_cast<size_t>(n);
}

// Keeps the first n rows and drops the rest; a list of n rows or fewer comes back whole. The rows
// arrive by value, so a caller can pass a stored table directly and the table itself is not
// shortened.
json take(json rows, size_t n) {
  if (rows.size() > n) rows.erase(rows.begin() + static_cast<long>(n), rows.end());
  return rows;
}

// ---- seeded tables --------------------------------------------------------------

json run(const char* service, const char* status, double hours_ago, double seconds,
         const char* trigger, const char* summary) {
  // A run's start is stored as an absolute time: hours_ago 5 becomes the sample epoch minus
  // 18,000,000 ms. The duration stays in seconds, unlike the durationMs fields used for deliveries
  // and backup runs.
  return {{"service", service},
          {"status", status},
          {"startedAt", kSampleEpochMs - hours_ago * kHour},
          {"durationSec", seconds},
          {"trigger", trigger},
          {"summary", summary}};
}

// Builds the starting rows of a table by name. A name without sample data gets an empty array, so
// the functions can loop over it or append to it without a special case. Times hang on the fixed
// sample epoch rather than the clock, which keeps answers the same from run to run.
json seed(const std::string& name) {
  // These rows must stay ordered from newest to oldest. Nothing sorts them later: service_status
  // takes the first row of a service as its latest, and a limit keeps the front of the list.
  if (name == "serviceRuns")
    return json::array({run("erp-sync", "success", 1, 45.2, "cron", "1523 records synced"),
                        run("commodity-sync", "success", 2, 3.1, "cron", "3 prices updated"),
                        run("erp-sync", "error", 5, 12.0, "manual", "ERP login timed out"),
                        run("pokayoke-sync", "success", 6, 8.4, "cron", "2 stations read"),
                        run("bom-cost-sync", "success", 7, 20.9, "cron", "3 recipes costed"),
                        run("backup", "success", 20, 611.0, "cron", "2 folders, 14.2 GB"),
                        run("customer-reports", "success", 26, 14.7, "cron", "1 report sent"),
                        run("erpnext-sync", "success", 30, 33.3, "manual", "4 documents fetched")});
  if (name == "webhooks")
    return json::array({{{"_id", "wh59" + std::string(28, '0') + "1"},
                         {"name", "Depo entegrasyonu"},
                         {"url", "https://hooks.example/orvik"},
                         {"events", {"material.created", "material.updated"}},
                         {"secret", "whsec-sandbox-signing-secret"},
                         {"enabled", true},
                         {"updatedAt", kSampleEpochMs - 48 * kHour}}});
  // Both rows carry the _id of the seeded webhook, since list_deliveries finds them by comparing
  // that text. Changing the id in one table and not the other would leave the sample webhook
  // without deliveries.
  if (name == "webhookDeliveries")
    return json::array({{{"webhookId", "wh59" + std::string(28, '0') + "1"},
                         {"event", "material.updated"},
                         {"url", "https://hooks.example/orvik"},
                         {"status", "delivered"},
                         {"httpStatus", 200},
                         {"durationMs", 84},
                         {"createdAt", kSampleEpochMs - kHour}},
                        {{"webhookId", "wh59" + std::string(28, '0') + "1"},
                         {"event", "material.created"},
                         {"url", "https://hooks.example/orvik"},
                         {"status", "failed"},
                         {"httpStatus", 503},
                         {"durationMs", 10012},
                         {"createdAt", kSampleEpochMs - 3 * kHour}}});
  if (name == "customerReports")
    return json::array({{{"_id", "cr59" + std::string(28, '0') + "1"},
                         {"accountCode", "120.01.001"},
                         {"accountName", "Güneş Elektrik"},
                         {"recipients", {"satinalma@gunes.example"}},
                         {"frequency", "weekly"},
                         {"includeSalesOrders", true},
                         {"includePurchaseOrders", false},
                         {"includeStocks", false},
                         {"language", "tr"},
                         {"enabled", true}}});
  // configId repeats the _id of the seeded report configuration, which is what report_history
  // filters on.
  if (name == "customerReportHistory")
    return json::array({{{"configId", "cr59" + std::string(28, '0') + "1"},
                         {"sentAt", kSampleEpochMs - 24 * kHour},
                         {"recipients", 1},
                         {"status", "sent"}}});
  return json::array();
}

// Returns the live table, filling it with its sample rows on first use. Changes made through the
// reference are therefore kept in State, and even a function that only reads may write to State
// the first time it asks for a table.
json& tbl(State& st, const std::string& name) {
  // Whether the table exists must be read before table() is called for it. Seeding depends on the
  // entry being absent, not on it being empty, so a table whose last row was deleted stays empty
  // instead of getting its samples back.
  bool fresh = !st.data.tables.count(name);
  json& t = st.data.table(name);
  if (fresh) t = seed(name);
  return t;
}

// A webhook as the backend shows it: whether it signs, never the secret.
json public_webhook(json w) {
  // Worked out before the erase below, which removes the field it depends on. An empty secret
  // counts as unsigned, the same as a missing one. Only this by-value copy loses the field; the
  // stored row keeps it.
  bool signs = w.contains("secret") && !str(w, "secret").empty();
  w.erase("secret");
  w["signed"] = signs;
  return w;
}

// ---- agent services -------------------------------------------------------------

Result<json> service_status(FunctionCall& c) {
  if (auto s = check_args("agentServices:getServiceStatus", c.args, {}); !s) return s.error();
  // The answer is an object keyed by service name, not a list.
  json latest = json::object();
  for (const auto& r : tbl(c.state, "serviceRuns")) {
    std::string name = str(r, "service");
    // The first row seen for a service wins, which is right only because runs are stored newest
    // first. For erp-sync the success from 1 hour ago is kept and the error from 5 hours ago is
    // passed over.
    if (!latest.contains(name)) latest[name] = r;
  }
  return latest;
}

// Filters by service first and applies the limit afterwards, so the limit counts runs of that
// service only. With the sample rows, erp-sync and limit 1 give just the run from 1 hour ago. An
// unknown service gives an empty list, not an error.
Result<json> service_history(FunctionCall& c) {
  const std::string fn = "agentServices:getServiceHistory";
  if (auto s = check_args(fn, c.args, {{"service", V::Str}, {"limit", V::Num, true}}); !s)
    return s.error();
  json out = json::array();
  for (const auto& r : tbl(c.state, "serviceRuns"))
    if (str(r, "service") == str(c.args, "service")) out.push_back(r);
  return take(out, limit_of(c.args, 20));
}

Result<json> recent_runs(FunctionCall& c) {
  if (auto s = check_args("agentServices:getRecentRuns", c.args, {{"limit", V::Num, true}}); !s)
    return s.error();
  // take works on its own copy of the table, so a small limit never removes stored runs. The
  // default of 30 is above the 8 sample rows, which then all come back.
  return take(tbl(c.state, "serviceRuns"), limit_of(c.args, 30));
}

Result<json> org_users(FunctionCall& c) {
  if (auto s = check_args("dashboard:listOrgUsers", c.args, {}); !s) return s.error();
  json out = json::array();
  for (const auto& [email, u] : c.state.users) {
    // user_json supplies the base row, and the two organisation fields are added to that result,
    // not to the stored user. The role is derived from is_admin, so a change made through the
    // set-admin route shows up here at once.
    json row = user_json(u);
    row["orgRole"] = u.is_admin ? "admin" : "member";
    row["approvalStatus"] = "approved";
    out.push_back(row);
  }
  return out;
}

// ---- webhooks -----------------------------------------------------------------

Result<json> list_webhooks(FunctionCall& c) {
  if (auto s = check_args("webhooks:listWebhooks", c.args, {}); !s) return s.error();
  json out = json::array();
  for (const auto& w : tbl(c.state, "webhooks")) out.push_back(public_webhook(w));
  return out;
}

// Stores the checked arguments as the new row and adds the fields the caller does not choose. The
// answer holds only the new id, so a secret sent in the request is not echoed back.
Result<json> create_webhook(FunctionCall& c) {
  if (auto s = check_args("webhooks:createWebhook", c.args,
                          {{"name", V::Str},
                           {"url", V::Str},
                           {"secret", V::Str, true},
                           {"headers", V::Str, true},
                           {"events", V::StrList}});
      !s)
    return s.error();
  // A copy of all arguments, so optional ones that were left out are simply absent from the row;
  // public_webhook allows for a missing secret.
  json w = c.args;
  w["_id"] = new_id(c.state, 'w');
  w["enabled"] = true;
  w["updatedAt"] = kSampleEpochMs;
  tbl(c.state, "webhooks").push_back(w);
  return json{{"webhookId", w["_id"]}};
}

// A partial update: fields present in the arguments overwrite the stored ones and the others keep
// their values. Lists are replaced whole, so sending one event leaves the webhook with just that
// event.
Result<json> update_webhook(FunctionCall& c) {
  if (auto s = check_args("webhooks:updateWebhook", c.args,
                          {{"webhookId", V::Str},
                           {"name", V::Str, true},
                           {"url", V::Str, true},
                           {"secret", V::Str, true},
                           {"headers", V::Str, true},
                           {"events", V::StrList, true},
                           {"enabled", V::Bool, true}});
      !s)
    return s.error();
  // find_row gives a pointer into the stored table, so the writes below change the webhook itself.
  // It is null when no row has this id.
  json* w = find_row(tbl(c.state, "webhooks"), "_id", str(c.args, "webhookId"));
  if (!w) return make_error("Webhook not found");
  // webhookId only selects the row, which already holds its id under _id. Without the exception it
  // would be stored as an extra field and appear in later listings.
  for (const auto& [key, value] : c.args.items())
    if (key != "webhookId") (*w)[key] = value;
  (*w)["updatedAt"] = kSampleEpochMs;
  // The row may hold a secret, old or just set, so it goes through public_webhook before it
  // becomes the answer.
  return public_webhook(*w);
}

// Removes the row from the stored table, so deleting the same id a second time gives "Webhook not
// found". Rows in webhookDeliveries are not touched and can still be listed by that id.
Result<json> delete_webhook(FunctionCall& c) {
  if (auto s = check_args("webhooks:deleteWebhook", c.args, {{"webhookId", V::Str}}); !s)
    return s.error();
  json& t = tbl(c.state, "webhooks");
  std::string id = str(c.args, "webhookId");
  auto it = std::find_if(t.begin(), t.end(), [&](const json& w) { return str(w, "_id") == id; });
  // Must come before the erase, since erasing the end iterator of the array is not allowed.
  if (it == t.end()) return make_error("Webhook not found");
  t.erase(it);
  return json{{"deleted", true}};
}

Result<json> list_deliveries(FunctionCall& c) {
  if (auto s = check_args("webhooks:listDeliveries", c.args,
                          {{"webhookId", V::Str, true}, {"limit", V::Num, true}});
      !s)
    return s.error();
  // Without webhookId the deliveries of all webhooks are collected. The filter runs before the
  // limit, so the limit counts matching rows only, and an id that matches nothing gives an empty
  // list.
  json out = json::array();
  for (const auto& d : tbl(c.state, "webhookDeliveries"))
    if (!c.args.contains("webhookId") || str(d, "webhookId") == str(c.args, "webhookId"))
      out.push_back(d);
  return take(out, limit_of(c.args, 50));
}

// ---- customer reports -------------------------------------------------------------

Result<json> list_reports(FunctionCall& c) {
  if (auto s = check_args("customerReports:listConfigs", c.args, {}); !s) return s.error();
  return tbl(c.state, "customerReports");
}

// Creates a configuration, or replaces one when configId is given. A replacement is complete, not
// merged: if stockMaterialCodes is left out of an update, the codes stored before are gone. This
// differs from update_webhook, which keeps fields that were not sent.
Result<json> upsert_report(FunctionCall& c) {
  if (auto s = check_args("customerReports:upsertConfig", c.args,
                          {{"configId", V::Str, true},
                           {"accountCode", V::Str},
                           {"accountName", V::Str},
                           {"recipients", V::StrList},
                           {"frequency", V::Str},
                           {"includeSalesOrders", V::Bool},
                           {"includePurchaseOrders", V::Bool},
                           {"includeStocks", V::Bool},
                           {"stockMaterialCodes", V::StrList, true},
                           {"language", V::Str},
                           {"enabled", V::Bool}});
      !s)
    return s.error();
  std::string freq = str(c.args, "frequency");
  // The argument check only establishes that this is text; the allowed values are enforced here,
  // before the table is touched. "monthly", for example, is refused and changes nothing.
  if (freq != "daily" && freq != "weekly") return make_error("Invalid frequency: " + freq);
  json& t = tbl(c.state, "customerReports");
  json row = c.args;
  // The id lives in the row as _id, so the request's name for it must not be stored too. Erasing a
  // key that is not there has no effect, which covers the create case.
  row.erase("configId");
  if (c.args.contains("configId")) {
    // An unknown configId is an error and does not fall through to creating a row, so a caller
    // cannot choose the id of a new configuration.
    json* existing = find_row(t, "_id", str(c.args, "configId"));
    if (!existing) return make_error("Config not found");
    // The id has to be carried over before the old row is overwritten; otherwise the configuration
    // could no longer be found by its id.
    row["_id"] = (*existing)["_id"];
    *existing = row;
    return json{{"configId", row["_id"]}, {"updated", true}};
  }
  row["_id"] = new_id(c.state, 'c');
  t.push_back(row);
  return json{{"configId", row["_id"]}, {"created", true}};
}

Result<json> delete_report(FunctionCall& c) {
  if (auto s = check_args("customerReports:deleteConfig", c.args, {{"configId", V::Str}}); !s)
    return s.error();
  json& t = tbl(c.state, "customerReports");
  std::string id = str(c.args, "configId");
  auto it = std::find_if(t.begin(), t.end(), [&](const json& r) { return str(r, "_id") == id; });
  if (it == t.end()) return make_error("Config not found");
  t.erase(it);
  return json{{"deleted", true}};
}

// Adds or removes one text of a configuration's list field.
Result<json> edit_list(FunctionCall& c, const char* fn, const char* arg, const char* field,
                       bool add) {
  // arg is the request's name for the text, such as "email", and field is the list in the stored
  // row, such as "recipients". The error for a bad shape names the function passed in fn.
  if (auto s = check_args(fn, c.args, {{"configId", V::Str}, {arg, V::Str}}); !s) return s.error();
  json* row = find_row(tbl(c.state, "customerReports"), "_id", str(c.args, "configId"));
  if (!row) return make_error("Config not found");
  // For a field the row does not have, operator[] inserts a null, which the next line turns into
  // an empty array. The sample configuration has no stockMaterialCodes, so its first added code
  // takes this path.
  json& list = (*row)[field];
  if (!list.is_array()) list = json::array();
  std::string value = str(c.args, arg);
  // The comparison is exact, so texts that differ only in letter case are separate entries.
  auto it = std::find(list.begin(), list.end(), json(value));
  // Adding a text already present and removing one that is absent both leave the list as it is and
  // still succeed, so a repeated call does no harm. Removal takes out the first match only.
  if (add && it == list.end()) list.push_back(value);
  if (!add && it != list.end()) list.erase(it);
  // Answers with the whole list after the change, under the field's own name.
  return json{{field, list}};
}

Result<json> report_history(FunctionCall& c) {
  if (auto s = check_args("customerReports:listHistory", c.args,
                          {{"configId", V::Str, true}, {"limit", V::Num, true}});
      !s)
    return s.error();
  // The same pattern as list_deliveries: filter by the optional id first, then cut to the limit.
  json out = json::array();
  for (const auto& h : tbl(c.state, "customerReportHistory"))
    if (!c.args.contains("configId") || str(h, "configId") == str(c.args, "configId"))
      out.push_back(h);
  return take(out, limit_of(c.args, 50));
}

// ---- web app and site routes ----------------------------------------------------------

using BodyFn = std::function<std::pair<int, json>(State&, const Session&, const json&)>;

// A POST route with a JSON object body and a session; runs under the state lock.
Handler post_route(State& st, BodyFn fn) {
  return with_session(st, [&st, fn](const Session& s, const auto& req, auto& res) {
    auto body = parse_json(req.body);
    // Valid JSON that is not an object, such as [1], is refused as well, because the route
    // functions look up fields by name.
    if (!body || !body->is_object()) return reply_json(res, 400, {{"error", "invalid JSON body"}});
    // Taken after parsing, so a bad body never waits for the lock, and held until the reply is
    // written. fn must not lock st.mu itself: std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(st.mu);
    auto [status, answer] = fn(st, s, *body);
    reply_json(res, status, answer);
  });
}

// The counterpart for reads: fn returns just the body and the status is 200 whatever it holds. fn
// runs under st.mu here too and must not lock it again.
Handler get_route(State& st, std::function<json(State&)> fn) {
  return with_session(st, [&st, fn](const Session&, const auto&, auto& res) {
    std::lock_guard<std::mutex> lock(st.mu);
    reply_json(res, 200, fn(st));
  });
}

// Builds the refusal only and decides nothing; the caller must test is_admin first.
std::pair<int, json> admin_only(const Session&) {
  return {403, {{"error", "Forbidden: admin only"}}};
}

// The user an administration request names, or an answer saying why not.
std::optional<std::pair<int, json>> refuse(State& st, const Session& s, const json& body,
                                           User** user) {
  // Checked before the lookup, so a caller who is not an administrator gets 403 whether or not the
  // e-mail exists.
  if (!s.user.is_admin) return admin_only(s);
  std::string email = str(body, "email");
  auto it = st.users.find(email);
  if (it == st.users.end()) return std::pair<int, json>{404, {{"error", "User not found"}}};
  *user = &it->second;
  return std::nullopt;
}

void add_webapp(Router& r, State& st) {
  // The first entry describes the same run as the "backup" row in serviceRuns: 20 hours before the
  // epoch and 611 seconds, here given as 611000 ms. Change both together to keep them consistent.
  r.add("GET", "/api/backup/runs", get_route(st, [](State&) {
          return json::array({{{"status", "success"},
                               {"startedAt", kSampleEpochMs - 20 * kHour},
                               {"durationMs", 611000},
                               {"error", nullptr}},
                              {{"status", "failed"},
                               {"startedAt", kSampleEpochMs - 44 * kHour},
                               {"durationMs", 1520},
                               {"error", "rsync: connection unexpectedly closed"}}});
        }));
  r.add("GET", "/api/backup/mounts", get_route(st, [](State&) {
          return json{{"office", true}, {"storage", true}};
        }));
  r.add("GET", "/api/backup/config", get_route(st, [](State&) {
          return json{{"storageHost", "nas.orvik.local"},
                      {"storageUser", "backup"},
                      {"schedule", "0 3 * * *"},
                      {"folders", {"/srv/office", "/srv/erp"}}};
        }));
  r.add("POST", "/api/backup/trigger", with_session(st, [&st](const Session&, auto&, auto& res) {
          reply_json(res, 200, {{"ok", true}, {"runId", "bkp-" + std::to_string(++st.counter)}});
        }));
  // All checks come before new_id and the first write, so a refused request leaves State as it
  // was. The order decides which error is reported when several apply: 403, then the 400 answers,
  // then 409 for an e-mail already in use.
  r.add("POST", "/api/auth/create-user",
        post_route(st, [](State& st, const Session& s, const json& b) -> std::pair<int, json> {
          if (!s.user.is_admin) return admin_only(s);
          std::string email = str(b, "email");
          if (email.find('@') == std::string::npos)
            return {400, {{"error", "A valid e-mail is required"}}};
          // A missing password is refused here too, provided str gives an empty text for it; seven
          // characters of plain ASCII fail and eight pass.
          if (str(b, "password").size() < 8)
            return {400, {{"error", "Password must be at least 8 characters"}}};
          if (!b.contains("permissions") || !b["permissions"].is_object())
            return {400, {{"error", "permissions must be an object"}}};
          if (st.users.count(email)) return {409, {{"error", "User already exists"}}};
          User u;
          u.id = new_id(st, 'u');
          u.email = email;
          u.password = str(b, "password");
          u.full_name = email.substr(0, email.find('@'));
          u.is_admin = b.value("isAdmin", false);
          st.users[email] = u;
          // Permissions are kept in an object keyed by e-mail, not in an array of rows. That is
          // why tbl is not used: it would seed the table with an empty array. The test below turns
          // anything that is not yet an object into one.
          json& perms = st.data.table("userPermissions");
          if (!perms.is_object()) perms = json::object();
          perms[email] = b["permissions"];
          return {200, {{"ok", true}, {"user", user_json(u)}}};
        }));
  r.add("POST", "/api/auth/set-admin",
        post_route(st, [](State& st, const Session& s, const json& b) -> std::pair<int, json> {
          User* u = nullptr;
          if (auto no = refuse(st, s, b, &u)) return *no;
          // Sets the flag in both directions. A body without isAdmin counts as false and so takes
          // the role away.
          u->is_admin = b.value("isAdmin", false);
          return {200, {{"ok", true}, {"user", user_json(*u)}}};
        }));
  r.add("POST", "/api/auth/set-permissions",
        post_route(st, [](State& st, const Session& s, const json& b) -> std::pair<int, json> {
          User* u = nullptr;
          if (auto no = refuse(st, s, b, &u)) return *no;
          // Checked after refuse, so an unknown user gives 404 even when the permissions are
          // malformed as well.
          if (!b.contains("permissions") || !b["permissions"].is_object())
            return {400, {{"error", "permissions must be an object"}}};
          json& perms = st.data.table("userPermissions");
          if (!perms.is_object()) perms = json::object();
          // Replaces the user's whole permission object; keys missing from the request are not
          // kept from before.
          perms[u->email] = b["permissions"];
          return {200, {{"ok", true}, {"permissions", b["permissions"]}}};
        }));
  r.add(
      "POST", "/api/auth/suspend-user",
      post_route(st, [](State& st, const Session& s, const json& b) -> std::pair<int, json> {
        User* u = nullptr;
        if (auto no = refuse(st, s, b, &u)) return *no;
        return {200, {{"ok", true}, {"email", u->email}, {"suspended", b.value("suspend", false)}}};
      }));
  r.add("POST", "/api/auth/remove-user",
        post_route(st, [](State& st, const Session& s, const json& b) -> std::pair<int, json> {
          User* u = nullptr;
          if (auto no = refuse(st, s, b, &u)) return *no;
          // Copied first because u points into the entry being erased. After the erase neither u
          // nor its e-mail may be read, yet the answer still needs the address.
          std::string email = u->email;
          st.users.erase(email);
          return {200, {{"ok", true}, {"removed", email}}};
        }));
  r.add("GET", "/api/auth/pending-users", get_route(st, [](State&) {
          return json::array({{{"email", "yeni.operator@orvik.example"},
                               {"fullName", "Zeynep Kaya"},
                               {"requestedAt", kSampleEpochMs - 3 * kHour}}});
        }));
  // The only address accepted is the one pending-users lists above. The two literals must stay
  // equal, or the listed request could not be approved.
  r.add("POST", "/api/auth/approve-join",
        post_route(st, [](State&, const Session& s, const json& b) -> std::pair<int, json> {
          if (!s.user.is_admin) return admin_only(s);
          if (str(b, "email") != "yeni.operator@orvik.example")
            return {404, {{"error", "No pending request for this e-mail"}}};
          return {200, {{"ok", true}, {"approved", str(b, "email")}}};
        }));
}

}  // namespace

// Each key repeats the name its function passes to check_args, so a rename has to be made in both
// places for errors to name the function that was called.
void add_services_functions(FunctionTable& t) {
  t["agentServices:getServiceStatus"] = q(service_status);
  t["agentServices:getServiceHistory"] = q(service_history);
  t["agentServices:getRecentRuns"] = q(recent_runs);
  t["dashboard:listOrgUsers"] = q(org_users);
  t["webhooks:listWebhooks"] = q(list_webhooks);
  t["webhooks:createWebhook"] = m(create_webhook);
  t["webhooks:updateWebhook"] = m(update_webhook);
  t["webhooks:deleteWebhook"] = m(delete_webhook);
  t["webhooks:listDeliveries"] = q(list_deliveries);
  t["customerReports:listConfigs"] = q(list_reports);
  t["customerReports:upsertConfig"] = m(upsert_report);
  t["customerReports:deleteConfig"] = m(delete_report);
  // edit_list takes more than the call itself, so a small lambda fixes the rest: the function's
  // name, the argument to read, the list to change and the direction. The four list functions
  // differ only in these values.
  t["customerReports:addRecipient"] = m([](FunctionCall& c) {
    return edit_list(c, "customerReports:addRecipient", "email", "recipients", true);
  });
  t["customerReports:removeRecipient"] = m([](FunctionCall& c) {
    return edit_list(c, "customerReports:removeRecipient", "email", "recipients", false);
  });
  t["customerReports:addStockMaterial"] = m([](FunctionCall& c) {
    // The argument is the singular materialCode, while the stored list is stockMaterialCodes, the
    // same field upsert_report accepts as a whole.
    return edit_list(c, "customerReports:addStockMaterial", "materialCode", "stockMaterialCodes",
                     true);
  });
  t["customerReports:removeStockMaterial"] = m([](FunctionCall& c) {
    return edit_list(c, "customerReports:removeStockMaterial", "materialCode", "stockMaterialCodes",
                     false);
  });
  t["customerReports:listHistory"] = q(report_history);
}

// Registers routes on two different routers of the array, the web app's and the site's. The
// handlers keep a reference to st, so it must live as long as the routers do.
void add_services_routes(State& st, std::array<Router, kServiceCount>& routers) {
  add_webapp(routers[service_index(Service::WebApp)], st);
  routers[service_index(Service::Site)].add(
      "GET", "/mobile/subscription/status",
      with_session(st, [&st](const Session&, const auto&, auto& res) {
        // Apart from the organisation's name the answer is fixed. The renewal date is 180 days
        // after the sample epoch: 180 * 24 is 4320 hours, or 15,552,000,000 ms.
        reply_json(res, 200,
                   {{"org", st.org.name},
                    {"plan", "business"},
                    {"status", "active"},
                    {"seats", 25},
                    {"renewsAt", kSampleEpochMs + 180 * 24 * kHour}});
      }));
}

}  // namespace orv::sandbox
