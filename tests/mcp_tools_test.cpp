// The tools of the manufacturing group, the system tools and the label tools
// against the sandbox: the request each one sends (from the sandbox's
// journal) and the answer it gives.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "mcp/catalogue.h"
#include "mcp/tools_system.h"
#include "mcp_fixture.h"

namespace orv::mcp::testing {
namespace {

// Calls tools by name through callMCPTool and compares the answer text, the error flag and the
// traffic the sandbox recorded with fixed expectations. The fixture logs in before each test, and
// call() builds an environment and parses the arguments, so a case needs just a name and a JSON
// string. Many tests are tables of cases run in order against one sandbox, which is why the loops
// clear the journal or the faults before the next case: what an earlier case left there would be
// counted as the later one's. McpUpdate extends the fixture with a published program and a file to
// replace, and sets version and path in the environment itself. An error result means that the
// tool failed, while orvik_ping and orvik_version report an unreachable server as an ordinary
// answer.
class McpTools : public McpFixture {
 protected:
  // The base SetUp has to run first, because login() works on what it prepares. An override that
  // skips this step leaves the backend calls without a session.
  void SetUp() override {
    McpFixture::SetUp();
    login();
  }
  // The environment is built anew for each call, so a test that needs another version or program
  // path can't set it here and calls callMCPTool with its own environment instead.
  mcpToolResult call(const std::string& name, const std::string& args_json = "{}") {
    auto e = env();
    return callMCPTool(e, name, json::Value::parse(args_json));
  }
  // A tool's answer is expected to be exactly one content item. A different count is recorded as a
  // failure without stopping the test, and an empty list gives "" so that the read of item 0 stays
  // in range.
  static std::string text(const mcpToolResult& r) {
    EXPECT_EQ(r.Content.size(), 1u);
    return r.Content.empty() ? "" : r.Content[0].Text;
  }
};

// ---- catalogue -------------------------------------------------------------------

TEST_F(McpTools, CatalogueOrderAndSchemas) {
  // Order matters here, not just presence: entry i is compared with position i of the filtered
  // catalogue, so a tool added in the middle of the group has to be added at the same place in
  // this list.
  const std::vector<std::string> first = {
      "orvik_manufacturing_plan",
      "orvik_ping",
      "orvik_version",
      "orvik_update",
      "orvik_materials_list",
      "orvik_materials_search",
      "orvik_materials_get",
      "orvik_materials_properties",
      "orvik_materials_update",
      "orvik_material_substitutes_list",
      "orvik_material_substitute_add",
      "orvik_material_substitute_remove",
      "orvik_recipes_list",
      "orvik_recipes_get",
      "orvik_recipes_bulk",
      "orvik_production_progress_resolve",
      "orvik_production_progress_record",
      "orvik_production_progress_get",
      "orvik_production_progress_list",
      "orvik_production_progress_delete",
      "orvik_manufacturing_floor_stock",
      "orvik_stock_valuation",
      "orvik_bom_cost",
      "orvik_bom_cost_bulk",
      "orvik_set_labour_cost",
      "orvik_latest_prices",
      "orvik_material_price",
      "orvik_refresh_latest_prices",
      "orvik_cached_bom_costs",
      "orvik_open_order_margin",
      "orvik_set_material_reference_price",
      "orvik_list_reference_prices",
  };
  auto e = env();
  auto tools = getMCPTools(e);
  // The groups that sit between these have tests of their own.
  std::vector<std::string> names;
  // Positions are counted after the Services, Admin and ERPNext rows are dropped, so names[i] need
  // not be rows()[i]. A tool added in those domains doesn't shift the expected order.
  for (const auto& row : programCatalogue().rows())
    if (row.domain != Domain::Services && row.domain != Domain::Admin &&
        row.domain != Domain::ERPNext)
      names.push_back(row.name);
  // This must stop the test when it fails, as the loop below indexes names up to first.size().
  // Rows beyond the listed ones are accepted, which leaves room for the label tools.
  ASSERT_GE(names.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(names[i], first[i]) << "position " << i;

  // The listing the protocol sends is the same list, in the same order.
  auto listing = nlohmann::json::parse(programCatalogue().listing());
  // Equal sizes are required before the loop indexes both lists with the same i. Here the schemas
  // are compared as parsed JSON, so key order and spacing don't count.
  ASSERT_EQ(listing.size(), tools.size());
  for (size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(listing[i]["name"], tools[i].Name);
    EXPECT_EQ(listing[i]["inputSchema"], nlohmann::json::parse(tools[i].InputSchema));
  }

  struct SchemaCase {
    const char* tool;
    const char* schema;
  } cases[] = {
      {"orvik_materials_list", R"({"type":"object","properties":{}})"},
      {"orvik_materials_update",
       R"({"type":"object","properties":{"code":{"description":"Exact material code.","type":"string"},"leadTimeDays":{"description":"Purchase lead time in days.","type":"number"},"priority":{"description":"Planning priority: high, medium or low; empty text clears it.","enum":["high","medium","low",""],"type":"string"},"safetyStock":{"description":"Safety stock quantity, in the material's unit.","type":"number"}},"required":["code"]})"},
      {"orvik_recipes_bulk",
       R"({"type":"object","properties":{"codes":{"description":"Recipe or product codes.","items":{"type":"string"},"type":"array"}},"required":["codes"]})"},
      {"orvik_cached_bom_costs",
       R"({"type":"object","properties":{"lossMakingOnly":{"description":"Only products with negative margin.","type":"boolean"},"materialCodes":{"description":"Only these products.","items":{"type":"string"},"type":"array"},"taintedOnly":{"description":"Only products whose cost lacks some component price.","type":"boolean"}}})"},
  };
  // Unlike the listing check, this compares the schema as text, so key order and spacing count
  // too. The expected strings have sorted keys at each level, for example code, leadTimeDays,
  // priority, safetyStock, and have no "required" key at all when no argument is mandatory.
  for (const auto& c : cases) {
    const ToolRow* row = programCatalogue().find(c.tool);
    ASSERT_NE(row, nullptr) << c.tool;
    EXPECT_EQ(inputSchema(*row), c.schema) << c.tool;
  }

  // A schema without "required" yields an empty array instead of an exception. The result of
  // find() is used directly, so the name passed in must exist in the catalogue. The comparisons
  // below are between arrays, so the order of the required arguments counts as well.
  auto required = [&](const char* tool) {
    auto schema = nlohmann::json::parse(inputSchema(*programCatalogue().find(tool)));
    return schema.value("required", nlohmann::json::array());
  };
  EXPECT_EQ(required("orvik_production_progress_record"),
            nlohmann::json::parse(R"(["productId","operation"])"));
  EXPECT_EQ(required("orvik_set_material_reference_price"),
            nlohmann::json::parse(R"(["materialCode","unitPriceUsd"])"));
  EXPECT_EQ(
      required("orvik_label_print"),
      nlohmann::json::parse(
          R"(["materialCode","seller","manufacturer","manufacturerLotId","quantityPerBox"])"));
  EXPECT_EQ(required("orvik_label_print_product"),
            nlohmann::json::parse(R"(["productId","lotId","quantityPerBox"])"));
}

TEST_F(McpTools, DescriptionsKeepTheRulesAssistantsRelyOn) {
  // The words are searched for as a literal substring, so a description may be extended around
  // them, but rewording, or changing a space or a quote inside them, fails the test.
  struct Rule {
    const char* tool;
    const char* words;
  } rules[] = {
      {"orvik_manufacturing_plan",
       "Always check the 'substitutes' array and 'nonBlockable' flag on blockers before "
       "concluding production is blocked."},
      {"orvik_production_progress_resolve", "ALWAYS call this BEFORE recording progress."},
      {"orvik_production_progress_record",
       "MUST call orvik_production_progress_resolve first and show confirmation to user."},
      {"orvik_label_print",
       "Claude should first resolve materialCode via orvik_materials_search and seller via "
       "orvik_accounts_search, then present a confirmation table to the user before calling this "
       "tool."},
  };
  for (const auto& r : rules) {
    const ToolRow* row = programCatalogue().find(r.tool);
    ASSERT_NE(row, nullptr) << r.tool;
    EXPECT_NE(row->description.find(r.words), std::string::npos) << r.tool;
  }
  // rfind with position 0 can match just at the start, so a result of 0 means "begins with". For
  // this tool the rule has to be the opening words, which is stricter than the substring search
  // above.
  EXPECT_EQ(programCatalogue()
                .find("orvik_production_progress_resolve")
                ->description.rfind("ALWAYS call this BEFORE recording progress.", 0),
            0u);
  EXPECT_EQ(programCatalogue().find("orvik_manufacturing_plan")->description.back(), '.');
}

// ---- request shapes ----------------------------------------------------------------

struct ToolShape {
  const char* tool;
  const char* args;      // the call's arguments
  const char* type;      // "query" or "mutation"
  const char* fn;        // backend function
  // "null" and "{}" are different expectations: the first is a call whose args are null, the
  // second one with an empty object. Which one a tool sends is part of its shape.
  const char* sent;      // the "args" the proxy received (JSON)
  // True where the request did go out and the backend refused it. Refusals by the tool itself send
  // nothing and belong in OwnLogicAndFailuresAnswerWithoutABackendCall.
  bool answer_is_error;  // what the sandbox makes of it
};

// Rows that look alike pin different rules. In orvik_recipes_bulk ["HRN-1001",7,"HRN-1003",null]
// keeps just the two strings, while orvik_production_progress_resolve turns 1001 and true into
// "1001" and "true". A null priority is passed on, but null notes are left out. A threshold of 0
// or -5 is omitted and 25 is sent; a false flag and an empty priceType or note are omitted too.
// The rows run in order on one sandbox, so what a mutation row changes is there for the rows after
// it.
const ToolShape kToolShapes[] = {
    {"orvik_manufacturing_plan", "{}", "query", "dashboard:manufacturingPlan", "null", false},
    {"orvik_materials_list", R"({"ignored":1})", "query", "dashboard:listMaterials", "null", false},
    {"orvik_materials_search", R"({"query":"kablo"})", "query", "dashboard:searchMaterials",
     R"({"query":"kablo"})", false},
    {"orvik_materials_search", R"({"query":42})", "query", "dashboard:searchMaterials",
     R"({"query":""})", false},
    {"orvik_materials_get", "{}", "query", "dashboard:getMaterialByCode", R"({"code":""})", false},
    {"orvik_materials_get", R"({"code":"KBL-0001"})", "query", "dashboard:getMaterialByCode",
     R"({"code":"KBL-0001"})", false},
    {"orvik_materials_properties", R"({"code":"KBL-0004"})", "query",
     "cableProps:getMaterialProperties", R"({"materialCode":"KBL-0004"})", false},
    {"orvik_materials_update", R"({"code":"KBL-0002","leadTimeDays":21,"priority":"low"})",
     "mutation", "dashboard:updateMaterialFieldsByCode",
     R"({"code":"KBL-0002","leadTimeDays":21,"priority":"low"})", false},
    {"orvik_materials_update", R"({"code":"KBL-0002","safetyStock":12.5})", "mutation",
     "dashboard:updateMaterialFieldsByCode", R"({"code":"KBL-0002","safetyStock":12.5})", false},
    // present and null: sent as null (the backend refuses it)
    {"orvik_materials_update", R"({"code":"KBL-0002","priority":null})", "mutation",
     "dashboard:updateMaterialFieldsByCode", R"({"code":"KBL-0002","priority":null})", true},
    {"orvik_material_substitutes_list", "{}", "query", "dashboard:listMaterialReplacements", "{}",
     false},
    {"orvik_material_substitutes_list", R"({"materialCode":null})", "query",
     "dashboard:listMaterialReplacements", "{}", false},
    {"orvik_material_substitutes_list", R"({"materialCode":"KBL-0002"})", "query",
     "dashboard:listMaterialReplacements", R"({"materialCode":"KBL-0002"})", false},
    {"orvik_material_substitute_add",
     R"({"materialCode":"TRM-0101","substituteCode":"TRM-0102","notes":"onaylı"})", "mutation",
     "dashboard:addMaterialReplacement",
     R"({"materialCode":"TRM-0101","replacementCode":"TRM-0102","notes":"onaylı"})", false},
    {"orvik_material_substitute_add", R"({"materialCode":"TRM-0101","substituteCode":"KON-0201"})",
     "mutation", "dashboard:addMaterialReplacement",
     R"({"materialCode":"TRM-0101","replacementCode":"KON-0201"})", false},
    {"orvik_material_substitute_remove", R"({"id":"mr5800000000000000000000000000001"})",
     "mutation", "dashboard:removeMaterialSubstitute",
     R"({"id":"mr5800000000000000000000000000001"})", false},
    {"orvik_recipes_list", "{}", "query", "dashboard:listRecipes", "null", false},
    {"orvik_recipes_get", R"({"code":"REC-HRN-1001"})", "query", "dashboard:getRecipe",
     R"({"recipeCode":"REC-HRN-1001"})", false},
    {"orvik_recipes_bulk", R"({"codes":["HRN-1001",7,"HRN-1003",null]})", "query",
     "dashboard:getRecipesBulk", R"({"recipeCodes":["HRN-1001","HRN-1003"]})", false},
    {"orvik_recipes_bulk", "{}", "query", "dashboard:getRecipesBulk", R"({"recipeCodes":[]})",
     false},
    {"orvik_recipes_bulk", R"({"codes":"HRN-1001"})", "query", "dashboard:getRecipesBulk",
     R"({"recipeCodes":[]})", false},
    {"orvik_production_progress_resolve", R"({"codes":["1002",1001,true,"x"]})", "query",
     "dashboard:resolveProductsForProgress", R"({"codes":["1002","1001","true","x"]})", false},
    {"orvik_production_progress_resolve", "{}", "query", "dashboard:resolveProductsForProgress",
     R"({"codes":[]})", false},
    {"orvik_production_progress_record",
     R"({"productId":"HRN-1001","operation":"cutting","ficheno":"UE-000123","setsCompleted":40,"notes":null})",
     "mutation", "dashboard:recordProductionProgress",
     R"({"productId":"HRN-1001","operation":"cutting","ficheno":"UE-000123","setsCompleted":40,"source":"cli"})",
     false},
    {"orvik_production_progress_record",
     R"({"productId":"HRN-1001","operation":"crimping","rawQuantity":80,"rawMaterialCode":"TRM-0101"})",
     "mutation", "dashboard:recordProductionProgress",
     R"({"productId":"HRN-1001","operation":"crimping","rawQuantity":80,"rawMaterialCode":"TRM-0101","source":"cli"})",
     false},
    {"orvik_production_progress_record", "{}", "mutation", "dashboard:recordProductionProgress",
     R"({"productId":"","operation":"","source":"cli"})", true},
    {"orvik_production_progress_get", R"({"productId":"HRN-1002"})", "query",
     "dashboard:getProductionProgress", R"({"productId":"HRN-1002"})", false},
    {"orvik_production_progress_list", "{}", "query", "dashboard:listProductionProgress", "{}",
     false},
    {"orvik_production_progress_list", R"({"productId":"HRN-1002"})", "query",
     "dashboard:listProductionProgress", R"({"productId":"HRN-1002"})", false},
    {"orvik_production_progress_delete", R"({"id":"pp5800000000000000000000000000001"})",
     "mutation", "dashboard:deleteProductionProgress",
     R"({"id":"pp5800000000000000000000000000001"})", false},
    {"orvik_manufacturing_floor_stock", "{}", "query", "dashboard:getManufacturingFloorStock", "{}",
     false},
    {"orvik_manufacturing_floor_stock", R"({"fichenos":[]})", "query",
     "dashboard:getManufacturingFloorStock", "{}", false},
    {"orvik_manufacturing_floor_stock", R"({"fichenos":["UE-000124",5]})", "query",
     "dashboard:getManufacturingFloorStock", R"({"fichenos":["UE-000124"]})", false},
    {"orvik_stock_valuation", "{}", "query", "dashboard:getStockValuation", "null", false},
    {"orvik_bom_cost", R"({"materialCode":"HRN-1001"})", "query", "dashboard:getBomCost",
     R"({"materialCode":"HRN-1001"})", false},
    {"orvik_bom_cost_bulk", R"({"materialCodes":[1,"HRN-1002"]})", "query",
     "dashboard:getBomCostBulk", R"({"materialCodes":["HRN-1002"]})", false},
    {"orvik_bom_cost_bulk", R"({"materialCodes":[]})", "query", "dashboard:getBomCostBulk",
     R"({"materialCodes":[]})", false},
    {"orvik_set_labour_cost", R"({"costUsd":14.25})", "mutation", "dashboard:setLabourCost",
     R"({"labourHourlyCostUsd":14.25})", false},
    {"orvik_set_labour_cost", "{}", "mutation", "dashboard:setLabourCost",
     R"({"labourHourlyCostUsd":null})", true},
    {"orvik_latest_prices", "{}", "query", "dashboard:getLatestPrices", "{}", false},
    {"orvik_latest_prices", R"({"materialCodes":["KBL-0001"],"priceType":"purchase"})", "query",
     "dashboard:getLatestPrices", R"({"materialCodes":["KBL-0001"],"priceType":"purchase"})",
     false},
    {"orvik_latest_prices", R"({"priceType":""})", "query", "dashboard:getLatestPrices", "{}",
     false},
    {"orvik_material_price", R"({"materialCode":"KBL-0001"})", "query",
     "dashboard:getMaterialPrice", R"({"materialCode":"KBL-0001"})", false},
    {"orvik_refresh_latest_prices", "{}", "mutation", "latestPricesRefresh:refreshMutation", "null",
     false},
    {"orvik_cached_bom_costs", R"({"taintedOnly":false,"lossMakingOnly":true})", "query",
     "bomCostSync:getCachedBomCosts", R"({"lossMakingOnly":true})", false},
    {"orvik_cached_bom_costs", R"({"taintedOnly":true,"materialCodes":["HRN-1003"]})", "query",
     "bomCostSync:getCachedBomCosts", R"({"taintedOnly":true,"materialCodes":["HRN-1003"]})",
     false},
    {"orvik_open_order_margin", R"({"marginThresholdPct":0})", "query",
     "bomCostSync:openOrderMarginAnalysis", "{}", false},
    {"orvik_open_order_margin", R"({"marginThresholdPct":-5})", "query",
     "bomCostSync:openOrderMarginAnalysis", "{}", false},
    {"orvik_open_order_margin", R"({"marginThresholdPct":25})", "query",
     "bomCostSync:openOrderMarginAnalysis", R"({"marginThresholdPct":25})", false},
    {"orvik_set_material_reference_price",
     R"({"materialCode":"KON-0202","unitPriceUsd":0.05,"note":""})", "mutation",
     "bomCostSync:setMaterialReferencePrice", R"({"materialCode":"KON-0202","unitPriceUsd":0.05})",
     false},
    {"orvik_set_material_reference_price",
     R"({"materialCode":"KON-0202","unitPriceUsd":0.06,"note":"teklif 2024-06"})", "mutation",
     "bomCostSync:setMaterialReferencePrice",
     R"({"materialCode":"KON-0202","unitPriceUsd":0.06,"note":"teklif 2024-06"})", false},
    {"orvik_list_reference_prices", "{}", "query", "bomCostSync:listReferencePrices", "null",
     false},
};

TEST_F(McpTools, EachToolSendsItsRequestShape) {
  std::set<std::string> covered;
  for (const ToolShape& s : kToolShapes) {
    SCOPED_TRACE(std::string(s.tool) + " " + s.args);
    // Without this the count below would include the previous row's requests, among them the
    // direct query made for comparison.
    box.clear_journal();
    mcpToolResult r = call(s.tool, s.args);
    auto calls = proxyCalls();
    // Guards the reads of calls[0] and also shows that the tool makes a single backend call, with
    // no lookup before or after it. A failure ends the whole test, so the remaining rows aren't
    // run.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["type"], s.type);
    EXPECT_EQ(calls[0]["fn"], s.fn);
    // Compared as parsed JSON: the order of keys is free, but the order of array items, the types
    // and the difference between null and an absent key all count.
    EXPECT_EQ(calls[0]["args"], nlohmann::json::parse(s.sent));
    EXPECT_EQ(r.IsError, s.answer_is_error) << text(r);
    // Mutations are left out because repeating one to get a reference answer would change the
    // backend a second time. Error answers are left out because the direct call has to succeed.
    if (!r.IsError && std::string(s.type) == "query") {
      // The backend's text, unchanged.
      auto again = nlohmann::json::parse(s.sent);
      // A shape of "null" becomes an empty optional, meaning no arguments at all, rather than a
      // JSON null value. This request also reaches the journal, but calls was filled earlier and
      // the next row clears it.
      auto direct = client->AuthQuery(
          s.fn, again.is_null() ? std::optional<json::Value>() : json::Value::parse(s.sent));
      ASSERT_TRUE(direct.ok());
      EXPECT_EQ(text(r), direct.value());
    }
    covered.insert(s.tool);
  }
  // Every mapped tool of the group is in the table.
  for (size_t i = 0; i < 32; ++i) {
    const auto& row = programCatalogue().rows()[i];
    // Positions 1 to 3 are orvik_ping, orvik_version and orvik_update, which have no backend
    // function to map to and are covered by the system and update tests.
    if (i >= 1 && i <= 3) continue;
    EXPECT_TRUE(covered.count(row.name)) << row.name << " has no request-shape case";
  }
}

// For orvik_bom_cost_bulk a string, an absent key, null and an object are all refused before
// anything is sent, while an empty array is a valid request and has its row in kToolShapes. Tool
// names are matched exactly: a capital letter or a trailing space makes the name unknown, and the
// message repeats it as it was given.
TEST_F(McpTools, OwnLogicAndFailuresAnswerWithoutABackendCall) {
  struct Case {
    const char* tool;
    const char* args;
    const char* text;
  } cases[] = {
      {"orvik_bom_cost_bulk", R"({"materialCodes":"HRN-1001"})", "materialCodes required"},
      {"orvik_bom_cost_bulk", "{}", "materialCodes required"},
      {"orvik_bom_cost_bulk", R"({"materialCodes":null})", "materialCodes required"},
      {"orvik_bom_cost_bulk", R"({"materialCodes":{"0":"HRN-1001"}})", "materialCodes required"},
      {"orvik_Materials_list", "{}", "unknown tool: orvik_Materials_list"},
      {"orvik_materials_list ", "{}", "unknown tool: orvik_materials_list "},
      {"", "{}", "unknown tool: "},
  };
  for (const auto& c : cases) {
    box.clear_journal();
    mcpToolResult r = call(c.tool, c.args);
    EXPECT_TRUE(r.IsError) << c.tool;
    EXPECT_EQ(text(r), c.text) << c.tool;
    // The journal is read without naming a service, so a stray request to the web app or the agent
    // would fail this too, not just one to the proxy.
    EXPECT_TRUE(box.journal().empty()) << c.tool;
  }
}

TEST_F(McpTools, MutationsChangeTheBackendAsAsked) {
  // The effect is read back through a second tool, so this covers the stored state and not just
  // the mutation's own answer. It must succeed before the list is worth reading.
  ASSERT_FALSE(call("orvik_material_substitute_add",
                    R"({"materialCode":"TRM-0101","substituteCode":"TRM-0102"})")
                   .IsError);
  auto list = nlohmann::json::parse(
      text(call("orvik_material_substitutes_list", R"({"materialCode":"TRM-0101"})")));
  // Exactly one entry is expected, so this relies on the sandbox starting without a substitute for
  // TRM-0101 and on the rows of the shape table, which add two, running in a test with its own
  // sandbox.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["replacementCode"], "TRM-0102");

  // No setsCompleted is given, so the backend has to work it out from the raw quantity and the
  // amount of that material in the product's recipe.
  auto recorded = call("orvik_production_progress_record",
                       R"({"productId":"HRN-1001","operation":"cutting","rawQuantity":10,)"
                       R"("rawMaterialCode":"KBL-0001"})");
  ASSERT_FALSE(recorded.IsError) << text(recorded);
  EXPECT_EQ(nlohmann::json::parse(text(recorded))["setsCompleted"], 4);  // 10 m / 2.5 m per set
  auto progress = nlohmann::json::parse(
      text(call("orvik_production_progress_get", R"({"productId":"HRN-1001"})")));
  EXPECT_EQ(progress["operations"]["cutting"], 4);
}

// ---- system tools -------------------------------------------------------------------

TEST_F(McpTools, PingReportsEachCheck) {
  // Fetched first because the ping answer ends with the agent's health body word for word, and the
  // expected text below is built from it.
  auto agent_body = client->AgentGet("/health", "");
  ASSERT_TRUE(agent_body.ok());
  const std::string host = cfg.BaseURL.substr(std::string("http://").size());
  mcpToolResult r = call("orvik_ping");
  EXPECT_FALSE(r.IsError);
  EXPECT_EQ(text(r),
            "## Orvik Health Check\n\n**Status: All systems operational**\n\n"
            "- Convex Backend: UP \u2014 connected\n"
            "- Web App (" +
                host +
                "): UP \u2014 reachable\n"
                "- ERP Agent (Hetzner): UP \u2014 " +
                agent_body.value());
  // The hints route answering 404 (the sandbox has none) was still an answer.
  bool asked_hints = false;
  for (const auto& e : box.journal(Service::WebApp)) asked_hints |= e.path == "/api/settings/hints";
  EXPECT_TRUE(asked_hints);
  // The agent's health request carries no authorisation.
  for (const auto& e : box.journal(Service::Agent)) EXPECT_FALSE(e.headers.count("authorization"));

  // The fault is limited to the agent's /health, so the backend line must still say UP. One
  // failing check changes the overall status without hiding the others, and the result stays a
  // non-error because a system being down is what the tool is there to report.
  sandbox::Fault drop;
  drop.kind = sandbox::Fault::Kind::Drop;
  box.set_fault(Service::Agent, "/health", drop);
  r = call("orvik_ping");
  EXPECT_FALSE(r.IsError);
  EXPECT_NE(text(r).find("**Status: Some systems are down**"), std::string::npos) << text(r);
  EXPECT_NE(text(r).find("- ERP Agent (Hetzner): DOWN \u2014 request failed: "), std::string::npos)
      << text(r);
  EXPECT_NE(text(r).find("- Convex Backend: UP \u2014 connected"), std::string::npos);
}

// Here a failed connection counts as down, whereas PingReportsEachCheck shows that a 404 from the
// web app still counts as reachable. What matters is whether the server answered, not the status
// it gave.
TEST_F(McpTools, PingSaysDownOnlyWhenTheWebAppRefuses) {
  box.stop();  // nothing listens any more: every connection is refused
  mcpToolResult r = call("orvik_ping");
  EXPECT_FALSE(r.IsError);
  const std::string t = text(r);
  EXPECT_NE(t.find("**Status: Some systems are down**"), std::string::npos) << t;
  // The pattern leaves the text between the parentheses open, so the check doesn't depend on the
  // sandbox's address. Matching stops at "request failed: " because the rest is the connection
  // error's own wording.
  std::regex web("- Web App \\([^)]*\\): DOWN \u2014 request failed: ");
  EXPECT_TRUE(std::regex_search(t, web)) << t;
  EXPECT_NE(t.find("- Convex Backend: DOWN \u2014 "), std::string::npos) << t;
}

// A leading v is ignored in the comparison and added in the output, so 1.2.3 and v1.2.3 count as
// equal and are shown as v1.2.3. A dev build is the exception: it is offered the update even when
// the manifest also says dev, and its name is printed without a v.
TEST_F(McpTools, VersionCheckAgainstTheManifest) {
  struct Case {
    std::string version;   // the running build
    const char* manifest;  // nullptr: the server answers 503
    std::string text;
  } cases[] = {
      {"v1.2.3", R"({"version":"1.2.3"})", "orvcli is up to date: v1.2.3"},
      {"1.2.3", R"({"version":"v1.2.3"})", "orvcli is up to date: v1.2.3"},
      {"v1.2.3", R"({"version":"v1.3.0","notes":"x"})",
       "Update available!\nCurrent: v1.2.3\nLatest: v1.3.0\n\nRun orvik_update to install the "
       "latest version."},
      {"dev", R"({"version":"dev"})",
       "Update available!\nCurrent: dev\nLatest: dev\n\nRun orvik_update to install the latest "
       "version."},
      {"v1.2.3", nullptr, "Current version: v1.2.3\nUpdate server returned HTTP 503"},
  };
  for (const auto& c : cases) {
    // Faults outlive the case that set them, so one left in place would answer 503 for the next
    // case instead of serving its manifest.
    box.clear_faults();
    if (c.manifest) {
      box.put_download("orvcli-version.json", c.manifest);
    } else {
      sandbox::Fault f;
      f.status = 503;
      box.set_fault(Service::Download, "/downloads/orvcli-version.json", f);
    }
    // The version is changed on a local copy of the environment and the tool called directly, as
    // call() would use the fixture's default version.
    auto e = env();
    e.version = c.version;
    mcpToolResult r = callMCPTool(e, "orvik_version", json::Value::object());
    EXPECT_FALSE(r.IsError) << c.version;
    EXPECT_EQ(text(r), c.text) << c.version;
  }
  // The last case above leaves a 503 on the manifest. It has to go first, or the unparsable text
  // would not be reached and the HTTP status message would come back instead.
  box.clear_faults();
  box.put_download("orvcli-version.json", "not json");
  // The default environment is used unchanged here; the expected texts rely on its version being
  // v1.2.3. Just the start of each message is compared, since the rest comes from the JSON parser
  // or the network layer.
  auto e = env();
  EXPECT_EQ(orvikVersionCheck(e).rfind("Current version: v1.2.3\nCannot parse version info: ", 0),
            0u);
  // This comes last because nothing can be served once the sandbox has stopped.
  box.stop();
  EXPECT_EQ(orvikVersionCheck(e).rfind("Current version: v1.2.3\nCannot check for updates: ", 0),
            0u)
      << orvikVersionCheck(e);
}

// ---- update ---------------------------------------------------------------------------

std::string sha256Hex(const std::string& bytes) {
  // The buffer has room for the largest digest OpenSSL supports, and EVP_Digest stores the real
  // length in n. For SHA-256 that is 32 bytes, so the loop must run to n and not to the buffer's
  // size, and the result has 64 characters.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // The high four bits come first: byte 0xA7 gives index 10, 'a', and then index 7, '7'. The
    // bytes are unsigned, so the shift can't produce a negative index.
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

class McpUpdate : public McpTools {
 protected:
  void SetUp() override {
    McpTools::SetUp();
    target = install.file("orvcli");
    // The known old content lets a test tell an untouched program from a replaced one.
    test::write_file(target, "old program");
  }
  // A release is three downloads that have to agree: the manifest with the version, the program
  // and its checksum. Publishing again under the same host name replaces all three, so a test that
  // wants a broken release overwrites one of them after this call.
  void publish(const std::string& version, const std::string& bytes) {
    // The name is built from the host's system and processor, since the updater asks for the file
    // of the machine it runs on. A fixed name would work on one platform only.
    const std::string name = program_file_name(host_os_name(), host_arch_name());
    box.put_download("orvcli-version.json", R"({"version":")" + version + R"("})");
    box.put_download(name, bytes);
    // The checksum file has the layout sha256sum writes: the hex digest, two spaces and the file
    // name.
    box.put_download(name + ".sha256", sha256Hex(bytes) + "  " + name + "\n");
  }
  McpEnv updateEnv(const std::string& version) {
    auto e = env();
    e.version = version;
    // Directs the replacement to the temporary file, so that the test doesn't overwrite the
    // program that is running it.
    e.programPath = target;
    return e;
  }
  test::TempDir install;
  std::string target;
};

TEST_F(McpUpdate, ReplacesTheProgramAndSaysSo) {
  publish("v2.0.0", "new program bytes");
  auto e = updateEnv("v1.2.3");
  mcpToolResult r = callMCPTool(e, "orvik_update", json::Value::object());
  EXPECT_FALSE(r.IsError) << text(r);
  EXPECT_EQ(
      text(r),
      "Updated orvcli from v1.2.3 to v2.0.0.\n\n\u26a0\ufe0f User MUST restart Claude Desktop "
      "for the update to take effect.");
  EXPECT_EQ(test::read_file(target), "new program bytes");

  // The release is still v2.0.0, and 2.0.0 without the v counts as the same version, so this call
  // ends before a download. The version comes from the environment, not from the replaced file,
  // which is why it has to be passed in here.
  r = callMCPTool(updateEnv("2.0.0"), "orvik_update", json::Value::object());
  EXPECT_FALSE(r.IsError);
  EXPECT_EQ(text(r), "Already up to date (v2.0.0)");
}

TEST_F(McpUpdate, FailuresAreErrorResultsAndLeaveTheProgram) {
  sandbox::Fault f;
  f.status = 503;
  box.set_fault(Service::Download, "/downloads/orvcli-version.json", f);
  mcpToolResult r = callMCPTool(updateEnv("v1.2.3"), "orvik_update", json::Value::object());
  // The same 503 that orvik_version reports as a normal answer is an error here, because an update
  // that was asked for didn't take place.
  EXPECT_TRUE(r.IsError);
  EXPECT_EQ(text(r), "Update server returned HTTP 503");
  box.clear_faults();

  publish("v2.0.0", "new program bytes");
  // Has to follow publish(), which stores the matching checksum. This one has the right length but
  // is not the digest of the published bytes, and it comes without a file name.
  box.put_download(program_file_name(host_os_name(), host_arch_name()) + ".sha256",
                   std::string(64, '0'));
  r = callMCPTool(updateEnv("v1.2.3"), "orvik_update", json::Value::object());
  EXPECT_TRUE(r.IsError);
  EXPECT_EQ(text(r).rfind("Download failed: ", 0), 0u) << text(r);
  // The program still has its old content, so a download that fails the checksum is rejected
  // before it takes the target's place.
  EXPECT_EQ(test::read_file(target), "old program");

  // The wrong checksum is still published, yet the answer is about the path and not the download,
  // so the missing path is noticed before the checksum matters.
  auto e = updateEnv("v1.2.3");
  e.programPath = "";
  r = callMCPTool(e, "orvik_update", json::Value::object());
  EXPECT_TRUE(r.IsError);
  EXPECT_EQ(text(r).rfind("Cannot determine executable path: ", 0), 0u) << text(r);
}

TEST_F(McpUpdate, ConcurrentUpdatesTakeTurns) {
  // Two calls at once (possible on the HTTP transport): each runs whole under
  // the update lock, so the program ends up as the published file and no
  // temporary file is left behind.
  std::string bytes(2 * 1024 * 1024, '\0');
  // Since 7 is odd, the values 3, 10, 17 and so on pass through all 256 byte values before they
  // repeat, zero included. Together with the 2 MiB size this would expose a write that is cut
  // short, mixed with another or stopped at a zero byte.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  publish("v2.0.0", bytes);
  std::vector<mcpToolResult> results(4);
  std::vector<std::thread> threads;
  // The vector gets its full size before the first thread starts and isn't resized afterwards, so
  // each thread can write to its own element without a lock. The lambda's reference is to that
  // element, not to the loop variable.
  for (auto& r : results)
    threads.emplace_back(
        [&] { r = callMCPTool(updateEnv("dev"), "orvik_update", json::Value::object()); });
  // All threads must be joined before results is read, and also because destroying a thread that
  // is still joinable ends the process.
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    EXPECT_FALSE(r.IsError) << text(r);
    // Each call is told that it runs as dev, so each one installs the release, even those that get
    // their turn when the file is already new. This message does put a v before dev, unlike the
    // one from orvik_version.
    EXPECT_EQ(text(r).rfind("Updated orvcli from vdev to v2.0.0.", 0), 0u) << text(r);
  }
  EXPECT_EQ(test::read_file(target), bytes);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(install.path()))
    left.insert(entry.path().filename().string());
  // The directory is compared as a whole, so a leftover download, backup or lock file under any
  // name would fail this.
  EXPECT_EQ(left, std::set<std::string>{"orvcli"});
}

// ---- labels ----------------------------------------------------------------------------

TEST_F(McpTools, LabelToolsPrintAndRegister) {
  // The two cases also show which arguments stay out of the registration: materialName, replicas
  // and format don't appear in it. The product case gives no unit and no dnoteId, and these are
  // registered as "pcs" and an empty string.
  struct Case {
    const char* tool;
    const char* args;
    const char* type;
    const char* route;
    const char* registered;  // the registration body without the uuids
  } cases[] = {
      {"orvik_label_print",
       R"({"materialCode":"KBL-0001","materialName":"Kablo","seller":"Anadolu Kablo","manufacturer":"AK","manufacturerLotId":"L-7","quantityPerBox":500,"unit":"m","replicas":2,"dnoteId":"IRS-1"})",
       "raw_material", "/api/inventory/labels/printed/raw-material",
       R"({"dnoteId":"IRS-1","manufacturer":"AK","manufacturerLotId":"L-7","materialCode":"KBL-0001","quantityPerBox":500,"seller":"Anadolu Kablo","unit":"m"})"},
      {"orvik_label_print_product",
       R"({"productId":"HRN-1001","lotId":"LOT-9","quantityPerBox":25,"replicas":3,"format":"cpcl"})",
       "product", "/api/inventory/labels/printed/product",
       R"({"dnoteId":"","lotId":"LOT-9","productId":"HRN-1001","quantityPerBox":25,"unit":"pcs"})"},
  };
  for (const auto& c : cases) {
    box.clear_journal();
    mcpToolResult r = call(c.tool, c.args);
    ASSERT_FALSE(r.IsError) << c.tool;
    // Indented with sorted keys.
    EXPECT_EQ(text(r).substr(0, 16), "{\n  \"commands\": ") << text(r);
    auto answer = nlohmann::json::parse(text(r));
    auto args = nlohmann::json::parse(c.args);
    EXPECT_EQ(answer["labelType"], c.type);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["registration"], "registered");
    // Without a printer the commands are just returned, yet the labels are registered all the
    // same, so registration doesn't depend on printing.
    EXPECT_EQ(answer["printStatus"], "not sent (no printer specified)");
    EXPECT_EQ(answer["replicas"], args["replicas"]);
    // One uuid and one command are made for each copy: replicas 2 gives two of each in the first
    // case, and replicas 3 gives three in the second.
    EXPECT_EQ(answer["uuids"].size(), args["replicas"].get<size_t>());
    EXPECT_EQ(answer["commands"].size(), args["replicas"].get<size_t>());
    std::vector<sandbox::JournalEntry> posts;
    for (const auto& e : box.journal(Service::WebApp))
      if (e.path == c.route) posts.push_back(e);
    // All copies are registered by one request that carries the whole list of uuids, not by one
    // request for each label.
    ASSERT_EQ(posts.size(), 1u) << c.tool;
    auto body = nlohmann::json::parse(posts[0].body);
    // The uuids have no fixed expected value, so they are matched against those in the answer and
    // then removed before the rest of the body is compared with the table.
    EXPECT_EQ(body["uuids"], answer["uuids"]);
    body.erase("uuids");
    EXPECT_EQ(body, nlohmann::json::parse(c.registered)) << c.tool;
    // registrationRaw is a string that itself holds JSON, the web app's own reply, so it is parsed
    // a second time. Its count must equal the number of copies asked for.
    EXPECT_EQ(nlohmann::json::parse(answer["registrationRaw"].get<std::string>())["registered"],
              args["replicas"]);
  }
}

}  // namespace
}  // namespace orv::mcp::testing
