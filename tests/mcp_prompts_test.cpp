// The prompt texts: what they tell an assistant to call must exist.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "mcp/catalogue.h"
#include "mcp/prompts.h"

namespace orv::mcp {
namespace {

// Checks the prompt texts against the tool catalogue and against fixed phrases. Each test walks
// prompt names, fetches the text through textOf and searches it, so a renamed tool or a dropped
// phrase fails here with the prompt's name in the message. The last test pins the lookup itself:
// exact names, one user message, the same answer twice.
const char* const kNames[] = {"lead-generation", "manufacturing-planning", "price-collection",
                              "wire-harness-rfq"};

// A missing prompt is recorded as a failure and yields an empty text, so the caller's loop goes on
// to the other names.
std::string textOf(const char* name) {
  auto p = getMCPPrompt(name);
  EXPECT_TRUE(p) << name;
  return p ? (*p)["messages"][0]["content"]["text"].get<std::string>() : "";
}

TEST(McpPrompts, EveryToolNamedInAPromptIsInTheCatalogue) {
  ASSERT_EQ(programCatalogue().rows().size(), 244u);
  // The match is greedy and takes in underscores, so "the orvik_erpnext_ tools" yields
  // "orvik_erpnext_", with the last underscore that marks a family.
  const std::regex tool_name("orvik_[a-z0-9_]+");
  for (const char* name : kNames) {
    // Kept in a named variable because the regex iterators below point into it.
    const std::string text = textOf(name);
    std::set<std::string> cited;
    for (std::sregex_iterator it(text.begin(), text.end(), tool_name), end; it != end; ++it)
      cited.insert(it->str());
    // Without a minimum, a text that cites no tool would pass the loop below unchecked.
    EXPECT_GE(cited.size(), 5u) << name;
    for (const auto& tool : cited) {
      if (tool.back() == '_') {
        // A family named by its prefix ("the orvik_erpnext_ tools").
        bool any = false;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        for (const auto& row : programCatalogue().rows()) any = any || row.name.rfind(tool, 0) == 0;
        EXPECT_TRUE(any) << name << " names the family " << tool;
      } else {
        EXPECT_TRUE(programCatalogue().find(tool)) << name << " names " << tool;
      }
    }
  }
}

TEST(McpPrompts, TextsCoverTheirTaskInBothLanguages) {
  struct Case {
    const char* name;
    std::vector<const char*> must_hold;
  } cases[] = {
      {"lead-generation", {"sell_to", "buy_from", "regionStatus", "Apollo", "Almanya"}},
      {"manufacturing-planning",
       {"orvik_manufacturing_plan", "nonBlockable", "hasPO", "8.89", "2.70", "Logo Tiger",
        "9 hours", "07:00 UTC", "Ne üretebiliriz?"}},
      {"price-collection", {"RFQ-YYYYMMDD-XXXX", "3 business days", "6 months", "1.234,56"}},
      {"wire-harness-rfq",
       {"RKES", "AMBALAJ", "13 USD", "1.05", "1.10", "[REVIEW NEEDED]", "KLEMENS"}},
  };
  for (const auto& c : cases) {
    const std::string text = textOf(c.name);
    // The search compares bytes: case, number format and the UTF-8 form of the Turkish phrases
    // must agree.
    for (const char* needle : c.must_hold)
      EXPECT_NE(text.find(needle), std::string::npos) << c.name << " lacks " << needle;
  }
}

TEST(McpPrompts, NamesAreExactAndTheAnswerHasOneUserMessage) {
  EXPECT_FALSE(getMCPPrompt("Lead-Generation"));
  // One trailing space is enough to miss: the lookup does not trim.
  EXPECT_FALSE(getMCPPrompt("lead-generation "));
  for (const char* name : kNames) {
    auto p = getMCPPrompt(name);
    ASSERT_TRUE(p);
    ASSERT_EQ((*p)["messages"].size(), 1u);
    EXPECT_EQ((*p)["messages"][0]["role"], "user");
    EXPECT_EQ((*p)["messages"][0]["content"]["type"], "text");
    EXPECT_EQ(*p, *getMCPPrompt(name)) << "a prompt is fixed text";
  }
}

}  // namespace
}  // namespace orv::mcp
