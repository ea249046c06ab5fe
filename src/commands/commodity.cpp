// commodity: raw-material market prices, their history, the commodity content
// of each material and from these the commodity cost of one unit.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/context.h"
#include "commands/cell_columns.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"
#include "util/visible.h"

namespace orv::commands {
namespace {

// A number with fixed decimals, no exponent and no separators (1234.5 with
// two decimals is "1234.50").
std::string fixed_decimals(const json::Value& v, int decimals) {
  // NaN and infinity give an empty cell just as a non-number does; printf would otherwise write
  // them out as words.
  const auto d = toFloat(v);
  if (!d || !std::isfinite(*d)) return "";
  // With %f the largest double has 309 digits before the point. Sign, point, four decimals and the
  // terminator bring that to 316 bytes, so 400 holds every value at the precisions used here.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, *d);
  return buf;
}

// A number field with fixed decimals (empty when it is no number).
CellColumn decimals_column(std::string header, std::string key, int decimals) {
  // The lambda owns its key and its number of decimals, because the column tables keep it long
  // after this call has returned.
  return {std::move(header), [key = std::move(key), decimals](const json::Value& row) {
            return fixed_decimals(Field(row, key), decimals);
          }};
}

// Prices are shown with two decimals, so 9000 appears as 9000.00; a row without a numeric priceUsd
// keeps its place with an empty price cell.
const std::vector<CellColumn> kPriceColumns = {{"DATE", text_cell("date")},
                                               decimals_column("PRICE (USD/T)", "priceUsd", 2),
                                               {"SOURCE", text_cell("source")}};

// Only the note is cut, to 35 bytes; codes and units are shown whole.
const std::vector<CellColumn> kWeightColumns = {
    {"MATERIAL", text_cell("materialCode")},
    {"COMMODITY", text_cell("commodity")},
    decimals_column("WEIGHT (g)", "weightGrams", 1),
    {"UNIT", text_cell("unit")},
    {"NOTE", text_cell("note", 35)},
};

// Costs get four decimals because one unit holds only grams of a material priced by the tonne:
// 12.5 g at 9000 USD/T is 0.1125 USD, which two decimals would show as 0.11.
const std::vector<CellColumn> kCostColumns = {
    {"COMMODITY", text_cell("commodity")},
    decimals_column("WEIGHT (g)", "weightGrams", 1),
    decimals_column("PRICE (USD/T)", "pricePerTonne", 2),
    decimals_column("COST (USD)", "costUsd", 4),
    {"DATE", text_cell("priceDate")},
};

Status run_prices(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  // The doubled braces make an object with one member; the inner pair starts with a string, which
  // the JSON library reads as a key and its value.
  json::Value args = {{"commodity", inv.args[0]}};
  // A bound that was not given, or given as empty text, is left out of the arguments altogether.
  // The dates are passed on as typed, with no check of their format here.
  put_if_set(args, "startDate", inv, "start");
  put_if_set(args, "endDate", inv, "end");
  auto answer = ctx.client->AuthQuery("commodityPrices:list", args);
  if (!answer) return answer.error();
  render_cells(ctx, kPriceColumns, *answer);
  return Ok{};
}

Status run_weights(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  // Starts as an empty object because a default JSON value is null; without the flag the backend
  // still receives an object, just one with no filter.
  json::Value args = json::Value::object();
  put_if_set(args, "commodity", inv, "commodity");
  auto answer = ctx.client->AuthQuery("commodityPrices:listMaterialCommodityWeights", args);
  if (!answer) return answer.error();
  render_cells(ctx, kWeightColumns, *answer);
  return Ok{};
}

// The breakdown of one material's commodity cost: a material line, the
// components in the chosen layout, and the total.
Status run_cost(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  json::Value args = {{"materialCode", inv.args[0]}};
  put_if_set(args, "date", inv, "date");
  auto answer = ctx.client->AuthQuery("commodityPrices:materialCommodityCost", args);
  if (!answer) return answer.error();
  std::ostream& out = ctx.io.out;
  const Format fmt = ParseFormat(ctx.cfg.OutputFmt);
  // JSON has to leave before the material and total lines, which would make the output invalid
  // JSON.
  if (fmt == Format::Json) {
    PrintRawJSON(out, ctx.io.err, *answer);
    return Ok{};
  }
  auto cost = json::decode(*answer);
  // A null answer ends up here too, and having no data counts as a success, not an error.
  if (!cost || !cost->is_object()) {
    out << "No commodity data for this material\n";
    return Ok{};
  }
  out << "Material: " << visible(Str(*cost, "materialCode"))
      << "  Unit: " << visible(Str(*cost, "unit")) << "\n\n";
  // The reference points into cost, which lives until the function returns. When components is
  // missing or no array the table is skipped, while the material line and the total are still
  // printed.
  if (const json::Value& parts = Field(*cost, "components"); parts.is_array()) {
    Render(out, ctx.io.err, fmt, cell_headers(kCostColumns), cell_rows(parts, kCostColumns),
           *answer);
  }
  // A total the backend left out is not shown as a cost of zero.
  std::string total = fixed_decimals(Field(*cost, "totalCommodityCostUsd"), 4);
  // A total of 2.5 prints as $2.5000. The dollar sign is added only to a real number, so a missing
  // total reads n/a and not $n/a.
  out << "\nTotal Commodity Cost: " << (total.empty() ? "n/a" : "$" + total) << "\n";
  return Ok{};
}

// Fixes the parent for the commands below; own_command derives the positional rule from the usage
// text.
Command own(std::string use, std::string short_text, std::vector<Flag> flags, cli::Handler run) {
  return own_command("commodity", std::move(use), std::move(short_text), std::move(flags),
                     std::move(run));
}

}  // namespace

CommandRows commodity_commands() {
  return {
      group("", "commodity", {"com"}, "Commodity prices and material cost analysis"),
      to_command({.parent = "commodity",
                  .use = "list",
                  .short_text = "List available commodities",
                  .target = "commodityPrices:commodities"}),
      to_command({.parent = "commodity",
                  .use = "latest <commodity>",
                  .short_text = "Get latest price for a commodity (copper, aluminum, steel, "
                                "pa66, pbt_gf_fr, cable_insulation)",
                  .target = "commodityPrices:latest",
                  .params = {positional("commodity")}}),
      own("prices <commodity>", "List price history for a commodity",
          {{"start", 0, FlagType::Text, "", "Start date (YYYY-MM-DD)"},
           {"end", 0, FlagType::Text, "", "End date (YYYY-MM-DD)"}},
          run_prices),
      [] {
        // own has no parameter for completion kinds, so this command is completed in a lambda that
        // is called on the spot, which keeps it inside the list.
        Command c =
            own("cost <materialCode>", "Get commodity cost breakdown for a material",
                {{"date", 0, FlagType::Text, "", "Price date (YYYY-MM-DD, defaults to latest)"}},
                run_cost);
        c.arg_values = {ValueKind::MaterialCode};
        return c;
      }(),
      own("weights", "List material commodity weights (optionally filter by commodity)",
          {{"commodity", 0, FlagType::Text, "", "Filter by commodity (copper, aluminum, etc.)"}},
          run_weights),
  };
}

}  // namespace orv::commands
