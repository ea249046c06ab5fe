// The one road to the outside: backend functions (through the web app's CLI
// proxy, falling back once to the deployment), site and web-app routes, the
// agent services, ERPNext and plain downloads. Every method returns the raw
// bytes of the answer. Safe to call from many threads at once: the client
// keeps no mutable state and reads the shared Config on every call.
// Only a command run at a terminal asks for the spinner while it waits
// (show_waiting, set before the first call); servers never do.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/credentials.h"
#include "core/json_encode.h"
#include "util/result.h"

namespace orv {

using QueryPairs = std::map<std::string, std::string>;
using Bytes = std::string;

struct ProgressDisplay;

struct DownloadResult {
  Bytes body;
  std::string content_type;
};

// The answer limit ORVIK_MAX_ANSWER_MB asks for (whole MiB, at least 1), or
// Client::kMaxAnswer when it is not set.
Result<std::uint64_t> answer_limit(const EnvLookup& env);

class Client {
 public:
  static constexpr std::chrono::seconds kTimeout{90};
  // Answers of the routes (downloads excepted) up to this size are read;
  // ORVIK_MAX_ANSWER_MB sets another (answer_limit()).
  static constexpr std::uint64_t kMaxAnswer = std::uint64_t{256} << 20;

  Client(const Config& cfg, const Credentials& creds, std::chrono::milliseconds timeout = kTimeout);

  // A spinner on this display while a call is waited for; nullptr for none
  // (the default).
  void show_waiting(std::shared_ptr<const ProgressDisplay> display) {
    m_waiting = std::move(display);
  }
  // The largest answer body read from a route (set before the first call).
  void limit_answers(std::uint64_t bytes) { m_max_answer = bytes; }
  std::uint64_t answer_limit() const { return m_max_answer; }

  // Backend functions. args: an object, or nullopt for none.
  Result<Bytes> AuthQuery(const std::string& fn, const std::optional<json::Value>& args = {}) const;
  Result<Bytes> AuthMutation(const std::string& fn,
                             const std::optional<json::Value>& args = {}) const;
  // Straight to the deployment; kind is "query", "mutation" or "action".
  Result<Bytes> callConvexDirect(const std::string& kind, const std::string& fn,
                                 const std::optional<json::Value>& args) const;

  Result<Bytes> SiteGet(const std::string& path, const QueryPairs& query = {}) const;
  Result<Bytes> SitePost(const std::string& path, const json::Value& body) const;
  Result<Bytes> APIGet(const std::string& path, const QueryPairs& query = {}) const;
  Result<Bytes> APIPost(const std::string& path, const json::Value& body) const;
  // A file from a web-app route with its Content-Type: APIGet's request and
  // errors, the answer limited to max_bytes; a bigger file fails, its
  // message ending in `limit_hint`.
  Result<DownloadResult> APIFile(const std::string& path, const QueryPairs& query,
                                 std::uint64_t max_bytes, std::string_view limit_hint) const;

  // body nullopt: a request with no body at all.
  Result<Bytes> AgentGet(const std::string& path, const std::string& secret) const;
  Result<Bytes> AgentPost(const std::string& path, const std::string& secret,
                          const std::optional<json::Value>& body) const;
  Result<Bytes> ServiceGet(int port, const std::string& path, const std::string& secret) const;
  Result<Bytes> ServicePost(int port, const std::string& path, const std::string& secret,
                            const std::optional<json::Value>& body) const;
  Result<Bytes> LeadFinderPost(const std::string& path,
                               const std::optional<json::Value>& body) const;
  Result<Bytes> ERPNextAgentPost(const std::string& path,
                                 const std::optional<json::Value>& body) const;

  Result<Bytes> ERPNextGet(const std::string& url, const std::string& key,
                           const std::string& secret) const;
  Result<Bytes> ERPNextPost(const std::string& url, const std::string& key,
                            const std::string& secret, const json::Value& body) const;
  Result<Bytes> ERPNextPut(const std::string& url, const std::string& key,
                           const std::string& secret, const json::Value& body) const;
  Result<Bytes> ERPNextDelete(const std::string& url, const std::string& key,
                              const std::string& secret) const;

  Result<DownloadResult> Download(const std::string& url) const;

  Result<std::string> tokenHash() const;
  std::string serviceBaseURL(int port) const;
  std::string erpnextAgentBaseURL() const;

 private:
  Result<Bytes> callCLIProxy(const std::string& kind, const std::string& fn,
                             const std::optional<json::Value>& args) const;

  const Config& m_cfg;
  const Credentials& m_creds;
  std::chrono::milliseconds m_timeout;
  std::shared_ptr<const ProgressDisplay> m_waiting;
  std::uint64_t m_max_answer = kMaxAnswer;
};

// Form-style query text of base+path with the pairs set (keys sorted, space as "+").
Result<std::string> build_url_with_query(const std::string& base_and_path, const QueryPairs& pairs);

// The line shown after an error when the backend refused the session token
// (HTTP 401): log in again, or, when the token came from ORVIK_TOKEN, look
// at that, since logging in would not change the token sent.
std::string session_refused_hint(const EnvLookup& env);

// The failure of an answer at status 400 or above, as the client words it for
// every route: "HTTP %d: %s" with the first 500 bytes of the body.
Error answer_status_error(int status, std::string_view body);

}  // namespace orv
