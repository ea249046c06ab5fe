#include "rpc/methods.h"

#include <map>

#include "core/output.h"

namespace orv::rpc {
namespace {

using Run = std::function<Result<Bytes>(const Call&)>;

// A parameter that should be text: only a JSON string counts, anything else
// (absent included) is the empty text.
std::string text(const json::Value& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An optional member: nothing when absent.
std::optional<json::Value> member(const json::Value& params, const char* key) {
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
  auto it = params.find("params");
  if (it == params.end()) return {};
  return toStringMap(*it).value_or(QueryPairs{});
}

// The caller's bearer secret for the agent, or the installation's default.
Result<std::string> agent_secret(const Call& c) {
  std::string given = text(c.params, "secret");
  if (!given.empty()) return given;
  return c.creds.get(Credential::DefaultAgentSecret);
}

Run query(std::string fn) {
  return [fn = std::move(fn)](const Call& c) { return c.client.AuthQuery(fn); };
}

// The whole params object is the function's argument object.
Run query_params(std::string fn) {
  return [fn = std::move(fn)](const Call& c) { return c.client.AuthQuery(fn, c.params); };
}

Run site_get(std::string path) {
  return [path = std::move(path)](const Call& c) { return c.client.SiteGet(path); };
}

Run agent_get_default_secret(std::string path) {
  return [path = std::move(path)](const Call& c) -> Result<Bytes> {
    auto secret = c.creds.get(Credential::DefaultAgentSecret);
    if (!secret) return secret.error();
    return c.client.AgentGet(path, *secret);
  };
}

std::vector<Method> build_table() {
  return {
      {"convex.query",
       [](const Call& c) {
         return c.client.AuthQuery(text(c.params, "fn"), function_args(c.params));
       }},
      {"convex.mutation",
       [](const Call& c) {
         return c.client.AuthMutation(text(c.params, "fn"), function_args(c.params));
       }},
      {"site.get",
       [](const Call& c) { return c.client.SiteGet(text(c.params, "path"), query_of(c.params)); }},
      {"site.post",
       [](const Call& c) {
         return c.client.SitePost(text(c.params, "path"),
                                  member(c.params, "body").value_or(json::Value()));
       }},
      {"api.get",
       [](const Call& c) { return c.client.APIGet(text(c.params, "path"), query_of(c.params)); }},
      {"api.post",
       [](const Call& c) {
         return c.client.APIPost(text(c.params, "path"),
                                 member(c.params, "body").value_or(json::Value()));
       }},
      {"agent.get",
       [](const Call& c) -> Result<Bytes> {
         auto secret = agent_secret(c);
         if (!secret) return secret.error();
         return c.client.AgentGet(text(c.params, "path"), *secret);
       }},
      {"agent.post",
       [](const Call& c) -> Result<Bytes> {
         auto secret = agent_secret(c);
         if (!secret) return secret.error();
         // A null body is no body, the same as an absent one.
         auto body = member(c.params, "body");
         if (body && body->is_null()) body.reset();
         return c.client.AgentPost(text(c.params, "path"), *secret, body);
       }},
      {"materials.list", query("dashboard:listMaterials")},
      {"materials.get", query_params("dashboard:getMaterialByCode")},
      {"materials.search", query_params("dashboard:searchMaterials")},
      {"recipes.list", query("dashboard:listRecipes")},
      {"sales-orders.list", query("dashboard:listSalesOrders")},
      {"production-orders.list", query("dashboard:listProductionOrders")},
      {"purchase-orders.list", query("dashboard:listPurchaseOrders")},
      {"invoices.list", query("dashboard:listInvoices")},
      {"accounts.list", query("dashboard:listAccounts")},
      {"employees.list", query("dashboard:listEmployees")},
      {"checklists.templates", query("checklists:listTemplates")},
      {"checklists.runs", query_params("checklists:listRuns")},
      {"calibration.templates", site_get("/mobile/calibration/templates")},
      {"calibration.overdue", site_get("/mobile/calibration/overdue")},
      {"concerns.list", site_get("/mobile/concerns")},
      {"leads.companies", query("leadFinder:listCompanies")},
      {"leads.contacts", query_params("leadFinder:listContacts")},
      {"wiki.pages", site_get("/mobile/wiki/pages")},
      {"erp.sync",
       [](const Call& c) -> Result<Bytes> {
         auto secret = c.creds.get(Credential::DefaultAgentSecret);
         if (!secret) return secret.error();
         return c.client.AgentPost("/sync", *secret, std::nullopt);
       }},
      // The agent's health route is open: no authorization header at all.
      {"erp.status", [](const Call& c) { return c.client.AgentGet("/health", ""); }},
      {"erp.check", agent_get_default_secret("/check-erp")},
      {"email.inbox", query("dashboard:listInboxEmails")},
      {"files.ls",
       [](const Call& c) {
         std::string path = text(c.params, "path");
         return c.client.APIGet("/api/file-server/ls", {{"path", path.empty() ? "/" : path}});
       }},
  };
}

}  // namespace

const std::vector<Method>& methodTable() {
  static const std::vector<Method> table = build_table();
  return table;
}

const Method* findMethod(std::string_view name) {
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
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = FormatValue(it.value());
  return out;
}

}  // namespace orv::rpc
