// Tools 39-43, 128-135, 180-191 and 227-239: the agent microservices, ERP
// synchronisation and backups, the organisation and its users, direct calls
// of backend functions, outbound webhooks and customer report e-mails.
#include <optional>

#include "mcp/catalogue.h"

namespace orv::mcp {
namespace {

// Builds the rows of four tool groups. A row made with mapped carries its backend call and
// argument forms as data, while a row made with ownLogic names a handler that reads the JSON
// arguments itself, calls env.client and turns the reply into an mcpToolResult. The handlers keep
// no state between calls; they share constant service tables, which also supply the allowed names
// shown in some rows. Where a handler needs a credential, it fetches it first and returns the
// error without sending a request if that fails.
ToolRow withSecret(ToolRow row, Credential secret) {
  row.secret = secret;
  return row;
}

// ---- the agent microservices ----

struct Service {
  // Key that lookup compares with the tool argument, and the text namesOf offers as an allowed
  // value, so a renamed entry changes both together.
  const char* name;
  // Several services may share a port: in kTriggers, erp-sync, commodity-sync, bom-cost-sync and
  // backup all use 8319 and differ only by route.
  int port;
  const char* route;
  // Which credential to fetch before the call, not the secret text itself. With nullopt,
  // serviceTrigger skips the credential lookup and passes an empty string.
  std::optional<Credential> secret;
};

// What orvik_services_trigger can start.
const Service kTriggers[] = {
    {"erp-sync", 8319, "/sync", Credential::DefaultAgentSecret},
    {"pokayoke-sync", 8323, "/sync", Credential::PokayokeSyncSecret},
    {"customer-reports", 8324, "/send", Credential::CustomerReportsSecret},
    {"commodity-sync", 8319, "/commodity-sync", Credential::DefaultAgentSecret},
    {"bom-cost-sync", 8319, "/bom-cost-sync", Credential::DefaultAgentSecret},
    {"backup", 8319, "/backup", Credential::DefaultAgentSecret},
    {"erpnext-sync", 8321, "/sync", std::nullopt},
};

// Where orvik_services_health asks; "/health" never takes a secret.
const Service kHealth[] = {
    {"erp-sync", 8319, "/health", std::nullopt},
    {"pokayoke-sync", 8323, "/health", std::nullopt},
    {"customer-reports", 8324, "/health", std::nullopt},
    {"mcp-http", 8322, "/health", std::nullopt},
    {"lead-finder", 8320, "/health", std::nullopt},
    {"erpnext-sync", 8321, "/health", std::nullopt},
};

// Taking the array by reference lets N be deduced, so a table can grow without a separate length
// to maintain. Names come back in table order.
template <size_t N>
std::vector<std::string> namesOf(const Service (&table)[N]) {
  std::vector<std::string> names;
  for (const auto& s : table) names.emplace_back(s.name);
  return names;
}

// Linear search by exact, case-sensitive name; the first match wins, so names must stay unique
// within one table. The returned pointer refers into the table itself, which lives as long as the
// program, and is null when nothing matches, so callers test it before use.
template <size_t N>
const Service* lookup(const Service (&table)[N], const std::string& name) {
  for (const auto& s : table)
    if (name == s.name) return &s;
  return nullptr;
}

// An unknown service is an answer, not a failure: the assistant reads it.
mcpToolResult unknownService(const std::string& name) {
  // For the name "foo" the text is an object with the key error and the value "Unknown service:
  // foo". It leaves out the second argument true that the failure branches of the other handlers
  // pass to textResult.
  return textResult(json::encode(json::Value{{"error", "Unknown service: " + name}}));
}

// Looks only in kHealth, which differs from kTriggers: "backup" can be started but has no health
// entry, so asking for it here gives the unknown service answer and no request is made.
mcpToolResult serviceHealth(const McpEnv& env, const json::Value& args) {
  const std::string name = textArg(args, "service");
  const Service* s = lookup(kHealth, name);
  if (!s) return unknownService(name);
  // The empty last argument stands where serviceTrigger puts a secret; no entry of kHealth names
  // one.
  return commonResult(env.client.ServiceGet(s->port, s->route, ""));
}

// Resolves the name to port, route and credential, then posts without a body. For "commodity-sync"
// that is a POST to port 8319 on /commodity-sync with DefaultAgentSecret. The reply only tells how
// the start request went, since the run itself goes on asynchronously.
mcpToolResult serviceTrigger(const McpEnv& env, const json::Value& args) {
  const std::string name = textArg(args, "service");
  const Service* s = lookup(kTriggers, name);
  if (!s) return unknownService(name);
  // Stays empty for an entry without a credential, which in kTriggers is only erpnext-sync.
  std::string secret;
  if (s->secret) {
    auto got = env.creds.get(*s->secret);
    // Must come before got.value() is read. Returning here means a missing credential starts
    // nothing, and the message of the credential store reaches the assistant flagged with true.
    if (!got) return textResult(got.error().message, true);
    secret = std::move(got.value());
  }
  // The final nullopt is the absent body: a service started this way gets no options. Choosing
  // entity kinds for an ERP sync is possible only through erpSync.
  return commonResult(env.client.ServicePost(s->port, s->route, secret, std::nullopt));
}

// ---- ERP synchronisation and backups ----

// The non-empty string elements of a list argument; nothing when there are none.
std::optional<json::Value> nonEmptyTexts(const json::Value& args, const char* key) {
  // A missing key and a value of another type are treated alike. A single string such as
  // "materials" is not wrapped into a list; it yields nullopt as well.
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return std::nullopt;
  json::Value out = json::Value::array();
  // Elements that don't qualify are dropped without an error and the rest keep their order:
  // ["materials", "", 5] becomes ["materials"]. The type test has to come first, because the
  // string reference may be taken only from a string element.
  for (const auto& e : *it)
    if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e);
  // An empty result is reported as nullopt rather than as an empty array, so the caller cannot
  // send a list that names no entity. Both [] and ["", 5] end here.
  if (out.empty()) return std::nullopt;
  return out;
}

// Starts a sync through AgentPost, so neither a port nor the service tables are involved. Entity
// names are filtered here only by type and emptiness; the list of accepted kinds stands in the
// orvik_erp_sync row and must be kept up to date there.
mcpToolResult erpSync(const McpEnv& env, const json::Value& args) {
  auto secret = env.creds.get(Credential::DefaultAgentSecret);
  if (!secret) return textResult(secret.error().message, true);
  // Remains nullopt when no usable entity was given, which is how a sync of all kinds is
  // requested. With ["invoices"] the body becomes an object whose entities key holds that list.
  std::optional<json::Value> body;
  if (auto entities = nonEmptyTexts(args, "entities"))
    body = json::Value{{"entities", std::move(*entities)}};
  return commonResult(env.client.AgentPost("/sync", secret.value(), body));
}

// Joins two GET answers into one object. The arguments parameter is unnamed because the tool takes
// none, but it has to stay so that the signature matches the other handlers given to ownLogic.
mcpToolResult backupStatus(const McpEnv& env, const json::Value&) {
  auto runs = env.client.APIGet("/api/backup/runs");
  auto mounts = env.client.APIGet("/api/backup/mounts");
  // Both requests have already been made at this point, so a failure of the first does not save
  // the second. If both fail, only the message for the runs is returned.
  if (!runs) return textResult(runs.error().message, true);
  if (!mounts) return textResult(mounts.error().message, true);
  // Decoding starts only once both requests have succeeded, and each result is tested before it is
  // dereferenced below. Any failure ends the handler, so the assistant gets both parts or an
  // error, but no half-filled answer.
  auto runsValue = json::decode(runs.value());
  if (!runsValue) return textResult("the backup runs answer is not valid JSON", true);
  auto mountsValue = json::decode(mounts.value());
  if (!mountsValue) return textResult("the backup mounts answer is not valid JSON", true);
  // The keys mounts and runs are promised in the description of orvik_backup_status; change them
  // in both places.
  json::Record out;
  out["mounts"] = json::Record(*mountsValue);
  out["runs"] = json::Record(*runsValue);
  return textResult(json::encode(out));
}

// ---- organisation and users ----

// The flags a new user gets when none are given: wiki reading only.
json::Value defaultPermissions() {
  json::Value p = json::Value::object();
  // Each flag is written out as false instead of being left out, so the object sent for a new user
  // states every permission listed here. A new flag has to be added to this list to be part of the
  // default.
  for (const char* key : {"financialData",
                          "wikiRead",
                          "wikiWrite",
                          "mailIntelligence",
                          "erpAccess",
                          "erpMaterials",
                          "erpOrders",
                          "erpInvoices",
                          "erpEmployees",
                          "erpRecipes",
                          "erpProductionOrders",
                          "checklistsAccess",
                          "checklistTemplateModification",
                          "nonConformance",
                          "calibrationRead",
                          "calibrationWrite",
                          "manufacturingRead",
                          "manufacturingWrite",
                          "documents",
                          "surveys",
                          "settings",
                          "leadFinder",
                          "fileServer",
                          "chatAccess",
                          "userManagement"})
    p[key] = false;
  // Has to follow the loop, which also sets wikiRead to false. The result is 25 keys, of which
  // only this one is true.
  p["wikiRead"] = true;
  return p;
}

// Gives the argument only if it is a JSON object; a missing key, null, a string or an array all
// become nullopt. An empty object counts as given and is returned as it is, which matters to
// callers that add a default with value_or.
std::optional<json::Value> objectArg(const json::Value& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_object()) return std::nullopt;
  return *it;
}

// Permissions that are given replace the defaults as a whole and are not merged with them:
// {"wikiWrite": true} is sent with that single key, and {} is sent empty. Only a missing or
// non-object value brings in defaultPermissions.
mcpToolResult createUser(const McpEnv& env, const json::Value& args) {
  // The iterator is compared with end() before it is dereferenced below, and the type is tested
  // before get<bool>(). Only a real JSON true makes an administrator; a missing value, the string
  // "true" or the number 1 all give false.
  auto flag = args.find("isAdmin");
  json::Value body = {
      {"email", textArg(args, "email")},
      {"password", textArg(args, "password")},
      {"isAdmin", flag != args.end() && flag->is_boolean() && flag->get<bool>()},
      {"permissions", objectArg(args, "permissions").value_or(defaultPermissions())},
  };
  return commonResult(env.client.APIPost("/api/auth/create-user", body));
}

mcpToolResult setPermissions(const McpEnv& env, const json::Value& args) {
  // Unlike createUser, this does not fall back to defaultPermissions. A missing or non-object
  // value is sent as an explicit null, so an existing user's flags are not exchanged for the
  // wiki-only set because an argument was malformed.
  json::Value body = {
      {"email", textArg(args, "email")},
      {"permissions", objectArg(args, "permissions").value_or(json::Value(nullptr))},
  };
  return commonResult(env.client.APIPost("/api/auth/set-permissions", body));
}

mcpToolResult convexQuery(const McpEnv& env, const json::Value& args) {
  // The function path goes to the backend as given, with no table of known names in between.
  // Arguments that are not an object are passed as nullopt, just as if they had been left out.
  return commonResult(env.client.AuthQuery(textArg(args, "fn"), objectArg(args, "args")));
}

// Differs from convexQuery only in calling AuthMutation, so the caller has to pick the tool that
// fits the kind of function; nothing here works it out from the path.
mcpToolResult convexMutation(const McpEnv& env, const json::Value& args) {
  return commonResult(env.client.AuthMutation(textArg(args, "fn"), objectArg(args, "args")));
}

// Allowed names for orvik_services_history: the union of kTriggers and kHealth, nine in all. It is
// written by hand, so a service added to either table must be added here too. Being a vector, it
// is built at program start, so agentServiceTools must not be called from a static initialiser in
// another source file, which might run earlier.
const std::vector<std::string> kServiceNames = {
    "erp-sync", "commodity-sync",   "pokayoke-sync", "bom-cost-sync", "lead-finder",
    "mcp-http", "customer-reports", "backup",        "erpnext-sync",
};

}  // namespace

// Three name sets are in use: history takes kServiceNames, health takes the names of kHealth and
// trigger those of kTriggers. Thus "lead-finder" has a history and a health check but cannot be
// started here. The last two sets are taken from the very tables their handlers search, so the
// offered names and the lookup agree. The names within the description of orvik_services_status
// are plain text and need editing by hand.
std::vector<ToolRow> agentServiceTools() {
  return {
      mapped("orvik_services_status", Call::AuthQuery, "agentServices:getServiceStatus",
             "Latest run of every agent microservice (erp-sync, commodity-sync, pokayoke-sync, "
             "bom-cost-sync, lead-finder, mcp-http, customer-reports, backup, erpnext-sync): "
             "when it ran, its status and how long it took. Use for \"servisler çalışıyor mu?\" "
             "or \"when did the ERP sync last run?\"."),
      mapped("orvik_services_history", Call::AuthQuery, "agentServices:getServiceHistory",
             "Run history of one agent microservice, newest first, with status, duration and "
             "error text of each run.",
             {arg("service", Str, Form::Text, "The microservice.").required().oneOf(kServiceNames),
              arg("limit", Num, Form::NumberIfPositive, "How many runs (default 20).")}),
      mapped("orvik_services_recent", Call::AuthQuery, "agentServices:getRecentRuns",
             "Recent runs across all agent microservices, newest first.",
             {arg("limit", Num, Form::NumberIfPositive, "How many runs (default 30).")}),
      ownLogic("orvik_services_health",
               "Live health of one agent microservice, asked on its /health route. An unknown "
               "service name is answered with an error object naming it.",
               {listed("service", Str, "The microservice.").required().oneOf(namesOf(kHealth))},
               serviceHealth)
          .reads(),
      ownLogic("orvik_services_trigger",
               "Start one agent microservice now (an ERP sync, a commodity price sync, a BOM cost "
               "refresh, a backup, customer report e-mails, ...). The run itself is "
               "asynchronous: follow it with orvik_services_history. Confirm with the user "
               "first.",
               {listed("service", Str, "The microservice to start.")
                    .required()
                    .oneOf(namesOf(kTriggers))},
               serviceTrigger)
          .writes(),
  };
}

// Two rows have their own handler: orvik_erp_sync, because its body is optional and depends on
// filtering, and orvik_backup_status, because it combines two requests. Of the mapped agent calls,
// only /check-erp is wrapped in withSecret; /health is called without a credential, as in the
// health table. The ERP sync can also be started by orvik_services_trigger, but then without a
// choice of entities.
std::vector<ToolRow> syncBackupTools() {
  return {
      ownLogic(
          "orvik_erp_sync",
          "Start an ERP synchronisation on the ERP agent, of all entity kinds or only of "
          "the kinds given. It runs asynchronously; watch it with orvik_erp_runs and "
          "orvik_erp_logs.",
          {listed("entities", List, "Entity kinds to synchronise; leave out for all.")
               .of(Str)
               .oneOf({"materials", "recipes", "salesOrders", "productionOrders", "purchaseOrders",
                       "accounts", "currencyRates", "invoices", "employees"})},
          erpSync)
          .writes(),
      mapped("orvik_erp_status", Call::AgentGet, "/health",
             "Health and synchronisation status of the ERP agent: whether a sync is running "
             "and how the last one ended."),
      withSecret(mapped("orvik_erp_check", Call::AgentGet, "/check-erp",
                        "Connectivity check of the ERP agent to the ERP: login, TCP connection "
                        "and database, step by step. Use when ERP syncs fail."),
                 Credential::DefaultAgentSecret),
      mapped("orvik_erp_runs", Call::AuthQuery, "dashboard:listSyncRuns",
             "Recent ERP synchronisation runs with status, counts and duration."),
      mapped("orvik_erp_logs", Call::AuthQuery, "syncEvents:listSyncLogLines",
             "Log lines of ERP synchronisation, optionally of one run.",
             {arg("runId", Str, Form::TextIfNonEmpty, "Only the lines of this run.")}),
      ownLogic("orvik_backup_status",
               "Last backup run and the health of the backup mounts (office and storage), in one "
               "answer with the keys mounts and runs.",
               {}, backupStatus)
          .reads(),
      mapped("orvik_backup_trigger", Call::APIPost, "/api/backup/trigger",
             "Start a manual backup now. Confirm with the user first."),
      mapped("orvik_backup_config", Call::APIGet, "/api/backup/config",
             "Backup configuration: storage host, user, folders and schedule."),
  };
}

// Arguments declared with listed carry no form, unlike those declared with arg: the handler reads
// them by key. The names email, password, isAdmin, permissions, fn and args must therefore match
// the strings used in createUser, setPermissions, convexQuery and convexMutation, or the handler
// will treat the value as missing. The calls after a row, such as reads(), sets() and destroys(),
// mark its kind of effect, so a new row that changes users should be given the marker that fits.
std::vector<ToolRow> adminTools() {
  return {
      mapped("orvik_org_users", Call::AuthQuery, "dashboard:listOrgUsers",
             "Users of the organisation with their e-mail, name, admin role and status."),
      mapped("orvik_org_subscription", Call::SiteGet, "/mobile/subscription/status",
             "The organisation's subscription status: plan, seats and renewal date."),
      mapped("orvik_org_config", Call::AuthQuery, "dashboard:getOrgConfig",
             "The organisation's ERP integration settings: erpType (logo, nexterp or none), "
             "stock synchronisation status, ERPNext status and stock data source. You do not "
             "need to call this to decide which tools to use: every tool works whatever the "
             "ERP type."),
      ownLogic("orvik_org_users_create",
               "Create a user of the organisation with e-mail, password, admin role and "
               "permission flags. Without permissions the user may only read the wiki. Admin "
               "only; confirm with the user first.",
               {listed("email", Str, "E-mail address of the new user.").required(),
                listed("password", Str, "Initial password, at least 8 characters.").required(),
                listed("isAdmin", Bool, "Whether the user is an administrator."),
                listed("permissions", Obj,
                       "Permission flags (booleans): financialData, wikiRead, wikiWrite, "
                       "mailIntelligence, erpAccess, erpMaterials, erpOrders, erpInvoices, "
                       "erpEmployees, erpRecipes, checklistsAccess, "
                       "checklistTemplateModification, nonConformance, calibrationRead, "
                       "calibrationWrite, manufacturingRead, manufacturingWrite, documents, "
                       "surveys, settings, leadFinder, fileServer, chatAccess, userManagement.")},
               createUser)
          .writes(),
      mapped("orvik_org_users_set_admin", Call::APIPost, "/api/auth/set-admin",
             "Grant or revoke the admin role of a user. Admin only.",
             {arg("email", Str, Form::Text, "E-mail address of the user.").required(),
              arg("isAdmin", Bool, Form::Flag, "true to grant, false to revoke.").required()})
          .sets(),
      ownLogic("orvik_org_users_set_permissions",
               "Replace all permission flags of a user with the ones given. Admin only.",
               {listed("email", Str, "E-mail address of the user.").required(),
                listed("permissions", Obj, "The complete set of permission flags (booleans).")
                    .required()},
               setPermissions)
          .destroys(),
      mapped("orvik_org_users_suspend", Call::APIPost, "/api/auth/suspend-user",
             "Suspend or reactivate a user. Admin only.",
             {arg("email", Str, Form::Text, "E-mail address of the user.").required(),
              arg("suspend", Bool, Form::Flag, "true to suspend, false to reactivate.").required()})
          .sets(),
      mapped("orvik_org_users_remove", Call::APIPost, "/api/auth/remove-user",
             "Remove a user from the organisation. Admin only; confirm with the user first.",
             {arg("email", Str, Form::Text, "E-mail address of the user.").required()})
          .destroys(),
      mapped("orvik_org_users_pending", Call::APIGet, "/api/auth/pending-users",
             "Pending requests to join the organisation."),
      mapped("orvik_org_users_approve", Call::APIPost, "/api/auth/approve-join",
             "Approve a pending request to join the organisation. Admin only.",
             {arg("email", Str, Form::Text, "E-mail address of the person asking to join.")
                  .required()})
          .sets(),
      ownLogic("orvik_convex_query",
               "Run any backend query function by its path, such as \"dashboard:listMaterials\", "
               "with an argument object. Use only when no dedicated tool fits.",
               {listed("fn", Str, "Function path: module, colon, function name.").required(),
                listed("args", Obj, "Arguments of the function.")},
               convexQuery)
          .reads(),
      ownLogic("orvik_convex_mutation",
               "Run any backend mutation function by its path with an argument object. Use only "
               "when no dedicated tool fits; confirm with the user first.",
               {listed("fn", Str, "Function path: module, colon, function name.").required(),
                listed("args", Obj, "Arguments of the function.")},
               convexMutation)
          .sends(),
  };
}

// Every row here is mapped, so behaviour is changed through the argument forms and not in a
// handler. orvik_webhook_update requires only webhookId, which allows partial changes.
// orvik_customer_report_create goes to upsertConfig and requires everything but configId and
// stockMaterialCodes, so even an update has to supply the other fields again; the add and remove
// tools change one recipient or material instead. Optional values use different forms in the two
// halves, for example NumberIfPositive for webhook deliveries and NumberIfGiven for report
// history, so check the form when copying a row across.
std::vector<ToolRow> webhookReportTools() {
  return {
      // ---- webhooks ----
      mapped("orvik_webhooks_list", Call::AuthQuery, "webhooks:listWebhooks",
             "Outbound webhooks of the organisation with their URL, events and state."),
      mapped("orvik_webhook_create", Call::AuthMutation, "webhooks:createWebhook",
             "Create an outbound webhook: the platform posts the named events (such as "
             "material.created, salesOrder.updated, or * for all) to the URL, signed with "
             "HMAC-SHA256 when a secret is given.",
             {arg("name", Str, Form::Text, "Name of the webhook.").required(),
              arg("url", Str, Form::Text, "Target URL.").required(),
              arg("secret", Str, Form::TextIfNonEmpty, "Signing secret."),
              arg("headers", Str, Form::TextIfNonEmpty, "Extra headers as a JSON object text."),
              arg("events", List, Form::Raw, "Events to send.").of(Str).required()}),
      mapped("orvik_webhook_update", Call::AuthMutation, "webhooks:updateWebhook",
             "Change a webhook; only the fields given are changed.",
             {arg("webhookId", Str, Form::Text, "Id of the webhook.").required(),
              arg("name", Str, Form::TextIfNonEmpty, "New name."),
              arg("url", Str, Form::TextIfNonEmpty, "New target URL."),
              arg("secret", Str, Form::TextIfNonEmpty, "New signing secret."),
              arg("headers", Str, Form::TextIfNonEmpty, "Extra headers as a JSON object text."),
              arg("events", List, Form::RawIfPresent, "Events to send.").of(Str),
              arg("enabled", Bool, Form::RawIfPresent, "Whether deliveries are made.")})
          .sets(),
      mapped("orvik_webhook_delete", Call::AuthMutation, "webhooks:deleteWebhook",
             "Delete a webhook. Confirm with the user first.",
             {arg("webhookId", Str, Form::Text, "Id of the webhook.").required()})
          .destroys(),
      mapped("orvik_webhook_deliveries", Call::AuthQuery, "webhooks:listDeliveries",
             "Recent delivery attempts with status code and error, optionally of one webhook.",
             {arg("webhookId", Str, Form::TextIfNonEmpty, "Only deliveries of this webhook."),
              arg("limit", Num, Form::NumberIfPositive, "How many (default 50).")}),

      // ---- customer reports ----
      mapped("orvik_customer_report_list", Call::AuthQuery, "customerReports:listConfigs",
             "Customer report configurations: periodic e-mails to a customer account with its "
             "sales orders, purchase orders and/or stock."),
      mapped("orvik_customer_report_create", Call::AuthMutation, "customerReports:upsertConfig",
             "Create a customer report configuration, or with configId update one.",
             {arg("configId", Str, Form::TextIfGiven, "Configuration to update."),
              arg("accountCode", Str, Form::Text, "Customer account code.").required(),
              arg("accountName", Str, Form::Text, "Customer account name.").required(),
              arg("recipients", List, Form::Raw, "E-mail addresses.").of(Str).required(),
              arg("frequency", Str, Form::Text, "How often.").required().oneOf({"daily", "weekly"}),
              arg("includeSalesOrders", Bool, Form::Flag, "Include open sales orders.").required(),
              arg("includePurchaseOrders", Bool, Form::Flag, "Include open purchase orders.")
                  .required(),
              arg("includeStocks", Bool, Form::Flag, "Include stock of the listed materials.")
                  .required(),
              arg("stockMaterialCodes", List, Form::RawIfSet, "Materials of the stock section.")
                  .of(Str),
              arg("language", Str, Form::Text, "Language of the e-mail.")
                  .required()
                  .oneOf({"en", "tr"}),
              arg("enabled", Bool, Form::Flag, "Whether reports are sent.").required()}),
      mapped("orvik_customer_report_delete", Call::AuthMutation, "customerReports:deleteConfig",
             "Delete a customer report configuration. Confirm with the user first.",
             {arg("configId", Str, Form::Text, "Configuration id.").required()})
          .destroys(),
      mapped("orvik_customer_report_add_recipient", Call::AuthMutation,
             "customerReports:addRecipient", "Add a recipient address to a configuration.",
             {arg("configId", Str, Form::Text, "Configuration id.").required(),
              arg("email", Str, Form::Text, "E-mail address.").required()})
          .sets(),
      mapped("orvik_customer_report_remove_recipient", Call::AuthMutation,
             "customerReports:removeRecipient", "Remove a recipient address from a configuration.",
             {arg("configId", Str, Form::Text, "Configuration id.").required(),
              arg("email", Str, Form::Text, "E-mail address.").required()})
          .destroys(),
      mapped("orvik_customer_report_add_stock", Call::AuthMutation,
             "customerReports:addStockMaterial",
             "Add a material code to the stock section of a configuration.",
             {arg("configId", Str, Form::Text, "Configuration id.").required(),
              arg("materialCode", Str, Form::Text, "Material code.").required()})
          .sets(),
      mapped("orvik_customer_report_remove_stock", Call::AuthMutation,
             "customerReports:removeStockMaterial",
             "Remove a material code from the stock section of a configuration.",
             {arg("configId", Str, Form::Text, "Configuration id.").required(),
              arg("materialCode", Str, Form::Text, "Material code.").required()})
          .destroys(),
      mapped("orvik_customer_report_history", Call::AuthQuery, "customerReports:listHistory",
             "Send history of customer reports, optionally of one configuration.",
             {arg("configId", Str, Form::TextIfGiven, "Only this configuration."),
              arg("limit", Num, Form::NumberIfGiven, "How many (default 50).")}),
  };
}

}  // namespace orv::mcp
