/*
 * Finds and rewrites the bytes a terminal would act on. needs_escape scans for a control character
 * or malformed UTF-8, and visible returns a plain copy when it finds none, otherwise rebuilding
 * the text piece by piece. Both use sequence_length and kept, and their conditions must stay in
 * step: whatever needs_escape misses is shown unescaped.
 */
#include "util/visible.h"

#include <cstdio>

namespace orv {
namespace {

// Bytes of the well-formed UTF-8 sequence at s[i] (2 to 4), or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Narrowing the second byte's range rules out bad code points without decoding: E0 80 would
    // encode something below U+0800, which has a shorter form.
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // The same for four bytes: below F0 90 is overlong, above F4 8F lies past U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return len;
}

bool kept(unsigned char c, Breaks breaks) {
  // A carriage return is escaped even with Keep, as it would let later text overwrite the line.
  return breaks == Breaks::Keep && (c == '\n' || c == '\t');
}

void append_hex(std::string& out, const char* prefix, unsigned value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%s%02x", prefix, value);
  out += buf;
}

}  // namespace

bool needs_escape(std::string_view text, Breaks breaks) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 || c == 0x7f) && !kept(c, breaks)) return true;
      ++i;
      continue;
    }
    // A nonzero length guarantees that text[i + 1] exists, so it must be tested before the C1
    // check.
    const std::size_t len = sequence_length(text, i);
    // U+0080 to U+009F are C2 80 to C2 9F.
    if (len == 0 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) return true;
    i += len;
  }
  return false;
}

std::string visible(std::string_view text, Breaks breaks) {
  if (!needs_escape(text, breaks)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c >= 0x20 && c != 0x7f) || kept(c, breaks)) {
        out += static_cast<char>(c);
      } else if (c == 0x1b) {
        out += "\\e";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        append_hex(out, "\\x", c);
      }
      ++i;
      continue;
    }
    const std::size_t len = sequence_length(text, i);
    if (len == 0) {
      // Only one byte is consumed, so a valid character right after a stray byte is still
      // recognised.
      append_hex(out, "\\x", c);
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      append_hex(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace orv
