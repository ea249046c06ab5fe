#include "core/json_encode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv::json {

namespace {

// Tag of raw JSON texts among binary values; any other subtype is plain bytes.
constexpr std::uint64_t kRawSubtype = 0x4a534f4e;  // "JSON"

// Deeper nesting than this is refused rather than risking the stack (server
// threads included); real answers nest a handful of levels.
constexpr int kMaxDepth = 1000;

constexpr char kHex[] = "0123456789abcdef";

// Per byte: 0 copies as is, 1 needs an escape, 2 starts a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}
constexpr auto kByteClass = make_byte_classes();

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80),
// or 0 when the byte does not start one.
inline std::size_t utf8_len(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char c = s[i];
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Where the run of bytes that need no attention in a string ends: the first
// quote, backslash or control character at or after i, and with `kHigh` the
// first byte >= 0x80, with `kHtml` the first '<', '>' or '&'; n when none.
// Sixteen bytes at a time where the processor allows.
template <bool kHigh, bool kHtml>
inline std::size_t plain_run_end(const unsigned char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    // v <= 0x1F (unsigned) exactly when max(v, 0x1F) == 0x1F.
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
    if constexpr (kHtml) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    }
    int mask = _mm_movemask_epi8(hit);
    if constexpr (kHigh) mask |= _mm_movemask_epi8(v);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\' || c < 0x20) return i;
    if (kHigh && c >= 0x80) return i;
    if (kHtml && (c == '<' || c == '>' || c == '&')) return i;
  }
  return n;
}

inline void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
    case '\\': {
      const char e[2] = {'\\', static_cast<char>(c)};
      out.append(e, 2);
      break;
    }
    case '\n':
      out.append("\\n", 2);
      break;
    case '\r':
      out.append("\\r", 2);
      break;
    case '\t':
      out.append("\\t", 2);
      break;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    }
  }
}

// The characters of a string body, escaped. Escapes outside the ASCII range
// are only U+2028/U+2029 and the replacement of invalid bytes ("\ufffd"
// written as an escape, as it is for strings held in memory).
void append_string_body(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Room for the text and a few escapes, so that appends rarely reallocate.
  out.reserve(out.size() + n + n / 8 + 8);
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    i = plain_run_end<true, true>(s, i, n);
    if (i == n) break;
    const unsigned char c = s[i];
    const std::uint8_t cls = kByteClass[c];
    if (cls == 1) {
      out.append(text.data() + start, i - start);
      append_escape(out, c);
      start = ++i;
      continue;
    }
    const std::size_t len = utf8_len(s, n, i);
    if (len == 0) {
      out.append(text.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (len == 3 && c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9)) {
      out.append(text.data() + start, i - start);
      out += s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  out.append(text.data() + start, n - start);
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  append_string_body(out, text);
  out.push_back('"');
}

}  // namespace

void append_shortest(std::string& out, double d, int exp_min, int exp_limit) {
  // Shortest digits come from the scientific form; the plain form is built
  // from them, so large values print as "12345678901234567000" rather than
  // their exact binary value.
  if (!std::isfinite(d)) {
    out += std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (d != 0 && (exp < exp_min || exp >= exp_limit)) {
    out.append(sci);
    return;
  }
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  char digits[32];
  std::size_t nd = 0;
  for (; i < e; ++i)
    if (sci[i] != '.') digits[nd++] = sci[i];
  if (d == 0) {
    out.push_back('0');
  } else if (exp >= 0) {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (nd <= int_len) {
      out.append(digits, nd);
      out.append(int_len - nd, '0');
    } else {
      out.append(digits, int_len);
      out.push_back('.');
      out.append(digits + int_len, nd - int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, nd);
  }
}

namespace {

void append_number(std::string& out, double d) {
  const std::size_t start = out.size();
  append_shortest(out, d, -6, 21);
  // "1e-07" -> "1e-7"; positive exponents keep their two digits ("1e+21").
  const std::size_t len = out.size() - start;
  char* b = out.data() + start;
  if (len >= 4 && b[len - 4] == 'e' && b[len - 3] == '-' && b[len - 2] == '0') {
    b[len - 2] = b[len - 1];
    out.pop_back();
  }
}

template <typename Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_base64(std::string& out, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.push_back('"');
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  out.push_back('"');
}

// A line break and the indentation of the usual depths, to copy from.
constexpr std::string_view kLineBreak =
    "\n                                                               ";
static_assert(kLineBreak.size() == 64);

inline void newline(std::string& out, int depth) {
  const std::size_t width = 1 + static_cast<std::size_t>(depth) * 2;
  if (width <= kLineBreak.size()) {
    out.append(kLineBreak.data(), width);
  } else {
    out.push_back('\n');
    out.append(width - 1, ' ');
  }
}

// Where the JSON number starting at s[i] ends, or npos when none starts there.
std::size_t number_end(const char* s, std::size_t n, std::size_t i) {
  constexpr std::size_t kNone = std::string_view::npos;
  const char* p = s + i;
  const char* const e = s + n;
  auto digits = [&] {
    const char* from = p;
    while (p < e && static_cast<unsigned char>(*p - '0') < 10) ++p;
    return p != from;
  };
  if (p < e && *p == '-') ++p;
  if (p >= e) return kNone;
  if (*p == '0') {
    ++p;
  } else if (!digits()) {
    return kNone;
  }
  if (p < e && *p == '.') {
    ++p;
    if (!digits()) return kNone;
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    if (!digits()) return kNone;
  }
  return static_cast<std::size_t>(p - s);
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Where the string escape starting with the backslash at s[i] ends, or npos
// when it is not a valid escape.
std::size_t escape_end(const char* s, std::size_t n, std::size_t i) {
  constexpr std::size_t kNone = std::string_view::npos;
  if (i + 1 >= n) return kNone;
  const char e = s[i + 1];
  if (e == 'u') {
    if (i + 6 > n) return kNone;
    for (std::size_t k = i + 2; k < i + 6; ++k)
      if (!is_hex_digit(s[k])) return kNone;
    return i + 6;
  }
  if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't')
    return i + 2;
  return kNone;
}

// Copies an already-encoded JSON text into the output, checking it on the
// way: whitespace between tokens is dropped (and line breaks and indentation
// put in when indenting), numbers and escape sequences are kept as written,
// unescaped characters in strings get the usual escaping. Returns false on
// anything that is not a single valid JSON value; the caller then discards
// what was written.
class RawSplicer {
 public:
  RawSplicer(std::string& out, std::string_view text, bool indent)
      : m_out(out), m_s(text.data()), m_n(text.size()), m_indent(indent) {}

  bool run(int depth) {
    skip_ws();
    if (!value(depth, 0)) return false;
    skip_ws();
    return m_i == m_n;
  }

 private:
  void skip_ws() {
    while (m_i < m_n &&
           (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
      ++m_i;
  }

  bool literal(std::string_view word) {
    if (m_n - m_i < word.size() || std::memcmp(m_s + m_i, word.data(), word.size()) != 0)
      return false;
    m_out.append(word);
    m_i += word.size();
    return true;
  }

  bool number() {
    const std::size_t end = number_end(m_s, m_n, m_i);
    if (end == std::string_view::npos) return false;
    m_out.append(m_s + m_i, end - m_i);
    m_i = end;
    return true;
  }

  bool string() {
    ++m_i;  // opening quote
    m_out.push_back('"');
    std::size_t start = m_i;
    while (true) {
      // Find the end of the run of plain characters first, then escape it.
      m_i = plain_run_end<false, false>(reinterpret_cast<const unsigned char*>(m_s), m_i, m_n);
      if (m_i >= m_n) return false;
      append_string_body(m_out, std::string_view(m_s + start, m_i - start));
      const char c = m_s[m_i];
      if (c == '"') {
        ++m_i;
        m_out.push_back('"');
        return true;
      }
      if (c != '\\') return false;  // raw control character
      const std::size_t end = escape_end(m_s, m_n, m_i);
      if (end == std::string_view::npos) return false;
      m_out.append(m_s + m_i, end - m_i);
      m_i = end;
      start = m_i;
    }
  }

  bool value(int depth, int nesting) {
    if (m_i >= m_n) return false;
    switch (m_s[m_i]) {
      case '{':
        return container(depth, nesting, '}', true);
      case '[':
        return container(depth, nesting, ']', false);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool container(int depth, int nesting, char close, bool is_object) {
    if (nesting >= kMaxDepth) return false;
    m_out.push_back(m_s[m_i++]);
    skip_ws();
    if (m_i < m_n && m_s[m_i] == close) {
      m_out.push_back(close);
      ++m_i;
      return true;
    }
    while (true) {
      if (m_indent) newline(m_out, depth + 1);
      if (is_object) {
        if (m_i >= m_n || m_s[m_i] != '"' || !string()) return false;
        skip_ws();
        if (m_i >= m_n || m_s[m_i] != ':') return false;
        ++m_i;
        m_out += m_indent ? ": " : ":";
        skip_ws();
      }
      if (!value(depth + 1, nesting + 1)) return false;
      skip_ws();
      if (m_i >= m_n) return false;
      if (m_s[m_i] == ',') {
        ++m_i;
        m_out.push_back(',');
        skip_ws();
        continue;
      }
      if (m_s[m_i] != close) return false;
      ++m_i;
      if (m_indent) newline(m_out, depth);
      m_out.push_back(close);
      return true;
    }
  }

  std::string& m_out;
  const char* m_s;
  std::size_t m_n;
  std::size_t m_i = 0;
  bool m_indent;
};

void append_raw(std::string& out, std::string_view text, bool indent, int depth) {
  const std::size_t mark = out.size();
  RawSplicer splicer(out, text, indent);
  if (splicer.run(depth)) return;
  out.resize(mark);
  append_quoted(out, text);
}

template <typename J>
class Encoder {
 public:
  Encoder(std::string& out, bool indent, bool strict)
      : m_out(out), m_indent(indent), m_strict(strict) {}

  bool failed() const { return !m_error.empty(); }
  const std::string& error() const { return m_error; }

  void value(const J& v, int depth) {
    using T = nlohmann::detail::value_t;
    switch (v.type()) {
      case T::null:
      case T::discarded:
        m_out += "null";
        return;
      case T::boolean:
        m_out += v.template get<bool>() ? "true" : "false";
        return;
      case T::number_integer:
        append_integer(m_out, v.template get<std::int64_t>());
        return;
      case T::number_unsigned:
        append_integer(m_out, v.template get<std::uint64_t>());
        return;
      case T::number_float:
        floating(v.template get<double>());
        return;
      case T::string:
        append_quoted(m_out, *v.template get_ptr<const typename J::string_t*>());
        return;
      case T::binary: {
        const auto& bin = *v.template get_ptr<const typename J::binary_t*>();
        if (bin.has_subtype() && bin.subtype() == kRawSubtype) {
          append_raw(m_out, std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()),
                     m_indent, depth);
        } else {
          append_base64(m_out, bin);
        }
        return;
      }
      case T::array:
        array(*v.template get_ptr<const typename J::array_t*>(), depth);
        return;
      case T::object:
        object(*v.template get_ptr<const typename J::object_t*>(), depth);
        return;
    }
  }

 private:
  void floating(double d) {
    if (std::isfinite(d)) {
      append_number(m_out, d);
      return;
    }
    if (m_strict && m_error.empty())
      m_error = std::string("json: unsupported value: ") +
                (std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf"));
    m_out += "null";
  }

  bool too_deep(int depth) {
    if (depth < kMaxDepth) return false;
    if (m_error.empty()) m_error = "json: nesting too deep";
    m_out += "null";
    return true;
  }

  template <typename Array>
  void array(const Array& a, int depth) {
    if (too_deep(depth)) return;
    if (a.empty()) {
      m_out += "[]";
      return;
    }
    m_out.push_back('[');
    bool first = true;
    for (const auto& e : a) {
      if (!first) m_out.push_back(',');
      first = false;
      if (m_indent) newline(m_out, depth + 1);
      value(e, depth + 1);
    }
    if (m_indent) newline(m_out, depth);
    m_out.push_back(']');
  }

  template <typename Object>
  void object(const Object& o, int depth) {
    if (too_deep(depth)) return;
    if (o.empty()) {
      m_out += "{}";
      return;
    }
    m_out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : o) {
      if (!first) m_out.push_back(',');
      first = false;
      if (m_indent) newline(m_out, depth + 1);
      append_quoted(m_out, key);
      m_out += m_indent ? ": " : ":";
      value(member, depth + 1);
    }
    if (m_indent) newline(m_out, depth);
    m_out.push_back('}');
  }

  std::string& m_out;
  bool m_indent;
  bool m_strict;
  std::string m_error;
};

template <typename J>
Result<std::string> encode_impl(const J& v, Style style, bool strict) {
  std::string out;
  out.reserve(256);
  Encoder<J> enc(out, style == Style::Indented, strict);
  enc.value(v, 0);
  if (strict && enc.failed()) return make_error(enc.error());
  return out;
}

// Reads JSON texts with the leniency of the backend's own clients: strings
// may hold invalid UTF-8 (read as U+FFFD), numbers are doubles.
class Reader {
 public:
  explicit Reader(std::string_view text) : m_s(text.data()), m_n(text.size()) {}

  [[gnu::always_inline]] void ws() {
    while (m_i < m_n &&
           (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
      ++m_i;
  }
  // The next byte after whitespace, 0 at the end.
  [[gnu::always_inline]] char peek() {
    // Compact texts have no whitespace between tokens.
    if (m_i<m_n&& static_cast<unsigned char>(m_s[m_i])> ' ') return m_s[m_i];
    ws();
    return m_i < m_n ? m_s[m_i] : '\0';
  }
  [[gnu::always_inline]] bool eat(char c) {
    if (peek() != c) return false;
    ++m_i;
    return true;
  }
  bool at_end() {
    ws();
    return m_i == m_n;
  }

  bool literal(std::string_view word) {
    if (m_n - m_i < word.size() || std::memcmp(m_s + m_i, word.data(), word.size()) != 0)
      return false;
    m_i += word.size();
    return true;
  }

  // A string at the current position. `text` is the decoded text: a view
  // into the input when nothing needed decoding, else a view of `scratch`.
  bool string(std::string_view& text, std::string& scratch) {
    if (m_i >= m_n || m_s[m_i] != '"') return false;
    const std::size_t start = ++m_i;
    const auto* u = reinterpret_cast<const unsigned char*>(m_s);
    while (m_i < m_n) {
      m_i = plain_run_end<true, false>(u, m_i, m_n);
      if (m_i >= m_n) break;
      const unsigned char c = u[m_i];
      if (c == '"') {
        text = std::string_view(m_s + start, m_i - start);
        ++m_i;
        return true;
      }
      if (c == '\\' || c < 0x20) break;
      const std::size_t len = utf8_len(u, m_n, m_i);
      if (len == 0) break;
      m_i += len;
    }
    scratch.assign(m_s + start, m_i - start);
    if (!decode_rest(scratch)) return false;
    text = scratch;
    return true;
  }

  // A string at the current position that the encoder writes back exactly
  // as it stands (ASCII, nothing escaped, nothing to escape): its body, and
  // the position moves past it. Otherwise false, and the position stays.
  bool plain_string(std::string_view& body) {
    const auto* u = reinterpret_cast<const unsigned char*>(m_s);
    const std::size_t start = m_i + 1;
    const std::size_t end = plain_run_end<true, true>(u, start, m_n);
    if (end >= m_n || m_s[end] != '"') return false;
    body = std::string_view(m_s + start, end - start);
    m_i = end + 1;
    return true;
  }

  // Checks a string without decoding it.
  bool skip_string() {
    ++m_i;
    while (m_i < m_n) {
      m_i = plain_run_end<false, false>(reinterpret_cast<const unsigned char*>(m_s), m_i, m_n);
      if (m_i >= m_n) break;
      const auto c = static_cast<unsigned char>(m_s[m_i]);
      if (c == '"') {
        ++m_i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape_length_ok()) return false;
        continue;
      }
      ++m_i;
    }
    return false;
  }

  bool number(double& d) {
    const std::size_t start = m_i;
    if (!scan_number()) return false;
    const char* b = m_s + start;
    const char* e = m_s + m_i;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc() && r.ptr == e) return true;
    if (r.ec != std::errc::result_out_of_range) return false;
    // Out of range: too small rounds to zero, too large has no double.
    if (decimal_magnitude(b, e) > 0) return false;
    d = *b == '-' ? -0.0 : 0.0;
    return true;
  }

  // Like number(), but an integer of at most 15 digits without a leading
  // zero (exact as a double, and already its own shortest form) comes back
  // as its text, sparing the conversion both ways.
  bool number_or_integer_text(double& d, std::string_view& integer) {
    const std::size_t start = m_i;
    if (!scan_number()) return false;
    const std::string_view text(m_s + start, m_i - start);
    const std::string_view digits = text.substr(text[0] == '-' ? 1 : 0);
    const bool plain =
        digits.size() <= 15 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        (digits[0] != '0' || text == "0");
    if (plain) {
      integer = text;
      return true;
    }
    m_i = start;
    return number(d);
  }

  // Checks any value without keeping it.
  bool skip(int depth) {
    switch (peek()) {
      case '"':
        return skip_string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      case '[':
      case '{': {
        if (depth >= kMaxDepth) return false;
        const bool is_object = m_s[m_i] == '{';
        const char close = is_object ? '}' : ']';
        ++m_i;
        if (eat(close)) return true;
        do {
          if (is_object) {
            if (peek() != '"' || !skip_string() || !eat(':')) return false;
          }
          if (!skip(depth + 1)) return false;
        } while (eat(','));
        return eat(close);
      }
      default:
        return scan_number();
    }
  }

  bool value(Value& v, int depth) {
    switch (peek()) {
      case '"': {
        std::string_view text;
        if (!string(text, m_scratch)) return false;
        v = std::string(text);
        return true;
      }
      case 't':
        v = true;
        return literal("true");
      case 'f':
        v = false;
        return literal("false");
      case 'n':
        v = nullptr;
        return literal("null");
      case '[': {
        if (depth >= kMaxDepth) return false;
        ++m_i;
        v = Value::array();
        if (eat(']')) return true;
        auto& arr = v.get_ref<Value::array_t&>();
        do {
          arr.emplace_back();
          if (!value(arr.back(), depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      }
      case '{': {
        if (depth >= kMaxDepth) return false;
        ++m_i;
        v = Value::object();
        if (eat('}')) return true;
        auto& obj = v.get_ref<Value::object_t&>();
        do {
          std::string_view key;
          if (peek() != '"' || !string(key, m_scratch)) return false;
          if (!eat(':')) return false;
          Value& slot = obj[std::string(key)];
          slot = Value();
          if (!value(slot, depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      }
      default: {
        double d = 0;
        if (!number(d)) return false;
        v = d;
        return true;
      }
    }
  }

  std::size_t pos() const { return m_i; }

 private:
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // The four hex digits after "\u" at p, or -1.
  int u4(std::size_t p) const {
    if (p + 6 > m_n || m_s[p] != '\\' || m_s[p + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = p + 2; k < p + 6; ++k) {
      const int h = hex_value(m_s[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  bool escape_length_ok() {
    const std::size_t end = escape_end(m_s, m_n, m_i);
    if (end == std::string_view::npos) return false;
    m_i = end;
    return true;
  }

  static void put_utf8(std::string& out, std::uint32_t r) {
    if (r < 0x80) {
      out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (r >> 6)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (r >> 12)));
      out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (r >> 18)));
      out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
  }

  // Decodes the rest of a string whose plain start is already in out.
  bool decode_rest(std::string& out) {
    const auto* u = reinterpret_cast<const unsigned char*>(m_s);
    while (m_i < m_n) {
      const std::size_t plain = plain_run_end<true, false>(u, m_i, m_n);
      out.append(m_s + m_i, plain - m_i);
      m_i = plain;
      if (m_i >= m_n) break;
      const unsigned char c = u[m_i];
      if (c == '"') {
        ++m_i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (m_i + 1 >= m_n) return false;
        const char e = m_s[m_i + 1];
        if (e == 'u') {
          int r = u4(m_i);
          if (r < 0) return false;
          m_i += 6;
          std::uint32_t rune = static_cast<std::uint32_t>(r);
          if (rune >= 0xD800 && rune < 0xE000) {
            // A surrogate counts only as the first half of a pair.
            const int r2 = u4(m_i);
            if (rune < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
              rune = 0x10000 + ((rune - 0xD800) << 10) + (static_cast<std::uint32_t>(r2) - 0xDC00);
              m_i += 6;
            } else {
              rune = 0xFFFD;
            }
          }
          put_utf8(out, rune);
          continue;
        }
        char d = 0;
        switch (e) {
          case '"':
          case '\\':
          case '/':
            d = e;
            break;
          case 'b':
            d = '\b';
            break;
          case 'f':
            d = '\f';
            break;
          case 'n':
            d = '\n';
            break;
          case 'r':
            d = '\r';
            break;
          case 't':
            d = '\t';
            break;
          default:
            return false;
        }
        out.push_back(d);
        m_i += 2;
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++m_i;
        continue;
      }
      const std::size_t len = utf8_len(u, m_n, m_i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        ++m_i;
      } else {
        out.append(m_s + m_i, len);
        m_i += len;
      }
    }
    return false;
  }

  bool scan_number() {
    const std::size_t end = number_end(m_s, m_n, m_i);
    if (end == std::string_view::npos) return false;
    m_i = end;
    return true;
  }

  // Decimal exponent of the first significant digit of a valid number.
  static long decimal_magnitude(const char* b, const char* e) {
    if (*b == '-') ++b;
    long exp = 0;
    const char* mark = b;
    while (mark < e && *mark != 'e' && *mark != 'E') ++mark;
    if (mark < e) {
      const char* p = mark + 1;
      const bool neg = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      for (; p < e && exp < 100000; ++p) exp = exp * 10 + (*p - '0');
      if (neg) exp = -exp;
    }
    long int_digits = 0;
    const char* p = b;
    while (p < mark && *p != '.') {
      ++int_digits;
      ++p;
    }
    if (!(int_digits == 1 && *b == '0')) return int_digits - 1 + exp;
    long pos = 0;
    for (++p; p < mark; ++p) {
      --pos;
      if (*p != '0') return pos + exp;
    }
    return 0;
  }

  const char* m_s;
  std::size_t m_n;
  std::size_t m_i = 0;
  std::string m_scratch;
};

// Appends to a string through a cursor: the string is grown ahead in large
// steps and cut to the written length by finish(), so that most writes are
// plain stores rather than a size and capacity update per character.
class Sink {
 public:
  explicit Sink(std::string& s) : m_s(s), m_len(s.size()) {}

  // Room for k more bytes at at().
  [[gnu::always_inline]] char* room(std::size_t k) {
    if (m_len + k > m_s.size()) m_s.resize(std::max(m_len + k, m_s.size() + kStep));
    return m_s.data() + m_len;
  }
  void wrote(std::size_t k) { m_len += k; }
  [[gnu::always_inline]] void put(char c) {
    *room(1) = c;
    ++m_len;
  }
  [[gnu::always_inline]] void put(std::string_view v) {
    std::memcpy(room(v.size()), v.data(), v.size());
    m_len += v.size();
  }
  // A line break and the indentation of `depth`. The usual depths copy a
  // fixed block (cheaper than a copy of variable length) and keep its start.
  [[gnu::always_inline]] void newline(int depth) {
    const std::size_t width = 1 + static_cast<std::size_t>(depth) * 2;
    char* p = room(std::max(width, kLineBreak.size()));
    if (width <= kLineBreak.size()) {
      std::memcpy(p, kLineBreak.data(), kLineBreak.size());
    } else {
      p[0] = '\n';
      std::memset(p + 1, ' ', width - 1);
    }
    m_len += width;
  }
  std::size_t size() const { return m_len; }
  std::string_view written(std::size_t from, std::size_t n) const {
    return std::string_view(m_s).substr(from, n);
  }
  void cut(std::size_t n) { m_len = n; }
  void finish() { m_s.resize(m_len); }

 private:
  static constexpr std::size_t kStep = 64 * 1024;
  std::string& m_s;
  std::size_t m_len;
};

// Writes what decode() then encode() would, straight from the text.
class Reencoder {
 public:
  Reencoder(std::string& out, std::string_view text, bool indent)
      : m_out(out), m_r(text), m_indent(indent) {}

  bool run() {
    const bool ok = value(0) && m_r.at_end();
    m_out.finish();
    return ok;
  }

 private:
  // A member written to the output: where its "key": value text is (without
  // the comma), and its key, in the input or (when it had escapes) decoded
  // in m_keys.
  struct Member {
    const char* key = nullptr;  // null: at key_at in m_keys
    std::size_t key_at = 0;
    std::size_t key_size = 0;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::string_view name(const Member& m) const {
    return m.key ? std::string_view(m.key, m.key_size)
                 : std::string_view(m_keys).substr(m.key_at, m.key_size);
  }
  // Key order; most keys differ in their first byte.
  static bool key_less(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0])
      return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
  }

  bool value(int depth) {
    switch (m_r.peek()) {
      case '"': {
        std::string_view text;
        if (m_r.plain_string(text)) {
          // The quotes around it in the input come along.
          m_out.put(std::string_view(text.data() - 1, text.size() + 2));
          return true;
        }
        if (!m_r.string(text, m_scratch)) return false;
        m_text.clear();
        append_quoted(m_text, text);
        m_out.put(m_text);
        return true;
      }
      case 't':
        m_out.put("true");
        return m_r.literal("true");
      case 'f':
        m_out.put("false");
        return m_r.literal("false");
      case 'n':
        m_out.put("null");
        return m_r.literal("null");
      case '[':
        return array(depth);
      case '{':
        return object(depth);
      default: {
        double d = 0;
        std::string_view integer;
        if (!m_r.number_or_integer_text(d, integer)) return false;
        if (integer.empty()) {
          m_text.clear();
          append_number(m_text, d);
          m_out.put(m_text);
        } else {
          m_out.put(integer);
        }
        return true;
      }
    }
  }

  bool array(int depth) {
    if (depth >= kMaxDepth) return false;
    m_r.eat('[');
    if (m_r.eat(']')) {
      m_out.put("[]");
      return true;
    }
    m_out.put('[');
    bool first = true;
    do {
      if (!first) m_out.put(',');
      first = false;
      if (m_indent) m_out.newline(depth + 1);
      if (!value(depth + 1)) return false;
    } while (m_r.eat(','));
    if (!m_r.eat(']')) return false;
    if (m_indent) m_out.newline(depth);
    m_out.put(']');
    return true;
  }

  bool object(int depth) {
    if (depth >= kMaxDepth) return false;
    m_r.eat('{');
    if (m_r.eat('}')) {
      m_out.put("{}");
      return true;
    }
    const std::size_t mark = m_out.size();
    m_out.put('{');
    // This object's members sit on top of the shared stack; nested objects
    // push theirs above and take them off again before this one goes on.
    const std::size_t base = m_members.size();
    bool sorted = true;
    do {
      if (m_members.size() > base) m_out.put(',');
      Member m;
      std::string_view key;
      if (m_r.peek() != '"') return false;
      const bool plain = m_r.plain_string(key);
      if (!plain && !m_r.string(key, m_scratch)) return false;
      m.key_size = key.size();
      if (key.data() == m_scratch.data()) {
        m.key_at = m_keys.size();
        m_keys += key;
      } else {
        m.key = key.data();
      }
      if (!m_r.eat(':')) return false;
      m.start = m_out.size();
      if (m_indent) m_out.newline(depth + 1);
      if (plain) {
        m_out.put(std::string_view(key.data() - 1, key.size() + 2));
      } else {
        m_text.clear();
        append_quoted(m_text, name(m));
        m_out.put(m_text);
      }
      m_out.put(m_indent ? std::string_view(": ") : std::string_view(":"));
      if (!value(depth + 1)) return false;
      m.end = m_out.size();
      if (m_members.size() > base && !key_less(name(m_members.back()), name(m))) sorted = false;
      m_members.push_back(m);
    } while (m_r.eat(','));
    if (!m_r.eat('}')) return false;
    if (!sorted) reorder(mark, base);
    m_members.resize(base);
    if (m_indent) m_out.newline(depth);
    m_out.put('}');
    return true;
  }

  // Rewrites the members after mark (those on the stack from base) in key
  // order, the last of equal keys kept.
  void reorder(std::size_t mark, std::size_t base) {
    const Member* members = m_members.data() + base;
    std::vector<std::size_t> order(m_members.size() - base);
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return name(members[a]) < name(members[b]);
    });
    std::string tmp;
    tmp.reserve(m_out.size() - mark);
    tmp.push_back('{');
    bool first = true;
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k + 1 < order.size() && name(members[order[k]]) == name(members[order[k + 1]])) continue;
      if (!first) tmp.push_back(',');
      first = false;
      const Member& m = members[order[k]];
      tmp.append(m_out.written(m.start, m.end - m.start));
    }
    m_out.cut(mark);
    m_out.put(tmp);
  }

  Sink m_out;
  Reader m_r;
  bool m_indent;
  std::string m_scratch;
  std::string m_text;  // a value's text on the slow paths
  std::vector<Member> m_members;
  std::string m_keys;  // decoded keys of escaped member names, for this run
};

template <typename J>
J make_raw_impl(std::string_view text) {
  typename J::binary_t::container_type bytes(text.begin(), text.end());
  return J::binary(std::move(bytes), kRawSubtype);
}

template <typename J>
bool is_raw_impl(const J& v) {
  if (!v.is_binary()) return false;
  const auto& bin = v.get_binary();
  return bin.has_subtype() && bin.subtype() == kRawSubtype;
}

}  // namespace

std::string encode(const Value& v, Style style) {
  return std::move(encode_impl(v, style, false)).value();
}
std::string encode(const Record& v, Style style) {
  return std::move(encode_impl(v, style, false)).value();
}
Result<std::string> try_encode(const Value& v, Style style) {
  return encode_impl(v, style, true);
}
Result<std::string> try_encode(const Record& v, Style style) {
  return encode_impl(v, style, true);
}

Value make_raw(std::string_view json_text) {
  return make_raw_impl<Value>(json_text);
}
Record make_raw_record(std::string_view json_text) {
  return make_raw_impl<Record>(json_text);
}
bool is_raw(const Value& v) {
  return is_raw_impl(v);
}
bool is_raw(const Record& v) {
  return is_raw_impl(v);
}

std::optional<Value> decode(std::string_view text) {
  Reader r(text);
  Value v;
  if (!r.value(v, 0) || !r.at_end()) return std::nullopt;
  return v;
}

std::optional<std::string> reencode(std::string_view text, Style style) {
  std::string out;
  out.reserve(style == Style::Indented ? text.size() + text.size() / 2 : text.size() + 16);
  Reencoder re(out, text, style == Style::Indented);
  if (!re.run()) return std::nullopt;
  return out;
}

std::optional<std::vector<Member>> object_members(std::string_view text) {
  Reader r(text);
  std::vector<Member> out;
  if (r.peek() == 'n') {
    if (r.literal("null") && r.at_end()) return out;
    return std::nullopt;
  }
  if (!r.eat('{')) return std::nullopt;
  if (!r.eat('}')) {
    std::string scratch;
    do {
      std::string_view key;
      if (r.peek() != '"' || !r.string(key, scratch) || !r.eat(':')) return std::nullopt;
      Member m{std::string(key), {}};
      r.ws();
      const std::size_t start = r.pos();
      if (!r.skip(1)) return std::nullopt;
      m.raw = text.substr(start, r.pos() - start);
      out.push_back(std::move(m));
    } while (r.eat(','));
    if (!r.eat('}')) return std::nullopt;
  }
  if (!r.at_end()) return std::nullopt;
  return out;
}

bool scan_object_array(std::string_view text, const std::vector<std::string>& keys,
                       const std::function<void(const std::vector<Value>& fields)>& on_object) {
  Reader r(text);
  if (r.peek() == 'n') return r.literal("null") && r.at_end();
  if (!r.eat('[')) return false;
  std::vector<Value> fields(keys.size());
  std::string scratch;
  if (!r.eat(']')) {
    do {
      for (auto& f : fields) f = nullptr;
      const char c = r.peek();
      if (c == 'n') {
        if (!r.literal("null")) return false;
      } else if (c == '{') {
        r.eat('{');
        if (!r.eat('}')) {
          do {
            std::string_view key;
            if (r.peek() != '"' || !r.string(key, scratch) || !r.eat(':')) return false;
            std::size_t k = 0;
            while (k < keys.size() && keys[k] != key) ++k;
            if (k < keys.size()) {
              // The last of duplicate keys wins; the same key may feed
              // several slots.
              if (!r.value(fields[k], 1)) return false;
              for (std::size_t j = k + 1; j < keys.size(); ++j)
                if (keys[j] == keys[k]) fields[j] = fields[k];
            } else if (!r.skip(1)) {
              return false;
            }
          } while (r.eat(','));
          if (!r.eat('}')) return false;
        }
      } else {
        return false;
      }
      on_object(fields);
    } while (r.eat(','));
    if (!r.eat(']')) return false;
  }
  return r.at_end();
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string number(double d) {
  if (!std::isfinite(d)) return "null";
  std::string out;
  append_number(out, d);
  return out;
}

}  // namespace orv::json
