// commodity: raw-material market prices, their history, the commodity content
// of each material and from these the commodity cost of one unit.
#include <cstdio>

#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {
namespace {

Column fixed(std::string header, std::string key, int decimals) {
  return {.header = std::move(header),
          .key = std::move(key),
          .kind = Column::Fixed,
          .decimals = decimals};
}

const std::vector<Column> kCostColumns = {
    {"COMMODITY", "commodity"},
    fixed("WEIGHT (g)", "weightGrams", 1),
    fixed("PRICE (USD/T)", "pricePerTonne", 2),
    fixed("COST (USD)", "costUsd", 4),
    {"DATE", "priceDate"},
};

// The breakdown of one material's commodity cost: a material line, the
// components in the chosen layout, and the total.
Status run_cost(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  json::Value args = {{"materialCode", inv.args[0]}};
  if (const std::string& date = inv.flags.text("date"); !date.empty()) args["date"] = date;
  auto answer = ctx.client->AuthQuery("commodityPrices:materialCommodityCost", args);
  if (!answer) return answer.error();
  std::ostream& out = ctx.io.out;
  const Format fmt = ParseFormat(ctx.cfg.OutputFmt);
  if (fmt == Format::Json) {
    PrintRawJSON(out, ctx.io.err, *answer);
    return Ok{};
  }
  auto cost = json::decode(*answer);
  if (!cost || !cost->is_object()) {
    out << "No commodity data for this material\n";
    return Ok{};
  }
  out << "Material: " << Str(*cost, "materialCode") << "  Unit: " << Str(*cost, "unit") << "\n\n";
  if (const json::Value& parts = Field(*cost, "components"); parts.is_array()) {
    Rows rows;
    for (const auto& part : parts) {
      Row row;
      for (const auto& c : kCostColumns) row.push_back(Cell(c, Field(part, c.key)));
      rows.push_back(std::move(row));
    }
    Render(out, ctx.io.err, fmt, Headers(kCostColumns), rows, *answer);
  }
  // A total the backend left out is not shown as a cost of zero.
  std::string total = FixedDecimals(Field(*cost, "totalCommodityCostUsd"), 4);
  out << "\nTotal Commodity Cost: " << (total.empty() ? "n/a" : "$" + total) << "\n";
  return Ok{};
}

}  // namespace

CommandRows commodity_commands() {
  std::vector<DataCommand> rows = {
      {.parent = "commodity",
       .use = "list",
       .short_text = "List available commodities",
       .target = "commodityPrices:commodities"},
      {.parent = "commodity",
       .use = "latest <commodity>",
       .short_text = "Get latest price for a commodity (copper, aluminum, steel, pa66, "
                     "pbt_gf_fr, cable_insulation)",
       .target = "commodityPrices:latest",
       .params = {positional("commodity")}},
      {.parent = "commodity",
       .use = "prices <commodity>",
       .short_text = "List price history for a commodity",
       .flags = {{"start", 0, FlagType::Text, "", "Start date (YYYY-MM-DD)"},
                 {"end", 0, FlagType::Text, "", "End date (YYYY-MM-DD)"}},
       .target = "commodityPrices:list",
       .params = {positional("commodity"), flag_if_non_empty("startDate", "start"),
                  flag_if_non_empty("endDate", "end")},
       .columns = {{"DATE", "date"}, fixed("PRICE (USD/T)", "priceUsd", 2), {"SOURCE", "source"}}},
      {.parent = "commodity",
       .use = "weights",
       .short_text = "List material commodity weights (optionally filter by commodity)",
       .flags = {{"commodity", 0, FlagType::Text, "",
                  "Filter by commodity (copper, aluminum, etc.)"}},
       .target = "commodityPrices:listMaterialCommodityWeights",
       .params = {flag_if_non_empty("commodity", "commodity")},
       .columns = {{"MATERIAL", "materialCode"},
                   {"COMMODITY", "commodity"},
                   fixed("WEIGHT (g)", "weightGrams", 1),
                   {"UNIT", "unit"},
                   {"NOTE", "note", 35}}},
  };

  Command cost;
  cost.parent = "commodity";
  cost.use = "cost <materialCode>";
  cost.short_text = "Get commodity cost breakdown for a material";
  cost.args = ArgsRule::exact(1);
  cost.flags = {{"date", 0, FlagType::Text, "", "Price date (YYYY-MM-DD, defaults to latest)"}};
  cost.run = run_cost;

  CommandRows out = {
      group("", "commodity", {"com"}, "Commodity prices and material cost analysis")};
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  out.insert(out.begin() + 4, std::move(cost));
  return out;
}

}  // namespace orv::commands
