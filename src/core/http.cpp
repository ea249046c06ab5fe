#include "core/http.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

// Types and constants only; the functions are looked up at run time.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "util/strings.h"

namespace orv {
namespace {

// ---- libcurl, loaded on first use ----

struct CurlApi {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  std::string load_error;  // empty when usable
};

template <typename Fn>
bool resolve(void* lib, const char* name, Fn& out, std::string& error) {
  void* sym = dlsym(lib, name);
  if (!sym) {
    const char* why = dlerror();
    error = "cannot load libcurl: " + std::string(why ? why : name);
    return false;
  }
  out = reinterpret_cast<Fn>(sym);
  return true;
}

const CurlApi& curl_api() {
  static CurlApi api;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: easy handles of other threads may still use it at exit.
    void* lib = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      api.load_error = "cannot load libcurl: " + std::string(why ? why : "libcurl.so.4");
      return;
    }
    std::string& e = api.load_error;
    if (!resolve(lib, "curl_global_init", api.global_init, e) ||
        !resolve(lib, "curl_easy_init", api.easy_init, e) ||
        !resolve(lib, "curl_easy_setopt", api.easy_setopt, e) ||
        !resolve(lib, "curl_easy_perform", api.easy_perform, e) ||
        !resolve(lib, "curl_easy_getinfo", api.easy_getinfo, e) ||
        !resolve(lib, "curl_easy_cleanup", api.easy_cleanup, e) ||
        !resolve(lib, "curl_easy_strerror", api.easy_strerror, e) ||
        !resolve(lib, "curl_slist_append", api.slist_append, e) ||
        !resolve(lib, "curl_slist_free_all", api.slist_free_all, e)) {
      return;
    }
    // Not thread-safe itself, hence inside the once-guard before any handle exists.
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      e = "cannot load libcurl: curl_global_init failed";
    }
  });
  return api;
}

// ---- one transfer ----

struct Transfer {
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;
  HttpResponse response;
  bool reserved = false;
  // The head of the latest answer was read completely, and its status.
  bool head_complete = false;
  int head_status = 0;
  bool alloc_failed = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (!t->reserved) {
      t->reserved = true;
      curl_off_t length = -1;
      if (t->api->easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
              CURLE_OK &&
          length > 0) {
        // Only a hint: an encoded body grows, and a lying header must not
        // make us allocate without bound up front.
        constexpr curl_off_t kMaxHint = curl_off_t{256} << 20;
        t->response.body.reserve(static_cast<size_t>(std::min(length, kMaxHint)));
      }
    }
    t->response.body.append(data, n);
  } catch (const std::bad_alloc&) {
    t->alloc_failed = true;
    return 0;  // aborts the transfer
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    t->head_complete = false;
    t->head_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int status = 0;
      for (size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]));
           ++i) {
        status = status * 10 + (line[i] - '0');
      }
      t->head_status = status;
    }
  } else if (line == "\r\n" || line == "\n") {
    t->head_complete = true;
  }
  return n;
}

// libcurl is told not to touch signals (it would not be thread-safe), so a
// TLS write to a connection the peer closed could raise SIGPIPE and end the
// process. SIGPIPE is blocked for this thread during the transfer and one
// raised by it is taken back before unblocking.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    m_active = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0 && !sigismember(&m_old, SIGPIPE);
    if (m_active) m_was_pending = pending();
  }
  ~SigpipeBlock() {
    if (!m_active) return;
    if (!m_was_pending && pending()) {
      timespec zero{};
      sigtimedwait(&m_pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  static bool pending() {
    sigset_t set;
    sigemptyset(&set);
    return sigpending(&set) == 0 && sigismember(&set, SIGPIPE);
  }
  sigset_t m_pipe;
  sigset_t m_old;
  bool m_active = false;
  bool m_was_pending = false;
};

struct EasyDeleter {
  const CurlApi* api;
  void operator()(CURL* h) const { api->easy_cleanup(h); }
};
struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool has_header(const HttpRequest& r, const std::string& name) {
  const std::string want = lower(name);
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const auto& h) { return lower(h.first) == want; });
}

// "Post", "Get": how a failed request is named in its error.
std::string method_word(const std::string& method) {
  std::string w = lower(method);
  if (!w.empty()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  return w;
}

Error transfer_error(const HttpRequest& req, const std::string& text) {
  return make_error(method_word(req.method) + " " + quote_go(req.url) + ": " + text);
}

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

const char kUpperHex[] = "0123456789ABCDEF";

void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 15];
}

}  // namespace

// ---- URLs ----

std::string query_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::optional<std::string> query_unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) {
        return std::nullopt;
      }
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> normalize_url(const std::string& url) {
  auto fail = [&](const std::string& why) {
    return make_error("parse " + quote_go(url) + ": " + why);
  };
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  }
  std::string rest = url;
  std::string fragment;
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    fragment = rest.substr(hash);
    rest.erase(hash);
  }

  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to a colon.
  std::string scheme;
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      scheme = rest.substr(0, i + 1);
      rest.erase(0, i + 1);
    }
    break;
  }

  std::string query;
  bool has_query = false;
  if (auto q = rest.find('?'); q != std::string::npos) {
    has_query = true;
    query = rest.substr(q + 1);
    rest.erase(q);
  }

  std::string authority;
  if (rest.rfind("//", 0) == 0) {
    auto slash = rest.find('/', 2);
    authority = rest.substr(0, slash);
    rest = slash == std::string::npos ? "" : rest.substr(slash);
    std::string_view host(authority);
    host.remove_prefix(2);
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    std::string_view port;
    if (!host.empty() && host[0] == '[') {
      auto close = host.find(']');
      if (close == std::string_view::npos) return fail("missing ']' in host");
      port = host.substr(close + 1);
      if (!port.empty() && port[0] != ':') {
        return fail("invalid port " + quote_go(port) + " after host");
      }
      host = host.substr(0, close + 1);
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    if (!port.empty()) {
      for (char c : port.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          return fail("invalid port " + quote_go(port) + " after host");
        }
      }
    }
    for (char ch : host) {
      unsigned char c = ch;
      if (std::isalnum(c) || c >= 0x80 || std::strchr("-._~!$&'()*+,;=:[]<>\"%", c)) continue;
      return fail("invalid character " + quote_go(std::string(1, ch)) + " in host name");
    }
  } else if (scheme.empty()) {
    auto seg_end = rest.find('/');
    if (rest.substr(0, seg_end).find(':') != std::string::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }

  // Path: escapes must be well formed; bytes that may not appear raw are escaped.
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if (c == '%') {
      if (i + 2 >= rest.size() || !is_hex(rest[i + 1]) || !is_hex(rest[i + 2])) {
        return fail("invalid URL escape " + quote_go(rest.substr(i, 3)));
      }
      path += rest.substr(i, 3);
      i += 2;
    } else if (c == ' ' || c >= 0x80 || std::strchr("\"<>\\^`{|}", c)) {
      append_escaped(path, c);
    } else {
      path += static_cast<char>(c);
    }
  }
  std::string out = scheme + authority + path;
  if (has_query) {
    out += '?';
    for (unsigned char c : query) {
      if (c == ' ' || c >= 0x80) {
        append_escaped(out, c);
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += fragment;
  return out;
}

// ---- sending ----

Result<HttpResponse> http_send(const HttpRequest& req, std::chrono::milliseconds overall_timeout) {
  // Only the web's schemes: a URL handed over by a caller must not reach
  // local files or other protocols libcurl happens to speak.
  const auto colon = req.url.find(':');
  const std::string scheme = colon == std::string::npos ? "" : lower(req.url.substr(0, colon));
  if (scheme != "http" && scheme != "https") {
    std::string shown = colon == std::string::npos ? "" : req.url.substr(0, colon);
    return transfer_error(req, "unsupported protocol scheme " + quote_go(shown));
  }
  {
    std::string_view after(req.url);
    after.remove_prefix(colon + 1);
    if (after.substr(0, 2) != "//" || after.size() == 2 || after[2] == '/' || after[2] == '?' ||
        after[2] == '#') {
      return transfer_error(req, "http: no Host in request URL");
    }
  }

  // A line break in a header would let its text forge further headers.
  for (const auto& [name, value] : req.headers) {
    if (name.find_first_of(std::string_view("\r\n\0:", 4)) != std::string::npos || name.empty()) {
      return transfer_error(req, "net/http: invalid header field name " + quote_go(name));
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return transfer_error(req, "net/http: invalid header field value for " + quote_go(name));
    }
  }

  const CurlApi& api = curl_api();
  if (!api.load_error.empty()) return make_error(api.load_error);

  std::unique_ptr<CURL, EasyDeleter> handle(api.easy_init(), EasyDeleter{&api});
  if (!handle) return transfer_error(req, "cannot create a libcurl handle");
  CURL* h = handle.get();

  Transfer t;
  t.api = &api;
  t.handle = h;
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';

  // Header list: the caller's, and nothing curl would add on its own that
  // the caller did not ask for.
  curl_slist* list = nullptr;
  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{&api});
  auto add = [&](const std::string& line) {
    curl_slist* next = api.slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    headers.release();
    headers.reset(list);
    return true;
  };
  bool headers_ok = true;
  for (const auto& [name, value] : req.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    headers_ok = headers_ok && add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_header(req, "Accept")) headers_ok = headers_ok && add("Accept:");
  if (!has_header(req, "Expect")) headers_ok = headers_ok && add("Expect:");
  const bool sends_body = req.body.has_value() || req.method == "POST" || req.method == "PUT";
  if (sends_body && !has_header(req, "Content-Type")) {
    headers_ok = headers_ok && add("Content-Type:");
  }
  if (!headers_ok) return transfer_error(req, "out of memory");

  auto& setopt = api.easy_setopt;
  setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  setopt(h, CURLOPT_URL, req.url.c_str());
  setopt(h, CURLOPT_NOSIGNAL, 1L);
  setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(overall_timeout.count(), 0)));
  setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  setopt(h, CURLOPT_MAXREDIRS, 10L);
  setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  setopt(h, CURLOPT_USERAGENT, "orvcli");
  if (setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  }
  if (setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  }
  setopt(h, CURLOPT_HTTPHEADER, list);
  setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  setopt(h, CURLOPT_WRITEDATA, &t);
  setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  setopt(h, CURLOPT_HEADERDATA, &t);

  static const char kEmpty[] = "";
  const char* body_data = req.body ? req.body->data() : kEmpty;
  const curl_off_t body_size = req.body ? static_cast<curl_off_t>(req.body->size()) : 0;
  if (req.method == "GET") {
    setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    setopt(h, CURLOPT_POST, 1L);
    setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    setopt(h, CURLOPT_POSTFIELDS, body_data);
  } else {
    setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (sends_body) {
      setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      setopt(h, CURLOPT_POSTFIELDS, body_data);
    }
  }

  CURLcode rc;
  {
    SigpipeBlock no_sigpipe;
    rc = api.easy_perform(h);
  }
  if (t.alloc_failed) return transfer_error(req, "out of memory while reading the answer");

  char* content_type = nullptr;
  if (api.easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
    t.response.content_type = content_type;
  }
  long status = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);

  if (rc != CURLE_OK) {
    std::string text = api.easy_strerror(rc);
    if (errbuf[0] != '\0' && text != errbuf) text += ": " + std::string(errbuf);
    // A final answer's head arrived: the body could not be read whole. A
    // redirect's head does not count, the failure then belongs to the next hop.
    const bool final_head =
        t.head_complete && t.head_status >= 200 && !(t.head_status >= 300 && t.head_status < 400);
    if (final_head) {
      t.response.status = t.head_status;
      t.response.read_error = text;
      return std::move(t.response);
    }
    return transfer_error(req, text);
  }
  return std::move(t.response);
}

}  // namespace orv
