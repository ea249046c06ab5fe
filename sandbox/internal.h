// Pieces shared by the sandbox's surfaces: the state every handler works on,
// the small router each service dispatches through, and the table of backend
// functions that both the CLI proxy and the deployment endpoints call.
#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"
#include "util/result.h"

namespace orv::sandbox {

using json = nlohmann::json;

constexpr int kServiceCount = 11;
inline int service_index(Service s) {
  return static_cast<int>(s);
}
std::optional<Service> service_from_name(const std::string& name);
bool is_agent_host_service(Service s);

// ---- small helpers ---------------------------------------------------------

// JSON text that never throws on bytes that are not UTF-8 (they are replaced).
std::string dump(const json& v);
std::string to_lower(std::string s);
// Whole numbers held as doubles become integers, so that they print the way a
// JavaScript backend prints them (1500000, not 1500000.0).
void normalize_numbers(json& v);
bool starts_with(const std::string& s, const std::string& prefix);
std::string random_text(size_t n, const std::string& alphabet);
std::string random_hex(size_t bytes);
std::string hmac_sha256_hex(const std::string& key, const std::string& message);
// The token of an "Authorization: Bearer <token>" header, empty when there is none.
std::string bearer_token(const httplib::Request& req);
// The query pairs of a request, split at the first "=" of each pair and
// decoded as a form (httplib's own parser cuts values that hold "=", which
// clients send unencoded inside JSON filters). The first of repeated keys wins.
std::map<std::string, std::string> query_params(const httplib::Request& req);
std::string form_decode(const std::string& text);
// Parses a request body; nullopt when it is not JSON.
std::optional<json> parse_json(const std::string& text);

void reply_json(httplib::Response& res, int status, const json& body);
void reply_text(httplib::Response& res, int status, const std::string& body);

// ---- routing -----------------------------------------------------------------

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class Router {
 public:
  // method "*" matches every method.
  void add(const std::string& method, const std::string& path, Handler handler);
  // Matches every path that starts with prefix; the longest prefix wins.
  void add_prefix(const std::string& method, const std::string& prefix, Handler handler);
  // Unknown paths get 404, known paths with another method 405, both as text.
  void dispatch(const httplib::Request& req, httplib::Response& res) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    Handler handler;
  };
  std::vector<Route> m_routes;
};

// ---- data ------------------------------------------------------------------

struct User {
  std::string id;
  std::string email;
  std::string password;
  std::string full_name;
  bool is_admin = false;
};

struct Org {
  std::string id;
  std::string name;
  std::string slug;
};

// Rows of the backend, one JSON array per table ("materials", "recipes",
// "salesOrders", ...), and the ERPNext documents by document type.
struct Data {
  std::map<std::string, json> tables;
  std::map<std::string, json> erpnext;  // doctype -> array of documents

  // Access that may change rows: drops the table's cached text.
  json& table(const std::string& name);
  // Read-only access ([] for an unknown table); keeps the cache.
  const json& rows(const std::string& name);
  // The table as JSON text, kept until the next table() call for it, so that
  // large lists are not copied and encoded on every request.
  const std::string& text(const std::string& name);

 private:
  std::map<std::string, std::string> m_text;
};

// The fixed sample rows plus `generated_materials` generated materials.
Data make_sample_data(int generated_materials);
// Sample time stamps are fixed so that rendered dates are stable.
constexpr double kSampleEpochMs = 1717200000000.0;  // 2024-06-01T00:00:00Z

// ---- the shared state --------------------------------------------------------

struct Session {
  std::string token_hash;
  User user;
};

struct State;

struct FunctionCall {
  State& state;
  const json& args;
  const Session& session;
};

enum class FnKind { Query, Mutation, Action };
const char* fn_kind_name(FnKind k);
std::optional<FnKind> fn_kind_from(const std::string& text);

struct Function {
  using Run = std::function<Result<json>(FunctionCall&)>;
  Function() = default;
  Function(FnKind k, bool is_paginated, Run handler)
      : kind(k), paginated(is_paginated), run(std::move(handler)) {}

  FnKind kind = FnKind::Query;
  // Paginated list functions take paginationOpts on the direct path and answer
  // a page object there; through the proxy they answer the plain array.
  bool paginated = false;
  // The handler runs with State::mu held.
  Run run;
  // When set, the answer is this whole table and `run` is not used.
  std::string whole_table;
};

using FunctionTable = std::map<std::string, Function, std::less<>>;

// Registers auth, materials, recipes and the paginated list functions.
// The backend's argument validation errors, and a required text argument.
Error arg_error(const std::string& fn, const std::string& detail);
Result<std::string> text_arg(const json& args, const std::string& fn, const std::string& name);

void add_core_functions(FunctionTable& table);
// Printed labels (labels_routes.cpp).
void add_label_functions(FunctionTable& table);
// Functions behind the MCP tools (mcp_functions.cpp).
void add_mcp_functions(FunctionTable& table);
// Functions behind the order, finance and shop-floor MCP tools
// (tools_orders_functions.cpp); those already registered are kept.
void add_tools_orders_functions(FunctionTable& table);

// Argument checks made the way the backend's validators make them: missing,
// extra and wrongly typed fields are refused; arguments that are neither an
// object nor null are refused whole (mcp_functions.cpp).
enum class V { Str, Num, Bool, StrList, List, Any, Obj };
struct FieldRule {
  const char* name;
  V v;
  bool optional = false;
};
Status check_args(const std::string& fn, const json& args, const std::vector<FieldRule>& rules);
// Functions behind the service, administration, webhook and customer-report
// tools (tools_services_functions.cpp).
void add_services_functions(FunctionTable& table);
// What the JSON-RPC methods reach beyond the rest (rpc_functions.cpp).
void add_rpc_backend(std::array<Router, kServiceCount>& routers, State& st);

struct State {
  explicit State(Options opts);

  Options options;
  Org org;
  FunctionTable functions;  // fixed after construction

  mutable std::mutex mu;  // guards data, users, sessions, downloads
  Data data;
  std::map<std::string, User> users;            // by e-mail
  std::map<std::string, std::string> sessions;  // token hash -> e-mail
  std::map<std::string, std::string> downloads;
  std::atomic<long> counter{0};  // numbers for run ids and new document names

  mutable std::mutex journal_mu;
  std::vector<JournalEntry> journal;

  mutable std::mutex fault_mu;
  std::map<std::pair<Service, std::string>, Fault> faults;

  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Written before any listener runs, read-only afterwards.
  std::array<std::string, kServiceCount> urls;
  std::array<int, kServiceCount> ports{};

  std::string token_hash(const std::string& token) const;
  std::string issue_token(const std::string& email);
  std::optional<Session> session_by_hash(const std::string& hash) const;
  std::optional<Session> session_by_token(const std::string& token) const;
  std::optional<Fault> find_fault(Service s, const httplib::Request& req) const;
  // Waits up to ms, returning early when the sandbox stops.
  void sleep_unless_stopping(int ms);
};

// Runs a backend function by name for either road in and gives its value as
// JSON text. `direct` is the deployment's road: paginated functions answer
// pages there. Errors carry the backend's message text.
Result<std::string> invoke_function(State& st, FnKind kind, const std::string& fn, const json& args,
                                    const std::optional<Session>& session, bool direct);

// The session of a site or web-app request: its bearer token, or a tokenHash
// in the query or the JSON body.
std::optional<Session> request_session(const State& st, const httplib::Request& req);
// A route handler that needs a session; 401 {"error": "Unauthorized"} without one.
using SessionHandler =
    std::function<void(const Session&, const httplib::Request&, httplib::Response&)>;
Handler with_session(State& st, SessionHandler fn);

// ---- helpers of the backend function files ---------------------------------

// A day in the backend's millisecond timestamps.
inline constexpr double kDayMs = 86400000.0;
// o[key] when o is an object and that member a string; else "".
std::string str(const json& o, const char* key);
// The first row whose member key is the string value; nullptr when none is.
json* find_row(json& rows, const char* key, const std::string& value);
// A new document id of the sandbox's own: the table letter, then digits.
std::string new_id(State& st, char table);
inline Function q(Function::Run run) {
  return Function{FnKind::Query, false, std::move(run)};
}
inline Function m(Function::Run run) {
  return Function{FnKind::Mutation, false, std::move(run)};
}

json user_json(const User& u);
json journal_entry_json(const JournalEntry& e);

// ---- surfaces ----------------------------------------------------------------

void add_webapp_routes(Router& r, State& st);
void add_control_routes(Router& r, State& st);
void add_deployment_routes(Router& r, State& st);
void add_site_routes(Router& r, State& st);
void add_agent_routes(Router& r, State& st, Service s);
void add_erpnext_routes(Router& r, State& st);
void add_erpnext_webapp_routes(Router& r, State& st);  // erpnext_webapp.cpp
void add_download_routes(Router& r, State& st);
void add_label_routes(Router& r, State& st);  // web app, labels_routes.cpp
// Orders, finance, shop-floor, quality and manufacturing functions and the
// scanner's site routes (operations_backend.cpp); ahead of the stand-ins.
void add_operations_backend(State& st, std::array<Router, kServiceCount>& routers);
// Backup, user-administration and subscription routes
// (tools_services_functions.cpp).
void add_services_routes(State& st, std::array<Router, kServiceCount>& routers);
void add_interactive_backend(
    State& st, std::array<Router, kServiceCount>& routers);  // interactive_functions.cpp
// The company file share: path -> {content type, bytes}; its listing and its
// downloads both come from it (tools_knowledge_functions.cpp).
const std::map<std::string, std::pair<std::string, std::string>>& file_share();
// The label wizard's supplier query and sample rows (wizard_functions.cpp).
void add_wizard_backend(State& st);
// The records the usage examples name, when the options ask for them
// (usage_examples.cpp); added last.
void add_usage_example_rows(State& st);

}  // namespace orv::sandbox
