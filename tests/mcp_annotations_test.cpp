// Tool annotations: clients decide from them when to ask the user before a
// tool acts, so a write that claims to read is a fault that costs data.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "mcp/catalogue.h"

namespace orv::mcp {
namespace {

bool isQueryCall(Call c) {
  return c == Call::AuthQuery || c == Call::SiteGet || c == Call::APIGet || c == Call::AgentGet ||
         c == Call::ServiceGet;
}

TEST(McpAnnotations, DerivedFromEachRow) {
  auto listing = nlohmann::json::parse(programCatalogue().listing());
  ASSERT_EQ(listing.size(), programCatalogue().rows().size());
  for (size_t i = 0; i < listing.size(); ++i) {
    const ToolRow& row = programCatalogue().rows()[i];
    const auto& a = listing[i]["annotations"];
    ASSERT_TRUE(a.is_object()) << row.name;
    EXPECT_FALSE(a["title"].get<std::string>().empty()) << row.name;
    EXPECT_TRUE(a["openWorldHint"].is_boolean()) << row.name;
    const bool reads = a["readOnlyHint"].get<bool>();
    // Rows with logic of their own have no call to go by: each must say what it does.
    if (row.run) {
      EXPECT_NE(row.effect, Effect::FromCall) << row.name << " declares no effect";
    } else if (row.effect == Effect::FromCall) {
      EXPECT_EQ(reads, isQueryCall(row.call)) << row.name;
    }
    if (reads) {
      EXPECT_FALSE(a.contains("destructiveHint")) << row.name;
      EXPECT_FALSE(a.contains("idempotentHint")) << row.name;
    }
    // The rule, from what each tool's name says it does: what deletes,
    // removes, cancels, sends to people, runs any mutation it is given, or
    // writes to a system outside the platform cannot be taken back, so the
    // client should ask first; what talks to a system outside the platform
    // says so.
    auto has = [&](const char* part) { return row.name.find(part) != std::string::npos; };
    const bool outside = row.name.rfind("orvik_erpnext_", 0) == 0 ||
                         row.name.rfind("orvik_email_send", 0) == 0 ||
                         row.name.rfind("orvik_label_print", 0) == 0 ||
                         row.name == "orvik_email_sync" || row.name == "orvik_update" ||
                         row.name == "orvik_version" || row.name == "orvik_leads_trigger_run";
    const bool takesBack = has("_delete") || has("_remove") || has("_cancel") || has("_cleanup");
    const bool sends = has("_send") || has("_mutation");
    EXPECT_EQ(a["openWorldHint"].get<bool>(), outside) << row.name;
    if (takesBack || sends || (outside && !reads)) {
      EXPECT_FALSE(reads) << row.name;
      EXPECT_EQ(a.value("destructiveHint", false), true) << row.name;
    }
    if (takesBack) {
      EXPECT_EQ(row.effect, Effect::Destroys) << row.name;
    }
  }
  // The tools that reach people or run anything, by name.
  for (const char* tool :
       {"orvik_email_send", "orvik_email_send_rfq", "orvik_chat_send", "orvik_convex_mutation"}) {
    auto a = annotations(*programCatalogue().find(tool));
    EXPECT_EQ(a["destructiveHint"], true) << tool;
    EXPECT_EQ(a["idempotentHint"], false) << tool;
  }
}

TEST(McpAnnotations, TitlesAndExamples) {
  const auto& cat = programCatalogue();
  auto ann = [&](const char* tool) { return annotations(*cat.find(tool)); };
  EXPECT_EQ(ann("orvik_materials_list")["title"], "Materials list");
  EXPECT_EQ(ann("orvik_materials_list")["readOnlyHint"], true);
  EXPECT_EQ(ann("orvik_materials_update")["readOnlyHint"], false);
  EXPECT_EQ(ann("orvik_materials_update")["idempotentHint"], true);
  EXPECT_EQ(ann("orvik_material_substitute_remove")["destructiveHint"], true);
  EXPECT_EQ(ann("orvik_material_substitute_add")["destructiveHint"], false);
  EXPECT_EQ(ann("orvik_material_substitute_add")["idempotentHint"], false);
  EXPECT_EQ(ann("orvik_recipes_bulk")["readOnlyHint"], true);
  EXPECT_EQ(ann("orvik_version")["openWorldHint"], true);

  // Rows with logic of their own say what they do; setters may be repeated.
  struct Case {
    const char* tool;
    bool reads;
    bool destroys;
    bool idempotent;
  } cases[] = {
      {"orvik_stock_bulk", true, false, false},
      {"orvik_box_info", true, false, false},
      {"orvik_concerns_list", true, false, false},
      {"orvik_box_usage", false, false, false},
      {"orvik_concern_create", false, false, false},
      {"orvik_todo_update", false, false, true},
      {"orvik_todo_delete", false, true, true},
      {"orvik_machine_remove", false, true, true},
      {"orvik_mfg_time_delete", false, true, true},
      {"orvik_mfg_time_rule_set", false, false, true},
      {"orvik_bank_balances_set", false, false, true},
      {"orvik_mfg_time_batch_seed", false, false, false},
  };
  for (const auto& c : cases) {
    const ToolRow* row = cat.find(c.tool);
    ASSERT_NE(row, nullptr) << c.tool;
    auto a = annotations(*row);
    EXPECT_EQ(a["readOnlyHint"], c.reads) << c.tool;
    if (!c.reads) {
      EXPECT_EQ(a["destructiveHint"], c.destroys) << c.tool;
      EXPECT_EQ(a["idempotentHint"], c.idempotent) << c.tool;
    }
    EXPECT_EQ(a["openWorldHint"], false) << c.tool;
  }
}

TEST(McpAnnotations, EveryRowHasADomainThatNamesRoundTrip) {
  std::set<std::string_view> names;
  for (Domain d : allDomains()) {
    EXPECT_EQ(domainFromName(domainName(d)), d);
    names.insert(domainName(d));
  }
  EXPECT_EQ(names.size(), allDomains().size());
  EXPECT_FALSE(domainFromName("nope"));
  EXPECT_EQ(programCatalogue().find("orvik_ping")->domain, Domain::System);
  EXPECT_EQ(programCatalogue().find("orvik_materials_get")->domain, Domain::Materials);
  EXPECT_EQ(programCatalogue().find("orvik_label_print")->domain, Domain::Labels);
}

}  // namespace
}  // namespace orv::mcp
