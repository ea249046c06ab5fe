// The deployment's public function endpoints. The session is named by the
// tokenHash argument rather than a header.
#include "internal.h"

namespace orv::sandbox {

namespace {

// Answers one function call for whichever kind the route passes in. A malformed request gets a 400
// before anything runs; a function that fails still gets a 200, with the failure told in the
// body's status field.
void call(State& st, FnKind kind, const httplib::Request& req, httplib::Response& res) {
  auto body = parse_json(req.body);
  if (!body || !body->is_object())
    return reply_text(res, 400, "BadJsonBody: the body is not a JSON object");
  auto path = body->find("path");
  if (path == body->end() || !path->is_string())
    return reply_text(res, 400, "BadJsonBody: missing field `path`");
  // A missing format is accepted; one that is present must be exactly "json".
  if (auto f = body->find("format"); f != body->end() && *f != "json")
    return reply_text(res, 400, "BadJsonBody: unsupported format");
  json args = json::object();
  if (auto a = body->find("args"); a != body->end()) {
    if (!a->is_object()) return reply_text(res, 400, "BadJsonBody: `args` must be an object");
    args = *a;
  }
  // Stays empty when tokenHash is absent or not a string, and the function is invoked all the
  // same.
  std::optional<Session> session;
  if (auto h = args.find("tokenHash"); h != args.end() && h->is_string())
    session = st.session_by_hash(h->get<std::string>());
  auto value = invoke_function(st, kind, path->get<std::string>(), args, session, true);
  if (!value)
    return reply_json(res, 200, {{"status", "error"}, {"errorMessage", value.error().message}});
  res.status = 200;
  // The result is spliced in as JSON text, so it must already be serialized: [1,2] gives
  // {"status":"success","value":[1,2]}.
  res.set_content("{\"status\":\"success\",\"value\":" + *value + "}", "application/json");
}

}  // namespace

// The handlers hold st by reference, so it must outlive the router.
void add_deployment_routes(Router& r, State& st) {
  r.add("POST", "/api/query",
        [&st](const auto& req, auto& res) { call(st, FnKind::Query, req, res); });
  r.add("POST", "/api/mutation",
        [&st](const auto& req, auto& res) { call(st, FnKind::Mutation, req, res); });
  r.add("POST", "/api/action",
        [&st](const auto& req, auto& res) { call(st, FnKind::Action, req, res); });
}

}  // namespace orv::sandbox
