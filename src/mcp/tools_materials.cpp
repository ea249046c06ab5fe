// Tool 0 and tools 4-31: the manufacturing plan, materials and their
// substitutes, recipes, production progress, stock, costs and prices.
#include "mcp/catalogue.h"

namespace orv::mcp {
namespace {

// The shapes of the answers that tools also give as structured content. Only
// the members assistants rely on are typed; others may come along.
constexpr const char* kMaterial =
    R"({"type":"object","properties":{"code":{"type":"string"},"name":{"type":"string"},)"
    R"("unit":{"type":"string"},"groupCode":{"type":"string"},"categoryCode":{"type":"string"},)"
    R"("stock":{"type":"number"},"safetyStock":{"type":"number"},"leadTimeDays":{"type":"number"}},)"
    R"("required":["code","name"]})";
// A product without a recipe answers with an error member instead.
constexpr const char* kBomCost =
    R"({"type":"object","properties":{"materialCode":{"type":"string"},)"
    R"("bomCostUsd":{"type":"number"},"labourCostUsd":{"type":"number"},)"
    R"("totalCostUsd":{"type":"number"},"sellingPriceUsd":{"type":["number","null"]},)"
    R"("marginUsd":{"type":["number","null"]},"marginPct":{"type":["number","null"]},)"
    R"("missingPrices":{"type":"array","items":{"type":"string"}},"error":{"type":"string"}}})";
// The answer is a list, so the array is already part of this schema and it goes to answers() as it
// stands, while kMaterial describes one element and is wrapped by schemaListOf or schemaOrNull. An
// entry stands for one material and one price type, so a material both bought and sold can take
// two entries. An entry without currency or orderRef still fits, but a typed member that is
// present must have its type: "currency": null would not fit, where kBomCost does admit null for
// its selling price and margins. The date is a number, not text.
constexpr const char* kLatestPrices =
    R"({"type":"array","items":{"type":"object","properties":{"materialCode":{"type":"string"},)"
    R"("priceType":{"type":"string","enum":["purchase","sales"]},"price":{"type":"number"},)"
    R"("currency":{"type":"string"},"priceUsd":{"type":"number"},"rateToUsd":{"type":"number"},)"
    R"("orderRef":{"type":"string"},"counterparty":{"type":"string"},"date":{"type":"number"}},)"
    R"("required":["materialCode","priceUsd"]}})";

// Every element of a list argument as text: strings unchanged, anything else
// in its JSON form (the number 1001 becomes "1001").
json::Value elementsAsText(const json::Value& args, const char* key) {
  // Created as an array from the start, so that a result without elements is still an empty list
  // and not a value of another type when it goes into the arguments of a query.
  json::Value out = json::Value::array();
  // args is const, so the key is looked up with find, which adds nothing to it and gives end() for
  // an absent key.
  auto it = args.find(key);
  // The test for end() has to come first, because the iterator may not be dereferenced without it.
  // An absent list and a value that is not a list end the same way: {"codes":"1001"} gives an
  // empty array, not an array with one code. No error is raised here, so the caller cannot tell
  // the two cases from a list that was empty.
  if (it == args.end() || !it->is_array()) return out;
  // Strings are taken out with get because their JSON form would carry quotation marks, and a code
  // with quotes around it matches nothing. Operators' short codes are often plain digits, which an
  // assistant may well send as numbers: ["1001", 1002] becomes ["1001", "1002"]. No element is
  // dropped, so a null turns into the text "null".
  for (const auto& e : *it) out.push_back(e.is_string() ? e.get<std::string>() : json::encode(e));
  // The result has the length and order of the input list, duplicates included.
  return out;
}

// Handler of orvik_recipes_bulk. The tool calls its list "codes" and the backend function takes
// "recipeCodes"; a mapped row would do this renaming with to(), here it is done by hand. The list
// is not checked in this function, in contrast to bomCostBulk: the row declares it as required,
// and what becomes of an absent list or of elements that are not text is settled by
// stringElements.
mcpToolResult recipesBulk(const McpEnv& env, const json::Value& args) {
  // The outer braces form the object and the inner pair its one member. With a single pair of
  // braces the name and the list would become two elements of an array instead.
  return commonResult(env.client.AuthQuery(
      "dashboard:getRecipesBulk", json::Value{{"recipeCodes", stringElements(args, "codes")}}));
}

// Handler of orvik_production_progress_resolve. It uses elementsAsText where the other bulk
// handlers use stringElements, because short codes such as 1001 may arrive as numbers and have to
// reach the backend as text. The matching on the end of a code is done by the backend; this
// function just prepares the list. Its answer supplies the productId and ficheno that
// orvik_production_progress_record takes next.
mcpToolResult resolveProgress(const McpEnv& env, const json::Value& args) {
  // An absent "codes" is sent as an empty list, so the query is made in that case too and its
  // answer is what the assistant gets.
  return commonResult(env.client.AuthQuery("dashboard:resolveProductsForProgress",
                                           json::Value{{"codes", elementsAsText(args, "codes")}}));
}

// Handler of orvik_bom_cost_bulk, and the one handler here that checks its argument itself. The
// argument has the same name on both sides, so the list passes through stringElements without
// renaming.
mcpToolResult bomCostBulk(const McpEnv& env, const json::Value& args) {
  // This lookup serves the check alone; the elements are read again from args by stringElements
  // further down.
  auto it = args.find("materialCodes");
  // Returns before the backend is asked, so the assistant reads which argument it has to supply. A
  // single code given as text, {"materialCodes":"KBL-0001"}, ends here as well, since it is not an
  // array. An empty array passes the test and is sent on.
  if (it == args.end() || !it->is_array()) return textResult("materialCodes required", true);
  // One query covers the whole list. The limit of 50 codes stands in the texts of the tool and its
  // argument, which is where an assistant learns that it has to split a longer list: 120 products
  // take three calls, of 50, 50 and 20.
  return commonResult(
      env.client.AuthQuery("dashboard:getBomCostBulk",
                           json::Value{{"materialCodes", stringElements(args, "materialCodes")}}));
}

}  // namespace

// The list for tool 0, separate from materialsTools(), whose rows start at tool 4. The row takes
// no arguments: the backend works out the plan over all open orders in one go, so there is nothing
// here to narrow it with.
std::vector<ToolRow> manufacturingPlanTools() {
  // The description is working text, not mere documentation: it tells the assistant to call this
  // tool first and to look at substitutes and nonBlockable before it calls an order blocked.
  // Cutting those sentences changes how the answers are read, although the query stays the same.
  return {
      mapped("orvik_manufacturing_plan", Call::AuthQuery, "dashboard:manufacturingPlan",
             "The complete manufacturing plan, computed by the backend in one call from open sales "
             "orders, bills of materials, stock, work in progress, purchase orders, substitutes "
             "and lead times: orders that can be produced now, orders that can be partly "
             "produced, blocked orders with their blocking materials, orders that can be started "
             "but not finished, the purchase requirement, the stock remaining after all orders "
             "and a workload summary. Call this first for any question about what can be "
             "produced, what is missing or what to buy. Materials flagged nonBlockable (sleeves, "
             "ferrules, glands and similar items obtainable within hours) and materials that "
             "have substitutes in stock do not block production. Always check the 'substitutes' "
             "array and 'nonBlockable' flag on blockers before concluding production is blocked. "
             "Use for: \"ne üretebiliriz?\", \"what can we build from stock?\", \"hangi "
             "siparişler bloke?\"."),
  };
}

// The 28 rows fill the numbers 4 to 31 named at the head of the file, so adding or removing a row
// puts that range out. A mapped row names its backend function and whether it is a query or a
// mutation. An ownLogic row names a handler instead, which says nothing about its effect, so the
// three here state it with reads(). Among the mutations, those that overwrite a value carry sets()
// and those that delete a record carry destroys(); adding a substitute, recording progress and
// refreshing prices carry neither.
std::vector<ToolRow> materialsTools() {
  // Argument names face the assistant, and to() gives the name used towards the backend: "code"
  // goes out as materialCode for cable properties and as recipeCode for a recipe, but stays "code"
  // for orvik_materials_get. Renaming one side must leave the other alone. In the update tool the
  // empty text is listed among the priorities because it is the documented way to clear one. The
  // progress record adds a fixed "source" of "cli", which is not an argument, and declares
  // setsCompleted and rawQuantity both optional because a call gives one or the other.
  return {
      // ---- materials ----
      mapped("orvik_materials_list", Call::AuthQuery, "dashboard:listMaterials",
             "List all materials (raw materials, semi-finished and finished products) with code, "
             "name, unit, group, category, stock and planning fields. The list can be long; "
             "prefer orvik_materials_search or orvik_materials_get when the user names a "
             "material.")
          .answers("materials", schemaListOf(kMaterial)),
      mapped("orvik_materials_search", Call::AuthQuery, "dashboard:searchMaterials",
             "Search materials whose code or name contains the query text (case-insensitive). "
             "Use to turn a name the user mentions (\"kırmızı 0,50 kablo\", \"2.8 terminal\") "
             "into material codes.",
             {arg("query", Str, Form::Text, "Text to look for in material codes and names.")
                  .required()})
          .answers("materials", schemaListOf(kMaterial)),
      mapped(
          "orvik_materials_get", Call::AuthQuery, "dashboard:getMaterialByCode",
          "Get one material's details by its exact code: name, unit, group, category, stock, "
          "lead time, safety stock and priority.",
          {arg("code", Str, Form::Text, "Exact material code, for example KBL-0001.").required()})
          .answers("material", schemaOrNull(kMaterial)),
      mapped("orvik_materials_properties", Call::AuthQuery, "cableProps:getMaterialProperties",
             "Get the cable properties of a material: number of cores, copper cross-section, "
             "conductor and insulation, halogen-free and UL approval, outer diameter and "
             "temperature rating, where recorded.",
             {arg("code", Str, Form::Text, "Exact material code of the cable.")
                  .required()
                  .to("materialCode")}),
      mapped("orvik_materials_update", Call::AuthMutation, "dashboard:updateMaterialFieldsByCode",
             "Update the planning fields of one material: lead time in days, safety stock and "
             "priority. Only the fields given are changed; an empty priority clears it. Confirm "
             "the change with the user first.",
             {arg("code", Str, Form::Text, "Exact material code.").required(),
              arg("leadTimeDays", Num, Form::RawIfPresent, "Purchase lead time in days."),
              arg("safetyStock", Num, Form::RawIfPresent,
                  "Safety stock quantity, in the "
                  "material's unit."),
              arg("priority", Str, Form::RawIfPresent,
                  "Planning priority: high, medium or low; empty text clears it.")
                  .oneOf({"high", "medium", "low", ""})})
          .sets(),

      // ---- substitutes ----
      mapped("orvik_material_substitutes_list", Call::AuthQuery,
             "dashboard:listMaterialReplacements",
             "List substitute (replaceable) materials: pairs of a material and another material "
             "that may be used in its place. Give materialCode to see only the substitutes of "
             "one material.",
             {arg("materialCode", Str, Form::RawIfSet,
                  "Only the substitutes of this material; leave out for all.")}),
      mapped("orvik_material_substitute_add", Call::AuthMutation,
             "dashboard:addMaterialReplacement",
             "Declare that material B (substituteCode) can be used in place of material A "
             "(materialCode). The manufacturing plan then counts B's stock for A. Confirm with "
             "the user before adding.",
             {arg("materialCode", Str, Form::Text, "The material that may be replaced.").required(),
              arg("substituteCode", Str, Form::Text, "The material that can be used instead.")
                  .required()
                  .to("replacementCode"),
              arg("notes", Str, Form::RawIfSet, "Why or when the substitute may be used.")}),
      mapped("orvik_material_substitute_remove", Call::AuthMutation,
             "dashboard:removeMaterialSubstitute",
             "Remove one substitute mapping by its record id (the _id shown by "
             "orvik_material_substitutes_list).",
             {arg("id", Str, Form::Text, "Record id of the substitute mapping.").required()})
          .destroys(),

      // ---- recipes ----
      mapped("orvik_recipes_list", Call::AuthQuery, "dashboard:listRecipes",
             "List all recipes (bills of materials) with product code, description, quantity "
             "and revision."),
      mapped("orvik_recipes_get", Call::AuthQuery, "dashboard:getRecipe",
             "Get one recipe (bill of materials) with its components: material code, name, "
             "quantity and unit per recipe quantity.",
             {arg("code", Str, Form::Text, "Recipe code, for example REC-HRN-1001.")
                  .required()
                  .to("recipeCode")}),
      ownLogic("orvik_recipes_bulk",
               "Get the recipes (bills of materials) of several products in one call. Faster "
               "than calling orvik_recipes_get for each product.",
               {listed("codes", List, "Recipe or product codes.").of(Str).required()}, recipesBulk)
          .reads(),

      // ---- production progress ----
      ownLogic("orvik_production_progress_resolve",
               "ALWAYS call this BEFORE recording progress. Resolves short or partial product "
               "codes as operators type them (matched on the end of the code) to the full "
               "product code, its production order number (ficheno) and the planned and "
               "actual quantities. Show the matches to the user and let them confirm.",
               {listed("codes", List, "Short or partial product codes, for example [\"1001\"].")
                    .of(Str)
                    .required()},
               resolveProgress)
          .reads(),
      mapped(
          "orvik_production_progress_record", Call::AuthMutation,
          "dashboard:recordProductionProgress",
          "Record work done on a product for one operation: either sets completed, or a raw "
          "material quantity (for example metres of cable cut) that the backend converts to "
          "sets through the bill of materials. MUST call orvik_production_progress_resolve "
          "first and show confirmation to user.",
          {arg("productId", Str, Form::Text, "Full product code from the resolve step.").required(),
           arg("operation", Str, Form::Text, "The operation the work belongs to.")
               .required()
               .oneOf({"cutting", "crimping", "assembly", "testing", "other"}),
           arg("ficheno", Str, Form::RawIfSet, "Production order number from the resolve step."),
           arg("setsCompleted", Num, Form::RawIfSet, "Number of complete sets done."),
           arg("rawQuantity", Num, Form::RawIfSet,
               "Quantity of rawMaterialCode consumed, instead of setsCompleted."),
           arg("rawMaterialCode", Str, Form::RawIfSet,
               "The raw material rawQuantity refers to (a cable or terminal of the BOM)."),
           arg("notes", Str, Form::RawIfSet, "Free-text note.")},
          {{"source", "cli"}}),
      mapped("orvik_production_progress_get", Call::AuthQuery, "dashboard:getProductionProgress",
             "Get the work in progress of one product, per operation (cutting, crimping, "
             "assembly, testing).",
             {arg("productId", Str, Form::Text, "Full product code.").required()}),
      mapped("orvik_production_progress_list", Call::AuthQuery, "dashboard:listProductionProgress",
             "List recorded production progress entries, all or for one product.",
             {arg("productId", Str, Form::RawIfSet, "Only entries of this product.")}),
      mapped("orvik_production_progress_delete", Call::AuthMutation,
             "dashboard:deleteProductionProgress",
             "Delete one production progress entry by its record id. Admin only; confirm with "
             "the user first.",
             {arg("id", Str, Form::Text, "Record id of the progress entry.").required()})
          .destroys(),

      // ---- stock ----
      mapped("orvik_manufacturing_floor_stock", Call::AuthQuery,
             "dashboard:getManufacturingFloorStock",
             "Raw materials on the shop floor (issued to production but not yet built into "
             "shipped products), per production order and in total. Add it to warehouse stock "
             "for the full picture. Without fichenos all active production orders are covered.",
             {arg("fichenos", List, Form::TextList, "Production order numbers to cover.").of(Str)}),
      mapped("orvik_stock_valuation", Call::AuthQuery, "dashboard:getStockValuation",
             "Stock valuation and time-to-money analysis: finished goods on the floor that can "
             "be invoiced now, work that needs more hours, dead stock, excess stock and floor "
             "stock. Values in TRY."),

      // ---- costs ----
      mapped("orvik_bom_cost", Call::AuthQuery, "dashboard:getBomCost",
             "BOM cost of one product from the latest purchase prices, with labour cost, total "
             "manufacturing cost, selling price and margin. Values in USD.",
             {arg("materialCode", Str, Form::Text, "Product code.").required()})
          .answers("bomCost", kBomCost),
      ownLogic("orvik_bom_cost_bulk",
               "BOM cost and margin of many products at once (up to 50 per call), plus the list "
               "of loss-making ones. Values in USD. Prefer orvik_cached_bom_costs when fresh "
               "numbers are not needed.",
               {listed("materialCodes", List, "Product codes, at most 50.").of(Str).required()},
               bomCostBulk)
          .reads(),
      mapped("orvik_set_labour_cost", Call::AuthMutation, "dashboard:setLabourCost",
             "Set the company's labour cost per hour in USD, used by all BOM cost "
             "calculations. Admin only; confirm with the user first.",
             {arg("costUsd", Num, Form::Raw, "Labour cost per hour in USD.")
                  .required()
                  .to("labourHourlyCostUsd")})
          .sets(),

      // ---- prices ----
      mapped("orvik_latest_prices", Call::AuthQuery, "dashboard:getLatestPrices",
             "Latest purchase and/or sales price per material in USD, with the price in the "
             "order's currency, the rate to USD, the order reference, the counterparty and the "
             "date.",
             {arg("materialCodes", List, Form::TextList, "Only these materials; leave out for all.")
                  .of(Str),
              arg("priceType", Str, Form::TextIfNonEmpty, "Only purchase or only sales prices.")
                  .oneOf({"purchase", "sales"})})
          .answers("prices", kLatestPrices),
      mapped("orvik_material_price", Call::AuthQuery, "dashboard:getMaterialPrice",
             "Price detail of one material: latest purchase and sales price, and its last 10 "
             "purchase orders and last 10 sales orders. Use for \"bu malzemeyi en son kaça "
             "aldık?\" or \"what did we pay for KBL-0001?\".",
             {arg("materialCode", Str, Form::Text, "Material code.").required()}),
      mapped("orvik_refresh_latest_prices", Call::AuthMutation,
             "latestPricesRefresh:refreshMutation",
             "Rebuild the latest-prices table from purchase and sales orders. Admin only; it "
             "normally runs after every ERP synchronisation."),
      mapped("orvik_cached_bom_costs", Call::AuthQuery, "bomCostSync:getCachedBomCosts",
             "Pre-computed BOM costs from the backend's cache, refreshed after every ERP "
             "synchronisation and daily: much faster than computing them. Optionally only "
             "products with missing prices (tainted) or a negative margin. Values in USD.",
             {arg("materialCodes", List, Form::TextList, "Only these products.").of(Str),
              arg("taintedOnly", Bool, Form::TrueOnly,
                  "Only products whose cost lacks some component price."),
              arg("lossMakingOnly", Bool, Form::TrueOnly, "Only products with negative margin.")}),
      mapped("orvik_open_order_margin", Call::AuthQuery, "bomCostSync:openOrderMarginAnalysis",
             "Loss-making and low-margin products that have open sales orders, worst first, "
             "with the order quantities at stake. Values in USD.",
             {arg("marginThresholdPct", Num, Form::NumberIfPositive,
                  "Margin in percent below which a product counts as low-margin (default 15).")}),
      mapped("orvik_set_material_reference_price", Call::AuthMutation,
             "bomCostSync:setMaterialReferencePrice",
             "Set a manual USD reference price for a raw material that has no purchase history, "
             "so that BOM costs using it are complete. Admin only; confirm with the user first.",
             {arg("materialCode", Str, Form::Text, "Raw material code.").required(),
              arg("unitPriceUsd", Num, Form::Raw, "Price per unit in USD.").required(),
              arg("note", Str, Form::TextIfNonEmpty, "Where the price comes from.")})
          .sets(),
      mapped("orvik_list_reference_prices", Call::AuthQuery, "bomCostSync:listReferencePrices",
             "List all manual reference prices of raw materials."),
  };
}

}  // namespace orv::mcp
