// The reader behind decode(), object_members(), scan_object_array() and the
// re-encoder: one pass over a JSON text with the leniency of the backend's
// own clients. Inline, so that each user's loop over the text is one piece.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json_lexical.h"

namespace orv::json::detail {

// Reads JSON texts with the leniency of the backend's own clients: strings
// may hold invalid UTF-8 (read as U+FFFD), numbers are doubles.
class Reader {
 public:
  explicit Reader(std::string_view text, bool keep_integers = false)
      : m_s(text.data()), m_n(text.size()), m_keep_integers(keep_integers) {}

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

  // Like number(), but an integer (no fraction, no exponent, no leading
  // zero) comes back as its text, as sent: up to 15 digits that spares the
  // conversion both ways, beyond it keeps digits a double would round. A
  // longer integer still has to fit a double, as in number().
  bool number_or_integer_text(double& d, std::string_view& integer) {
    const std::size_t start = m_i;
    if (!scan_number()) return false;
    const std::string_view text(m_s + start, m_i - start);
    const std::string_view digits = text.substr(text[0] == '-' ? 1 : 0);
    const bool plain =
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        (digits[0] != '0' || text == "0");
    if (plain && digits.size() <= 15) {
      integer = text;
      return true;
    }
    m_i = start;
    if (!number(d)) return false;
    if (plain) integer = text;
    return true;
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
        return skip_number();
    }
  }

  // A number that is only checked must still be one decode() accepts: one
  // too large for a double is refused here too.
  bool skip_number() {
    const std::size_t start = m_i;
    if (!scan_number()) return false;
    const std::string_view text(m_s + start, m_i - start);
    // Without an exponent, fewer than 309 digits always fit.
    if (text.size() < 309 && text.find_first_of("eE") == std::string_view::npos) return true;
    m_i = start;
    double d;
    return number(d);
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
        if (m_keep_integers) {
          const std::size_t start = m_i;
          if (!scan_number()) return false;
          if (integer_value(std::string_view(m_s + start, m_i - start), v)) return true;
          m_i = start;
        }
        double d = 0;
        if (!number(d)) return false;
        v = d;
        return true;
      }
    }
  }

  // A plain integer (no fraction or exponent) that a 64-bit integer holds,
  // as that integer.
  static bool integer_value(std::string_view text, Value& v) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (text.find_first_of(".eE") != std::string_view::npos) return false;
    if (*b == '-') {
      std::int64_t n = 0;
      auto r = std::from_chars(b, e, n);
      // -0 stays the double it is, sign and all.
      if (r.ec != std::errc() || r.ptr != e || n == 0) return false;
      v = n;
      return true;
    }
    std::uint64_t n = 0;
    auto r = std::from_chars(b, e, n);
    if (r.ec != std::errc() || r.ptr != e) return false;
    v = n;
    return true;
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
  bool m_keep_integers = false;
};

}  // namespace orv::json::detail
