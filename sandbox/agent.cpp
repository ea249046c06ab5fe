// Services on the agent host: the ERP sync agent, the lead finder, the ERPNext
// sync agent and three microservices. Each checks its own bearer secret.
#include "internal.h"

namespace orv::sandbox {

namespace {

// A route that needs `secret` as bearer token (an empty secret: none needed).
Handler guarded(const std::string& secret, Handler h) {
  // The lambda keeps its own copy of the secret and the wrapped handler, so a guarded route
  // depends on no variable of the function that registered it.
  return [secret, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
    // The test runs on each request before h, so a wrapped handler sees only requests that passed
    // it and need not look at the token itself.
    if (!secret.empty() && bearer_token(req) != secret)
      return reply_json(res, 401, {{"error", "unauthorized"}});
    h(req, res);
  };
}

// A request body that may be absent: null when empty, nullopt when not JSON.
std::optional<json> optional_body(const httplib::Request& req) {
  // A null value still counts as a present optional, so the callers' !body test catches only text
  // that is not JSON: an empty body goes on as null, while "{" ends in a 400.
  if (req.body.empty()) return json(nullptr);
  return parse_json(req.body);
}

void bad_body(httplib::Response& res) {
  reply_json(res, 400, {{"error", "invalid JSON body"}});
}

// All prefixes draw from the one counter in State, so ids stay distinct across services but each
// prefix has gaps: job-7 may be followed by enx-8.
std::string run_id(State& st, const char* prefix) {
  return std::string(prefix) + "-" + std::to_string(++st.counter);
}

// Only the pointer is captured, so service must outlive the route; the callers pass string
// literals.
Handler health(const char* service) {
  return [service](const httplib::Request&, httplib::Response& res) {
    reply_json(res, 200, {{"status", "ok"}, {"service", service}, {"version", "sandbox"}});
  };
}

// A trigger that accepts an optional JSON body and reports it back.
Handler trigger(State& st, const char* service, const char* prefix) {
  // Both names are kept as bare pointers and st as a reference, so all three must live as long as
  // the router. An absent body is reported back as null under "received".
  return [&st, service, prefix](const httplib::Request& req, httplib::Response& res) {
    auto body = optional_body(req);
    if (!body) return bad_body(res);
    reply_json(res, 200,
               {{"ok", true},
                {"service", service},
                {"runId", run_id(st, prefix)},
                {"message", "started"},
                {"received", *body}});
  };
}

// Declared ahead because add_erp_agent builds these handlers too when it also answers for the
// ERPNext agent.
Handler erpnext_job(State& st, const char* job);

// The ERP sync agent. On a port other than 8319 the client also sends the
// ERPNext sync agent's requests here (when no erpnext_agent_url is set), as
// to a host that serves both: then the ERPNext agent's jobs are answered
// too, each with its own secret, and /sync tells the two callers apart by
// the secret they bring.
void add_erp_agent(Router& r, State& st) {
  const std::string& secret = st.options.credentials.default_agent_secret;
  const bool serves_erpnext_agent = st.options.agent_port != 8319;
  r.add("GET", "/health", [&st](const auto&, auto& res) {
    // The values are samples: finishedAt lies 3 h and 45.23 s (10,800,000 + 45,230 ms) after the
    // sample epoch, and the uptime grows with the id counter, not with time. After 5 ids it reads
    // 86405.
    reply_json(res, 200,
               {{"status", "ok"},
                {"service", "erp-sync"},
                {"version", "sandbox"},
                {"syncInProgress", false},
                {"lastSync",
                 {{"runId", "run-20240601-030000-a1"},
                  {"status", "success"},
                  {"finishedAt", kSampleEpochMs + 3 * 3600000.0 + 45230}}},
                {"uptimeSeconds", 86400 + st.counter.load()}});
  });
  r.add("GET", "/check-erp", guarded(secret, [](const auto&, auto& res) {
          reply_json(
              res, 200,
              {{"ok", true},
               {"steps",
                {{{"step", "login"}, {"ok", true}, {"detail", "ERP oturumu açıldı"}},
                 {{"step", "tcp"}, {"ok", true}, {"detail", "erp.local:1433 reachable"}},
                 {{"step", "mssql"}, {"ok", true}, {"detail", "SELECT 1 answered in 12 ms"}}}}});
        }));
  r.add("GET", "/fetch-erp", guarded(secret, [&st](const auto&, auto& res) {
          // Held until the reply is built, so the four counts describe the tables at one moment.
          std::lock_guard<std::mutex> lock(st.mu);
          reply_json(res, 200,
                     {{"ok", true},
                      {"mode", "fetch-only"},
                      {"written", false},
                      {"counts",
                       {{"materials", st.data.rows("materials").size()},
                        {"recipes", st.data.rows("recipes").size()},
                        {"salesOrders", st.data.rows("salesOrders").size()},
                        {"invoices", st.data.rows("invoices").size()}}}});
        }));
  // Built before the branch because both ways of registering /sync need it. Its guard is already
  // inside, so whoever calls it gets the secret check as well.
  Handler erp_sync = guarded(secret, [&st](const auto& req, auto& res) {
    auto body = optional_body(req);
    if (!body) return bad_body(res);
    json entities = "all";
    // Only an object with "entities" replaces the default; an absent body, an array or an object
    // without the key is answered with "all". The value is echoed back and selects nothing.
    if (body->is_object() && body->contains("entities")) entities = (*body)["entities"];
    reply_json(res, 200,
               {{"ok", true},
                {"message", "Sync started"},
                {"runId", run_id(st, "run")},
                {"entities", entities}});
  });
  if (!serves_erpnext_agent) {
    r.add("POST", "/sync", std::move(erp_sync));
  } else {
    const std::string& erpnext_secret = st.options.erpnext_agent_secret;
    Handler erpnext_sync = guarded(erpnext_secret, erpnext_job(st, "sync"));
    // secret and erpnext_secret are references into st.options, so capturing them by reference
    // stays valid after this function returns, for as long as st lives.
    r.add("POST", "/sync",
          [&secret, &erpnext_secret, erp_sync = std::move(erp_sync),
           erpnext_sync = std::move(erpnext_sync)](const auto& req, auto& res) {
            const std::string token = bearer_token(req);
            // The ERPNext job is chosen only by a token that is its secret and nothing else's.
            // With secrets "a" (ERP) and "b" (ERPNext), "b" goes to the ERPNext job and "a" to the
            // ERP sync; "x" also falls through to the ERP sync, whose guard answers 401. If both
            // secrets are equal, the ERP sync answers.
            if (!erpnext_secret.empty() && token == erpnext_secret && token != secret)
              return erpnext_sync(req, res);
            erp_sync(req, res);
          });
    // "sync" is left out here because the route above already shares that path between the two
    // agents.
    for (const char* job : {"sync-to-erpnext", "cleanup", "sync-record", "register-webhooks"})
      r.add("POST", std::string("/") + job, guarded(erpnext_secret, erpnext_job(st, job)));
  }
  // path + 1 skips the slash, so "/backup" reports the service "backup". It points into the string
  // literal and therefore stays valid after the loop.
  for (const char* path : {"/commodity-sync", "/bom-cost-sync", "/backup"})
    r.add("POST", path, guarded(secret, trigger(st, path + 1, "job")));
}

void add_lead_finder(Router& r, State& st) {
  r.add("GET", "/health", health("lead-finder"));
  r.add("POST", "/run",
        guarded(st.options.credentials.lead_finder_token, trigger(st, "lead-finder", "lead")));
}

// One factory serves all the ERPNext jobs: the handler fills a common report, then adds the fields
// that belong to the job's name. It checks no secret itself; the callers wrap it in guarded.
Handler erpnext_job(State& st, const char* job) {
  return [&st, job](const httplib::Request& req, httplib::Response& res) {
    auto body = optional_body(req);
    if (!body) return bad_body(res);
    // The run id is drawn before the job's own checks, so a sync-record refused with 400 still
    // uses up a number.
    json report = {{"ok", true}, {"job", job}, {"runId", run_id(st, "enx")}, {"received", *body}};
    // Copied into a std::string so that the comparisons below compare text and not pointers.
    std::string j = job;
    if (j == "cleanup") {
      // A cleanup is dry unless an object body says otherwise: no body or {} gives "wouldDelete",
      // {"dryRun": false} gives "deleted". Either way the item list is fixed and no stored data is
      // removed.
      bool dry = !body->is_object() || body->value("dryRun", true);
      report["dryRun"] = dry;
      report[dry ? "wouldDelete" : "deleted"] = json::array({"Item/TEST-ITEM-001"});
    } else if (j == "sync-record") {
      if (!body->is_object() || !body->contains("doctype") || !body->contains("name"))
        return reply_json(res, 400, {{"error", "doctype and name are required"}});
      report["doctype"] = (*body)["doctype"];
      report["name"] = (*body)["name"];
    } else if (j == "sync" || j == "sync-to-erpnext") {
      // The lock covers only the counting and is released at the end of this branch, before the
      // reply is written.
      std::lock_guard<std::mutex> lock(st.mu);
      report["counts"] = {{"items", st.data.erpnext["Item"].size()},
                          {"customers", st.data.erpnext["Customer"].size()},
                          {"boms", st.data.erpnext["BOM"].size()}};
    } else if (j == "register-webhooks") {
      // A caller's list replaces these three defaults as a whole; it is not merged with them.
      json doctypes = json::array({"Item", "Customer", "Sales Order"});
      if (body->is_object() && body->contains("doctypes")) doctypes = (*body)["doctypes"];
      report["registered"] = doctypes;
    }
    reply_json(res, 200, report);
  };
}

// Here the agent has a router of its own, so "sync" is registered like the other jobs, with no
// need to tell callers apart by token.
void add_erpnext_agent(Router& r, State& st) {
  const std::string& secret = st.options.erpnext_agent_secret;
  r.add("GET", "/health", health("erpnext-sync"));
  for (const char* job : {"sync", "sync-to-erpnext", "cleanup", "sync-record", "register-webhooks"})
    r.add("POST", std::string("/") + job, guarded(secret, erpnext_job(st, job)));
}

}  // namespace

// Adds the routes of one service to its router; a service without a case here gets none. The
// handlers keep references to st, so it must outlive r.
void add_agent_routes(Router& r, State& st, Service s) {
  const Credentials& c = st.options.credentials;
  switch (s) {
    case Service::Agent:
      return add_erp_agent(r, st);
    case Service::LeadFinder:
      return add_lead_finder(r, st);
    case Service::ERPNextAgent:
      return add_erpnext_agent(r, st);
    case Service::Service8322:
      r.add("GET", "/health", health("mcp-http"));
      r.add("POST", "/run", trigger(st, "mcp-http", "mcp"));
      return;
    case Service::Service8323:
      r.add("GET", "/health", health("pokayoke-sync"));
      // Both paths get a handler with the same behaviour and the same secret; their run ids
      // continue the shared counter.
      for (const char* path : {"/sync", "/run"})
        r.add("POST", path, guarded(c.pokayoke_sync_secret, trigger(st, "pokayoke-sync", "pky")));
      return;
    case Service::Service8324:
      r.add("GET", "/health", health("customer-reports"));
      for (const char* path : {"/send", "/run"})
        r.add("POST", path,
              guarded(c.customer_reports_secret, trigger(st, "customer-reports", "rpt")));
      return;
    default:
      return;
  }
}

}  // namespace orv::sandbox
