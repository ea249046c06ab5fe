// The text rules of the interactive mode that need no backend: argument
// extraction, the raw-call split and white space.
#include <gtest/gtest.h>

#include "interactive/phrases.h"
#include "util/strings.h"

namespace orv::interactive {
namespace {

TEST(InteractivePhrases, ExtractArgKeepsCaseAndTakesTheFirstFittingKeyword) {
  struct Case {
    std::string line;
    std::vector<std::string_view> keywords;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"material Cable", {"material", "mat"}, "Cable"},
      {"MAT cable", {"material", "mat"}, "cable"},
      {"mat   KBL 0001  ", {"material", "mat"}, "KBL 0001"},
      // The keyword without a blank: the rest after it, trimmed.
      {"materialX", {"material", "mat"}, "X"},
      {"matters", {"material", "mat"}, "ters"},
      // "ls" does not begin "files ls /x"; the second keyword does.
      {"files ls /Kalite Belgeleri", {"ls", "files ls", "dir"}, "/Kalite Belgeleri"},
      {"DIR /Drawings", {"ls", "files ls", "dir"}, "/Drawings"},
      {"ls", {"ls", "files ls", "dir"}, ""},
      // No keyword fits: the line unchanged.
      {"hello There", {"ls", "files ls", "dir"}, "hello There"},
      {"Inv Lines FTR-2024-000101", {"invoice lines", "inv lines"}, "FTR-2024-000101"},
      {"account Güneş Elektrik", {"account", "acc"}, "Güneş Elektrik"},
  };
  for (const auto& c : cases) EXPECT_EQ(extractArg(c.line, c.keywords), c.want) << c.line;
}

TEST(InteractivePhrases, RawCallSplitsAtTheFirstBlank) {
  struct Case {
    std::string rest;
    std::string fn;
    bool has_args;
    std::string args;
  };
  const std::vector<Case> cases = {
      {"dashboard:listMaterials", "dashboard:listMaterials", false, ""},
      {"dashboard:searchMaterials {\"query\": \"a b\"}", "dashboard:searchMaterials", true,
       "{\"query\": \"a b\"}"},
      {" dashboard:listMaterials", "", true, "dashboard:listMaterials"},
      {"Mod:Fn ", "Mod:Fn", true, ""},
  };
  for (const auto& c : cases) {
    RawCall call = split_raw_call(c.rest);
    EXPECT_EQ(call.fn, c.fn) << c.rest;
    EXPECT_EQ(call.has_args_text, c.has_args) << c.rest;
    EXPECT_EQ(call.args_text, c.args) << c.rest;
  }
}

TEST(InteractivePhrases, TrimRemovesAsciiAndUnicodeSpaceOnly) {
  EXPECT_EQ(trim_space(" \t materials \r\n"), "materials");
  EXPECT_EQ(trim_space("\xC2\xA0mat cable\xE2\x80\xA8"), "mat cable");  // no-break, line sep.
  EXPECT_EQ(trim_space("\xE3\x80\x80"
                       "health"
                       "\xC2\x85"),
            "health");  // ideographic, NEL
  // Letters whose encodings share bytes with spaces stay.
  EXPECT_EQ(trim_space("\xC3\xA0 ş"), "\xC3\xA0 ş");
  EXPECT_EQ(trim_space("  "), "");
  EXPECT_EQ(trim_space("\xE2\x80\xA8"), "");
}

}  // namespace
}  // namespace orv::interactive
