// The web app: the CLI proxy in front of the backend functions, login, and the
// other /api routes.
#include "internal.h"

namespace orv::sandbox {

namespace {

// A missing or unknown bearer token is answered the same way everywhere on the
// web app: 401 with an envelope saying so.
void unauthorized(httplib::Response& res) {
  reply_json(res, 401, {{"ok", false}, {"error", "unauthorized"}});
}

// Checks the session before looking at the body, so a caller without one gets 401 even for
// malformed JSON. A badly formed request gets 400, whereas a function that fails is reported with
// status 200 and ok false, so clients must read ok and not only the status.
void cli_proxy(State& st, const httplib::Request& req, httplib::Response& res) {
  auto session = st.session_by_token(bearer_token(req));
  if (!session) return unauthorized(res);
  auto body = parse_json(req.body);
  if (!body || !body->is_object())
    return reply_json(res, 400, {{"ok", false}, {"error", "invalid request body"}});
  auto type = body->find("type");
  auto fn = body->find("fn");
  // Stays empty if type is missing, not a string or unknown, which lets the single check below
  // answer all of these cases.
  std::optional<FnKind> kind;
  if (type != body->end() && type->is_string()) kind = fn_kind_from(type->get<std::string>());
  // The proxy serves queries and mutations only.
  if (!kind || *kind == FnKind::Action)
    return reply_json(res, 400,
                      {{"ok", false}, {"error", "type must be \"query\" or \"mutation\""}});
  if (fn == body->end() || !fn->is_string() || fn->get<std::string>().empty())
    return reply_json(res, 400, {{"ok", false}, {"error", "fn must be a function path"}});
  // Missing or null args count as {}, so the function is always handed an object; an array or a
  // plain value is refused.
  json args = json::object();
  if (auto a = body->find("args"); a != body->end() && !a->is_null()) {
    if (!a->is_object())
      return reply_json(res, 400, {{"ok", false}, {"error", "args must be an object"}});
    args = *a;
  }
  auto value = invoke_function(st, *kind, fn->get<std::string>(), args, session, false);
  if (!value) return reply_json(res, 200, {{"ok", false}, {"error", value.error().message}});
  // The value is already JSON text and is spliced in as it is: a result of [] gives
  // {"ok":true,"value":[]}. Passing it to reply_json as a string would quote it.
  res.status = 200;
  res.set_content("{\"ok\":true,\"value\":" + *value + "}", "application/json");
}

// Rejected credentials give status 200 with ok false; 400 is kept for a body that is not a JSON
// object.
void login(State& st, const httplib::Request& req, httplib::Response& res) {
  auto body = parse_json(req.body);
  if (!body || !body->is_object())
    return reply_json(res, 400, {{"ok", false}, {"error", "invalid request body"}});
  std::string email = body->value("email", "");
  std::string password = body->value("password", "");
  if (email.empty() || password.empty())
    return reply_json(res, 200, {{"ok", false}, {"error", "Email and password are required"}});
  // Copied while the lock is held, so the reply can use the user after the lock is released. An
  // unknown email and a wrong password both leave it empty and get the same message.
  std::optional<User> user;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    auto it = st.users.find(email);
    if (it != st.users.end() && !it->second.password.empty() && it->second.password == password)
      user = it->second;
  }
  if (!user) return reply_json(res, 200, {{"ok", false}, {"error", "Invalid email or password"}});
  std::string token = st.issue_token(email);
  reply_json(res, 200,
             {{"ok", true},
              {"token", token},
              {"user", {{"id", user->id}, {"email", user->email}, {"isAdmin", user->is_admin}}}});
}

// Shows what arrived, for tests of how requests are built.
void echo(State& st, const httplib::Request& req, httplib::Response& res) {
  json query = json::object();
  for (const auto& [k, v] : query_params(req)) query[k] = v;
  // Null stands for an empty body. A body that parses is shown as JSON, anything else as a string,
  // so abc comes back as "abc".
  json body = nullptr;
  if (!req.body.empty()) {
    auto parsed = parse_json(req.body);
    body = parsed ? *parsed : json(req.body);
  }
  reply_json(res, 200,
             {{"method", req.method},
              {"path", req.path},
              {"query", query},
              {"authenticated", st.session_by_token(bearer_token(req)).has_value()},
              {"body", body}});
}

}  // namespace

// The handlers hold st by reference, so it must outlive the router. The paths are exact, and only
// the echo route takes every method.
void add_webapp_routes(Router& r, State& st) {
  r.add("POST", "/api/cli", [&st](const auto& req, auto& res) { cli_proxy(st, req, res); });
  r.add("POST", "/api/auth/login", [&st](const auto& req, auto& res) { login(st, req, res); });
  r.add("*", "/api/echo", [&st](const auto& req, auto& res) { echo(st, req, res); });
}

}  // namespace orv::sandbox
