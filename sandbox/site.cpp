// The deployment's HTTP routes under /mobile/ and /bot/, used by the shop-floor
// apps and the chat bot.
#include "internal.h"

namespace orv::sandbox {

// Serves the material photo list and two echo routes, and supplies the session check that route
// tables wrap around their handlers. with_session runs request_session first, so a request without
// a known session gets 401 and its handler is not entered. The echo routes skip the wrapper and
// report a missing session as a null user. Handlers hold the State by reference, so it must
// outlive the router.
std::optional<Session> request_session(const State& st, const httplib::Request& req) {
  if (auto s = st.session_by_token(bearer_token(req))) return s;
  auto params = query_params(req);
  // A tokenHash in the query settles the matter: an unknown one gives no session even if the body
  // holds a known one. An unknown bearer token, by contrast, falls through to here.
  if (auto it = params.find("tokenHash"); it != params.end()) return st.session_by_hash(it->second);
  if (auto body = parse_json(req.body); body && body->is_object()) {
    if (auto h = body->find("tokenHash"); h != body->end() && h->is_string())
      return st.session_by_hash(h->get<std::string>());
  }
  return std::nullopt;
}

Handler with_session(State& st, SessionHandler fn) {
  return [&st, fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
    auto session = request_session(st, req);
    if (!session) return reply_json(res, 401, {{"error", "Unauthorized"}});
    fn(*session, req, res);
  };
}

namespace {

void material_photos(State& st, const httplib::Request& req, httplib::Response& res) {
  std::string code = query_params(req)["materialCode"];
  if (code.empty()) return reply_json(res, 400, {{"error", "materialCode is required"}});
  json photos = json::array();
  {
    // The lock spans the scan only. Matching rows are copied into photos, so the reply is built
    // without holding it.
    std::lock_guard<std::mutex> lock(st.mu);
    for (const auto& row : st.data.rows("materialPhotos")) {
      if (row.value("materialCode", "") != code) continue;
      json p = row;
      p["url"] = st.urls[service_index(Service::Site)] + "/mobile/materials/photo-file/" +
                 row.value("_id", "");
      photos.push_back(std::move(p));
    }
  }
  reply_json(res, 200, {{"materialCode", code}, {"photos", photos}});
}

// Shows what arrived, for tests of how requests are built.
void echo(State& st, const httplib::Request& req, httplib::Response& res) {
  json query = json::object();
  for (const auto& [k, v] : query_params(req)) query[k] = v;
  json body = nullptr;
  if (!req.body.empty()) {
    auto parsed = parse_json(req.body);
    // Text that is not JSON comes back as a JSON string, which tells it apart from an absent body
    // (null).
    body = parsed ? *parsed : json(req.body);
  }
  auto session = request_session(st, req);
  reply_json(res, 200,
             {{"method", req.method},
              {"path", req.path},
              {"query", query},
              {"user", session ? json(session->user.email) : json(nullptr)},
              {"body", body}});
}

}  // namespace

void add_site_routes(Router& r, State& st) {
  r.add("GET", "/mobile/materials/photos",
        with_session(st, [&st](const Session&, const auto& req, auto& res) {
          material_photos(st, req, res);
        }));
  r.add("*", "/mobile/echo", [&st](const auto& req, auto& res) { echo(st, req, res); });
  r.add("*", "/bot/echo", [&st](const auto& req, auto& res) { echo(st, req, res); });
}

}  // namespace orv::sandbox
