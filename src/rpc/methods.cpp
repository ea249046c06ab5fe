/*
 * Holds the table that ties each RPC method name to the function that does its work, together with
 * the parameter descriptions for the discovery document. A row's run function picks its arguments
 * from Call::params, makes its call through the client and hands back the bytes or the error. Rows
 * that differ only in a path or function name get their run function from small factories. The
 * table is built once on first use, and findMethod looks names up in an index that points into it,
 * so the table must stay unchanged afterwards.
 */
#include "rpc/methods.h"

#include <map>

#include "core/output.h"
#include "rpc/openrpc.h"

namespace orv::rpc {
namespace {

using Run = std::function<Result<Bytes>(const Call&)>;

// A parameter that should be text: only a JSON string counts, anything else
// (absent included) is the empty text.
std::string text(const json::Value& params, const char* key) {
  // A value of the wrong type is not reported here: {"path": 5} and {} both give "", and that is
  // what the caller passes on or replaces with its default.
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An optional member: nothing when absent.
std::optional<json::Value> member(const json::Value& params, const char* key) {
  // A member that is present but null comes back as a null value, not as nothing; agent.post tests
  // for that difference itself.
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  return *it;
}

// "args" of the generic function calls: an object, otherwise no arguments.
std::optional<json::Value> function_args(const json::Value& params) {
  auto it = params.find("args");
  if (it == params.end() || !it->is_object()) return std::nullopt;
  return *it;
}

QueryPairs query_of(const json::Value& params) {
  // The query values sit in a member that is itself called "params", inside the request's params.
  // If it is absent or not an object, the call goes out with no query values.
  auto it = params.find("params");
  if (it == params.end()) return {};
  return toStringMap(*it).value_or(QueryPairs{});
}

// The caller's bearer secret for the agent, or the installation's default.
Result<std::string> agent_secret(const Call& c) {
  // An empty or non-string secret counts as not given, so the lookup of the stored one, which can
  // fail, happens only when the caller supplied none.
  std::string given = text(c.params, "secret");
  if (!given.empty()) return given;
  return c.creds.get(Credential::DefaultAgentSecret);
}

Run query(std::string fn) {
  // The closure owns its copy of the name, because it lives in the static table long after this
  // factory has returned. The Call is only borrowed for the length of one run.
  return [fn = std::move(fn)](const Call& c) { return c.client.AuthQuery(fn); };
}

// The whole params object is the function's argument object.
Run query_params(std::string fn) {
  // Members the table does not describe are passed on as well, since nothing is filtered here. For
  // materials.get, params of {"code":"A1"} become the function's arguments exactly as they are.
  return [fn = std::move(fn)](const Call& c) { return c.client.AuthQuery(fn, c.params); };
}

Run site_get(std::string path) {
  return [path = std::move(path)](const Call& c) { return c.client.SiteGet(path); };
}

Run agent_get_default_secret(std::string path) {
  // The return type is spelled out because the two returns differ, one an error and one a Result,
  // and a lambda cannot deduce a common type from them.
  return [path = std::move(path)](const Call& c) -> Result<Bytes> {
    auto secret = c.creds.get(Credential::DefaultAgentSecret);
    // Without a stored secret the method fails here, before any request goes to the agent.
    if (!secret) return secret.error();
    return c.client.AgentGet(path, *secret);
  };
}

// These schemas are parsed as JSON when the discovery document is written, so each must be valid
// JSON text; a mistake would show up only when rpc.discover is called.
constexpr std::string_view kText = R"({"type":"string"})";
constexpr std::string_view kObject = R"({"type":"object"})";
constexpr std::string_view kAny = "{}";

// The final true, like the rest of a Param, only feeds the discovery document. The run functions
// do not consult it: a call without "fn" reaches the client with an empty function name.
const Param kFunction{"fn", kText, "Function path, such as dashboard:listMaterials", true};
const Param kArgs{"args", kObject, "Argument object of the function; anything else: none"};
const Param kSitePath{"path", kText, "Route path on the site", true};
const Param kAPIPath{"path", kText, "Route path on the web app", true};
const Param kAgentPath{"path", kText, "Route path on the agent", true};
const Param kQuery{"params", kObject, "Query values, each sent as text"};
const Param kBody{"body", kAny, "Request body; absent sends null"};
const Param kSecret{"secret", kText,
                    "Bearer secret for the agent; empty or absent: the installation's own"};

// Adding a row is enough to make a method callable and listed by rpc.discover. The row order is
// the order in which methods are listed, and the designated initialisers must follow the order of
// Method's fields. Names must be unique, because the index in findMethod keeps the first of two
// equal ones.
std::vector<Method> build_table() {
  return {
      {.name = "convex.query",
       .summary = "Call any Convex query",
       .params = {kFunction, kArgs},
       .run =
           [](const Call& c) {
             // Here the arguments are nested, unlike in query_params:
             // {"fn":"dashboard:listMaterials","args":{"a":1}} passes {"a":1}, and "fn" itself is
             // not part of the arguments.
             return c.client.AuthQuery(text(c.params, "fn"), function_args(c.params));
           }},
      {.name = "convex.mutation",
       .summary = "Call any Convex mutation",
       .params = {kFunction, kArgs},
       .run =
           [](const Call& c) {
             return c.client.AuthMutation(text(c.params, "fn"), function_args(c.params));
           }},
      {.name = "site.get",
       .summary = "GET a site route",
       .params = {kSitePath, kQuery},
       .run =
           [](const Call& c) {
             return c.client.SiteGet(text(c.params, "path"), query_of(c.params));
           }},
      {.name = "site.post",
       .summary = "POST to a site route",
       .params = {kSitePath, kBody},
       .run =
           [](const Call& c) {
             // A default-constructed json::Value is null, so an absent body and an explicit null
             // are sent alike.
             return c.client.SitePost(text(c.params, "path"),
                                      member(c.params, "body").value_or(json::Value()));
           }},
      {.name = "api.get",
       .summary = "GET a web-app API route",
       .params = {kAPIPath, kQuery},
       .run =
           [](const Call& c) {
             return c.client.APIGet(text(c.params, "path"), query_of(c.params));
           }},
      {.name = "api.post",
       .summary = "POST to a web-app API route",
       .params = {kAPIPath, kBody},
       .run =
           [](const Call& c) {
             return c.client.APIPost(text(c.params, "path"),
                                     member(c.params, "body").value_or(json::Value()));
           }},
      {.name = "agent.get",
       .summary = "GET an agent route",
       .params = {kAgentPath, kSecret},
       .run = [](const Call& c) -> Result<Bytes> {
         auto secret = agent_secret(c);
         if (!secret) return secret.error();
         return c.client.AgentGet(text(c.params, "path"), *secret);
       }},
      {.name = "agent.post",
       .summary = "POST to an agent route",
       .params = {kAgentPath, kSecret, {"body", kAny, "Request body; absent or null: none"}},
       .run = [](const Call& c) -> Result<Bytes> {
         // The secret is settled first, so a failed lookup ends the call before the body is looked
         // at.
         auto secret = agent_secret(c);
         if (!secret) return secret.error();
         // A null body is no body, the same as an absent one.
         auto body = member(c.params, "body");
         if (body && body->is_null()) body.reset();
         return c.client.AgentPost(text(c.params, "path"), *secret, body);
       }},
      {.name = "materials.list",
       .summary = "List all materials",
       .run = query("dashboard:listMaterials")},
      {.name = "materials.get",
       .summary = "Get a material by code",
       .params = {{"code", kText, "Material code", true}},
       .run = query_params("dashboard:getMaterialByCode")},
      {.name = "materials.search",
       .summary = "Search materials",
       .params = {{"query", kText, "Search text", true}},
       .run = query_params("dashboard:searchMaterials")},
      {.name = "recipes.list", .summary = "List recipes", .run = query("dashboard:listRecipes")},
      {.name = "sales-orders.list",
       .summary = "List sales orders",
       .run = query("dashboard:listSalesOrders")},
      {.name = "production-orders.list",
       .summary = "List production orders",
       .run = query("dashboard:listProductionOrders")},
      {.name = "purchase-orders.list",
       .summary = "List purchase orders",
       .run = query("dashboard:listPurchaseOrders")},
      {.name = "invoices.list", .summary = "List invoices", .run = query("dashboard:listInvoices")},
      {.name = "accounts.list", .summary = "List accounts", .run = query("dashboard:listAccounts")},
      {.name = "employees.list",
       .summary = "List employees",
       .run = query("dashboard:listEmployees")},
      {.name = "checklists.templates",
       .summary = "List checklist templates",
       .run = query("checklists:listTemplates")},
      {.name = "checklists.runs",
       .summary = "List checklist runs",
       .params = {{"templateId", kText, "Only the runs of this template"}},
       .run = query_params("checklists:listRuns")},
      {.name = "calibration.templates",
       .summary = "List calibration templates",
       .run = site_get("/mobile/calibration/templates")},
      {.name = "calibration.overdue",
       .summary = "List overdue calibrations",
       .run = site_get("/mobile/calibration/overdue")},
      {.name = "concerns.list", .summary = "List concerns", .run = site_get("/mobile/concerns")},
      {.name = "leads.companies",
       .summary = "List lead companies",
       .run = query("leadFinder:listCompanies")},
      {.name = "leads.contacts",
       .summary = "List lead contacts",
       .params = {{"companyId", kText, "Only the contacts of this company"}},
       .run = query_params("leadFinder:listContacts")},
      {.name = "wiki.pages", .summary = "List wiki pages", .run = site_get("/mobile/wiki/pages")},
      {.name = "erp.sync",
       .summary = "Start an ERP synchronisation",
       .run = [](const Call& c) -> Result<Bytes> {
         // Takes no parameters: a "secret" given by the caller is ignored, unlike in agent.get and
         // agent.post.
         auto secret = c.creds.get(Credential::DefaultAgentSecret);
         if (!secret) return secret.error();
         return c.client.AgentPost("/sync", *secret, std::nullopt);
       }},
      // The agent's health route is open: no authorization header at all.
      {.name = "erp.status",
       .summary = "Health of the ERP agent",
       .run = [](const Call& c) { return c.client.AgentGet("/health", ""); }},
      {.name = "erp.check",
       .summary = "Check the ERP connection",
       .run = agent_get_default_secret("/check-erp")},
      {.name = "email.inbox",
       .summary = "List inbox e-mails",
       .run = query("dashboard:listInboxEmails")},
      {.name = "files.ls",
       .summary = "List a folder of the file server",
       .params = {{"path", kText, "Folder to list; empty or absent: /"}},
       .run =
           [](const Call& c) {
             // The default is put in here because text() cannot tell a missing path from an empty
             // one; both list "/".
             std::string path = text(c.params, "path");
             return c.client.APIGet("/api/file-server/ls", {{"path", path.empty() ? "/" : path}});
           }},
      // Built from this very table when asked, so it cannot leave a method out.
      {.name = kDiscoverMethod,
       .summary = "This server's methods as an OpenRPC document",
       .run = [](const Call& c) -> Result<Bytes> {
         // Asking for the table inside the lambda matters: this runs after the table exists.
         // Calling methodTable() directly while build_table() runs would re-enter the
         // initialisation of its static variable, which is undefined behaviour.
         return openrpcDocument(methodTable(), c.version, c.endpoint);
       }},
  };
}

}  // namespace

const std::vector<Method>& methodTable() {
  // C++ initialises a local static once, even when several threads arrive together. The returned
  // reference stays valid until the program exits.
  static const std::vector<Method> table = build_table();
  return table;
}

const Method* findMethod(std::string_view name) {
  // Keys and values both refer to the table's rows rather than copying them. That holds because
  // the vector is const and static, so its rows never move. The index is likewise built once, on
  // the first lookup.
  static const std::map<std::string_view, const Method*> index = [] {
    std::map<std::string_view, const Method*> m;
    for (const auto& row : methodTable()) m.emplace(row.name, &row);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::optional<QueryPairs> toStringMap(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  QueryPairs out;
  // Nested values are flattened to text as well, not refused: {"limit":10,"q":"ab"} gives limit
  // "10" and q "ab".
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = FormatValue(it.value());
  return out;
}

}  // namespace orv::rpc
