// commodity: raw-material market prices, their history, the commodity content
// of each material and from these the commodity cost of one unit.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {
namespace {

// A column of the commodity lists: the field's text, or with decimals >= 0
// its number rounded to that many decimals (empty when it is no number).
struct CommodityColumn {
  std::string header;
  std::string key;
  int decimals = -1;
  int trunc = 0;
};

// A number with fixed decimals, no exponent and no separators (1234.5 with
// two decimals is "1234.50").
std::string fixed_decimals(const json::Value& v, int decimals) {
  const auto d = toFloat(v);
  if (!d || !std::isfinite(*d)) return "";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, *d);
  return buf;
}

std::vector<std::string> headers(const std::vector<CommodityColumn>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.header);
  return out;
}

// One row per element of an array; an element that is no object gives
// empty cells.
Rows commodity_rows(const json::Value& list, const std::vector<CommodityColumn>& columns) {
  Rows rows;
  if (!list.is_array()) return rows;
  for (const auto& item : list) {
    Row row;
    for (const auto& c : columns) {
      const json::Value& field = Field(item, c.key);
      std::string cell = c.decimals >= 0 ? fixed_decimals(field, c.decimals) : Str(field);
      row.push_back(c.trunc > 0 ? Truncate(cell, c.trunc) : cell);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The list output of the data command pattern, with these columns.
void print_list(Context& ctx, const std::vector<CommodityColumn>& columns, const Bytes& answer) {
  const Format fmt = ParseFormat(ctx.cfg.OutputFmt);
  if (fmt == Format::Json) return PrintRawJSON(ctx.io.out, ctx.io.err, answer);
  auto list = json::decode(answer);
  Rows rows = list ? commodity_rows(*list, columns) : Rows{};
  Render(ctx.io.out, ctx.io.err, fmt, headers(columns), rows, answer);
}

// Text flags go in only when non-empty.
void put_if_set(json::Value& args, const char* key, const Invocation& inv, const char* flag) {
  if (const std::string& v = inv.flags.text(flag); !v.empty()) args[key] = v;
}

const std::vector<CommodityColumn> kPriceColumns = {
    {"DATE", "date"}, {"PRICE (USD/T)", "priceUsd", 2}, {"SOURCE", "source"}};

const std::vector<CommodityColumn> kWeightColumns = {
    {"MATERIAL", "materialCode"},     {"COMMODITY", "commodity"},
    {"WEIGHT (g)", "weightGrams", 1}, {"UNIT", "unit"},
    {"NOTE", "note", -1, 35},
};

const std::vector<CommodityColumn> kCostColumns = {
    {"COMMODITY", "commodity"},
    {"WEIGHT (g)", "weightGrams", 1},
    {"PRICE (USD/T)", "pricePerTonne", 2},
    {"COST (USD)", "costUsd", 4},
    {"DATE", "priceDate"},
};

Status run_prices(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  json::Value args = {{"commodity", inv.args[0]}};
  put_if_set(args, "startDate", inv, "start");
  put_if_set(args, "endDate", inv, "end");
  auto answer = ctx.client->AuthQuery("commodityPrices:list", args);
  if (!answer) return answer.error();
  print_list(ctx, kPriceColumns, *answer);
  return Ok{};
}

Status run_weights(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  json::Value args = json::Value::object();
  put_if_set(args, "commodity", inv, "commodity");
  auto answer = ctx.client->AuthQuery("commodityPrices:listMaterialCommodityWeights", args);
  if (!answer) return answer.error();
  print_list(ctx, kWeightColumns, *answer);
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
    Render(out, ctx.io.err, fmt, headers(kCostColumns), commodity_rows(parts, kCostColumns),
           *answer);
  }
  // A total the backend left out is not shown as a cost of zero.
  std::string total = fixed_decimals(Field(*cost, "totalCommodityCostUsd"), 4);
  out << "\nTotal Commodity Cost: " << (total.empty() ? "n/a" : "$" + total) << "\n";
  return Ok{};
}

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
      own("cost <materialCode>", "Get commodity cost breakdown for a material",
          {{"date", 0, FlagType::Text, "", "Price date (YYYY-MM-DD, defaults to latest)"}},
          run_cost),
      own("weights", "List material commodity weights (optionally filter by commodity)",
          {{"commodity", 0, FlagType::Text, "", "Filter by commodity (copper, aluminum, etc.)"}},
          run_weights),
  };
}

}  // namespace orv::commands
