/*
 * Splits, trims, compares, quotes and decodes text byte by byte. The functions share no state and
 * hand back new strings, numbers or flags. Letter case is handled per byte: edit_distance goes
 * through to_lower and parse_bool through equal_fold. Multi-byte characters matter in two places:
 * trim_space removes whole encoded spaces from either end, and quote_go looks for encoded C1
 * controls.
 */
#include "util/strings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace orv {

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    // After trailing spaces i is already at the end, so j equals i and no empty word is added: " a
    // b " gives "a" and "b".
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative arguments other than EOF, and bytes above 0x7F are
  // negative where char is signed, hence the cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folding by hand keeps the locale out of the comparison; bytes outside A to Z must match
  // exactly.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trim(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

namespace {

// The UTF-8 forms of Unicode's White_Space characters beyond ASCII.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// Bytes of white space at the start (front) or end of text; 0 when none.
std::size_t space_at(std::string_view text, bool front) {
  if (text.empty()) return 0;
  const unsigned char edge = front ? text.front() : text.back();
  if (std::isspace(edge)) return 1;
  for (std::string_view s : kWideSpaces) {
    // Without this check the subtraction below would wrap around for a short text and substr would
    // throw.
    if (text.size() < s.size()) continue;
    if ((front ? text.substr(0, s.size()) : text.substr(text.size() - s.size())) == s)
      return s.size();
  }
  return 0;
}

}  // namespace

std::string trim_space(std::string_view text) {
  while (std::size_t n = space_at(text, true)) text.remove_prefix(n);
  while (std::size_t n = space_at(text, false)) text.remove_suffix(n);
  return std::string(text);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr stops at the end of text, so a text shorter than the prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string quote_go(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080 to U+009F) act on terminals as ESC sequences do.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[++i]));
      out += buf;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          // Bytes from 0x80 up pass through unchanged, which keeps other UTF-8 text readable.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

size_t edit_distance(std::string_view a, std::string_view b) {
  std::string x = to_lower(a), y = to_lower(b);
  // Two rows of the distance table are enough: prev[j] is the distance from the first i - 1 bytes
  // of x to the first j bytes of y.
  std::vector<size_t> prev(y.size() + 1), cur(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      // The three candidates are deleting from x, inserting into x, and substituting, which is
      // free when the bytes match.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev; with x empty it is still the initial row, giving
  // y.size().
  return prev[y.size()];
}

std::optional<bool> parse_bool(std::string_view text) {
  for (const char* yes : {"true", "1", "yes", "on"})
    if (equal_fold(text, yes)) return true;
  for (const char* no : {"false", "0", "no", "off"})
    if (equal_fold(text, no)) return false;
  return std::nullopt;
}

std::string limit_text(std::uint64_t bytes) {
  // 33554432 is 32 times 2^20 and reads "32 MiB"; 1500 leaves a remainder and stays in bytes.
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::optional<std::string> percent_decode(std::string_view text, PercentDecoding how) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The test sees the undecoded input, so "%2B" still yields a real plus.
    if (c == '+' && how.plus_is_space) {
      out += ' ';
      continue;
    }
    if (c == '%') {
      // A sequence cut off by the end of the text counts as invalid, and the second digit is read
      // only after the first proved good. "%2F" gives 2 * 16 + 15 = 47, a slash.
      const int hi = i + 2 < text.size() ? hex(text[i + 1]) : -1;
      const int lo = hi >= 0 ? hex(text[i + 2]) : -1;
      if (lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
      // When lenient, only the "%" is copied and the scan resumes right after it, so "%%41"
      // becomes "%A".
      if (how.strict) return std::nullopt;
    }
    out += c;
  }
  return out;
}

std::string last_path_element(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto sep = path.find_last_of("/\\");
  // "a/b/" has lost its last slash by now and gives "b"; "//" is empty and gives an empty string.
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

}  // namespace orv
