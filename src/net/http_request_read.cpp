// Reading HTTP/1.1 requests off a connection. The framing is strict on
// purpose: behind a proxy, any request this server would read differently
// from the proxy (two lengths, two hosts, a header name with a blank before
// its colon, chunk sizes that are not plain hex) is a way to smuggle a
// request past it, so all of those are refused rather than guessed at.
#include <algorithm>
#include <cstdint>

#include "net/http_server.h"
#include "util/strings.h"

namespace orv::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 9110 token characters: what a method or a header name is made of.
bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// A header value may hold any visible text, but no line break or NUL: some
// proxies end a line at a bare LF, and would then see another header.
bool is_clean_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

RequestRead refused(int status, std::string text) {
  RequestRead r;
  r.kind = RequestRead::Kind::Refused;
  r.status = status;
  r.text = std::move(text);
  return r;
}

// "name: value" lines of a head or of chunked trailers. Returns false for a
// line that is not one.
bool split_field(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  value = line.substr(colon + 1);
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  return is_token(name) && is_clean_value(value);
}

// A Content-Length value: digits, or a list of equal digit runs ("5, 5"),
// as some proxies fold repeated headers. Anything else is nullopt.
std::optional<std::string> single_length(std::string_view text) {
  std::string value;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = text.substr(start, comma - start);
    while (!part.empty() && is_blank(part.front())) part.remove_prefix(1);
    while (!part.empty() && is_blank(part.back())) part.remove_suffix(1);
    if (part.empty() || part.size() > 18 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    if (!value.empty() && value != part) return std::nullopt;
    value = part;
    start = comma + 1;
  }
  return value;
}

// Fills the head of the request: request line and header fields. Returns
// the refusal, if any.
std::optional<RequestRead> parse_head(std::string_view head, RequestRead& out) {
  HttpServerRequest& req = out.request;
  const size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return refused(400, "bad request\n");
  const std::string_view method = request_line.substr(0, sp1);
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = request_line.substr(sp2 + 1);
  if (!is_token(method) || target.empty() ||
      std::any_of(target.begin(), target.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }) ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return refused(400, "bad request\n");
  }
  req.method = method;
  req.target = target;
  out.http10 = version == "HTTP/1.0";

  std::string lengths;  // the one Content-Length value, once seen
  bool have_length = false;
  bool have_host = false;
  std::string encodings;
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view name, value;
    if (!split_field(head.substr(pos, e - pos), name, value)) {
      return refused(400, "bad header line\n");
    }
    pos = e + 2;
    std::string key = to_lower(name);
    if (key == "host") {
      if (have_host) return refused(400, "more than one Host header\n");
      have_host = true;
    } else if (key == "content-length") {
      auto length = single_length(value);
      if (!length || (have_length && *length != lengths)) {
        return refused(400, "bad content length\n");
      }
      have_length = true;
      lengths = *length;
      req.headers[key] = lengths;
      continue;
    } else if (key == "transfer-encoding") {
      // Repeated headers are one list; each must be read, not just the last.
      encodings += encodings.empty() ? "" : ", ";
      encodings += value;
      req.headers[key] = encodings;
      continue;
    }
    req.headers[key] = std::string(value);
  }
  // Both framings at once is the classic smuggling request: refuse it
  // instead of picking one.
  if (have_length && !encodings.empty()) {
    return refused(400, "both Content-Length and Transfer-Encoding\n");
  }
  if (!encodings.empty() && to_lower(encodings) != "chunked") {
    return refused(501, "unsupported transfer encoding\n");
  }

  const size_t q = req.target.find('?');
  req.path = *orv::percent_decode(std::string_view(req.target).substr(0, q), {});
  if (q != std::string::npos) req.query = parse_form(req.target.substr(q + 1));
  return std::nullopt;
}

constexpr size_t kMaxChunkLine = 1024;

// A chunk-size line: hex digits, then optionally extensions after ";"
// (ignored). The size is bounded by `room` before it can grow past it, so
// no size, however many digits it has, can wrap. nullopt when malformed;
// room + 1 when larger than the room left.
std::optional<size_t> chunk_size(std::string_view line, size_t room) {
  size_t i = 0;
  size_t size = 0;
  bool too_large = false;
  for (; i < line.size() && hex_value(line[i]) >= 0; ++i) {
    too_large = too_large || size > room / 16;
    if (!too_large) size = size * 16 + static_cast<size_t>(hex_value(line[i]));
  }
  if (i == 0) return std::nullopt;
  std::string_view rest = line.substr(i);
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  if (!rest.empty() && (rest.front() != ';' || !is_clean_value(rest))) return std::nullopt;
  return too_large || size > room ? std::optional<size_t>(room + 1) : size;
}

}  // namespace

std::map<std::string, std::string> parse_form(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string::npos) amp = text.size();
    std::string_view pair(text.data() + i, amp - i);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key = *orv::percent_decode(pair.substr(0, eq), {.plus_is_space = true});
      std::string value = eq == std::string_view::npos
                              ? ""
                              : *orv::percent_decode(pair.substr(eq + 1), {.plus_is_space = true});
      out[key] = value;
    }
    i = amp + 1;
  }
  return out;
}

void RequestParser::reset() {
  m_out = RequestRead{};
  m_phase = Phase::Start;
  m_begun = false;
  m_wants_continue = false;
  m_scanned = 0;
  m_left = 0;
  m_trailers = 0;
}

RequestParser::State RequestParser::refuse(int status, std::string text) {
  m_out = refused(status, std::move(text));
  m_phase = Phase::Stopped;
  return State::Refused;
}

RequestParser::State RequestParser::advance(std::string& buf) {
  const HttpLimits& limits = *m_limits;
  HttpServerRequest& req = m_out.request;
  for (;;) {
    switch (m_phase) {
      case Phase::Start:
        // Empty lines before a request are skipped (RFC 9112, section 2.2).
        while (!buf.empty()) {
          m_begun = true;
          if (buf == "\r") return State::Head;
          if (buf.compare(0, 2, "\r\n") != 0) {
            m_phase = Phase::Head;
            break;
          }
          buf.erase(0, 2);
        }
        if (m_phase == Phase::Start) return m_begun ? State::Head : State::Idle;
        continue;

      case Phase::Head: {
        const size_t head_end = buf.find("\r\n\r\n", m_scanned);
        if (head_end == std::string::npos) {
          if (buf.size() > limits.max_header_bytes) {
            return refuse(431, "request header too large\n");
          }
          m_scanned = buf.size() > 3 ? buf.size() - 3 : 0;
          return State::Head;
        }
        if (head_end + 4 > limits.max_header_bytes) {
          return refuse(431, "request header too large\n");
        }
        if (auto refusal = parse_head(std::string_view(buf.data(), head_end), m_out)) {
          m_out = std::move(*refusal);
          m_phase = Phase::Stopped;
          return State::Refused;
        }
        buf.erase(0, head_end + 4);
        // A client that waits for "100 Continue" hears it once the head has
        // passed every check; a refusal of the head (413 among them) is the
        // final answer instead. HTTP/1.0 has no interim answers.
        const bool expects = !m_out.http10 && to_lower(req.header("expect")) == "100-continue";
        if (req.headers.count("transfer-encoding")) {
          m_phase = Phase::ChunkSize;
          m_wants_continue = expects;
        } else if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
          const unsigned long long length = std::stoull(it->second);
          if (length > limits.max_body_bytes) return refuse(413, "body too large\n");
          m_left = static_cast<size_t>(length);
          m_phase = length > 0 ? Phase::Length : Phase::Finished;
          m_wants_continue = expects && length > 0;
        } else {
          m_phase = Phase::Finished;
        }
        return State::HeadDone;
      }

      case Phase::ChunkSize: {
        const size_t eol = buf.find("\r\n");
        if (eol == std::string::npos) {
          if (buf.size() > kMaxChunkLine) return refuse(400, "bad chunk\n");
          return State::Body;
        }
        if (eol > kMaxChunkLine) return refuse(400, "bad chunk\n");
        const size_t room = std::min(limits.max_body_bytes - req.body.size(), SIZE_MAX - 1);
        const auto size = chunk_size(std::string_view(buf.data(), eol), room);
        if (!size) return refuse(400, "bad chunk\n");
        if (*size > room) return refuse(413, "body too large\n");
        buf.erase(0, eol + 2);
        m_left = *size;
        m_phase = *size == 0 ? Phase::Trailers : Phase::ChunkData;
        continue;
      }

      case Phase::ChunkData:
        if (buf.size() < m_left + 2) return State::Body;
        if (buf.compare(m_left, 2, "\r\n") != 0) return refuse(400, "bad chunk\n");
        req.body.append(buf, 0, m_left);
        buf.erase(0, m_left + 2);
        m_phase = Phase::ChunkSize;
        continue;

      case Phase::Trailers: {
        // Trailer fields up to an empty line; read (and dropped) so that the
        // next request on the connection starts where it should.
        const size_t room =
            limits.max_header_bytes > m_trailers ? limits.max_header_bytes - m_trailers : 0;
        const size_t eol = buf.find("\r\n");
        if (eol == std::string::npos) {
          if (buf.size() > room) return refuse(431, "request header too large\n");
          return State::Body;
        }
        if (eol > room) return refuse(431, "request header too large\n");
        std::string_view name, value;
        if (eol > 0 && !split_field(std::string_view(buf.data(), eol), name, value)) {
          return refuse(400, "bad chunk\n");
        }
        buf.erase(0, eol + 2);
        m_trailers += eol + 2;
        if (eol == 0) m_phase = Phase::Finished;
        continue;
      }

      case Phase::Length:
        if (buf.size() < m_left) return State::Body;
        req.body = buf.substr(0, m_left);
        buf.erase(0, m_left);
        m_phase = Phase::Finished;
        continue;

      case Phase::Finished:
        m_out.kind = RequestRead::Kind::Request;
        m_phase = Phase::Stopped;
        return State::Done;

      case Phase::Stopped:
        return m_out.kind == RequestRead::Kind::Request ? State::Done : State::Refused;
    }
  }
}

RequestRead read_request(ByteSource& src, std::string& buf, const HttpLimits& limits) {
  const auto ms = [](int n) { return std::chrono::milliseconds(n); };
  using State = RequestParser::State;
  RequestParser parser(limits);
  // Between requests a connection may idle; once a request has begun, its
  // whole head must arrive within the head deadline, and its body within
  // the body deadline from the end of the head.
  auto deadline = SteadyClock::now() + ms(limits.idle_timeout_ms);
  bool head_begun = false;
  for (;;) {
    const State state = parser.advance(buf);
    switch (state) {
      case State::Done:
      case State::Refused:
        return std::move(parser.result());
      case State::HeadDone:
        deadline = SteadyClock::now() + ms(limits.body_timeout_ms);
        if (parser.wants_continue() && buf.empty()) src.send_continue();
        continue;
      case State::Head:
        if (!head_begun) deadline = SteadyClock::now() + ms(limits.head_timeout_ms);
        head_begun = true;
        break;
      case State::Idle:
      case State::Body:
        break;
    }
    const ByteSource::Read r = src.read_more(buf, deadline);
    if (r == ByteSource::Read::Data) continue;
    if (r == ByteSource::Read::Closed || state == State::Idle) return RequestRead{};
    return refused(408,
                   state == State::Head ? "request header timeout\n" : "request body timeout\n");
  }
}

std::vector<RequestRead> read_requests(std::string_view bytes, const HttpLimits& limits,
                                       size_t max_piece) {
  // Small pieces reach every place where the reader waits for more.
  class Memory : public ByteSource {
   public:
    Memory(std::string_view bytes, size_t max_piece) : m_rest(bytes), m_max(max_piece) {}
    Read read_more(std::string& buf, SteadyClock::time_point) override {
      if (m_rest.empty()) return Read::Closed;
      const size_t n = std::min<size_t>(m_rest.size(), 1 + m_rest.size() % m_max);
      buf.append(m_rest.substr(0, n));
      m_rest.remove_prefix(n);
      return Read::Data;
    }

   private:
    std::string_view m_rest;
    size_t m_max;
  };
  Memory src(bytes, std::max<size_t>(max_piece, 1));
  std::string buf;
  std::vector<RequestRead> out;
  for (;;) {
    out.push_back(read_request(src, buf, limits));
    if (out.back().kind != RequestRead::Kind::Request) break;
  }
  return out;
}

}  // namespace orv::net
