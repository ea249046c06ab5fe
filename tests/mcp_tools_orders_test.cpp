// The commodity, analytics, order, finance, box, quality and shop-floor
// resource tools against the sandbox: the request each one sends (from the
// sandbox's journal), where they sit in the catalogue, and what the
// pass-through and setter tools change.
#include <gtest/gtest.h>

#include <set>

#include "mcp/catalogue.h"
#include "mcp_fixture.h"

namespace orv::mcp::testing {
namespace {

// Builds an id of 31 characters: the table letter, "57", then the number left-padded with zeros to
// 28 digits. sample_id('v', 91) gives "v57", 26 zeros and "91". The ids have to equal those of the
// sandbox's own records, because the get, update and remove cases expect an answer without an
// error.
std::string sample_id(char table, int n) {
  std::string digits = std::to_string(n);
  // The padding length is an unsigned subtraction, so the digits must not exceed 28 characters; an
  // int stays far below that.
  return std::string(1, table) + "57" + std::string(28 - digits.size(), '0') + digits;
}

// These strings are built during static initialisation, which is fine because withIds reads them
// only once the tests run.
const std::string kTemplate1 = sample_id('t', 1);
const std::string kRun1 = sample_id('u', 1);
const std::string kMachine1 = sample_id('n', 1);
const std::string kMachine2 = sample_id('n', 2);
const std::string kTestTool = sample_id('v', 91);
const std::string kTodo = "td5900000000000000000000000000001";

// Replaces every "<name>" in text by its sample id.
std::string withIds(std::string text) {
  // The table holds pointers to the constants, so no id is copied for a call. A new placeholder
  // needs a row here, otherwise its "<name>" text would reach the tool literally.
  const std::pair<const char*, const std::string*> ids[] = {
      {"<template>", &kTemplate1}, {"<run>", &kRun1},      {"<machine1>", &kMachine1},
      {"<machine2>", &kMachine2},  {"<tool>", &kTestTool}, {"<todo>", &kTodo},
  };
  // Each pass searches from the start again and stops when the name is gone, so repeated
  // placeholders are all replaced. This terminates because no id contains a "<name>". For example
  // {"runId":"<run>"} becomes {"runId":"u57...1"}.
  for (const auto& [name, id] : ids)
    for (size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, std::string(name).size(), *id);
  // Text without a placeholder comes back unchanged, so arguments and expected bodies can go
  // through here unconditionally.
  return text;
}

// Fixture for all tests below: a logged-in session, a one-line way to run a tool, and access to
// the requests that reached the site. Its counterpart for requests through the proxy,
// proxyCalls(), comes from the base fixture.
class McpOrderTools : public McpFixture {
 protected:
  void SetUp() override {
    // An override replaces the base SetUp, so the base has to be called explicitly, and before
    // login, which works on the state it prepares.
    McpFixture::SetUp();
    login();
  }
  // Runs a tool through the same entry point for every test. The arguments are JSON text, so a
  // case can express null, wrong types and missing keys exactly; leaving them out means an empty
  // object.
  mcpToolResult call(const std::string& name, const std::string& args_json = "{}") {
    // The environment is requested anew for each call, so a test can make several calls without
    // holding one itself.
    auto e = env();
    return callMCPTool(e, name, json::Value::parse(args_json));
  }
  // Returns the text of an answer and checks on the way that it has exactly one content item. Only
  // EXPECT works here, since a gtest ASSERT returns without a value and so cannot be used in a
  // function that returns a string.
  static std::string text(const mcpToolResult& r) {
    EXPECT_EQ(r.Content.size(), 1u);
    // The check above does not stop the function, so an empty answer needs its own branch to avoid
    // reading an element that is not there.
    return r.Content.empty() ? "" : r.Content[0].Text;
  }
  // Gives the journal entries for the site service only. They accumulate over calls, so a test
  // that counts them clears the journal first.
  std::vector<JournalEntry> siteCalls() const { return box.journal(Service::Site); }
};

// The tools in catalogue order: 32-38, 44-75, 78-121, 178-179.
const char* const kCommodity[] = {
    "orvik_commodity_prices",
    "orvik_commodity_latest",
    "orvik_commodity_list",
    "orvik_material_commodity_weight",
    "orvik_material_commodity_weights_list",
    "orvik_set_material_commodity_weight",
    "orvik_material_commodity_cost",
};
// Covers 32 consecutive rows, 44 to 75. The order of the names is itself tested, so a tool added
// to the catalogue within this range must be added at the same place here.
const char* const kAnalyticsToEmployees[] = {
    "orvik_delivery_performance",
    "orvik_order_profitability",
    "orvik_cash_flow_forecast",
    "orvik_price_trend",
    "orvik_receivable_aging",
    "orvik_inventory_aging",
    "orvik_reorder_alerts",
    "orvik_material_traceability",
    "orvik_nc_trends",
    "orvik_customer_patterns",
    "orvik_bom_compare",
    "orvik_what_if_commodity",
    "orvik_overdue_invoices",
    "orvik_supplier_cert_expiry",
    "orvik_mcp_usage_stats",
    "orvik_stock_bulk",
    "orvik_sales_orders_list",
    "orvik_sales_orders_get",
    "orvik_production_orders_list",
    "orvik_production_orders_get",
    "orvik_purchase_orders_list",
    "orvik_invoices_list",
    "orvik_invoices_get",
    "orvik_invoice_lines",
    "orvik_invoice_payments",
    "orvik_accounts_payable_receivable",
    "orvik_account_balances",
    "orvik_currency_rates",
    "orvik_accounts_list",
    "orvik_accounts_search",
    "orvik_employees_list",
    "orvik_employees_get",
};
// Covers 44 consecutive rows, 78 to 121. Rows 76 and 77 between this group and the previous one
// belong to the two label printing tools, which are not tested here beyond their position.
const char* const kShopFloor[] = {
    "orvik_box_info",
    "orvik_box_entrance",
    "orvik_box_usage",
    "orvik_box_end",
    "orvik_box_shipment",
    "orvik_checklists_templates",
    "orvik_checklists_template_get",
    "orvik_checklists_runs",
    "orvik_checklists_run_get",
    "orvik_concerns_list",
    "orvik_concern_create",
    "orvik_non_conformances",
    "orvik_inspections",
    "orvik_machines_list",
    "orvik_machine_get",
    "orvik_machine_create",
    "orvik_machine_update",
    "orvik_machine_remove",
    "orvik_operation_codes_list",
    "orvik_operation_code_create",
    "orvik_test_tools_list",
    "orvik_test_tool_get",
    "orvik_test_tool_create",
    "orvik_competencies_list",
    "orvik_competency_create",
    "orvik_employee_competencies",
    "orvik_tooling_categories",
    "orvik_tooling_instances",
    "orvik_tooling_configs",
    "orvik_supplier_rating_criteria",
    "orvik_supplier_rating_get",
    "orvik_supplier_rate",
    "orvik_todos_list",
    "orvik_todo_create",
    "orvik_todo_update",
    "orvik_todo_delete",
    "orvik_mfg_time_rules_list",
    "orvik_mfg_time_rule_set",
    "orvik_mfg_time_list",
    "orvik_mfg_time_get",
    "orvik_mfg_time_set",
    "orvik_mfg_time_calculate",
    "orvik_mfg_time_delete",
    "orvik_mfg_time_batch_seed",
};
// Kept apart from the other finance tools because the catalogue places these two much later, at
// 178 and 179.
const char* const kBankBalances[] = {"orvik_bank_balances_get", "orvik_bank_balances_set"};

// Finds the zero-based row of a tool by a linear search on its exact name.
size_t positionOf(const std::string& name) {
  const auto& rows = programCatalogue().rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].name == name) return i;
  // Records a failure without ending the test, because the function must still return a number.
  // The 0 is only a filler, so position mismatches reported after this message can be mere
  // consequences of the missing tool.
  ADD_FAILURE() << name << " is not in the catalogue";
  return 0;
}

// Each group follows the tool that precedes it in the catalogue, in order;
// once every group is in, at its fixed position.
TEST_F(McpOrderTools, CatalogueOrder) {
  // One run of neighbouring tools. A null predecessor means that the group has no check on what
  // comes before it; the fixed position is compared only when the catalogue is complete.
  struct Group {
    const char* after;
    const char* const* names;
    size_t count;
    size_t first;
  } groups[] = {
      {"orvik_list_reference_prices", kCommodity, std::size(kCommodity), 32},
      {nullptr, kAnalyticsToEmployees, std::size(kAnalyticsToEmployees), 44},
      {"orvik_label_print_product", kShopFloor, std::size(kShopFloor), 78},
      {nullptr, kBankBalances, std::size(kBankBalances), 178},
  };
  // Absolute positions hold only with all 244 rows present. With fewer, rows missing ahead of a
  // group would shift it, so just the relative order is checked then. Adding a tool to the full
  // catalogue means changing this number, otherwise the fixed positions are silently no longer
  // compared.
  const bool complete = programCatalogue().rows().size() == 244;
  for (const auto& g : groups) {
    // The first name anchors the group, and every other position is measured from it.
    size_t at = positionOf(g.names[0]);
    if (g.after) {
      // For example, the shop-floor group starts at 78, so the product label tool has to be at 77.
      EXPECT_EQ(at, positionOf(g.after) + 1) << g.names[0];
    }
    // Requires the names to be adjacent as well as in order. With the commodity group at 32, its
    // seventh name must be at 38; a foreign tool inserted in between breaks every later name of
    // the group.
    for (size_t i = 0; i < g.count; ++i) EXPECT_EQ(positionOf(g.names[i]), at + i) << g.names[i];
    if (complete) {
      EXPECT_EQ(at, g.first) << g.names[0];
    }
  }
  // The analytics group has no predecessor check, so its end is tied to the next tool instead:
  // employees_get at 75, label printing at 76.
  EXPECT_EQ(positionOf("orvik_employees_get") + 1, positionOf("orvik_label_print"));
}

// Checks the catalogue alone and calls no tool. A few schemas are compared as a whole, more by
// their required list, and some by single property types or by domain.
TEST_F(McpOrderTools, SchemasAndDomains) {
  // These are compared as text, so key order and spacing count. Properties and the keys inside
  // them are sorted by name, while "required" keeps its own order: the bank balances list eur,
  // try, usd as properties but try, usd, eur as required.
  struct SchemaCase {
    const char* tool;
    const char* schema;
  } cases[] = {
      {"orvik_commodity_list", R"({"type":"object","properties":{}})"},
      {"orvik_stock_bulk",
       R"({"type":"object","properties":{"productIds":{"description":"Material codes.","items":{"type":"string"},"type":"array"}},"required":["productIds"]})"},
      {"orvik_bank_balances_set",
       R"({"type":"object","properties":{"eurBalance":{"description":"Balance in EUR.","type":"number"},"tryBalance":{"description":"Balance in TRY.","type":"number"},"usdBalance":{"description":"Balance in USD.","type":"number"}},"required":["tryBalance","usdBalance","eurBalance"]})"},
  };
  for (const auto& c : cases) {
    const ToolRow* row = programCatalogue().find(c.tool);
    // Stops the test on a missing tool, since the next line dereferences the row.
    ASSERT_NE(row, nullptr) << c.tool;
    EXPECT_EQ(inputSchema(*row), c.schema) << c.tool;
  }

  // For these tools only the required list matters, so wording and optional properties can change
  // without touching this table.
  struct Required {
    const char* tool;
    const char* required;  // JSON list; "[]": none
  } required[] = {
      {"orvik_commodity_prices", R"(["commodity"])"},
      {"orvik_set_material_commodity_weight",
       R"(["materialCode","commodity","weightGrams","unit"])"},
      {"orvik_material_commodity_cost", R"(["materialCode"])"},
      {"orvik_delivery_performance", "[]"},
      {"orvik_bom_compare", R"(["productA","productB"])"},
      {"orvik_what_if_commodity", R"(["commodity","changePct"])"},
      {"orvik_supplier_cert_expiry", "[]"},
      {"orvik_sales_orders_list", "[]"},
      {"orvik_invoices_get", R"(["ref"])"},
      {"orvik_box_usage", R"(["boxId"])"},
      {"orvik_box_shipment", R"(["boxId","accountCode"])"},
      {"orvik_concern_create", R"(["title"])"},
      {"orvik_machine_create", R"(["name"])"},
      {"orvik_operation_code_create", R"(["code","name"])"},
      {"orvik_supplier_rate", R"(["accountId","scores"])"},
      {"orvik_todo_create", R"(["text"])"},
      {"orvik_mfg_time_rule_set", R"(["category","secondsPerUnit"])"},
      {"orvik_mfg_time_set", R"(["materialCode","totalSeconds"])"},
      {"orvik_mfg_time_batch_seed", "[]"},
  };
  for (const auto& r : required) {
    auto schema = nlohmann::json::parse(inputSchema(*programCatalogue().find(r.tool)));
    // A schema that leaves "required" out gets an empty array here and so matches "[]". JSON
    // arrays compare element by element in order, so the same names in another order fail.
    EXPECT_EQ(schema.value("required", nlohmann::json::array()), nlohmann::json::parse(r.required))
        << r.tool;
  }

  // Property types the assistant relies on.
  auto property = [](const char* tool, const char* name) {
    // Indexing a mutable JSON object with an unknown key yields null instead of an error, so an
    // undeclared property comes back as null. The result is a copy, which outlives the parsed
    // schema it was taken from.
    return nlohmann::json::parse(inputSchema(*programCatalogue().find(tool)))["properties"][name];
  };
  // The scores are objects, each with a criterion and a value, unlike the plain string lists of
  // the other array parameters checked here.
  EXPECT_EQ(property("orvik_supplier_rate", "scores")["items"]["type"], "object");
  EXPECT_EQ(property("orvik_sales_orders_list", "waitingOnly")["type"], "boolean");
  EXPECT_EQ(property("orvik_sales_orders_list", "itemCodes")["items"]["type"], "string");
  EXPECT_EQ(property("orvik_what_if_commodity", "changePct")["type"], "number");
  EXPECT_EQ(property("orvik_todo_update", "done")["type"], "boolean");
  EXPECT_EQ(property("orvik_mfg_time_batch_seed", "dryRun")["type"], "boolean");
  EXPECT_EQ(property("orvik_set_material_commodity_weight", "weightGrams")["type"], "number");
  // `source` is the tool's own constant, not something the assistant gives.
  EXPECT_TRUE(property("orvik_mfg_time_set", "source").is_null());

  // A selection across the domains, including tools whose neighbours differ: accounts_search
  // belongs to Orders although the invoice tools listed nearby belong to Finance, and stock_bulk
  // belongs to Materials although the sales order list follows it.
  struct DomainCase {
    const char* tool;
    Domain domain;
  } domains[] = {
      {"orvik_commodity_prices", Domain::Materials}, {"orvik_cash_flow_forecast", Domain::Finance},
      {"orvik_stock_bulk", Domain::Materials},       {"orvik_sales_orders_list", Domain::Orders},
      {"orvik_invoices_list", Domain::Finance},      {"orvik_accounts_search", Domain::Orders},
      {"orvik_employees_get", Domain::ShopFloor},    {"orvik_box_usage", Domain::Labels},
      {"orvik_concern_create", Domain::Quality},     {"orvik_mfg_time_set", Domain::ShopFloor},
      {"orvik_bank_balances_set", Domain::Finance},
  };
  for (const auto& d : domains)
    EXPECT_EQ(programCatalogue().find(d.tool)->domain, d.domain) << d.tool;
}

// The descriptions are what the assistant reads to choose a tool and its arguments, so certain
// phrases and numbers in them are part of the behaviour. The rest of the wording is free to
// change.
TEST_F(McpOrderTools, DescriptionsKeepTheRulesAssistantsRelyOn) {
  // One phrase that must appear for a tool. A tool can have several rows, each checked separately,
  // as the time calculation has for 1.5 and 0.4.
  struct Rule {
    const char* tool;
    const char* words;
  } rules[] = {
      {"orvik_sales_orders_list",
       "Use waitingOnly=true for manufacturing planning (only orders not fully shipped)."},
      {"orvik_accounts_payable_receivable",
       "ALWAYS use this for 'how much do we owe?' / 'piyasaya ne kadar borcumuz var?' questions "
       "instead of manually iterating invoices."},
      {"orvik_set_material_commodity_weight", "3 × 1.5 mm² × 8.89 g/cm³ × 100 cm = 400 g"},
      {"orvik_mfg_time_calculate", "1.5"},
      {"orvik_mfg_time_calculate", "0.4"},
      {"orvik_mfg_time_batch_seed", "2024-01-01"},
      {"orvik_bank_balances_get", "financial permission"},
      {"orvik_bank_balances_set", "financial permission"},
      {"orvik_inventory_aging", "90"},
      {"orvik_supplier_cert_expiry", "90"},
      {"orvik_operation_code_create", "RKES"},
  };
  for (const auto& r : rules) {
    const ToolRow* row = programCatalogue().find(r.tool);
    ASSERT_NE(row, nullptr) << r.tool;
    std::string all = row->description;
    // A phrase may be in the tool's own description or in that of a parameter, so all are searched
    // as one text. The space keeps two texts from joining into something neither contains, such as
    // "9" and "0" forming "90".
    for (const auto& p : row->props) all += " " + p.description;
    // An exact substring search: letter case, punctuation and signs such as × and ² have to match
    // the row.
    EXPECT_NE(all.find(r.words), std::string::npos) << r.tool << ": " << r.words;
  }
}

// ---- request shapes ----------------------------------------------------------------

struct OrderShape {
  // A tool may have several rows, one for each way its arguments can be present, empty or of the
  // wrong type.
  const char* tool;
  // Includes deliberately odd input. Extra keys are dropped by tools that build their own request,
  // such as box_entrance with "extra", and a tool without parameters ignores whatever it is given.
  const char* args;    // the call's arguments; "<name>" stands for a sample id
  // Decides which journal must hold the request and which must stay empty.
  const char* kind;    // "query" or "mutation" (through the CLI proxy), "GET" or "POST" (site)
  // For GET the query string is part of the comparison, so a missing box id shows up as an empty
  // "boxId=" rather than as no parameter. Backend functions may name things differently from the
  // tool: "ref" is sent as "invoiceRef".
  const char* target;  // backend function, or the site path (with its query for GET)
  // For the proxy, "null" and "{}" are different expectations: the first belongs to tools without
  // parameters, the second to tools whose optional parameters were all left out. GET rows leave
  // this empty, and it is not parsed for them.
  const char* sent;    // the proxy's "args", or the POST body (JSON)
  // The request is checked in either case, so a true here means the tool sent it and passed on the
  // refusal, not that it rejected the arguments beforehand.
  bool answer_is_error;
};

const OrderShape kOrderShapes[] = {
    // ---- commodities ----
    {"orvik_commodity_prices", R"({"commodity":"copper","startDate":"2024-05-29","endDate":""})",
     "query", "commodityPrices:list", R"({"commodity":"copper","startDate":"2024-05-29"})", false},
    {"orvik_commodity_prices", "{}", "query", "commodityPrices:list", R"({"commodity":""})", false},
    {"orvik_commodity_latest", R"({"commodity":"aluminum"})", "query", "commodityPrices:latest",
     R"({"commodity":"aluminum"})", false},
    {"orvik_commodity_list", R"({"ignored":1})", "query", "commodityPrices:commodities", "null",
     false},
    {"orvik_material_commodity_weight", R"({"materialCode":"KBL-0001"})", "query",
     "commodityPrices:getMaterialCommodityWeight", R"({"materialCode":"KBL-0001"})", false},
    {"orvik_material_commodity_weights_list", R"({"commodity":""})", "query",
     "commodityPrices:listMaterialCommodityWeights", "{}", false},
    {"orvik_material_commodity_weights_list", R"({"commodity":"zinc"})", "query",
     "commodityPrices:listMaterialCommodityWeights", R"({"commodity":"zinc"})", false},
    {"orvik_set_material_commodity_weight",
     R"({"materialCode":"KBL-0004","commodity":"copper","weightGrams":"3","unit":"meter","note":""})",
     "mutation", "commodityPrices:setMaterialCommodityWeight",
     R"({"materialCode":"KBL-0004","commodity":"copper","weightGrams":0,"unit":"meter"})", false},
    {"orvik_set_material_commodity_weight",
     R"({"materialCode":"KBL-0004","commodity":"copper","weightGrams":1.9,"unit":"meter","note":"2x0,22"})",
     "mutation", "commodityPrices:setMaterialCommodityWeight",
     R"({"materialCode":"KBL-0004","commodity":"copper","weightGrams":1.9,"unit":"meter","note":"2x0,22"})",
     false},
    {"orvik_material_commodity_cost", R"({"materialCode":"TRM-0101","date":"2024-05-29"})", "query",
     "commodityPrices:materialCommodityCost", R"({"materialCode":"TRM-0101","date":"2024-05-29"})",
     false},
    {"orvik_material_commodity_cost", R"({"materialCode":"KBL-0001","date":""})", "query",
     "commodityPrices:materialCommodityCost", R"({"materialCode":"KBL-0001"})", false},

    // ---- analytics ----
    {"orvik_delivery_performance", R"({"customer":null})", "query", "analytics:deliveryPerformance",
     "{}", false},
    {"orvik_delivery_performance", R"({"customer":5})", "query", "analytics:deliveryPerformance",
     R"({"customer":""})", false},
    {"orvik_delivery_performance", R"({"customer":"Güneş"})", "query",
     "analytics:deliveryPerformance", R"({"customer":"Güneş"})", false},
    {"orvik_order_profitability", R"({"customer":"Otomotiv"})", "query",
     "analytics:orderProfitability", R"({"customer":"Otomotiv"})", false},
    {"orvik_order_profitability", "{}", "query", "analytics:orderProfitability", "{}", false},
    {"orvik_cash_flow_forecast", "{}", "query", "analytics:cashFlowForecast", "null", false},
    {"orvik_price_trend", R"({"materialCode":"KBL-0001"})", "query", "analytics:priceTrend",
     R"({"materialCode":"KBL-0001"})", false},
    {"orvik_receivable_aging", "{}", "query", "analytics:receivableAging", "null", false},
    {"orvik_inventory_aging", "{}", "query", "analytics:inventoryAging", "{}", false},
    {"orvik_inventory_aging", R"({"daysThreshold":null})", "query", "analytics:inventoryAging",
     "{}", false},
    {"orvik_inventory_aging", R"({"daysThreshold":"120"})", "query", "analytics:inventoryAging",
     R"({"daysThreshold":0})", false},
    {"orvik_inventory_aging", R"({"daysThreshold":120})", "query", "analytics:inventoryAging",
     R"({"daysThreshold":120})", false},
    {"orvik_reorder_alerts", "{}", "query", "analytics:reorderAlerts", "null", false},
    {"orvik_material_traceability", R"({"boxId":"BX-KBL-0001-L2405-001"})", "query",
     "analytics:materialTraceability", R"({"boxId":"BX-KBL-0001-L2405-001"})", false},
    {"orvik_material_traceability", "{}", "query", "analytics:materialTraceability",
     R"({"boxId":""})", true},
    {"orvik_nc_trends", "{}", "query", "analytics:nonConformanceTrends", "null", false},
    {"orvik_customer_patterns", "{}", "query", "analytics:customerOrderPatterns", "{}", false},
    {"orvik_customer_patterns", R"({"customer":"Çelik"})", "query",
     "analytics:customerOrderPatterns", R"({"customer":"Çelik"})", false},
    {"orvik_bom_compare", R"({"productA":"HRN-1001","productB":"HRN-1002"})", "query",
     "analytics:bomComparison", R"({"productA":"HRN-1001","productB":"HRN-1002"})", false},
    {"orvik_what_if_commodity", R"({"commodity":"copper","changePct":-10})", "query",
     "analytics:whatIfCommodity", R"({"commodity":"copper","changePct":-10})", false},
    {"orvik_what_if_commodity", R"({"commodity":"copper"})", "query", "analytics:whatIfCommodity",
     R"({"commodity":"copper","changePct":0})", false},
    {"orvik_overdue_invoices", "{}", "query", "analytics:overdueInvoices", "{}", false},
    {"orvik_overdue_invoices", R"({"daysPastDue":30})", "query", "analytics:overdueInvoices",
     R"({"daysPastDue":30})", false},
    {"orvik_supplier_cert_expiry", "{}", "query", "analytics:supplierCertificateExpiry", "{}",
     false},
    {"orvik_supplier_cert_expiry", R"({"supplier":"Öz Metal","daysAhead":30})", "query",
     "analytics:supplierCertificateExpiry", R"({"supplier":"Öz Metal","daysAhead":30})", false},
    {"orvik_mcp_usage_stats", "{}", "query", "analytics:mcpUsageStats", "null", false},

    // ---- stock and orders ----
    {"orvik_stock_bulk", R"({"productIds":["KBL-0001",3,"TRM-0101",null]})", "query",
     "dashboard:getStockBulk", R"({"productIds":["KBL-0001","TRM-0101"]})", false},
    {"orvik_stock_bulk", "{}", "query", "dashboard:getStockBulk", R"({"productIds":[]})", false},
    {"orvik_stock_bulk", R"({"productIds":"KBL-0001"})", "query", "dashboard:getStockBulk",
     R"({"productIds":[]})", false},
    {"orvik_sales_orders_list", R"({"waitingOnly":false,"account":""})", "query",
     "dashboard:listSalesOrders", "{}", false},
    {"orvik_sales_orders_list", R"({"itemCodes":[]})", "query", "dashboard:listSalesOrders", "{}",
     false},
    {"orvik_sales_orders_list", R"({"itemCodes":[1,2]})", "query", "dashboard:listSalesOrders",
     R"({"itemCodes":[]})", false},
    {"orvik_sales_orders_list",
     R"({"waitingOnly":true,"account":"Güneş","itemCodes":["HRN-1001",7]})", "query",
     "dashboard:listSalesOrders",
     R"({"waitingOnly":true,"account":"Güneş","itemCodes":["HRN-1001"]})", false},
    {"orvik_sales_orders_get", R"({"orderNo":"SO-2024-0001"})", "query", "dashboard:getSalesOrder",
     R"({"orderNo":"SO-2024-0001"})", false},
    {"orvik_production_orders_list", R"({"showCompleted":false})", "query",
     "dashboard:listProductionOrders", "{}", false},
    {"orvik_production_orders_list", R"({"showCompleted":true,"itemCodes":["HRN-1001"]})", "query",
     "dashboard:listProductionOrders", R"({"showCompleted":true,"itemCodes":["HRN-1001"]})", false},
    {"orvik_production_orders_get", R"({"ficheno":"UE-000123"})", "query",
     "dashboard:getProductionOrder", R"({"ficheno":"UE-000123"})", false},
    {"orvik_purchase_orders_list", R"({"itemCodes":["KBL-0001"]})", "query",
     "dashboard:listPurchaseOrders", R"({"itemCodes":["KBL-0001"]})", false},
    {"orvik_purchase_orders_list", "{}", "query", "dashboard:listPurchaseOrders", "{}", false},

    // ---- invoices, accounts, rates, employees ----
    {"orvik_invoices_list", "{}", "query", "dashboard:listInvoices", "null", false},
    {"orvik_invoices_get", R"({"ref":"FTR-2024-000101"})", "query", "dashboard:getInvoice",
     R"({"invoiceRef":"FTR-2024-000101"})", false},
    {"orvik_invoice_lines", R"({"ref":"FTR-2024-000101"})", "query", "dashboard:listInvoiceLines",
     R"({"invoiceRef":"FTR-2024-000101"})", false},
    {"orvik_invoice_payments", R"({"ref":"FTR-2024-000101"})", "query",
     "dashboard:listInvoicePayments", R"({"invoiceRef":"FTR-2024-000101"})", false},
    {"orvik_accounts_payable_receivable", R"({"direction":"incoming"})", "query",
     "dashboard:getAccountsPayableReceivable", R"({"direction":"incoming"})", false},
    {"orvik_accounts_payable_receivable", R"({"direction":""})", "query",
     "dashboard:getAccountsPayableReceivable", "{}", false},
    {"orvik_account_balances", R"({"accountCode":"120.01.002"})", "query",
     "finance:getAccountBalances", R"({"accountCode":"120.01.002"})", false},
    {"orvik_account_balances", "{}", "query", "finance:getAccountBalances", "{}", false},
    {"orvik_currency_rates", "{}", "query", "dashboard:listCurrencyRates", "null", false},
    {"orvik_accounts_list", "{}", "query", "dashboard:listAccounts", "null", false},
    {"orvik_accounts_search", R"({"query":"Güneş"})", "query", "dashboard:searchAccounts",
     R"({"query":"Güneş"})", false},
    {"orvik_employees_list", "{}", "query", "dashboard:listEmployees", "null", false},
    {"orvik_employees_get", R"({"code":"EMP-002"})", "query", "dashboard:getEmployee",
     R"({"code":"EMP-002"})", false},
    {"orvik_bank_balances_get", "{}", "query", "dashboard:getBankBalances", "null", false},
    {"orvik_bank_balances_set", R"({"tryBalance":1500000,"eurBalance":20000})", "mutation",
     "dashboard:setBankBalances", R"({"tryBalance":1500000,"usdBalance":0,"eurBalance":20000})",
     false},

    // ---- boxes ----
    {"orvik_box_info", R"({"boxId":"BX-KBL-0001-L2405-001"})", "GET",
     "/mobile/box/label-info?boxId=BX-KBL-0001-L2405-001", "", false},
    {"orvik_box_info", "{}", "GET", "/mobile/box/label-info?boxId=", "", true},
    {"orvik_box_entrance", R"({"boxId":"BX-TRM-0101-L2406-003","extra":1})", "POST",
     "/mobile/box/entrance", R"({"boxId":"BX-TRM-0101-L2406-003"})", false},
    {"orvik_box_usage",
     R"({"boxId":"BX-TRM-0101-L2406-003","ficheno":"UE-000124","operator":"Mehmet"})", "POST",
     "/mobile/box/usage",
     R"({"boxId":"BX-TRM-0101-L2406-003","ficheno":"UE-000124","operator":"Mehmet"})", false},
    {"orvik_box_end", "{}", "POST", "/mobile/box/end", R"({"boxId":""})", true},
    {"orvik_box_end", R"({"boxId":"BX-TRM-0101-L2406-003"})", "POST", "/mobile/box/end",
     R"({"boxId":"BX-TRM-0101-L2406-003"})", false},
    {"orvik_box_shipment", R"({"boxId":"BX-KBL-0001-L2405-001","accountCode":"120.01.002"})",
     "POST", "/mobile/box/shipment",
     R"({"boxId":"BX-KBL-0001-L2405-001","accountCode":"120.01.002"})", false},

    // ---- quality ----
    {"orvik_checklists_templates", "{}", "query", "checklists:listTemplates", "null", false},
    {"orvik_checklists_template_get", R"({"templateId":"<template>"})", "query",
     "checklists:getTemplate", R"({"templateId":"<template>"})", false},
    {"orvik_checklists_runs", R"({"templateId":""})", "query", "checklists:listRuns", "{}", false},
    {"orvik_checklists_runs", R"({"templateId":"<template>"})", "query", "checklists:listRuns",
     R"({"templateId":"<template>"})", false},
    {"orvik_checklists_run_get", R"({"runId":"<run>"})", "query", "checklists:getRun",
     R"({"runId":"<run>"})", false},
    {"orvik_concerns_list", R"({"ignored":true})", "GET", "/mobile/concerns", "", false},
    {"orvik_concern_create",
     R"({"title":"Hat 1 izolasyon hasarı","description":"Sıyırmada çentik","severity":"high","line":"Hat 1"})",
     "POST", "/mobile/concerns",
     R"({"title":"Hat 1 izolasyon hasarı","description":"Sıyırmada çentik","severity":"high","line":"Hat 1"})",
     false},
    {"orvik_non_conformances", "{}", "query", "nonConformance:listNonConformances", "null", false},
    {"orvik_inspections", "{}", "query", "finalInspection:listRecords", "null", false},

    // ---- machines, operation codes, test tools, competencies, tooling ----
    {"orvik_machines_list", "{}", "query", "manufacturing:listMachines", "null", false},
    {"orvik_machine_get", R"({"machineId":"<machine1>"})", "query", "manufacturing:getMachine",
     R"({"machineId":"<machine1>"})", false},
    {"orvik_machine_create", R"({"name":"Sıkma presi 3","year":"2021","location":"Hat 3"})",
     "mutation", "manufacturing:createMachine",
     R"({"name":"Sıkma presi 3","year":"2021","location":"Hat 3"})", false},
    {"orvik_machine_update", R"({"machineId":"<machine2>","name":"Schleuniger CC 67"})", "mutation",
     "manufacturing:updateMachine", R"({"machineId":"<machine2>","name":"Schleuniger CC 67"})",
     false},
    {"orvik_machine_remove", R"({"machineId":"<machine2>","reason":"hurda"})", "mutation",
     "manufacturing:removeMachine", R"({"machineId":"<machine2>"})", false},
    {"orvik_machine_remove", "{}", "mutation", "manufacturing:removeMachine", R"({"machineId":""})",
     true},
    {"orvik_operation_codes_list", "{}", "query", "manufacturing:listOperationCodes", "null",
     false},
    {"orvik_operation_code_create", R"({"code":"SKES","name":"Sıkma"})", "mutation",
     "manufacturing:createOperationCode", R"({"code":"SKES","name":"Sıkma"})", false},
    {"orvik_test_tools_list", "{}", "query", "manufacturing:listTestTools", "null", false},
    {"orvik_test_tool_get", R"({"testToolId":"<tool>"})", "query", "manufacturing:getTestTool",
     R"({"testToolId":"<tool>"})", false},
    {"orvik_test_tool_create", R"({"name":"Mikrometre","calibrationDueDate":"2025-01-31"})",
     "mutation", "manufacturing:createTestTool",
     R"({"name":"Mikrometre","calibrationDueDate":"2025-01-31"})", false},
    {"orvik_competencies_list", "{}", "query", "manufacturing:listCompetencies", "null", false},
    {"orvik_competency_create", R"({"name":"Lehimleme"})", "mutation",
     "manufacturing:createCompetency", R"({"name":"Lehimleme"})", false},
    {"orvik_employee_competencies", R"({"employeeId":""})", "query",
     "manufacturing:listEmployeeCompetencies", "{}", false},
    {"orvik_employee_competencies", R"({"employeeId":"EMP-001"})", "query",
     "manufacturing:listEmployeeCompetencies", R"({"employeeId":"EMP-001"})", false},
    {"orvik_tooling_categories", "{}", "query", "manufacturing:listToolingCategories", "null",
     false},
    {"orvik_tooling_instances", "{}", "query", "manufacturing:listToolingInstances", "null", false},
    {"orvik_tooling_configs", "{}", "query", "manufacturing:listToolingConfigurations", "null",
     false},

    // ---- supplier rating, todos ----
    {"orvik_supplier_rating_criteria", "{}", "query", "manufacturing:listSupplierRatingCriteria",
     "null", false},
    {"orvik_supplier_rating_get", R"({"accountId":"a1"})", "query",
     "manufacturing:getSupplierRating", R"({"accountId":"a1"})", false},
    {"orvik_supplier_rate",
     R"({"accountId":"a1","scores":[{"criteriaId":"rc5900000000000000000000000000001","score":4}],"notes":"iyi"})",
     "mutation", "manufacturing:rateSupplier",
     R"({"accountId":"a1","scores":[{"criteriaId":"rc5900000000000000000000000000001","score":4}],"notes":"iyi"})",
     false},
    {"orvik_todos_list", "{}", "query", "manufacturing:listTodos", "null", false},
    {"orvik_todo_create", R"({"text":"Kalibrasyon planı","dueDate":"2024-06-10"})", "mutation",
     "manufacturing:createTodo", R"({"text":"Kalibrasyon planı","dueDate":"2024-06-10"})", false},
    {"orvik_todo_update", R"({"todoId":"<todo>","done":true})", "mutation",
     "manufacturing:updateTodo", R"({"todoId":"<todo>","done":true})", false},
    {"orvik_todo_delete", R"({"todoId":"<todo>"})", "mutation", "manufacturing:deleteTodo",
     R"({"todoId":"<todo>"})", false},
    {"orvik_todo_delete", "{}", "mutation", "manufacturing:deleteTodo", "{}", true},

    // ---- manufacturing time ----
    {"orvik_mfg_time_rules_list", "{}", "query", "manufacturingTime:listRules", "null", false},
    {"orvik_mfg_time_rule_set", R"({"category":"SEAL","secondsPerUnit":12})", "mutation",
     "manufacturingTime:upsertRule", R"({"category":"SEAL","secondsPerUnit":12,"description":""})",
     false},
    {"orvik_mfg_time_list", "{}", "query", "manufacturingTime:listTimes", "null", false},
    {"orvik_mfg_time_get", R"({"materialCode":"HRN-1001"})", "query", "manufacturingTime:getTime",
     R"({"materialCode":"HRN-1001"})", false},
    {"orvik_mfg_time_set",
     R"({"materialCode":"HRN-1003","totalSeconds":420,"source":"calculated"})", "mutation",
     "manufacturingTime:setTime",
     R"({"materialCode":"HRN-1003","totalSeconds":420,"source":"manual"})", false},
    {"orvik_mfg_time_calculate", R"({"materialCode":"HRN-1001"})", "mutation",
     "manufacturingTime:calculateFromRecipe", R"({"materialCode":"HRN-1001"})", false},
    {"orvik_mfg_time_delete", R"({"materialCode":"HRN-1001"})", "mutation",
     "manufacturingTime:deleteTimeByCode", R"({"materialCode":"HRN-1001"})", false},
    // present and null: sent as null (the backend refuses it)
    {"orvik_mfg_time_batch_seed", R"({"dryRun":null})", "mutation",
     "manufacturingTime:batchCalculateTimes", R"({"dryRun":null})", true},
    {"orvik_mfg_time_batch_seed", R"({"sinceDate":"","dryRun":true})", "mutation",
     "manufacturingTime:batchCalculateTimes", R"({"dryRun":true})", false},
    {"orvik_mfg_time_batch_seed", R"({"sinceDate":"2024-03-01"})", "mutation",
     "manufacturingTime:batchCalculateTimes", R"({"sinceDate":"2024-03-01"})", false},
};

// Runs every row of the table through its tool and compares the journalled request, then makes
// sure that no tool of the four groups lacks a row.
TEST_F(McpOrderTools, EachToolSendsItsRequestShape) {
  std::set<std::string> covered;
  for (const OrderShape& s : kOrderShapes) {
    // Placeholders are filled in both the arguments and the expected request, so the two sides
    // carry the same id.
    const std::string args = withIds(s.args);
    const std::string kind = s.kind;
    // Several rows share a tool name, so the arguments are added to failure messages to identify
    // the row.
    SCOPED_TRACE(std::string(s.tool) + " " + args);
    // Without this, requests from login or from earlier rows would be counted and the "exactly one
    // request" checks below would fail.
    box.clear_journal();
    mcpToolResult r = call(s.tool, args);
    EXPECT_EQ(r.IsError, s.answer_is_error) << text(r);
    // Both journals are read before the direct query further down, so that query cannot be
    // mistaken for one of the tool's requests.
    auto calls = proxyCalls();
    auto site = siteCalls();
    if (kind == "query" || kind == "mutation") {
      // A fatal check, since the next lines index the first entry. It ends the whole test, so the
      // rows after a failing one are not run.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_TRUE(site.empty());
      EXPECT_EQ(calls[0]["type"], kind);
      EXPECT_EQ(calls[0]["fn"], s.target);
      // Compared as parsed JSON, so key order does not matter, but a key sent as null or as an
      // empty string differs from one left out.
      EXPECT_EQ(calls[0]["args"], nlohmann::json::parse(withIds(s.sent)));
      // Only successful queries are repeated. Repeating a mutation would apply its change a second
      // time, and an error has no backend text to compare with.
      if (!r.IsError && kind == "query") {
        // The backend's text, unchanged.
        auto sent = nlohmann::json::parse(withIds(s.sent));
        // An expected "null" turns into no arguments at all for the client. Other values pass
        // through text, because the test and the client use different JSON types.
        auto direct = client->AuthQuery(s.target, sent.is_null() ? std::optional<json::Value>()
                                                                 : json::Value::parse(sent.dump()));
        ASSERT_TRUE(direct.ok());
        // Compared as text, so even reformatting the JSON inside the tool would fail here.
        EXPECT_EQ(text(r), direct.value());
      }
    } else {
      // Site tools must go straight to the site, with no additional call through the proxy.
      EXPECT_TRUE(calls.empty());
      ASSERT_EQ(site.size(), 1u);
      EXPECT_EQ(site[0].method, kind);
      EXPECT_EQ(site[0].path, s.target);
      if (kind == "POST") {
        // The body is compared as JSON, so the order in which the tool writes its keys is free.
        EXPECT_EQ(nlohmann::json::parse(site[0].body), nlohmann::json::parse(withIds(s.sent)));
      } else {
        EXPECT_TRUE(site[0].body.empty());
      }
      // The session comes from the login in SetUp. Only the header's presence is checked, not its
      // value.
      EXPECT_TRUE(site[0].headers.count("authorization")) << "no session sent";
    }
    // Reached only when no fatal check has ended the test, so a tool counts as covered after its
    // request was examined.
    covered.insert(s.tool);
  }
  // Joins the same arrays that the order test uses, so a tool added to a group also needs a row in
  // the request table.
  std::vector<std::string> all;
  all.insert(all.end(), std::begin(kCommodity), std::end(kCommodity));
  all.insert(all.end(), std::begin(kAnalyticsToEmployees), std::end(kAnalyticsToEmployees));
  all.insert(all.end(), std::begin(kShopFloor), std::end(kShopFloor));
  all.insert(all.end(), std::begin(kBankBalances), std::end(kBankBalances));
  for (const auto& name : all)
    EXPECT_TRUE(covered.count(name)) << name << " has no request-shape case";
}

// A failed call is the tool's answer: the client's error text with the flag set.
TEST_F(McpOrderTools, FailuresBecomeTheAnswer) {
  // The tool itself accepts any box id; it is the site that answers 404 for this one.
  mcpToolResult r = call("orvik_box_info", R"({"boxId":"BX-NONE"})");
  EXPECT_TRUE(r.IsError);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text after it is checked separately.
  EXPECT_EQ(text(r).rfind("HTTP 404: ", 0), 0u) << text(r);
  EXPECT_NE(text(r).find("box not found: BX-NONE"), std::string::npos) << text(r);

  // Forces a failure that valid arguments would not produce, with a plain text body instead of
  // JSON.
  sandbox::Fault f;
  f.status = 503;
  f.body = "bakımda";
  box.set_fault(Service::Site, "/mobile/concerns", f);
  r = call("orvik_concern_create", R"({"title":"x","severity":"low"})");
  EXPECT_TRUE(r.IsError);
  // The whole text is compared: status, separator and the body as received, including its
  // non-ASCII letter.
  EXPECT_EQ(text(r), "HTTP 503: bakımda");
}

// ---- what the writing tools change -----------------------------------------------------

TEST_F(McpOrderTools, PassThroughToolsKeepEveryKey) {
  auto created =
      call("orvik_todo_create", R"({"text":"Kalıp sayacı","listName":"Bakım","priority":"high"})");
  ASSERT_FALSE(created.IsError) << text(created);
  auto todos = nlohmann::json::parse(text(call("orvik_todos_list")));
  bool found = false;
  for (const auto& t : todos)
    if (t["text"] == "Kalıp sayacı") {
      found = true;
      EXPECT_EQ(t["priority"], "high");  // a key the schema does not list, kept
      // Paired with the priority check: pass-through must keep the other keys too, with their text
      // intact.
      EXPECT_EQ(t["listName"], "Bakım");
    }
  EXPECT_TRUE(found) << todos.dump();

  ASSERT_FALSE(call("orvik_todo_update", withIds(R"({"todoId":"<todo>","done":true})")).IsError);
  ASSERT_FALSE(call("orvik_todo_delete", withIds(R"({"todoId":"<todo>"})")).IsError);
  // The list is fetched again, since the earlier copy predates the deletion.
  todos = nlohmann::json::parse(text(call("orvik_todos_list")));
  for (const auto& t : todos) EXPECT_NE(t["_id"], kTodo);
}

// Covers two kinds of stored values. The steps on times depend on each other: set, calculate,
// read, delete, then the dry run on an empty list.
TEST_F(McpOrderTools, ManualTimesAndBalancesStick) {
  // The call gives no source; the tool adds "manual" itself, and that mark is what the calculation
  // has to respect.
  ASSERT_FALSE(
      call("orvik_mfg_time_set", R"({"materialCode":"HRN-1001","totalSeconds":300})").IsError);
  // The calculation never overwrites a manual time.
  auto calc = call("orvik_mfg_time_calculate", R"({"materialCode":"HRN-1001"})");
  // Leaving the manual time alone counts as success, so the absence of an error does not show that
  // a time was calculated. Reading the time back does.
  ASSERT_FALSE(calc.IsError) << text(calc);
  auto time =
      nlohmann::json::parse(text(call("orvik_mfg_time_get", R"({"materialCode":"HRN-1001"})")));
  EXPECT_EQ(time["source"], "manual");
  // Checked along with the source, because a calculation could keep the mark and still replace the
  // 300 seconds.
  EXPECT_EQ(time["totalSeconds"], 300);

  // A dry run stores nothing.
  ASSERT_FALSE(call("orvik_mfg_time_delete", R"({"materialCode":"HRN-1001"})").IsError);
  // The manual time was deleted just before, so anything in the list afterwards would have to come
  // from this run.
  ASSERT_FALSE(call("orvik_mfg_time_batch_seed", R"({"dryRun":true})").IsError);
  // Expects an empty array, which holds only if the deleted HRN-1001 was the last stored time. A
  // further time in the sandbox's starting data would break this check.
  EXPECT_EQ(nlohmann::json::parse(text(call("orvik_mfg_time_list"))), nlohmann::json::array());

  // Three different amounts, so that a mix-up between currencies shows: with equal values, swapped
  // fields would still pass.
  ASSERT_FALSE(
      call("orvik_bank_balances_set", R"({"tryBalance":10,"usdBalance":20,"eurBalance":30})")
          .IsError);
  // Read through the companion tool, which shows that both use the same field names and the same
  // stored record.
  auto balances = nlohmann::json::parse(text(call("orvik_bank_balances_get")));
  EXPECT_EQ(balances["tryBalance"], 10);
  EXPECT_EQ(balances["usdBalance"], 20);
  EXPECT_EQ(balances["eurBalance"], 30);
}

}  // namespace
}  // namespace orv::mcp::testing
