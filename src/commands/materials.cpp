// materials and recipes: the material master data and bills of material.
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {

// Builds the commands for materials and recipes from one table, with the flags and columns that
// several rows need prepared first. The rows read through backend queries, fetch photos from a
// site route, or, in the case of update, send a mutation. After the two groups are placed in the
// result, to_command converts the rows in order.
CommandRows materials_commands() {
  // Both variants call the flag "limit", which is the name the rows repeat in .limit_flag. They
  // differ in the default: list starts at 0, meaning all, while search stops at 50 unless told
  // otherwise.
  const std::vector<Flag> limit_all = {{"limit", 'n', FlagType::Int, "0", "Max results (0 = all)"}};
  const std::vector<Flag> limit_50 = {{"limit", 'n', FlagType::Int, "50", "Max results"}};
  const std::vector<Column> material_columns = {
      {"CODE", "code"}, {"NAME", "name", 40}, {"UNIT", "unit"}, {"GROUP", "groupCode"}};
  // A copy is extended so that search keeps its four columns while list gets a fifth, CATEGORY.
  std::vector<Column> list_columns = material_columns;
  list_columns.push_back({"CATEGORY", "categoryCode"});

  // The update row uses flag_if_given because 0 and the empty text are real values there. For
  // example, "update K1 --priority ''" sends code and an empty priority, which clears it, and
  // leaves out leadTimeDays and safetyStock. Testing for an empty value instead would make
  // clearing impossible.
  std::vector<DataCommand> rows = {
      {.parent = "materials",
       .use = "list",
       .short_text = "List all materials",
       .flags = limit_all,
       .target = "dashboard:listMaterials",
       .columns = list_columns,
       .limit_flag = "limit"},
      {.parent = "materials",
       .use = "get <code>",
       .short_text = "Get material by code",
       .target = "dashboard:getMaterialByCode",
       .params = {positional("code")},
       .not_found = "material",
       .arg_values = {ValueKind::MaterialCode}},
      {.parent = "materials",
       .use = "search <query>",
       .short_text = "Search materials by name or code",
       .flags = limit_50,
       .target = "dashboard:searchMaterials",
       .params = {positional("query")},
       .columns = material_columns,
       .limit_flag = "limit"},
      {.parent = "materials",
       .use = "properties <code>",
       .short_text = "Get material properties (cable specs etc.)",
       .target = "cableProps:getMaterialProperties",
       .params = {positional("materialCode")},
       .arg_values = {ValueKind::MaterialCode}},
      {.parent = "materials",
       .use = "photos <code>",
       .short_text = "List reference photos for a material",
       .call = Call::SiteGet,
       .target = "/mobile/materials/photos",
       .params = {positional("materialCode")},
       .arg_values = {ValueKind::MaterialCode}},
      {.parent = "materials",
       .use = "update <code>",
       .short_text = "Update material fields (lead time, safety stock, priority)",
       .flags = {{"lead-time", 0, FlagType::Int, "0", "Lead time in days"},
                 {"safety-stock", 0, FlagType::Float, "0", "Safety stock quantity"},
                 {"priority", 0, FlagType::Text, "",
                  "Priority (high, medium, low, or empty to clear)"}},
       .call = Call::AuthMutation,
       .target = "dashboard:updateMaterialFieldsByCode",
       .params = {positional("code"), flag_if_given("leadTimeDays", "lead-time"),
                  flag_if_given("safetyStock", "safety-stock"),
                  flag_if_given("priority", "priority")},
       .arg_values = {ValueKind::MaterialCode}},
      {.parent = "recipes",
       .use = "list",
       .short_text = "List recipes",
       .target = "dashboard:listRecipes",
       .columns = {{"RECIPE_CODE", "recipeCode"},
                   {"PRODUCT_CODE", "productCode"},
                   {"PRODUCT_NAME", "productDescription", 30},
                   {"QUANTITY", "quantity"}}},
      {.parent = "recipes",
       .use = "get <code>",
       .short_text = "Get recipe details with components",
       .target = "dashboard:getRecipe",
       .params = {positional("recipeCode")},
       .not_found = "recipe"},
  };

  // These names tie the rows to their groups through .parent.
  CommandRows out = {group("", "materials", {"mat"}, "Manage materials"),
                     group("", "recipes", {"bom"}, "Recipes / Bill of Materials")};
  // Each entry is moved from, so rows is finished after this loop; the result is 2 groups and 8
  // commands.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  return out;
}

}  // namespace orv::commands
