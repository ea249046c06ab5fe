// The characters of JSON texts, shared by the encoder, the reader, the raw
// splicer and the re-encoder: which bytes a string may hold as they are, how
// the others are escaped, where numbers and escapes end. Inline, because every
// one of them sits in a loop over each byte of a text.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json_encoder.h"

namespace orv::json::detail {

// Tag of raw JSON texts among binary values; any other subtype is plain bytes.
inline constexpr std::uint64_t kRawSubtype = 0x4a534f4e;  // "JSON"

// Deeper nesting than this is refused rather than risking the stack (server
// threads included); real answers nest a handful of levels.
inline constexpr int kMaxDepth = 1000;

inline constexpr char kHex[] = "0123456789abcdef";

// Per byte: 0 copies as is, 1 needs an escape, 2 starts a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}
inline constexpr auto kByteClass = make_byte_classes();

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
inline void append_string_body(std::string& out, std::string_view text) {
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

inline void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  append_string_body(out, text);
  out.push_back('"');
}

inline void append_number(std::string& out, double d) {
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

// A line break and the indentation of the usual depths, to copy from.
inline constexpr std::string_view kLineBreak =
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
inline std::size_t number_end(const char* s, std::size_t n, std::size_t i) {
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

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Where the string escape starting with the backslash at s[i] ends, or npos
// when it is not a valid escape.
inline std::size_t escape_end(const char* s, std::size_t n, std::size_t i) {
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

}  // namespace orv::json::detail
