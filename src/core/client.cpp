#include "core/client.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cctype>
#include <exception>
#include <vector>

#include "core/download_file.h"
#include "core/environment.h"
#include "core/http.h"
#include "core/progress.h"
#include "core/url.h"
#include "util/strings.h"
#include "util/visible.h"

namespace orv {
namespace {

// List functions the deployment serves a page at a time, with the page size
// asked for so that one request brings the whole list.
std::optional<int> page_size(const std::string& fn) {
  static const std::array<std::pair<const char*, int>, 10> kPaged{{
      {"dashboard:listRecipes", 10000},
      {"dashboard:listSyncRuns", 10000},
      {"dashboard:listSalesOrders", 10000},
      {"dashboard:listProductionOrders", 10000},
      {"dashboard:listPurchaseOrders", 10000},
      {"dashboard:listInvoices", 500},
      {"dashboard:listPayments", 500},
      {"dashboard:listEmployees", 10000},
      {"dashboard:listAccounts", 10000},
      {"dashboard:listForecasts", 10000},
  }};
  for (const auto& [name, size] : kPaged) {
    if (fn == name) return size;
  }
  return std::nullopt;
}

template <typename J>
Result<std::string> encode_body(const J& value) {
  try {
    return json::encode(value);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

// ---- reading envelopes ----
//
// Envelope values are handed back as the exact bytes the server sent, so the
// members are located in the text itself while the whole text is checked. Member names match
// without regard to ASCII case and the last of repeated names wins, like the decoder the backend's
// clients are used to.

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

using json::Member;
using json::object_members;

// The part of `text` that `part` views, keeping text's storage: answers can
// be megabytes, and a copy would touch as many fresh pages again.
std::string take_part(std::string& text, std::string_view part) {
  const size_t start = static_cast<size_t>(part.data() - text.data());
  text.erase(start + part.size());
  text.erase(0, start);
  return std::move(text);
}

std::optional<std::string_view> member(const std::vector<Member>& members, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& m : members) {
    if (same_name(m.name, name)) found = m.raw;
  }
  return found;
}

// A text member: true when absent, null or a string (decoded into out).
bool text_member(const std::vector<Member>& members, std::string_view name, std::string& out) {
  bool ok = true;
  for (const auto& m : members) {
    if (!same_name(m.name, name)) continue;
    if (m.raw == "null") continue;
    auto v = nlohmann::json::parse(m.raw, nullptr, false);
    if (!v.is_string()) {
      ok = false;
      continue;
    }
    out = v.get<std::string>();
  }
  return ok;
}

// A boolean member: true when absent, null or a boolean.
bool bool_member(const std::vector<Member>& members, std::string_view name, bool& out) {
  bool ok = true;
  for (const auto& m : members) {
    if (!same_name(m.name, name)) continue;
    if (m.raw == "true") {
      out = true;
    } else if (m.raw == "false") {
      out = false;
    } else if (m.raw != "null") {
      ok = false;
    }
  }
  return ok;
}

Error invalid_response(const std::string& body) {
  return make_error("invalid response: " + visible(body));
}

Error http_status_error(const HttpResponse& r) {
  return answer_status_error(r.status, r.body);
}

std::string hex_lower(const unsigned char* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

void add_bearer_if(HttpRequest& req, const std::string& secret) {
  if (!secret.empty()) req.headers.emplace_back("Authorization", "Bearer " + secret);
}

void add_json_content(HttpRequest& req) {
  req.headers.emplace_back("Content-Type", "application/json");
}

}  // namespace

std::string session_refused_hint(const EnvLookup& env) {
  const auto token = env ? env("ORVIK_TOKEN") : std::nullopt;
  if (token && !token->empty())
    return "The backend refused the session token in ORVIK_TOKEN (HTTP 401); check ORVIK_TOKEN";
  return "The backend refused your session (HTTP 401); log in again with: orvcli login";
}

Error answer_status_error(int status, std::string_view body) {
  constexpr size_t kAnswerErrorBytes = 500;
  // The backend's words in an error are shown on a terminal: no control
  // character of theirs may act there.
  return make_error("HTTP " + std::to_string(status) + ": " +
                    visible(body.substr(0, kAnswerErrorBytes)));
}

Result<std::uint64_t> answer_limit(const EnvLookup& env) {
  const auto given = env ? env(environment::kMaxAnswerMB) : std::nullopt;
  if (!given || given->empty()) return Client::kMaxAnswer;
  std::uint64_t mib = 0;
  bool ok = given->size() <= 9;
  for (char c : *given) {
    if (c < '0' || c > '9') ok = false;
    mib = mib * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok || mib == 0)
    return make_error("invalid ORVIK_MAX_ANSWER_MB " + quote_go(*given) +
                      ": want a whole number of MiB from 1 to 999999999");
  return mib << 20;
}

Client::Client(const Config& cfg, const Credentials& creds, std::chrono::milliseconds timeout)
    : m_cfg(cfg), m_creds(creds), m_timeout(timeout) {}

// ---- helpers shared by the plain routes ----

namespace {

// How the client sends: its time limit, its spinner (null: none) and the
// largest answer it reads.
struct Sending {
  std::chrono::milliseconds timeout;
  const ProgressDisplay* waiting;
  std::uint64_t max_answer;
};

// Sends a request, with a spinner on the display (when there is one) while
// the answer is awaited.
Result<HttpResponse> send_waiting(const HttpRequest& request, const Sending& how) {
  HttpRequest req = request;
  req.max_body = how.max_answer;
  if (!how.waiting) return http_send(req, how.timeout);
  WaitSpinner spinner(*how.waiting);
  return http_send(req, how.timeout);
}

// Sends a prepared request and maps the status; the raw body on success.
Result<Bytes> do_json(const HttpRequest& req, const Sending& how) {
  auto sent = send_waiting(req, how);
  if (!sent) return wrap_error("request failed", sent.error());
  HttpResponse& r = sent.value();
  if (r.read_error) return make_error(*r.read_error);
  if (r.status < 400) return std::move(r.body);
  return http_status_error(r);
}

// A request to a URL that is whole already; it is checked before anything is sent.
Result<HttpRequest> make_request(const std::string& method, const std::string& url) {
  auto checked = normalize_url(url);
  if (!checked) return checked.error();
  HttpRequest req;
  req.method = method;
  req.url = std::move(checked.value());
  return req;
}

// A path under base. Paths reach here from RPC callers and tool calls, and
// the request carries the user's credentials: it goes to base's own host or
// nowhere. A base that is no URL with a host reaches no one either; the URL
// parser then says what is wrong with it, in its own words.
Result<std::string> under(const std::string& base, const std::string& path) {
  if (url::origin(base).empty()) {
    if (Status s = url::check_path(path); !s) return s.error();
    return base + path;
  }
  return url::join(base, path);
}

Result<HttpRequest> make_request(const std::string& method, const std::string& base,
                                 const std::string& path) {
  auto joined = under(base, path);
  if (!joined) return joined.error();
  return make_request(method, joined.value());
}

// base+path with the query pairs set, for the GET routes.
Result<std::string> url_with_query(const std::string& base, const std::string& path,
                                   const QueryPairs& query) {
  auto joined = under(base, path);
  if (!joined) return joined.error();
  return build_url_with_query(joined.value(), query);
}

// Attaches an optional JSON body: none means no body at all.
Status attach_body(HttpRequest& req, const std::optional<json::Value>& body) {
  if (!body) return Ok{};
  auto text = encode_body(*body);
  if (!text) return text.error();
  req.body = std::move(text.value());
  return Ok{};
}

constexpr const char* kSessionFunction = "auth:getSessionByTokenHash";

// The session answer carries the session's token hash, which the backend
// accepts in place of the token: it is dropped here so that no output (whoami,
// the interactive mode, the servers) can show it. Nothing reads it.
Result<Bytes> without_session_credential(const std::string& fn, Result<Bytes> answer) {
  if (!answer || fn != kSessionFunction) return answer;
  auto members = object_members(*answer);
  if (!members || members->empty()) return answer;  // null stays null
  std::string out = "{";
  for (const auto& m : *members) {
    if (m.name == "tokenHash") continue;
    if (out.size() > 1) out += ',';
    out += json::quote(m.name);
    out += ':';
    out.append(m.raw);
  }
  out += '}';
  return out;
}

}  // namespace

// ---- backend functions ----

Result<Bytes> Client::AuthQuery(const std::string& fn,
                                const std::optional<json::Value>& args) const {
  return without_session_credential(fn, callCLIProxy("query", fn, args));
}

Result<Bytes> Client::AuthMutation(const std::string& fn,
                                   const std::optional<json::Value>& args) const {
  return callCLIProxy("mutation", fn, args);
}

Result<Bytes> Client::callCLIProxy(const std::string& kind, const std::string& fn,
                                   const std::optional<json::Value>& args) const {
  json::Record envelope;
  envelope["type"] = kind;
  envelope["fn"] = fn;
  envelope["args"] = args ? json::Record(*args) : json::Record(nullptr);
  auto body = encode_body(envelope);
  if (!body) return body.error();

  auto req = make_request("POST", m_cfg.BaseURL, "/api/cli");
  if (!req) return req.error();
  add_json_content(*req);
  // Sent even without a session: the proxy answers for itself what that means.
  req->headers.emplace_back("Authorization", "Bearer " + m_cfg.Token);
  req->body = std::move(body.value());

  auto sent = send_waiting(*req, {m_timeout, m_waiting.get(), m_max_answer});
  // The proxy being unreachable or not serving is not the caller's problem:
  // the deployment is asked directly, once.
  if (!sent) return callConvexDirect(kind, fn, args);
  HttpResponse& r = sent.value();
  if (r.read_error) return make_error(*r.read_error);
  if (r.status == 404 || r.status == 502 || r.status == 503) {
    return callConvexDirect(kind, fn, args);
  }
  if (r.status >= 400) {
    Error e = http_status_error(r);
    e.session_refused = r.status == 401;
    return e;
  }

  auto members = object_members(r.body);
  bool ok = false;
  std::string error;
  if (!members || !bool_member(*members, "ok", ok) || !text_member(*members, "error", error)) {
    return invalid_response(r.body);
  }
  if (!ok) return make_error("error: " + visible(error));
  auto value = member(*members, "value");
  return value ? take_part(r.body, *value) : std::string();
}

Result<Bytes> Client::callConvexDirect(const std::string& kind, const std::string& fn,
                                       const std::optional<json::Value>& args) const {
  json::Value call_args = json::Value::object();
  if (args && !args->is_null()) {
    if (!args->is_object()) return make_error("arguments of " + fn + " must be a JSON object");
    call_args = *args;
  }
  auto hash = tokenHash();
  if (!hash) return hash.error();
  call_args["tokenHash"] = std::move(hash.value());
  const auto paged = page_size(fn);
  if (paged && !call_args.contains("paginationOpts")) {
    call_args["paginationOpts"] = {{"cursor", nullptr}, {"numItems", *paged}};
  }

  const char* url_path = kind == "mutation" ? "/api/mutation"
                         : kind == "action" ? "/api/action"
                                            : "/api/query";
  json::Record request;
  request["path"] = fn;
  request["args"] = json::Record(call_args);
  request["format"] = "json";
  auto body = encode_body(request);
  if (!body) return body.error();

  auto req = make_request("POST", m_cfg.ConvexURL, url_path);
  if (!req) return req.error();
  add_json_content(*req);
  req->body = std::move(body.value());

  auto sent = send_waiting(*req, {m_timeout, m_waiting.get(), m_max_answer});
  if (!sent) return wrap_error("request failed", sent.error());
  HttpResponse& r = sent.value();
  if (r.read_error) return make_error(*r.read_error);
  if (r.status != 200) {
    return make_error("convex " + fn + " returned " + std::to_string(r.status) + ": " +
                      visible(r.body));
  }

  auto members = object_members(r.body);
  std::string status;
  std::string message;
  if (!members || !text_member(*members, "status", status) ||
      !text_member(*members, "errorMessage", message)) {
    return invalid_response(r.body);
  }
  if (status == "error") return make_error("convex error: " + visible(message));
  auto value = member(*members, "value");
  if (!value) return std::string();

  // Only the first page is wanted; its continuation is dropped.
  if (paged) {
    if (auto page_members = object_members(*value); page_members && !page_members->empty()) {
      if (auto page = member(*page_members, "page")) return take_part(r.body, *page);
    }
  }
  return take_part(r.body, *value);
}

Result<std::string> Client::tokenHash() const {
  if (!m_cfg.TokenHash.empty()) return m_cfg.TokenHash;
  auto key = m_creds.get(Credential::TokenHashKey);
  if (!key) return key.error();
  // The key's 64 characters themselves are the key bytes, not the 32 bytes
  // they spell: the backend computes it the same way.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  const std::string& token = m_cfg.Token;
  if (!HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()),
            reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest,
            &digest_len)) {
    return make_error("cannot compute the token hash");
  }
  return hex_lower(digest, digest_len);
}

// ---- site and web-app routes ----

Result<Bytes> Client::SiteGet(const std::string& path, const QueryPairs& query) const {
  auto url = url_with_query(m_cfg.SiteURL, path, query);
  if (!url) return url.error();
  HttpRequest req{"GET", std::move(url.value()), {}, std::nullopt};
  add_bearer_if(req, m_cfg.Token);
  return do_json(req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<Bytes> Client::SitePost(const std::string& path, const json::Value& body) const {
  auto req = make_request("POST", m_cfg.SiteURL, path);
  if (!req) return req.error();
  if (auto s = attach_body(*req, body); !s) return s.error();
  add_json_content(*req);
  add_bearer_if(*req, m_cfg.Token);
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<Bytes> Client::APIGet(const std::string& path, const QueryPairs& query) const {
  auto url = url_with_query(m_cfg.BaseURL, path, query);
  if (!url) return url.error();
  HttpRequest req{"GET", std::move(url.value()), {}, std::nullopt};
  add_bearer_if(req, m_cfg.Token);
  return do_json(req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<DownloadResult> Client::APIFile(const std::string& path, const QueryPairs& query,
                                       std::uint64_t max_bytes, std::string_view limit_hint) const {
  auto url = url_with_query(m_cfg.BaseURL, path, query);
  if (!url) return url.error();
  HttpRequest req{"GET", std::move(url.value()), {}, std::nullopt};
  add_bearer_if(req, m_cfg.Token);
  req.max_body_hint = limit_hint;
  auto sent = send_waiting(req, {m_timeout, m_waiting.get(), max_bytes});
  if (!sent) return wrap_error("request failed", sent.error());
  HttpResponse& r = sent.value();
  if (r.read_error) return make_error(*r.read_error);
  if (r.status >= 400) return http_status_error(r);
  return DownloadResult{std::move(r.body), std::move(r.content_type)};
}

Result<Bytes> Client::APIPost(const std::string& path, const json::Value& body) const {
  auto req = make_request("POST", m_cfg.BaseURL, path);
  if (!req) return req.error();
  if (auto s = attach_body(*req, body); !s) return s.error();
  add_json_content(*req);
  add_bearer_if(*req, m_cfg.Token);
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

// ---- agent host ----

std::string Client::serviceBaseURL(int port) const {
  std::string url = m_cfg.AgentURL;
  const auto at = url.find(":8319");
  if (at != std::string::npos) url.replace(at, 5, ":" + std::to_string(port));
  return url;
}

std::string Client::erpnextAgentBaseURL() const {
  return m_cfg.ERPNextAgentURL.empty() ? serviceBaseURL(8321) : m_cfg.ERPNextAgentURL;
}

Result<Bytes> Client::AgentGet(const std::string& path, const std::string& secret) const {
  auto req = make_request("GET", m_cfg.AgentURL, path);
  if (!req) return req.error();
  add_bearer_if(*req, secret);
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<Bytes> Client::AgentPost(const std::string& path, const std::string& secret,
                                const std::optional<json::Value>& body) const {
  auto req = make_request("POST", m_cfg.AgentURL, path);
  if (!req) return req.error();
  if (auto s = attach_body(*req, body); !s) return s.error();
  add_json_content(*req);
  add_bearer_if(*req, secret);
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<Bytes> Client::ServiceGet(int port, const std::string& path,
                                 const std::string& secret) const {
  auto req = make_request("GET", serviceBaseURL(port), path);
  if (!req) return req.error();
  add_bearer_if(*req, secret);
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<Bytes> Client::ServicePost(int port, const std::string& path, const std::string& secret,
                                  const std::optional<json::Value>& body) const {
  auto req = make_request("POST", serviceBaseURL(port), path);
  if (!req) return req.error();
  if (auto s = attach_body(*req, body); !s) return s.error();
  add_json_content(*req);
  add_bearer_if(*req, secret);
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<Bytes> Client::LeadFinderPost(const std::string& path,
                                     const std::optional<json::Value>& body) const {
  auto token = m_creds.get(Credential::LeadFinderToken);
  if (!token) return token.error();
  auto req = make_request("POST", serviceBaseURL(8320), path);
  if (!req) return req.error();
  if (auto s = attach_body(*req, body); !s) return s.error();
  add_json_content(*req);
  req->headers.emplace_back("Authorization", "Bearer " + token.value());
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<Bytes> Client::ERPNextAgentPost(const std::string& path,
                                       const std::optional<json::Value>& body) const {
  auto req = make_request("POST", erpnextAgentBaseURL(), path);
  if (!req) return req.error();
  if (auto s = attach_body(*req, body); !s) return s.error();
  add_json_content(*req);
  add_bearer_if(*req, m_cfg.ERPNextAgentSecret);
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

// ---- ERPNext ----

namespace {

Result<HttpRequest> erpnext_request(const std::string& method, const std::string& url,
                                    const std::string& key, const std::string& secret,
                                    const json::Value* body) {
  auto req = make_request(method, url);
  if (!req) return req.error();
  req->headers.emplace_back("Authorization", "token " + key + ":" + secret);
  if (body) {
    auto text = encode_body(*body);
    if (!text) return text.error();
    req->body = std::move(text.value());
    add_json_content(*req);
  }
  req->headers.emplace_back("Accept", "application/json");
  return req;
}

}  // namespace

Result<Bytes> Client::ERPNextGet(const std::string& url, const std::string& key,
                                 const std::string& secret) const {
  auto req = erpnext_request("GET", url, key, secret, nullptr);
  if (!req) return req.error();
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<Bytes> Client::ERPNextPost(const std::string& url, const std::string& key,
                                  const std::string& secret, const json::Value& body) const {
  auto req = erpnext_request("POST", url, key, secret, &body);
  if (!req) return req.error();
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<Bytes> Client::ERPNextPut(const std::string& url, const std::string& key,
                                 const std::string& secret, const json::Value& body) const {
  auto req = erpnext_request("PUT", url, key, secret, &body);
  if (!req) return req.error();
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

Result<Bytes> Client::ERPNextDelete(const std::string& url, const std::string& key,
                                    const std::string& secret) const {
  auto req = erpnext_request("DELETE", url, key, secret, nullptr);
  if (!req) return req.error();
  return do_json(*req, {m_timeout, m_waiting.get(), m_max_answer});
}

// ---- downloads ----

Result<DownloadResult> Client::Download(const std::string& url) const {
  return fetch_file(url, m_cfg.Token, m_timeout);
}

// ---- query text ----

Result<std::string> build_url_with_query(const std::string& base_and_path,
                                         const QueryPairs& pairs) {
  auto checked = normalize_url(base_and_path);
  if (!checked) return checked.error();
  std::string url = std::move(checked.value());

  std::string fragment;
  if (auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  std::string raw_query;
  bool had_mark = false;
  if (auto q = url.find('?'); q != std::string::npos) {
    had_mark = true;
    raw_query = url.substr(q + 1);
    url.erase(q);
  }

  // Existing pairs in order; malformed ones (bad escapes, ";" separators) are dropped.
  std::map<std::string, std::vector<std::string>> values;
  size_t start = 0;
  while (start < raw_query.size()) {
    size_t amp = raw_query.find('&', start);
    if (amp == std::string::npos) amp = raw_query.size();
    std::string part = raw_query.substr(start, amp - start);
    start = amp + 1;
    if (part.empty() || part.find(';') != std::string::npos) continue;
    const auto eq = part.find('=');
    auto key = query_unescape(part.substr(0, eq));
    auto value = query_unescape(eq == std::string::npos ? "" : part.substr(eq + 1));
    if (!key || !value) continue;
    values[*key].push_back(*value);
  }
  for (const auto& [k, v] : pairs) values[k] = {v};

  std::string encoded;
  for (const auto& [k, vs] : values) {
    for (const auto& v : vs) {
      if (!encoded.empty()) encoded += '&';
      encoded += query_escape(k);
      encoded += '=';
      encoded += query_escape(v);
    }
  }
  // A bare "?" with nothing after it stays as it was written.
  if (!encoded.empty()) {
    url += '?';
    url += encoded;
  } else if (had_mark && raw_query.empty()) {
    url += '?';
  }
  return url + fragment;
}

}  // namespace orv
