#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// Samples: Turkish (2-byte letters), CJK (3 bytes, 2 columns), a combining
// accent (2 bytes, 0 columns), an emoji (4 bytes, 2 columns).
const std::string kTr = "\xc4\xb1\xc5\x9f";     // 2 letters, 4 bytes
const std::string kHan = "\xe6\x97\xa5";        // 1 character
const std::string kAcute = "\xcc\x81";          // combining
const std::string kSmile = "\xf0\x9f\x98\x80";  // emoji

TEST(Utf8, CutNeverSplitsACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t want;
  };
  for (const auto& c : std::vector<Case>{
           {"abc", 2, 2},
           {"abc", 9, 3},
           {kTr, 1, 0},
           {kTr, 2, 2},
           {kTr, 3, 2},
           {"a" + kHan, 2, 1},
           {"a" + kHan, 3, 1},
           {"a" + kHan, 4, 4},
           {"e" + kAcute + "x", 2, 1},
           {kSmile + "!", 3, 0},
           {kSmile + "!", 4, 4},
           // Invalid bytes are characters of one byte: a cut may fall after any.
           {"a\xff\xfe", 2, 2},
           {"a\x80\x80\x80\x80\x80", 3, 3},
           {"\xc3", 0, 0},
           {"\xe6\x97"
            "ab",
            1, 1},
       }) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.limit));
    EXPECT_EQ(utf8::cut(c.text, c.limit), c.want);
  }
}

TEST(Utf8, WidthCountsTerminalColumns) {
  struct Case {
    std::string text;
    std::size_t want;
  };
  for (const auto& c : std::vector<Case>{
           {"", 0},
           {"plain", 5},
           {"Ye\xc5\x9fil/Sar\xc4\xb1", 10},
           {kHan + kHan, 4},
           {"e" + kAcute, 1},
           {kSmile, 2},
           {"\xef\xbc\xa1", 2},  // fullwidth A
           {"\xea\xb0\x80", 2},  // Hangul syllable
           {"a\xffz", 3},        // an invalid byte shows as one replacement
           {"\xe2\x80\x8b", 0},  // zero-width space
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8::width(c.text), c.want);
  }
}

TEST(Utf8, CutColumnsKeepsWholeCharactersAndTheirMarks) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"abcdef", 3, "abc"},
           {kHan + kHan, 3, kHan},
           {kHan + kHan, 4, kHan + kHan},
           {"e" + kAcute + "f", 1, "e" + kAcute},
           {"a" + kSmile, 2, "a"},
           {kTr + "x", 2, kTr},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text.substr(0, utf8::cut_columns(c.text, c.max)), c.want);
  }
}

}  // namespace
}  // namespace orv
