// materials and recipes: the material master data and bills of material.
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows materials_commands() {
  const std::vector<Flag> limit_all = {{"limit", 'n', FlagType::Int, "0", "Max results (0 = all)"}};
  const std::vector<Flag> limit_50 = {{"limit", 'n', FlagType::Int, "50", "Max results"}};
  const std::vector<Column> material_columns = {
      {"CODE", "code"}, {"NAME", "name", 40}, {"UNIT", "unit"}, {"GROUP", "groupCode"}};
  std::vector<Column> list_columns = material_columns;
  list_columns.push_back({"CATEGORY", "categoryCode"});

  std::vector<DataCommand> rows = {
      {"materials",
       "list",
       "List all materials",
       limit_all,
       Call::AuthQuery,
       "dashboard:listMaterials",
       {},
       list_columns,
       "limit"},
      {"materials",
       "get <code>",
       "Get material by code",
       {},
       Call::AuthQuery,
       "dashboard:getMaterialByCode",
       {positional("code")}},
      {"materials",
       "search <query>",
       "Search materials by name or code",
       limit_50,
       Call::AuthQuery,
       "dashboard:searchMaterials",
       {positional("query")},
       material_columns,
       "limit"},
      {"materials",
       "properties <code>",
       "Get material properties (cable specs etc.)",
       {},
       Call::AuthQuery,
       "cableProps:getMaterialProperties",
       {positional("materialCode")}},
      {"materials",
       "photos <code>",
       "List reference photos for a material",
       {},
       Call::SiteGet,
       "/mobile/materials/photos",
       {positional("materialCode")}},
      {"materials",
       "update <code>",
       "Update material fields (lead time, safety stock, priority)",
       {{"lead-time", 0, FlagType::Int, "0", "Lead time in days"},
        {"safety-stock", 0, FlagType::Float, "0", "Safety stock quantity"},
        {"priority", 0, FlagType::Text, "", "Priority (high, medium, low, or empty to clear)"}},
       Call::AuthMutation,
       "dashboard:updateMaterialFieldsByCode",
       {positional("code"), flag_if_given("leadTimeDays", "lead-time"),
        flag_if_given("safetyStock", "safety-stock"), flag_if_given("priority", "priority")}},
      {"recipes",
       "list",
       "List recipes",
       {},
       Call::AuthQuery,
       "dashboard:listRecipes",
       {},
       {{"RECIPE_CODE", "recipeCode"},
        {"PRODUCT_CODE", "productCode"},
        {"PRODUCT_NAME", "productDescription", 30},
        {"QUANTITY", "quantity"}}},
      {"recipes",
       "get <code>",
       "Get recipe details with components",
       {},
       Call::AuthQuery,
       "dashboard:getRecipe",
       {positional("recipeCode")}},
  };

  CommandRows out = {group("", "materials", {"mat"}, "Manage materials"),
                     group("", "recipes", {"bom"}, "Recipes / Bill of Materials")};
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  return out;
}

}  // namespace orv::commands
