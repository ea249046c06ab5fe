// Backend functions behind the commodity, analytics, finance and shop-floor
// resource tools: commodity prices and the commodity content of materials,
// the analytics the backend computes, stock of many materials, debts and
// balances, bank balances, machines, operation codes, test tools,
// competencies, tooling, supplier rating, todos and manufacturing times.
// Answers are small and worked out from the sample tables where that is
// cheap; arguments are checked as the backend's validators check them, so a
// tool that sends the wrong shape fails here too. Functions another file
// already registers are left to it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "internal.h"

namespace orv::sandbox {
namespace {

// A missing key and a value of another type both give def, so a number sent as the string "5" is
// read as the default and raises no error. Callers set def where 0 would mean something else, as
// inventory_aging does with 90 days.
double num(const json& o, const char* key, double def = 0) {
  auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<double>() : def;
}

double round2(double v) {
  return std::round(v * 100) / 100;
}

json commodity_price(const char* commodity, const char* date, double usd_per_tonne) {
  return {{"commodity", commodity}, {"date", date}, {"priceUsdPerTonne", usd_per_tonne}};
}

json weight(const char* code, const char* commodity, double grams, const char* unit) {
  return {{"materialCode", code}, {"commodity", commodity}, {"weightGrams", grams}, {"unit", unit}};
}

// Gives the starting content of a table by name. A name not listed here gets an empty array, so
// tables such as supplierRatings and mfgTimes can be looped over and appended to at once. tbl
// calls this once per table.
json seed(const std::string& name) {
  // The rows of one commodity must stay in ascending date order. latest_price and commodity_latest
  // take the last matching row and never compare dates with each other, so a row added out of
  // order would change the current price.
  if (name == "commodityPrices")
    return json::array({commodity_price("copper", "2024-05-28", 10120),
                        commodity_price("copper", "2024-05-29", 10045.5),
                        commodity_price("copper", "2024-05-30", 9870),
                        commodity_price("aluminum", "2024-05-28", 2650),
                        commodity_price("aluminum", "2024-05-30", 2598.25),
                        commodity_price("zinc", "2024-05-30", 2930)});
  if (name == "commodityWeights")
    return json::array(
        {weight("KBL-0001", "copper", 3.1, "meter"), weight("KBL-0002", "copper", 4.45, "meter"),
         weight("KBL-0003", "copper", 8.9, "meter"), weight("TRM-0101", "copper", 0.62, "piece"),
         weight("TRM-0101", "zinc", 0.21, "piece")});
  // This table is one object, not an array of rows. bank_balances returns it whole and
  // set_bank_balances replaces it whole, so the row helpers such as find_row and push_back do not
  // apply to it.
  if (name == "bankBalances")
    return {{"tryBalance", 1845000.75}, {"usdBalance", 62400}, {"eurBalance", 18250.5}};
  if (name == "operationCodes")
    return json::array(
        {{{"_id", "oc5900000000000000000000000000001"}, {"code", "RKES"}, {"name", "Robot kesim"}},
         {{"_id", "oc5900000000000000000000000000002"},
          {"code", "MKES"},
          {"name", "Manuel kesim"}}});
  if (name == "toolingInstances")
    return json::array({{{"_id", "ti5900000000000000000000000000001"},
                         {"categoryName", "Pres kalıbı"},
                         {"serial", "KLP-2,8-01"},
                         {"strokes", 182000},
                         {"maxStrokes", 500000},
                         {"status", "active"}}});
  if (name == "toolingConfigurations")
    return json::array({{{"_id", "tc5900000000000000000000000000001"},
                         {"terminalCode", "TRM-0101"},
                         {"toolingSerial", "KLP-2,8-01"},
                         {"crimpHeightMm", 1.42}}});
  if (name == "supplierRatingCriteria")
    return json::array(
        {{{"_id", "rc5900000000000000000000000000001"},
          {"name", "Zamanında teslimat"},
          {"weight", 0.4}},
         {{"_id", "rc5900000000000000000000000000002"}, {"name", "Kalite"}, {"weight", 0.4}},
         {{"_id", "rc5900000000000000000000000000003"}, {"name", "Fiyat"}, {"weight", 0.2}}});
  if (name == "todos")
    return json::array({{{"_id", "td5900000000000000000000000000001"},
                         {"text", "Pres kalıbı bakımını planla"},
                         {"done", false},
                         {"dueDate", "2024-06-07"},
                         {"listName", "Bakım"},
                         {"createdAt", kSampleEpochMs - 2 * kDayMs}}});
  if (name == "mfgTimeRules")
    return json::array({{{"category", "TERMINAL"}, {"secondsPerUnit", 30}},
                        {{"category", "KABLO"}, {"secondsPerUnit", 20}},
                        {{"category", "KONNEKTOR"}, {"secondsPerUnit", 45}}});
  return json::array();
}

// The table, filled with its sample rows the first time it is used.
json& tbl(State& st, const std::string& name) {
  // Whether the table exists is asked before table(name) is called, because afterwards a newly
  // made table could not be told from an old one. A table that exists is never seeded again, even
  // when it is empty, so deleted sample rows do not come back.
  bool fresh = !st.data.tables.count(name);
  json& t = st.data.table(name);
  if (fresh) t = seed(name);
  return t;
}

// For the functions the tools hand their whole argument object: the fields
// named must be present and of their type; other fields are stored as given.
Status check_named(const std::string& fn, const json& args, const std::vector<FieldRule>& rules) {
  // Only the fields named in the rules are copied, so check_args never sees the extra ones. A
  // field that is absent stays absent in the copy, which lets check_args judge whether it was
  // required. For an update with machineId and name, only machineId is checked.
  json named = json::object();
  for (const auto& r : rules)
    if (args.contains(r.name)) named[r.name] = args[r.name];
  return check_args(fn, named, rules);
}

// ---- commodities ---------------------------------------------------------------

std::optional<double> latest_price(State& st, const std::string& commodity,
                                   const std::string& on_or_before = "") {
  // Each later match overwrites the earlier one, so the last row in table order wins. ISO dates
  // sort correctly as plain strings: copper up to 2024-05-29 gives 10045.5, and aluminum for the
  // same day gives 2650 from the 28th, as it has no row on the 29th. No match leaves the result
  // empty.
  std::optional<double> price;
  for (const auto& p : tbl(st, "commodityPrices"))
    if (str(p, "commodity") == commodity &&
        (on_or_before.empty() || str(p, "date") <= on_or_before))
      price = num(p, "priceUsdPerTonne");
  return price;
}

// Returns the price rows of one commodity in table order. The commodity name must match exactly,
// including case, and an unknown one gives an empty array instead of an error.
Result<json> commodity_list(FunctionCall& c) {
  if (auto s = check_args(
          "commodityPrices:list", c.args,
          {{"commodity", V::Str}, {"startDate", V::Str, true}, {"endDate", V::Str, true}});
      !s)
    return s.error();
  const std::string from = str(c.args, "startDate"), to = str(c.args, "endDate");
  json out = json::array();
  for (const auto& p : tbl(c.state, "commodityPrices")) {
    const std::string d = str(p, "date");
    if (str(p, "commodity") != str(c.args, "commodity")) continue;
    // Both bounds are inclusive and compared as ISO date strings. An empty bound sets no limit, so
    // copper from 2024-05-29 with no end gives the rows of the 29th and the 30th.
    if ((!from.empty() && d < from) || (!to.empty() && d > to)) continue;
    out.push_back(p);
  }
  return out;
}

Result<json> commodity_latest(FunctionCall& c) {
  if (auto s = check_args("commodityPrices:latest", c.args, {{"commodity", V::Str}}); !s)
    return s.error();
  // Starts as null, which is also the answer for a commodity without prices. Unlike latest_price,
  // this hands out the whole row with its date, but it relies on the same table order.
  json latest = nullptr;
  for (const auto& p : tbl(c.state, "commodityPrices"))
    if (str(p, "commodity") == str(c.args, "commodity")) latest = p;
  return latest;
}

Result<json> commodities(FunctionCall& c) {
  if (auto s = check_args("commodityPrices:commodities", c.args, {}); !s) return s.error();
  // The set removes repeats and sorts the names, so the sample rows give aluminum, copper, zinc
  // whatever order the prices are stored in.
  std::set<std::string> names;
  for (const auto& p : tbl(c.state, "commodityPrices")) names.insert(str(p, "commodity"));
  return json(names);
}

Result<json> material_weight(FunctionCall& c) {
  if (auto s = check_args("commodityPrices:getMaterialCommodityWeight", c.args,
                          {{"materialCode", V::Str}});
      !s)
    return s.error();
  json out = json::array();
  for (const auto& w : tbl(c.state, "commodityWeights"))
    if (str(w, "materialCode") == str(c.args, "materialCode")) out.push_back(w);
  return out;
}

Result<json> list_weights(FunctionCall& c) {
  if (auto s = check_args("commodityPrices:listMaterialCommodityWeights", c.args,
                          {{"commodity", V::Str, true}});
      !s)
    return s.error();
  // An empty commodity means no filter, so the whole weight table is returned. A material made of
  // two metals, such as TRM-0101, appears once per metal.
  const std::string commodity = str(c.args, "commodity");
  json out = json::array();
  for (const auto& w : tbl(c.state, "commodityWeights"))
    if (commodity.empty() || str(w, "commodity") == commodity) out.push_back(w);
  return out;
}

Result<json> set_weight(FunctionCall& c) {
  if (auto s = check_args("commodityPrices:setMaterialCommodityWeight", c.args,
                          {{"materialCode", V::Str},
                           {"commodity", V::Str},
                           {"weightGrams", V::Num},
                           {"unit", V::Str},
                           {"note", V::Str, true}});
      !s)
    return s.error();
  // The arguments are checked before the role, so a malformed call gets the argument error even
  // from a user who is not an admin. Nothing has been written at this point.
  if (!c.session.user.is_admin) return make_error("Forbidden: admin only");
  json row = c.args;
  // Material and commodity together identify a row, so TRM-0101 can hold one copper and one zinc
  // weight. Changing only one of the two in the arguments therefore adds a row instead of editing
  // one.
  for (auto& w : tbl(c.state, "commodityWeights"))
    if (str(w, "materialCode") == str(row, "materialCode") &&
        str(w, "commodity") == str(row, "commodity")) {
      // The row is replaced, not merged: a note stored earlier is lost when the new call leaves
      // the note out.
      w = row;
      return json{{"updated", true}, {"record", row}};
    }
  tbl(c.state, "commodityWeights").push_back(row);
  return json{{"created", true}, {"record", row}};
}

// Adds up the metal value of one unit of a material, priced at the given date or at the newest
// price. A code without weight rows gives an empty list and a total of 0, not an error.
Result<json> commodity_cost(FunctionCall& c) {
  if (auto s = check_args("commodityPrices:materialCommodityCost", c.args,
                          {{"materialCode", V::Str}, {"date", V::Str, true}});
      !s)
    return s.error();
  const std::string code = str(c.args, "materialCode");
  json parts = json::array();
  double total = 0;
  for (const auto& w : tbl(c.state, "commodityWeights")) {
    if (str(w, "materialCode") != code) continue;
    auto price = latest_price(c.state, str(w, "commodity"), str(c.args, "date"));
    // A commodity with no price up to the date is left out of both the list and the total. For
    // TRM-0101 on 2024-05-29 copper is priced at 10045.5, while zinc, first priced on the 30th,
    // does not appear.
    if (!price) continue;
    // Dividing by 1e6 turns grams into tonnes, the unit of the price. KBL-0001 has 3.1 g of
    // copper, so at 9870 USD it costs 0.030597 USD. The result is not rounded, because two
    // decimals would wipe out most of such small amounts.
    double cost = num(w, "weightGrams") / 1e6 * *price;
    total += cost;
    parts.push_back({{"commodity", w["commodity"]},
                     {"weightGrams", w["weightGrams"]},
                     {"priceUsdPerTonne", *price},
                     {"costUsd", cost}});
  }
  return json{{"materialCode", code}, {"commodities", parts}, {"totalCostUsd", total}};
}

// ---- analytics -----------------------------------------------------------------

// Sales price and BOM plus labour cost per piece of the sample products, USD.
struct ProductEconomics {
  const char* code;
  double price;
  double cost;
};
// HRN-1002 costs more than it sells for, which gives the sample data one loss-making product with
// a margin of -6.67 percent. Every price must be above zero, since order_profitability divides by
// it.
constexpr ProductEconomics kEconomics[] = {
    {"HRN-1001", 3.4, 2.62}, {"HRN-1002", 1.05, 1.12}, {"HRN-1003", 2.1, 1.71}};

// The pointer leads into the constant table, so it stays valid and must not be freed. An unknown
// code gives nullptr, which the caller has to test before reading price or cost.
const ProductEconomics* economics_of(const std::string& code) {
  for (const auto& e : kEconomics)
    if (code == e.code) return &e;
  return nullptr;
}

// Filters by a case-insensitive part of the text: "metal" finds "Öz Metal Terminal". An empty
// filter accepts every value, so callers can apply it without first asking whether the argument
// was sent.
bool wanted(const json& args, const char* key, const std::string& value) {
  const std::string filter = str(args, key);
  return filter.empty() || to_lower(value).find(to_lower(filter)) != std::string::npos;
}

// Measures orders against the fixed sample time instead of the real clock, so the answer changes
// only with the order table. An order is on time once its full quantity is delivered; a partial
// delivery counts as late.
Result<json> delivery_performance(FunctionCall& c) {
  if (auto s = check_args("analytics:deliveryPerformance", c.args, {{"customer", V::Str, true}});
      !s)
    return s.error();
  json late = json::array();
  int due = 0, on_time = 0;
  for (const auto& so : c.state.data.rows("salesOrders")) {
    if (!wanted(c.args, "customer", str(so, "customerName")) || !so.contains("deliveryDate"))
      continue;
    const double delivery = num(so, "deliveryDate");
    // Orders whose delivery date still lies ahead are left out of the count altogether, so they
    // neither raise nor lower the rate.
    if (delivery > kSampleEpochMs) continue;
    ++due;
    if (num(so, "deliveredQuantity") >= num(so, "quantity")) {
      ++on_time;
    } else {
      // Whole days are counted by rounding down: an order 1.5 days past its date shows 1, and one
      // only a few hours past shows 0 though it is still listed as late.
      late.push_back({{"orderNo", so["orderNo"]},
                      {"customerName", so["customerName"]},
                      {"delayDays", std::floor((kSampleEpochMs - delivery) / kDayMs)}});
    }
  }
  // With no order due the rate is set to 100 instead of dividing by zero. Otherwise two of three
  // orders on time give 66.67.
  return json{{"ordersDue", due},
              {"onTimeRate", due ? round2(100.0 * on_time / due) : 100.0},
              {"lateOrders", late}};
}

// Prices each order by its full quantity, delivered or not. For 100 pieces of HRN-1001 that is 340
// USD of revenue, 262 USD of cost and a margin of 0.78 / 3.4, or 22.94 percent. Orders for
// products without an entry in kEconomics are skipped.
Result<json> order_profitability(FunctionCall& c) {
  if (auto s = check_args("analytics:orderProfitability", c.args, {{"customer", V::Str, true}}); !s)
    return s.error();
  json out = json::array();
  for (const auto& so : c.state.data.rows("salesOrders")) {
    const auto* e = economics_of(str(so, "productCode"));
    if (!e || !wanted(c.args, "customer", str(so, "customerName"))) continue;
    const double qty = num(so, "quantity");
    out.push_back({{"orderNo", so["orderNo"]},
                   {"customerName", so["customerName"]},
                   {"productCode", so["productCode"]},
                   {"revenueUsd", round2(qty * e->price)},
                   {"costUsd", round2(qty * e->cost)},
                   {"marginPct", round2(100 * (e->price - e->cost) / e->price)}});
  }
  // The weakest margin comes first, so HRN-1002 at -6.67 leads HRN-1003 at 18.57 and HRN-1001 at
  // 22.94. The margin depends on the product alone, so orders for the same product tie, and
  // std::sort promises no order among ties.
  std::sort(out.begin(), out.end(), [](const json& a, const json& b) {
    return a["marginPct"].get<double>() < b["marginPct"].get<double>();
  });
  return out;
}

Result<json> cash_flow(FunctionCall& c) {
  if (auto s = check_args("analytics:cashFlowForecast", c.args, {}); !s) return s.error();
  // The figures are fixed and net is written out, not computed: 798540 + 61250.4 - 212300 - 18410
  // = 629080.4. Changing one of the four parts means changing net by hand too.
  return json{{"currency", "USD"},      {"expectedIncome", 798540}, {"expectedPayments", 212300},
              {"receivables", 61250.4}, {"payables", 18410},        {"net", 629080.4}};
}

// Only KBL-0001 has a price history. Any other code gets an empty points list without min, max,
// average or change, so a reader of the answer must expect those fields to be absent.
Result<json> price_trend(FunctionCall& c) {
  if (auto s = check_args("analytics:priceTrend", c.args, {{"materialCode", V::Str}}); !s)
    return s.error();
  const std::string code = str(c.args, "materialCode");
  json points = json::array();
  if (code == "KBL-0001")
    points = json::array({{{"date", "2024-01-12"}, {"priceUsd", 0.078}},
                          {{"date", "2024-03-04"}, {"priceUsd", 0.081}},
                          {{"date", "2024-05-07"}, {"priceUsd", 0.085}}});
  json out = {{"materialCode", code}, {"points", points}};
  if (!points.empty()) {
    // The start values make the first point set both lo and hi. This works for prices from 0 up to
    // 1e18, as a negative price would never replace the 0 in hi.
    double lo = 1e18, hi = 0, sum = 0;
    for (const auto& p : points) {
      double v = p["priceUsd"];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
    }
    double avg = sum / static_cast<double>(points.size());
    out["min"] = lo;
    out["max"] = hi;
    // Four decimals are kept because these prices are fractions of a dollar: the average of 0.078,
    // 0.081 and 0.085 is shown as 0.0813, where round2 would leave 0.08.
    out["average"] = std::round(avg * 1e4) / 1e4;
    // Compares the newest point with the average, so the points must be in date order. The
    // unrounded average is used: (0.085 - 0.081333) / 0.081333 gives 4.51 percent.
    out["changeFromAveragePct"] =
        round2(100 * (points.back()["priceUsd"].get<double>() - avg) / avg);
  }
  return out;
}

Result<json> receivable_aging(FunctionCall& c) {
  if (auto s = check_args("analytics:receivableAging", c.args, {}); !s) return s.error();
  // The buckets add up to the totals that cash_flow reports, 41250.4 + 20000 = 61250.4 receivable
  // and 18410 payable. The two functions share no data, so both must be edited together to stay in
  // agreement.
  return json{{"receivable", {{"0-30", 41250.4}, {"31-60", 20000}, {"61-90", 0}, {"90+", 0}}},
              {"payable", {{"0-30", 18410}, {"31-60", 0}, {"61-90", 0}, {"90+", 0}}},
              {"currency", "USD"}};
}

Result<json> inventory_aging(FunctionCall& c) {
  if (auto s = check_args("analytics:inventoryAging", c.args, {{"daysThreshold", V::Num, true}});
      !s)
    return s.error();
  // The default of 90 lists KON-0202 and SZD-0301. The limit is inclusive, so 96 still keeps
  // SZD-0301 and 97 drops it. The threshold used is returned as well, which shows the caller when
  // the default was applied.
  const double threshold = num(c.args, "daysThreshold", 90);
  struct Idle {
    const char* code;
    double days;
  } idle[] = {{"KON-0202", 210}, {"SZD-0301", 96}, {"KBL-0003", 41}};
  json out = json::array();
  for (const auto& i : idle)
    if (i.days >= threshold) out.push_back({{"materialCode", i.code}, {"daysIdle", i.days}});
  return json{{"thresholdDays", threshold}, {"materials", out}};
}

// Lists the materials that have fallen below their safety stock and tells for each whether a
// purchase is already under way.
Result<json> reorder_alerts(FunctionCall& c) {
  if (auto s = check_args("analytics:reorderAlerts", c.args, {}); !s) return s.error();
  json out = json::array();
  for (const auto& m : c.state.data.rows("materials")) {
    const double stock = num(m, "stock"), safety = num(m, "safetyStock");
    // Stock exactly at the safety level raises no alert, so every deficit in the answer is above
    // zero. A material without a safetyStock counts as having 0 and is reported only if its stock
    // is negative.
    if (stock >= safety) continue;
    bool ordered = false;
    // One purchase order for the material that is not closed is enough to set the flag. Any status
    // other than "closed" counts, including a missing one.
    for (const auto& po : c.state.data.rows("purchaseOrders"))
      ordered |= str(po, "itemCode") == str(m, "code") && str(po, "status") != "closed";
    out.push_back({{"materialCode", m["code"]},
                   {"stock", stock},
                   {"safetyStock", safety},
                   {"deficit", safety - stock},
                   {"purchaseOrderOpen", ordered},
                   {"leadTimeDays", m.value("leadTimeDays", 0)}});
  }
  return out;
}

Result<json> traceability(FunctionCall& c) {
  if (auto s = check_args("analytics:materialTraceability", c.args, {{"boxId", V::Str}}); !s)
    return s.error();
  // The first box with this id answers the call. Its optional fields fall back to an empty text or
  // an empty list, so the answer has the same shape for each box, while an unknown id is an error
  // and not null.
  for (const auto& b : c.state.data.rows("boxes"))
    if (str(b, "boxId") == str(c.args, "boxId"))
      return json{{"boxId", b["boxId"]},
                  {"materialCode", b.value("materialCode", "")},
                  {"supplierName", b.value("supplierName", "")},
                  {"lot", b.value("lot", "")},
                  {"status", b.value("status", "")},
                  {"events", b.value("history", json::array())}};
  return make_error("Box not found: " + str(c.args, "boxId"));
}

Result<json> nc_trends(FunctionCall& c) {
  if (auto s = check_args("analytics:nonConformanceTrends", c.args, {}); !s) return s.error();
  json by_status = json::object(), by_severity = json::object();
  for (const auto& n : c.state.data.rows("nonConformances")) {
    // Rows without a status or severity are counted under "unknown" and "unrated" instead of being
    // dropped, so both groupings add up to the same number of rows.
    const std::string status = n.value("status", "unknown");
    const std::string severity = n.value("severity", "unrated");
    // value() gives 0 for a key not seen yet, so the first row of a status creates its counter
    // with 1.
    by_status[status] = by_status.value(status, 0) + 1;
    by_severity[severity] = by_severity.value(severity, 0) + 1;
  }
  return json{{"byStatus", by_status}, {"bySeverity", by_severity}};
}

Result<json> customer_patterns(FunctionCall& c) {
  if (auto s = check_args("analytics:customerOrderPatterns", c.args, {{"customer", V::Str, true}});
      !s)
    return s.error();
  // Keyed by customer name, so the answer comes out sorted by name and not in order of the sales.
  // Two spellings of one customer make two entries.
  std::map<std::string, json> per;
  for (const auto& so : c.state.data.rows("salesOrders")) {
    const std::string name = str(so, "customerName");
    if (!wanted(c.args, "customer", name)) continue;
    json& p = per[name];
    // Indexing the map with a new name creates a null entry, and this turns it into a real one.
    // Without it the order count below would be read from null and throw.
    if (p.is_null()) p = {{"customerName", name}, {"orders", 0}, {"products", json::array()}};
    p["orders"] = p["orders"].get<int>() + 1;
    // One product code is added per order, repeats included, so products has as many entries as
    // orders counts.
    p["products"].push_back(so["productCode"]);
  }
  json out = json::array();
  for (auto& [name, p] : per) out.push_back(p);
  return out;
}

Result<json> bom_compare(FunctionCall& c) {
  if (auto s = check_args("analytics:bomComparison", c.args,
                          {{"productA", V::Str}, {"productB", V::Str}});
      !s)
    return s.error();
  // Reduces a recipe to a map from material code to quantity, so that both sides can be compared
  // by lookup. A product without a recipe gives an empty map, and all materials of the other
  // product then show up as added or removed.
  auto components = [&](const std::string& code) {
    std::map<std::string, double> out;
    for (const auto& r : c.state.data.rows("recipes"))
      if (str(r, "productCode") == code)
        for (const auto& comp : r["components"])
          out[str(comp, "materialCode")] = num(comp, "quantity");
    return out;
  };
  auto a = components(str(c.args, "productA")), b = components(str(c.args, "productB"));
  json added = json::array(), removed = json::array(), changed = json::array();
  for (const auto& [code, qty] : b)
    if (!a.count(code)) added.push_back({{"materialCode", code}, {"quantity", qty}});
  // This pass over A finds what B lacks and what differs; the loop before it found what only B
  // has. A material with 2 in A and 3 in B is reported as changed with both quantities, and equal
  // ones are not mentioned.
  for (const auto& [code, qty] : a) {
    auto it = b.find(code);
    if (it == b.end())
      removed.push_back({{"materialCode", code}, {"quantity", qty}});
    else if (it->second != qty)
      changed.push_back({{"materialCode", code}, {"quantityA", qty}, {"quantityB", it->second}});
  }
  return json{{"productA", c.args["productA"]},
              {"productB", c.args["productB"]},
              {"added", added},
              {"removed", removed},
              {"changed", changed}};
}

// Estimates what a price change of one commodity would do to the open orders. It finds the grams
// in one product from the recipe and the weight table, multiplies by the quantity still to
// deliver, and applies the percentage to the newest price.
Result<json> what_if(FunctionCall& c) {
  if (auto s = check_args("analytics:whatIfCommodity", c.args,
                          {{"commodity", V::Str}, {"changePct", V::Num}});
      !s)
    return s.error();
  const std::string commodity = str(c.args, "commodity");
  const double pct = num(c.args, "changePct");
  // Without a price for the commodity the calculation goes on with 0, so each change is 0 and the
  // answer shows the price as null. That null separates an unknown price from an order that
  // contains none of the metal.
  auto price = latest_price(c.state, commodity);
  double grams = 0;  // per set of all open orders' products
  json orders = json::array();
  for (const auto& so : c.state.data.rows("salesOrders")) {
    if (str(so, "status") != "open") continue;
    double per_set = 0;
    for (const auto& r : c.state.data.rows("recipes"))
      if (str(r, "productCode") == str(so, "productCode"))
        for (const auto& comp : r["components"])
          for (const auto& w : tbl(c.state, "commodityWeights"))
            if (str(w, "materialCode") == str(comp, "materialCode") &&
                str(w, "commodity") == commodity)
              per_set += num(comp, "quantity") * num(w, "weightGrams");
    // Only the undelivered part still feels the change. If one product holds 2 units of KBL-0003,
    // it has 17.8 g of copper; 100 open pieces make 1780 g, worth 17.57 USD at 9870, and a change
    // of 10 percent adds 1.76 USD.
    const double open = num(so, "quantity") - num(so, "deliveredQuantity");
    grams += per_set * open;
    orders.push_back(
        {{"orderNo", so["orderNo"]},
         {"costChangeUsd", round2(per_set * open / 1e6 * price.value_or(0) * pct / 100)}});
  }
  // The total is worked out from the summed grams and rounded once, so it can differ by cents from
  // the sum of the rounded order lines.
  return json{{"commodity", commodity},
              {"changePct", pct},
              {"priceUsdPerTonne", price ? json(*price) : json(nullptr)},
              {"totalCostChangeUsd", round2(grams / 1e6 * price.value_or(0) * pct / 100)},
              {"orders", orders}};
}

Result<json> overdue_invoices(FunctionCall& c) {
  if (auto s = check_args("analytics:overdueInvoices", c.args, {{"daysPastDue", V::Num, true}}); !s)
    return s.error();
  // Left out, the minimum is 0 and both sample invoices are listed. The limit is inclusive: 45
  // still keeps the first invoice, and 46 gives an empty array.
  const double min_days = num(c.args, "daysPastDue");
  struct Overdue {
    const char* ref;
    const char* account;
    double days;
    double open;
    const char* currency;
  } rows[] = {
      {"FTR-2024-000101", "Otomotiv Sanayi ve Ticaret A.Ş. Bursa Fabrikası", 45, 250000.5, "TRY"},
      {"FTR-2024-000102", "Güneş Elektrik", 6, 18400, "EUR"}};
  json out = json::array();
  for (const auto& r : rows)
    if (r.days >= min_days)
      out.push_back({{"invoiceRef", r.ref},
                     {"accountName", r.account},
                     {"daysOverdue", r.days},
                     {"openAmount", r.open},
                     {"currency", r.currency}});
  return out;
}

Result<json> cert_expiry(FunctionCall& c) {
  if (auto s = check_args("analytics:supplierCertificateExpiry", c.args,
                          {{"supplier", V::Str, true}, {"daysAhead", V::Num, true}});
      !s)
    return s.error();
  // days_left is negative once a certificate has run out, so expired ones pass the upper limit as
  // well and are marked by the expired flag. The default of 90 thus returns the entries at -12 and
  // 58 days and leaves out the one at 240.
  const double ahead = num(c.args, "daysAhead", 90);
  struct Cert {
    const char* supplier;
    const char* name;
    double days_left;
  } certs[] = {{"Öz Metal Terminal", "IATF 16949", -12},
               {"Anadolu Kablo ve Teknolojileri San. Tic. A.Ş.", "ISO 9001", 58},
               {"Konnektör A.Ş.", "ISO 14001", 240}};
  json out = json::array();
  for (const auto& cert : certs)
    if (cert.days_left <= ahead && wanted(c.args, "supplier", cert.supplier))
      out.push_back({{"supplierName", cert.supplier},
                     {"certificate", cert.name},
                     {"daysLeft", cert.days_left},
                     {"expired", cert.days_left < 0}});
  return json{{"daysAhead", ahead}, {"certificates", out}};
}

Result<json> mcp_usage(FunctionCall& c) {
  if (auto s = check_args("analytics:mcpUsageStats", c.args, {}); !s) return s.error();
  // Fixed figures, with the last use set one hour and two hours before the sample time, as 3600000
  // ms make an hour.
  return json::array({{{"tool", "orvik_manufacturing_plan"},
                       {"calls", 148},
                       {"lastUsed", kSampleEpochMs - 3600000}},
                      {{"tool", "orvik_materials_search"},
                       {"calls", 97},
                       {"lastUsed", kSampleEpochMs - 7200000}}});
}

// ---- stock, debts and balances ---------------------------------------------------

Result<json> stock_bulk(FunctionCall& c) {
  // Answers with one entry per requested code, keyed by the code. The closed figure is the stock
  // of the material and the open figure is the sum of its printed boxes. An unknown code is
  // answered with zeros, and a code sent twice gives one entry.
  if (auto s = check_args("dashboard:getStockBulk", c.args, {{"productIds", V::StrList}}); !s)
    return s.error();
  json out = json::object();
  for (const auto& id : c.args["productIds"]) {
    const std::string code = id;
    json entry = {{"closed", 0}, {"open", 0}};
    for (const auto& m : c.state.data.rows("materials"))
      if (str(m, "code") == code) entry["closed"] = num(m, "stock");
    // Only boxes with the status "printed" count, and their quantities are added up. The two
    // figures are reported side by side and never netted against each other.
    for (const auto& b : c.state.data.rows("boxes"))
      if (str(b, "materialCode") == code && str(b, "status") == "printed")
        entry["open"] = entry["open"].get<double>() + num(b, "quantity");
    out[code] = entry;
  }
  return out;
}

Result<json> payable_receivable(FunctionCall& c) {
  if (auto s = check_args("dashboard:getAccountsPayableReceivable", c.args,
                          {{"direction", V::Str, true}});
      !s)
    return s.error();
  const std::string direction = c.args.value("direction", "all");
  // The direction refers to the invoices: "incoming" gives the payable part, "outgoing" the
  // receivable part, and "all" or no argument gives both. Other words are refused here, since the
  // tests below would otherwise treat them like "all".
  if (direction != "incoming" && direction != "outgoing" && direction != "all")
    return make_error("Invalid direction: " + direction);
  json out = {{"direction", direction}};
  if (direction != "outgoing")
    out["payable"] = {
        {"total", {{"TRY", 612000}, {"USD", 18410}}},
        {"accounts",
         json::array(
             {{{"accountName", "Öz Metal Terminal"}, {"amount", 612000}, {"currency", "TRY"}}})}};
  if (direction != "incoming")
    out["receivable"] = {
        {"total", {{"TRY", 250000.5}, {"EUR", 18400}}},
        {"accounts",
         json::array(
             {{{"accountName", "Güneş Elektrik"}, {"amount", 18400}, {"currency", "EUR"}}})}};
  return out;
}

// Works in two passes: the first makes a row of zeros for each wanted account, the second adds the
// invoices to the rows. Accounts without invoices therefore stay in the answer with a balance of
// 0.
Result<json> account_balances(FunctionCall& c) {
  if (auto s = check_args("finance:getAccountBalances", c.args, {{"accountCode", V::Str, true}});
      !s)
    return s.error();
  const std::string code = str(c.args, "accountCode");
  json out = json::array();
  for (const auto& a : c.state.data.rows("accounts")) {
    // An account may carry its code and name under either of two field names; the short one is
    // preferred. The invoices are matched against the code chosen here.
    const std::string account = a.value("code", a.value("accountCode", ""));
    if (!code.empty() && account != code) continue;
    out.push_back({{"accountCode", account},
                   {"accountName", a.value("name", a.value("accountName", ""))},
                   {"theyInvoicedUs", 0},
                   {"wePaidThem", 0},
                   {"weInvoicedThem", 0},
                   {"theyPaidUs", 0},
                   {"netBalance", 0}});
  }
  for (auto& row : out)
    for (const auto& inv : c.state.data.rows("invoices"))
      if (str(inv, "accountCode") == str(row, "accountCode")) {
        // Only the type "sales" counts as invoiced by us; every other type is booked as invoiced
        // by the account.
        const char* key = str(inv, "invoiceType") == "sales" ? "weInvoicedThem" : "theyInvoicedUs";
        row[key] = row[key].get<double>() + num(inv, "totalAmount");
        // The balance is what they owe us less what we owe them, so a positive value is in our
        // favour: 1000 invoiced to them and 400 from them give 600. It is worked out again after
        // each invoice from the running sums.
        row["netBalance"] =
            round2(row["weInvoicedThem"].get<double>() - row["theyPaidUs"].get<double>() -
                   (row["theyInvoicedUs"].get<double>() - row["wePaidThem"].get<double>()));
      }
  return out;
}

Result<json> bank_balances(FunctionCall& c) {
  if (auto s = check_args("dashboard:getBankBalances", c.args, {}); !s) return s.error();
  return tbl(c.state, "bankBalances");
}

Result<json> set_bank_balances(FunctionCall& c) {
  if (auto s = check_args("dashboard:setBankBalances", c.args,
                          {{"tryBalance", V::Num}, {"usdBalance", V::Num}, {"eurBalance", V::Num}});
      !s)
    return s.error();
  // The stored object is replaced as a whole, which is why all three balances are required. From
  // the first call on, bank_balances also returns the updatedBy field added here.
  json row = c.args;
  row["updatedBy"] = c.session.user.email;
  tbl(c.state, "bankBalances") = row;
  return row;
}

// ---- shop-floor resources ----------------------------------------------------------

// A new row of `table` made of the whole argument object.
Function create_in(const char* fn, const char* table, char id_letter,
                   std::initializer_list<FieldRule> rules) {
  // The rules are copied into a vector because the array behind an initializer_list ends with the
  // call, while the returned function lives on in the table. fn and table are captured as bare
  // pointers, so they must be string literals or live as long.
  std::vector<FieldRule> r(rules);
  return Function{FnKind::Mutation, false, [=](FunctionCall& c) -> Result<json> {
                    if (auto s = check_named(fn, c.args, r); !s) return s.error();
                    // The arguments are copied first and _id and _creationTime set afterwards, so
                    // values the caller sends under these two names are overwritten. The answer is
                    // the new id alone, not the row.
                    json row = c.args;
                    row["_id"] = new_id(c.state, id_letter);
                    row["_creationTime"] = kSampleEpochMs;
                    tbl(c.state, table).push_back(row);
                    return row["_id"];
                  }};
}

// A new todo as the backend keeps it: not done, with the time it was made.
Function create_todo() {
  // Reuses the plain create function and then completes the row it stored. Only its run member is
  // copied into the new function, so base need not outlive this call.
  Function base = create_in("manufacturing:createTodo", "todos", 'd', {{"text", V::Str}});
  return Function{
      FnKind::Mutation, false, [run = base.run](FunctionCall& c) -> Result<json> {
        auto id = run(c);
        if (!id || !id->is_string()) return id;
        if (json* row = find_row(tbl(c.state, "todos"), "_id", id->get<std::string>())) {
          (*row)["createdAt"] = kSampleEpochMs + 60000.0 * ++c.state.counter;
          // A done value sent by the caller is kept; only a missing one becomes false.
          if (!row->contains("done")) (*row)["done"] = false;
        }
        return id;
      }};
}

// Changes the row of `table` whose _id is args[idKey] with the other fields.
Function update_in(const char* fn, const char* table, const char* id_key) {
  return Function{FnKind::Mutation, false, [=](FunctionCall& c) -> Result<json> {
                    // Only the id is checked, so the other fields are stored with whatever type
                    // they were sent in.
                    if (auto s = check_named(fn, c.args, {{id_key, V::Str}}); !s) return s.error();
                    json* row = find_row(tbl(c.state, table), "_id", str(c.args, id_key));
                    if (!row) return make_error(std::string("Not found: ") + str(c.args, id_key));
                    for (const auto& [key, value] : c.args.items())
                      if (key != id_key) (*row)[key] = value;
                    return *row;
                  }};
}

Function delete_in(const char* fn, const char* table, const char* id_key) {
  return Function{FnKind::Mutation, false, [=](FunctionCall& c) -> Result<json> {
                    if (auto s = check_named(fn, c.args, {{id_key, V::Str}}); !s) return s.error();
                    json& rows = tbl(c.state, table);
                    const std::string id = str(c.args, id_key);
                    for (auto it = rows.begin(); it != rows.end(); ++it)
                      if (str(*it, "_id") == id) {
                        // Erasing invalidates the iterator, so the function returns at once
                        // instead of going on with the loop. Only the first row with the id is
                        // removed.
                        rows.erase(it);
                        return json{{"deleted", id}};
                      }
                    return make_error("Not found: " + id);
                  }};
}

Function list_of(const char* fn, const char* table) {
  return Function{FnKind::Query, false, [=](FunctionCall& c) -> Result<json> {
                    if (auto s = check_args(fn, c.args, {}); !s) return s.error();
                    return tbl(c.state, table);
                  }};
}

Function get_in(const char* fn, const char* table, const char* id_key) {
  return Function{FnKind::Query, false, [=](FunctionCall& c) -> Result<json> {
                    if (auto s = check_args(fn, c.args, {{id_key, V::Str}}); !s) return s.error();
                    json* row = find_row(tbl(c.state, table), "_id", str(c.args, id_key));
                    // An unknown id gives null here, whereas update_in and delete_in answer the
                    // same case with an error.
                    return row ? *row : json(nullptr);
                  }};
}

Result<json> supplier_rating(FunctionCall& c) {
  if (auto s = check_args("manufacturing:getSupplierRating", c.args, {{"accountId", V::Str}}); !s)
    return s.error();
  json ratings = json::array();
  for (const auto& r : tbl(c.state, "supplierRatings"))
    if (str(r, "accountId") == str(c.args, "accountId")) ratings.push_back(r);
  // rate_supplier appends its rows, so the last match is the newest rating. back() may not be
  // called on an empty array, hence the null for a supplier that has not been rated.
  return json{{"accountId", c.args["accountId"]},
              {"ratings", ratings},
              {"latest", ratings.empty() ? json(nullptr) : ratings.back()}};
}

// Stores a rating with its weighted score. Scores of 80, 90 and 70 on the three sample criteria
// give 0.4 * 80 + 0.4 * 90 + 0.2 * 70 = 82.
Result<json> rate_supplier(FunctionCall& c) {
  if (auto s = check_named("manufacturing:rateSupplier", c.args,
                           {{"accountId", V::Str}, {"scores", V::List}, {"notes", V::Str, true}});
      !s)
    return s.error();
  double total = 0;
  // Checking and adding up share one loop, but the row is stored only after it, so a bad entry
  // halfway through leaves no partial rating behind.
  for (const auto& s : c.args["scores"]) {
    if (!s.is_object() || !s.contains("criteriaId") || !s["score"].is_number())
      return make_error("ArgumentValidationError: scores must be {criteriaId, score} objects");
    // A criteriaId that matches no criterion adds nothing. The sum is not divided by the weights
    // used, so rating one criterion of weight 0.4 with 90 gives 36, not 90.
    for (const auto& crit : tbl(c.state, "supplierRatingCriteria"))
      if (str(crit, "_id") == str(s, "criteriaId")) total += num(crit, "weight") * num(s, "score");
  }
  json row = c.args;
  row["_id"] = new_id(c.state, 'r');
  row["weightedScore"] = round2(total);
  tbl(c.state, "supplierRatings").push_back(row);
  return row;
}

// ---- manufacturing time ------------------------------------------------------------

double seconds_per_unit(State& st, const std::string& category) {
  // A category without a rule counts as 0 seconds, so the part adds no time but does not stop the
  // calculation.
  for (const auto& r : tbl(st, "mfgTimeRules"))
    if (str(r, "category") == category) return num(r, "secondsPerUnit");
  return 0;
}

// The time of one set from the recipe and the rules, or nothing without a recipe.
std::optional<json> calculated_time(State& st, const std::string& code) {
  // The first recipe for the product decides, as the function returns from inside the loop. With
  // the sample rules, 2 cable parts and 4 terminals take 2 * 20 + 4 * 30 = 160 seconds.
  for (const auto& r : st.data.rows("recipes")) {
    if (str(r, "productCode") != code) continue;
    json lines = json::array();
    double total = 0;
    for (const auto& comp : r["components"]) {
      const std::string mat = str(comp, "materialCode");
      // rfind with position 0 only tests whether the code starts with the prefix. These category
      // names must match the ones in mfgTimeRules exactly. Any other prefix gets an empty
      // category, for which the sample rules give 0 seconds, but its line still appears in the
      // breakdown.
      std::string category = mat.rfind("KBL", 0) == 0   ? "KABLO"
                             : mat.rfind("TRM", 0) == 0 ? "TERMINAL"
                             : mat.rfind("KON", 0) == 0 ? "KONNEKTOR"
                                                        : "";
      double secs = num(comp, "quantity") * seconds_per_unit(st, category);
      total += secs;
      lines.push_back({{"materialCode", mat}, {"category", category}, {"seconds", secs}});
    }
    return json{{"materialCode", code},
                {"totalSeconds", round2(total)},
                {"source", "calculated"},
                {"breakdown", lines}};
  }
  return std::nullopt;
}

Result<json> upsert_rule(FunctionCall& c) {
  if (auto s =
          check_args("manufacturingTime:upsertRule", c.args,
                     {{"category", V::Str}, {"secondsPerUnit", V::Num}, {"description", V::Str}});
      !s)
    return s.error();
  json row = c.args;
  // The category is the key, and an existing rule is replaced whole. Times already stored in
  // mfgTimes are not touched; they follow the new rule only when calculate_time or batch_times
  // runs again.
  if (json* r = find_row(tbl(c.state, "mfgTimeRules"), "category", str(row, "category"))) {
    *r = row;
    return json{{"updated", true}, {"rule", row}};
  }
  tbl(c.state, "mfgTimeRules").push_back(row);
  return json{{"created", true}, {"rule", row}};
}

Result<json> get_time(FunctionCall& c) {
  if (auto s = check_args("manufacturingTime:getTime", c.args, {{"materialCode", V::Str}}); !s)
    return s.error();
  const std::string code = str(c.args, "materialCode");
  // A stored time goes before a calculated one, whatever its source. The calculated time is
  // returned without being saved, so it follows the current rules and recipe on each call. Null
  // means there is neither.
  if (json* t = find_row(tbl(c.state, "mfgTimes"), "materialCode", code)) return *t;
  if (auto t = calculated_time(c.state, code)) return *t;
  return json(nullptr);
}

Result<json> set_time(FunctionCall& c) {
  if (auto s = check_args("manufacturingTime:setTime", c.args,
                          {{"materialCode", V::Str}, {"totalSeconds", V::Num}, {"source", V::Str}});
      !s)
    return s.error();
  json row = c.args;
  // One row is kept per material. Storing it with the source "manual" protects it from
  // calculate_time and batch_times; under any other source the next calculation overwrites it.
  if (json* t = find_row(tbl(c.state, "mfgTimes"), "materialCode", str(row, "materialCode")))
    *t = row;
  else
    tbl(c.state, "mfgTimes").push_back(row);
  return row;
}

Result<json> calculate_time(FunctionCall& c) {
  if (auto s =
          check_args("manufacturingTime:calculateFromRecipe", c.args, {{"materialCode", V::Str}});
      !s)
    return s.error();
  const std::string code = str(c.args, "materialCode");
  // This points into the mfgTimes array, so it must not be used after a push_back, which may move
  // the rows. Below, the row is either overwritten in place or a new one is appended, never both.
  json* stored = find_row(tbl(c.state, "mfgTimes"), "materialCode", code);
  // A manual time is kept and returned with a note instead of an error. This comes before the
  // recipe lookup, so a product with a manual time and no recipe does not fail.
  if (stored && str(*stored, "source") == "manual")
    return json{{"materialCode", code}, {"skipped", "manual time kept"}, {"time", *stored}};
  auto t = calculated_time(c.state, code);
  if (!t) return make_error("No recipe for " + code);
  if (stored)
    *stored = *t;
  else
    tbl(c.state, "mfgTimes").push_back(*t);
  return *t;
}

// Removes the stored time, manual or calculated. Afterwards get_time falls back to calculating
// from the recipe. Deleting a code that has no stored time is no error, and the deleted flag tells
// the two cases apart.
Result<json> delete_time(FunctionCall& c) {
  if (auto s = check_args("manufacturingTime:deleteTimeByCode", c.args, {{"materialCode", V::Str}});
      !s)
    return s.error();
  json& rows = tbl(c.state, "mfgTimes");
  const std::string code = str(c.args, "materialCode");
  for (auto it = rows.begin(); it != rows.end(); ++it)
    if (str(*it, "materialCode") == code) {
      rows.erase(it);
      return json{{"deleted", true}, {"materialCode", code}};
    }
  return json{{"deleted", false}, {"materialCode", code}};
}

Result<json> batch_times(FunctionCall& c) {
  if (auto s = check_args("manufacturingTime:batchCalculateTimes", c.args,
                          {{"sinceDate", V::Str, true}, {"dryRun", V::Bool, true}});
      !s)
    return s.error();
  const bool dry = c.args.value("dryRun", false);
  json done = json::array();
  // Many orders can name the same product; the set makes sure that each is calculated once and
  // fixes the order of the answer by code.
  std::set<std::string> products;
  for (const auto& so : c.state.data.rows("salesOrders")) products.insert(str(so, "productCode"));
  for (const auto& code : products) {
    // Looked up anew for each product, because the push_back at the end of an earlier round may
    // have moved the rows.
    json* stored = find_row(tbl(c.state, "mfgTimes"), "materialCode", code);
    // Products with a manual time, like those without a recipe, are passed over silently and do
    // not appear in the calculated list.
    if (stored && str(*stored, "source") == "manual") continue;
    auto t = calculated_time(c.state, code);
    if (!t) continue;
    done.push_back({{"materialCode", code}, {"totalSeconds", (*t)["totalSeconds"]}});
    // The result is noted before this test, so a dry run reports the same products and seconds as
    // a real run but leaves mfgTimes unchanged.
    if (dry) continue;
    if (stored)
      *stored = *t;
    else
      tbl(c.state, "mfgTimes").push_back(*t);
  }
  return json{{"sinceDate", c.args.value("sinceDate", "2024-01-01")},
              {"dryRun", dry},
              {"calculated", done}};
}

}  // namespace

void add_tools_orders_functions(FunctionTable& t) {
  // try_emplace does nothing when the name is already in the table, so the first registration
  // wins. This function must therefore run after those whose versions should take precedence.
  auto add = [&t](const char* name, Function f) { t.try_emplace(name, std::move(f)); };
  add("commodityPrices:list", q(commodity_list));
  add("commodityPrices:latest", q(commodity_latest));
  add("commodityPrices:commodities", q(commodities));
  add("commodityPrices:getMaterialCommodityWeight", q(material_weight));
  add("commodityPrices:listMaterialCommodityWeights", q(list_weights));
  add("commodityPrices:setMaterialCommodityWeight", m(set_weight));
  add("commodityPrices:materialCommodityCost", q(commodity_cost));

  add("analytics:deliveryPerformance", q(delivery_performance));
  add("analytics:orderProfitability", q(order_profitability));
  add("analytics:cashFlowForecast", q(cash_flow));
  add("analytics:priceTrend", q(price_trend));
  add("analytics:receivableAging", q(receivable_aging));
  add("analytics:inventoryAging", q(inventory_aging));
  add("analytics:reorderAlerts", q(reorder_alerts));
  add("analytics:materialTraceability", q(traceability));
  add("analytics:nonConformanceTrends", q(nc_trends));
  add("analytics:customerOrderPatterns", q(customer_patterns));
  add("analytics:bomComparison", q(bom_compare));
  add("analytics:whatIfCommodity", q(what_if));
  add("analytics:overdueInvoices", q(overdue_invoices));
  add("analytics:supplierCertificateExpiry", q(cert_expiry));
  add("analytics:mcpUsageStats", q(mcp_usage));

  add("dashboard:getStockBulk", q(stock_bulk));
  add("dashboard:getAccountsPayableReceivable", q(payable_receivable));
  add("finance:getAccountBalances", q(account_balances));
  add("dashboard:getBankBalances", q(bank_balances));
  add("dashboard:setBankBalances", m(set_bank_balances));

  // The name is written twice on purpose: once as the key in the table and once for the argument
  // check inside the function. Both must be changed together. The same holds for the other entries
  // built by the factory functions.
  add("manufacturing:createMachine",
      create_in("manufacturing:createMachine", "machines", 'k', {{"name", V::Str}}));
  add("manufacturing:updateMachine",
      update_in("manufacturing:updateMachine", "machines", "machineId"));
  add("manufacturing:removeMachine",
      delete_in("manufacturing:removeMachine", "machines", "machineId"));
  add("manufacturing:listOperationCodes",
      list_of("manufacturing:listOperationCodes", "operationCodes"));
  add("manufacturing:createOperationCode",
      create_in("manufacturing:createOperationCode", "operationCodes", 'o',
                {{"code", V::Str}, {"name", V::Str}}));
  // seed has no rows for testTools, so unless the table was filled elsewhere, this answers null
  // until createTestTool has added one.
  add("manufacturing:getTestTool", get_in("manufacturing:getTestTool", "testTools", "testToolId"));
  add("manufacturing:createTestTool",
      create_in("manufacturing:createTestTool", "testTools", 't', {{"name", V::Str}}));
  add("manufacturing:createCompetency",
      create_in("manufacturing:createCompetency", "competencies", 'c', {{"name", V::Str}}));
  add("manufacturing:listToolingInstances",
      list_of("manufacturing:listToolingInstances", "toolingInstances"));
  add("manufacturing:listToolingConfigurations",
      list_of("manufacturing:listToolingConfigurations", "toolingConfigurations"));
  add("manufacturing:listSupplierRatingCriteria",
      list_of("manufacturing:listSupplierRatingCriteria", "supplierRatingCriteria"));
  add("manufacturing:getSupplierRating", q(supplier_rating));
  add("manufacturing:rateSupplier", m(rate_supplier));
  add("manufacturing:listTodos", list_of("manufacturing:listTodos", "todos"));
  add("manufacturing:createTodo", create_todo());
  add("manufacturing:updateTodo", update_in("manufacturing:updateTodo", "todos", "todoId"));
  add("manufacturing:deleteTodo", delete_in("manufacturing:deleteTodo", "todos", "todoId"));

  add("manufacturingTime:listRules", list_of("manufacturingTime:listRules", "mfgTimeRules"));
  add("manufacturingTime:upsertRule", m(upsert_rule));
  // Lists stored times only. A product whose time get_time would merely calculate does not appear
  // here until calculateFromRecipe, batchCalculateTimes or setTime has saved it.
  add("manufacturingTime:listTimes", list_of("manufacturingTime:listTimes", "mfgTimes"));
  add("manufacturingTime:getTime", q(get_time));
  add("manufacturingTime:setTime", m(set_time));
  add("manufacturingTime:calculateFromRecipe", m(calculate_time));
  add("manufacturingTime:deleteTimeByCode", m(delete_time));
  add("manufacturingTime:batchCalculateTimes", m(batch_times));
}

}  // namespace orv::sandbox
