/*
 * Decodes UTF-8 one code point at a time to fold case, measure terminal columns and find places to
 * cut. Everything that reads text goes through decode, which reports a malformed sequence as
 * length 0; the callers then treat that one byte as a unit and move on. Column counts come from
 * two sorted range tables searched by in(). Folding turns each code point into its folded form and
 * writes it back with append.
 */
#include "util/utf8.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <utility>

namespace orv::utf8 {
namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of a well-formed sequence starting at i, or 0 when the bytes
// there are not one. Decodes it into cp.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // The first byte fixes the length and supplies the top bits; min is the smallest code point that
  // needs that length. C0, C1 and F5 upwards cannot begin a valid sequence and fall to the last
  // branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!is_continuation(b)) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9,
    // which is é.
    cp = (cp << 6) | (b & 0x3F);
  }
  // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past the end of
  // Unicode, and surrogates. By then cp has been written, so callers must test the length before
  // using it.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

using Range = std::pair<char32_t, char32_t>;

// Combining marks and zero-width characters of the scripts the platform's
// users meet, with the general combining blocks.
constexpr std::array<Range, 24> kZeroWidth = {{
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05C7},   {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06ED}, {0x0900, 0x0903},   {0x093A, 0x094F},
    {0x0E31, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x200B, 0x200F},
    {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302F},   {0x3099, 0x309A},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
}};

// Wide East Asian characters and emoji.
constexpr std::array<Range, 20> kWide = {{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
}};

template <std::size_t N>
bool in(const std::array<Range, N>& ranges, char32_t cp) {
  // upper_bound finds the first range starting after cp, so only the one before it can contain cp.
  // This needs the tables sorted and free of overlaps: for 0x0485 it stops at 0x0591, and the
  // range before, 0x0483 to 0x0489, matches.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                             [](char32_t c, const Range& r) { return c < r.first; });
  return it != ranges.begin() && cp <= std::prev(it)->second;
}

// The C library's Unicode case tables, whatever locale the process runs in.
locale_t unicode_ctype() {
  // Created once, on first use, and kept for the life of the process. It is null when neither
  // locale is installed.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
  }();
  return loc;
}

char32_t fold_code_point(char32_t cp) {
  // These come before the library call because lower-casing would leave ı and the final sigma as
  // they are: both are lower-case letters already.
  switch (cp) {
    case U'I':
    case 0x0130:  // İ
    case 0x0131:  // ı
      return U'i';
    case 0x03C2:  // final sigma
      return 0x03C3;
    default:
      break;
  }
  if (cp < 0x80) return cp >= U'A' && cp <= U'Z' ? cp + (U'a' - U'A') : cp;
  const locale_t loc = unicode_ctype();
  // Without a locale only ASCII and the special cases above are folded.
  if (!loc) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

}  // namespace

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: the top four bits go in the first byte, then six bits in each of
    // the others.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t len = decode(text, i, cp);
    if (len == 0) {
      // A malformed byte is copied as it is, and decoding restarts at the next one.
      out += text[i++];
      continue;
    }
    // The result can differ in length from the input (İ takes two bytes, i one), so offsets in one
    // do not apply to the other.
    append(out, fold_code_point(cp));
    i += len;
  }
  return out;
}

std::size_t cut(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  // Step back over at most three continuation bytes to the start of the
  // character the limit falls in, if that character is well formed.
  for (std::size_t back = 0; back <= 3 && back <= limit; ++back) {
    const std::size_t start = limit - back;
    if (!is_continuation(static_cast<unsigned char>(text[start]))) {
      char32_t cp;
      const std::size_t len = decode(text, start, cp);
      // For "aé" and limit 2 the scan steps back to byte 1, where a two-byte character reaches
      // past the limit, so the cut is at 1. If the sequence there is malformed or ends before the
      // limit, the limit splits nothing and stands.
      return len > back ? start : limit;
    }
  }
  return limit;
}

int columns(char32_t cp) {
  if (cp < 0x300) return 1;
  // Zero width must be tested first: 0x302A to 0x302F and 0x3099 to 0x309A also lie inside wide
  // ranges.
  if (in(kZeroWidth, cp)) return 0;
  if (in(kWide, cp)) return 2;
  return 1;
}

std::size_t width(std::string_view text) {
  std::size_t w = 0, i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++w;
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = decode(text, i, cp);
    if (len == 0) {
      ++w;
      ++i;
    } else {
      w += static_cast<std::size_t>(columns(cp));
      i += len;
    }
  }
  return w;
}

std::size_t cut_columns(std::string_view text, std::size_t max) {
  std::size_t w = 0, i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t len = decode(text, i, cp);
    int cols = 1;
    if (len == 0) {
      len = 1;
    } else {
      cols = columns(cp);
    }
    // A character of width 0 passes even when w has reached max, which keeps combining marks with
    // their base. A wide character that would overrun by one column is left out whole.
    if (w + static_cast<std::size_t>(cols) > max) break;
    w += static_cast<std::size_t>(cols);
    i += len;
  }
  return i;
}

std::string shorten(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The dots take three bytes of the limit: with limit 10 at most 7 bytes of text remain, fewer if
  // the cut would split a character.
  std::string out(text.substr(0, cut(text, limit >= 3 ? limit - 3 : 0)));
  out += "...";
  return out;
}

}  // namespace orv::utf8
