// A minimal HTTP/1.1 client: plain or TLS (OpenSSL), redirects, proxies from
// the environment (HTTP_PROXY, HTTPS_PROXY, NO_PROXY) and one time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace orv {

// Told how much of a successful answer's body has arrived so far, and the
// length the answer declared (none for chunked or unframed answers). Called
// on the reading thread, between reads.
using BodyProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct HttpRequest {
  std::string method;  // GET, POST, PUT or DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // nullopt: no body at all. POST and PUT without a body still announce
  // Content-Length 0.
  std::optional<std::string> body;
  // Watches the body of a 2xx answer as it arrives; null: not watched.
  BodyProgress on_body = nullptr;
  // The largest answer body accepted; a bigger one fails the request as
  // soon as it shows (a misbehaving server must not fill the memory). 0: no
  // limit, for downloads.
  std::uint64_t max_body = 0;
  // What the refusal of a bigger answer tells the user about the limit.
  std::string_view max_body_hint = "ORVIK_MAX_ANSWER_MB sets the limit";
};

struct HttpResponse {
  int status = 0;
  std::string body;
  std::string content_type;
  // Set when the answer's head arrived but its body could not be read whole
  // (connection closed early, time limit hit while reading); body then holds
  // what arrived.
  std::optional<std::string> read_error;
};

// Sends one request and reads the whole answer. The time limit covers
// connecting, sending and reading together; zero means none. An error means
// no answer arrived (transport failure); redirects are followed up to 10 times.
Result<HttpResponse> http_send(const HttpRequest& request,
                               std::chrono::milliseconds overall_timeout);

// While one lives, requests sent on its thread give up soon (within a tenth
// of a second) after the flag turns true, failing as a broken connection
// would: for a caller that no longer wants an answer it is waiting for,
// such as a screen the user has left. Name resolution is not interrupted.
class AbandonScope {
 public:
  explicit AbandonScope(const std::atomic<bool>& flag);
  ~AbandonScope();
  AbandonScope(const AbandonScope&) = delete;
  AbandonScope& operator=(const AbandonScope&) = delete;

 private:
  const std::atomic<bool>* m_previous;
};

// How the answer parser reads `bytes` as everything a server sent in answer
// to a `method` request, handed over in pieces of varied sizes below
// `max_piece`: for tests, fuzzing and benchmarks, without a socket. `error`
// is set when no answer could be made of them; `reusable` when the
// connection could have carried another request.
struct ParsedAnswer {
  std::optional<std::string> error;
  HttpResponse response;
  bool reusable = false;
};
ParsedAnswer parse_answer(std::string_view bytes, const std::string& method, size_t max_piece = 61,
                          std::uint64_t max_body = 0);

// Checks a URL the way it is parsed before a request is built and returns it
// ready to send (stray spaces and non-ASCII bytes percent-encoded). Fails with
// `parse "<url>": <reason>`.
Result<std::string> normalize_url(const std::string& url);

// The TLS library in use, as it names itself ("OpenSSL 3.0.17 1 Jul 2025"):
// the one linked in, or the system's shared one, which this call loads.
std::string tls_library_version();

// Form-style encoding of one query key or value: unreserved characters kept,
// space as "+", every other byte as %XX.
std::string query_escape(const std::string& text);
// The reverse; nullopt for a malformed escape.
std::optional<std::string> query_unescape(const std::string& text);

}  // namespace orv
