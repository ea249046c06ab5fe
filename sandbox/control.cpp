// Control routes under /_sandbox/ on the web-app port, for users outside the
// test process (the orvsandbox program, benchmark scripts). They are not
// journaled and no fault applies to them.
#include "internal.h"

namespace orv::sandbox {

namespace {

// Maps the name used in a request to a fault kind, with nullopt for an unknown one. The error text
// in set_fault lists these same names and has to be kept in step.
std::optional<Fault::Kind> fault_kind(const std::string& name) {
  if (name == "status") return Fault::Kind::Status;
  if (name == "html") return Fault::Kind::Html;
  if (name == "slow") return Fault::Kind::Slow;
  if (name == "drop") return Fault::Kind::Drop;
  if (name == "truncate") return Fault::Kind::Truncate;
  return std::nullopt;
}

void get_journal(State& st, const httplib::Request& req, httplib::Response& res) {
  // Left empty, this lets entries of every service through. An unknown service name is refused, so
  // a misspelt filter can't pass for an empty journal.
  std::optional<Service> only;
  auto params = query_params(req);
  if (auto it = params.find("service"); it != params.end()) {
    only = service_from_name(it->second);
    if (!only) return reply_text(res, 400, "unknown service " + it->second);
  }
  json out = json::array();
  {
    // Entries are turned into JSON under the lock, and the reply is written from that copy after
    // it is released.
    std::lock_guard<std::mutex> lock(st.journal_mu);
    for (const auto& e : st.journal)
      if (!only || e.service == *only) out.push_back(journal_entry_json(e));
  }
  reply_json(res, 200, out);
}

void set_fault(State& st, const httplib::Request& req, httplib::Response& res) {
  auto body = parse_json(req.body);
  if (!body || !body->is_object()) return reply_text(res, 400, "body must be a JSON object");
  auto service = service_from_name(body->value("service", ""));
  if (!service) return reply_text(res, 400, "unknown service");
  auto kind = fault_kind(body->value("kind", "status"));
  if (!kind) return reply_text(res, 400, "kind must be status, html, slow, drop or truncate");
  // Fields that the body leaves out get defaults: kind status, code 500, an empty body, no delay
  // and the prefix "/", so naming the service alone is enough.
  Fault f;
  f.kind = *kind;
  f.status = body->value("status", 500);
  f.body = body->value("body", "");
  f.delay_ms = body->value("delay_ms", 0);
  std::string prefix = body->value("path_prefix", "/");
  {
    std::lock_guard<std::mutex> lock(st.fault_mu);
    // The key is the service together with the prefix. Posting the same pair again replaces the
    // earlier fault, while another prefix adds one beside it.
    st.faults[{*service, prefix}] = f;
  }
  reply_json(res, 200, {{"ok", true}});
}

void mint_token(State& st, const httplib::Request& req, httplib::Response& res) {
  // A missing or unreadable body is no error here; the token is then issued for the demo address.
  std::string email = st.options.demo_email;
  if (auto body = parse_json(req.body); body && body->is_object())
    email = body->value("email", email);
  std::string token = st.issue_token(email);
  reply_json(res, 200, {{"token", token}, {"tokenHash", st.token_hash(token)}});
}

void put_download(State& st, const httplib::Request& req, httplib::Response& res) {
  std::string name = req.path.substr(std::string("/_sandbox/downloads/").size());
  // The name must be a single path segment, as it becomes the key in st.downloads. Sending the
  // same name again replaces the stored bytes.
  if (name.empty() || name.find('/') != std::string::npos)
    return reply_text(res, 400, "a file name without slashes is required");
  {
    std::lock_guard<std::mutex> lock(st.mu);
    st.downloads[name] = req.body;
  }
  reply_json(res, 200, {{"ok", true}, {"bytes", req.body.size()}});
}

void urls(State& st, httplib::Response& res) {
  json out = json::object();
  json ports = json::object();
  // One index serves the enum, the urls and the ports, so the Service values must run from 0
  // without gaps and in the same order as both arrays.
  for (int i = 0; i < kServiceCount; ++i) {
    const char* name = service_name(static_cast<Service>(i));
    out[name] = st.urls[i];
    ports[name] = st.ports[i];
  }
  out["ports"] = ports;
  reply_json(res, 200, out);
}

}  // namespace

// The callbacks hold a reference to st, which must outlive the router. Both DELETE routes clear
// everything, with no filter by service or prefix, and release their lock before replying.
void add_control_routes(Router& r, State& st) {
  r.add("GET", "/_sandbox/journal",
        [&st](const auto& req, auto& res) { get_journal(st, req, res); });
  r.add("DELETE", "/_sandbox/journal", [&st](const auto&, auto& res) {
    {
      std::lock_guard<std::mutex> lock(st.journal_mu);
      st.journal.clear();
    }
    reply_json(res, 200, {{"ok", true}});
  });
  r.add("POST", "/_sandbox/fault", [&st](const auto& req, auto& res) { set_fault(st, req, res); });
  r.add("DELETE", "/_sandbox/fault", [&st](const auto&, auto& res) {
    {
      std::lock_guard<std::mutex> lock(st.fault_mu);
      st.faults.clear();
    }
    reply_json(res, 200, {{"ok", true}});
  });
  r.add("POST", "/_sandbox/token", [&st](const auto& req, auto& res) { mint_token(st, req, res); });
  r.add_prefix("PUT", "/_sandbox/downloads/",
               [&st](const auto& req, auto& res) { put_download(st, req, res); });
  r.add("GET", "/_sandbox/urls", [&st](const auto&, auto& res) { urls(st, res); });
}

}  // namespace orv::sandbox
