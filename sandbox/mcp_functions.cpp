// Backend functions behind the MCP tools of the manufacturing group: the
// manufacturing plan, material substitutes, bulk recipes, production
// progress, shop-floor stock, stock valuation, BOM costs, latest and
// reference prices, and the organisation's ERP settings. Arguments are
// checked the way the backend's validators check them (missing, extra and
// wrongly typed fields are refused), so a tool that sends the wrong shape
// fails here as it would there.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "internal.h"

namespace orv::sandbox {
namespace {

// ---- argument validation -------------------------------------------------------

const char* validator_name(V v) {
  // These spellings appear only in the mismatch message of check_args; a new kind of V needs a
  // case here and in fits.
  switch (v) {
    case V::Str:
      return "v.string()";
    case V::Num:
      return "v.float64()";
    case V::Bool:
      return "v.boolean()";
    case V::StrList:
      return "v.array(v.string())";
    case V::List:
      return "v.array(v.any())";
    case V::Any:
      return "v.any()";
    case V::Obj:
      return "v.object()";
  }
  return "v.any()";
}

// Num takes integers as well as fractions, and an empty array passes as StrList because all_of
// holds for no elements. A null value fits nothing but Any, so an optional field must be left out
// rather than sent as null.
bool fits(const json& value, V v) {
  switch (v) {
    case V::Str:
      return value.is_string();
    case V::Num:
      return value.is_number();
    case V::Bool:
      return value.is_boolean();
    case V::StrList:
      return value.is_array() &&
             std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_string(); });
    case V::List:
      return value.is_array();
    case V::Any:
      return true;
    case V::Obj:
      return value.is_object();
  }
  return false;
}

}  // namespace

// Compares the arguments with the rules in both directions: first every sent field must have a
// rule and fit it, then every required rule must have a field. The handlers call this before
// anything else, which is why they can index required fields directly afterwards.
Status check_args(const std::string& fn, const json& args, const std::vector<FieldRule>& rules) {
  auto fail = [&](const std::string& detail) {
    return make_error("ArgumentValidationError: " + detail + " (in " + fn + ")");
  };
  // Null arguments count as an empty object here: they pass when no rule is required and otherwise
  // fail below on the first required field.
  if (!args.is_null() && !args.is_object()) return fail("arguments are not an object");
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      const FieldRule* rule = nullptr;
      for (const auto& r : rules)
        if (key == r.name) rule = &r;
      if (!rule)
        return fail("Object contains extra field `" + key + "` that is not in the validator");
      if (!fits(value, rule->v))
        return fail("Value for `" + key + "` does not match validator " + validator_name(rule->v));
    }
  }
  // Runs after the loop over sent fields, so a misspelt required field is reported as an extra
  // field, not as a missing one.
  for (const auto& r : rules)
    if (!r.optional && !(args.is_object() && args.contains(r.name)))
      return fail(std::string("Object is missing the required field `") + r.name + "`");
  return Ok{};
}

namespace {

// A value of the wrong type gives the default just as an absent one does, so callers cannot tell
// the two apart.
double num(const json& o, const char* key, double def = 0) {
  auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<double>() : def;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Halves round away from zero. For 2.34567 and 2 digits, 234.567 becomes 235 and the result is
// 2.35.
double round_to(double v, int digits) {
  double f = std::pow(10.0, digits);
  return std::round(v * f) / f;
}

// One counter serves every letter, so two ids from here differ in their number as well as in their
// prefix. With the counter at 6, the letter r gives r58 followed by 7 padded with zeros to 28
// digits, 31 characters in all, which fits the buffer.
std::string next_id(State& st, char table) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c58%028ld", table, ++st.counter);
  return buf;
}

// ---- tables this file adds, filled on first use ------------------------------

json purchase_price(const char* code, double usd, double price, const char* currency, double rate,
                    const char* ref, const char* supplier, double days_ago) {
  // The USD price is passed in, not computed, so a new sample row must keep the three figures in
  // step: 3.6 TRY at a rate of 0.0305 is 0.1098, entered as 0.11. The date lies days_ago days, in
  // milliseconds, before the fixed sample epoch.
  return {{"materialCode", code},
          {"priceType", "purchase"},
          {"priceUsd", usd},
          {"price", price},
          {"currency", currency},
          {"rateToUsd", rate},
          {"orderRef", ref},
          {"counterparty", supplier},
          {"date", kSampleEpochMs - days_ago * 86400000.0}};
}

json sales_price(const char* code, double usd, double price, const char* currency, double rate,
                 const char* ref, const char* customer, double days_ago) {
  // Both kinds of price share one row layout, so the customer lands in counterparty, where a
  // purchase row holds the supplier.
  json p = purchase_price(code, usd, price, currency, rate, ref, customer, days_ago);
  p["priceType"] = "sales";
  return p;
}

// Gives the starting content by table name. orgSettings is a single object that the handlers index
// by key; the other tables are arrays of rows, and a name without sample rows gets an empty array.
json seed(const std::string& name) {
  if (name == "materialReplacements")
    return json::array({{{"_id", "mr5800000000000000000000000000001"},
                         {"materialCode", "KBL-0002"},
                         {"replacementCode", "KBL-0001"},
                         {"notes", "Kırmızı yoksa siyah kullanılabilir (müşteri onaylı)"}}});
  if (name == "latestPrices")
    return json::array({
        purchase_price("KBL-0001", 0.085, 0.085, "USD", 1, "PO-2024-0042",
                       "Anadolu Kablo ve Teknolojileri San. Tic. A.Ş.", 25),
        purchase_price("KBL-0002", 0.11, 3.6, "TRY", 0.0305, "PO-2024-0038",
                       "Anadolu Kablo ve Teknolojileri San. Tic. A.Ş.", 40),
        purchase_price("KBL-0003", 0.19, 0.175, "EUR", 1.085, "PO-2024-0031", "Kablo Dünyası", 60),
        purchase_price("KBL-0004", 0.42, 0.42, "USD", 1, "PO-2024-0029", "Kablo Dünyası", 75),
        purchase_price("TRM-0101", 0.012, 0.39, "TRY", 0.0305, "PO-2024-0043", "Öz Metal Terminal",
                       3),
        purchase_price("TRM-0102", 0.035, 0.035, "USD", 1, "PO-2024-0027", "Öz Metal Terminal", 90),
        purchase_price("KON-0201", 0.24, 0.22, "EUR", 1.085, "PO-2024-0035", "Konnektör A.Ş.", 50),
        purchase_price("SZD-0301", 0.018, 0.018, "USD", 1, "PO-2024-0030", "Konnektör A.Ş.", 70),
        purchase_price("BNT-0401", 0.9, 29.5, "TRY", 0.0305, "PO-2024-0040", "Yapı Bant", 12),
        sales_price("HRN-1001", 3.4, 3.4, "USD", 1, "SO-2024-0002", "Güneş Elektrik", 35),
        sales_price("HRN-1002", 1.05, 0.97, "EUR", 1.085, "SO-2024-0001",
                    "Otomotiv Sanayi ve Ticaret A.Ş. Bursa Fabrikası", 20),
        sales_price("HRN-1003", 2.1, 68.9, "TRY", 0.0305, "SO-2024-0003",
                    "Çelik Beyaz Eşya Üretim A.Ş.", 2),
    });
  if (name == "referencePrices") return json::array();
  if (name == "productionProgress")
    return json::array({{{"_id", "pp5800000000000000000000000000001"},
                         {"productId", "HRN-1002"},
                         {"ficheno", "UE-000124"},
                         {"operation", "cutting"},
                         {"setsCompleted", 400000},
                         {"source", "tablet"},
                         {"recordedAt", kSampleEpochMs - 86400000.0}}});
  if (name == "orgSettings")
    return {{"labourHourlyCostUsd", 12.5},
            {"erpType", "logo"},
            {"stockSyncEnabled", true},
            {"erpnextStatus", "not_configured"},
            {"stockDataSource", "logo"}};
  return json::array();
}

// The table, filled with its sample rows the first time it is used.
json& tbl(State& st, const std::string& name) {
  // Has to be asked before table() is called, because afterwards the name may exist whether or not
  // it was ever filled. A table whose rows were all deleted still exists and is not seeded again.
  bool fresh = !st.data.tables.count(name);
  json& t = st.data.table(name);
  if (fresh) t = seed(name);
  return t;
}

// The pointer refers into the rows passed in, so it must not be kept across an insert or erase on
// that table. The first match wins; no match gives null.
const json* find_by(const json& rows, const char* key, const std::string& value) {
  for (const auto& r : rows)
    if (str(r, key) == value) return &r;
  return nullptr;
}

// Accepts either a product code or a recipe code and returns the first row that matches on one of
// them. Callers must handle null, and must not hold the pointer while the recipes table changes.
const json* recipe_of(State& st, const std::string& product) {
  for (const auto& r : st.data.rows("recipes"))
    if (str(r, "productCode") == product || str(r, "recipeCode") == product) return &r;
  return nullptr;
}

// A row in latestPrices wins over a reference price, and the reference price fills in only for
// purchases; a sales price without a latest row stays absent. The two tables keep the amount under
// different names, priceUsd and unitPriceUsd.
std::optional<double> price_of(State& st, const std::string& code, const char* type) {
  for (const auto& p : tbl(st, "latestPrices"))
    if (str(p, "materialCode") == code && str(p, "priceType") == type) return num(p, "priceUsd");
  for (const auto& p : tbl(st, "referencePrices"))
    if (std::string(type) == "purchase" && str(p, "materialCode") == code)
      return num(p, "unitPriceUsd");
  return std::nullopt;
}

// Hours of work per piece, by the first letters of the product code.
constexpr double kHoursPerPiece = 0.2;

// Costs one piece. Component quantities are per recipe batch, so each is divided by the batch
// size: a batch of 10 that uses 5 units at 0.085 USD adds 0.0425 per piece. Without a recipe the
// result holds only the code and an error, so callers must check for the other keys before reading
// them.
json bom_cost(State& st, const std::string& code) {
  const json* recipe = recipe_of(st, code);
  if (!recipe) return {{"materialCode", code}, {"error", "no recipe"}};
  double per = num(*recipe, "quantity", 1);
  // A batch size of zero is taken as one piece, which keeps the division below finite.
  if (per == 0) per = 1;
  double material_cost = 0;
  json missing = json::array();
  for (const auto& c : recipe->value("components", json::array())) {
    std::string mc = str(c, "materialCode");
    auto price = price_of(st, mc, "purchase");
    // A component without a price adds nothing to the sum, so the cost is then a lower bound; its
    // code goes into missingPrices and the result is marked tainted.
    if (!price)
      missing.push_back(mc);
    else
      material_cost += *price * num(c, "quantity") / per;
  }
  // The same 0.2 hours apply to every product. At the sample rate of 12.5 USD an hour that is 2.5
  // USD per piece.
  double labour = kHoursPerPiece * num(tbl(st, "orgSettings"), "labourHourlyCostUsd");
  double total = material_cost + labour;
  json out = {{"materialCode", code},
              {"bomCostUsd", round_to(material_cost, 4)},
              {"labourCostUsd", round_to(labour, 4)},
              {"totalCostUsd", round_to(total, 4)},
              {"tainted", !missing.empty()},
              {"missingPrices", missing}};
  // The margin keys exist only when a sales price is known. They are worked out from the unrounded
  // total: a price of 3.4 against 2.5425 gives 0.8575, or 25.22 percent of the selling price.
  if (auto sell = price_of(st, code, "sales")) {
    out["sellingPriceUsd"] = *sell;
    out["marginUsd"] = round_to(*sell - total, 4);
    out["marginPct"] = round_to((*sell - total) / *sell * 100, 2);
  }
  return out;
}

// A missing deliveredQuantity counts as zero, leaving the full ordered quantity open.
double remaining_of(const json& order) {
  return num(order, "quantity") - num(order, "deliveredQuantity");
}

// ---- the functions -------------------------------------------------------------------

Result<json> manufacturing_plan(FunctionCall& c) {
  // Walks the open orders in table order and lets each one draw on the same running stock, so
  // earlier orders get material first. Each order is then filed as producible or blocked according
  // to the shortages it met.
  const std::string fn = "dashboard:manufacturingPlan";
  if (auto s = check_args(fn, c.args, {}); !s) return s.error();
  State& st = c.state;
  json now = json::array(), blocked = json::array(), purchase = json::array();
  std::map<std::string, double> left;
  // A working copy of the stock by material code; planning leaves the materials table itself
  // unchanged.
  for (const auto& m : st.data.rows("materials")) left[str(m, "code")] = num(m, "stock");
  double pieces = 0;
  for (const auto& order : st.data.rows("salesOrders")) {
    if (str(order, "status") != "open") continue;
    const std::string product = str(order, "productCode");
    const json* recipe = recipe_of(st, product);
    double qty = remaining_of(order);
    json entry = {{"orderNo", str(order, "orderNo")},
                  {"customer", str(order, "customerName")},
                  {"productCode", product},
                  {"quantity", qty}};
    json blockers = json::array();
    if (recipe) {
      double per = num(*recipe, "quantity", 1);
      for (const auto& comp : recipe->value("components", json::array())) {
        std::string mc = str(comp, "materialCode");
        // Scales the batch recipe to the open quantity: 5 units per batch of 10 and 200 open
        // pieces need 100 units.
        double need = num(comp, "quantity") / (per == 0 ? 1 : per) * qty;
        // A component that is not among the materials starts at zero here, and through this lookup
        // also gets a line in stockAfterOrders.
        double have = left[mc];
        // The need is deducted even when the stock falls short or the order ends up blocked, so
        // the balance can go negative. With 100 in stock and needs of 80, 50 and 40 it runs 20,
        // -30, -70.
        left[mc] = have - need;
        if (have >= need) continue;
        json subs = json::array();
        for (const auto& r : tbl(st, "materialReplacements"))
          if (str(r, "materialCode") == mc) subs.push_back(str(r, "replacementCode"));
        // Any purchase order for the item counts, whatever its status or quantity.
        bool has_po = find_by(st.data.rows("purchaseOrders"), "itemCode", mc) != nullptr;
        // Clamping the balance at zero keeps an earlier order's shortage from being charged again.
        // In the run of 80, 50 and 40 against 100, the shortages are 0, 30 and 40, which add up to
        // the 70 that is really lacking.
        json b = {{"materialCode", mc},
                  {"required", round_to(need, 3)},
                  {"available", round_to(std::max(have, 0.0), 3)},
                  {"shortage", round_to(need - std::max(have, 0.0), 3)},
                  {"hasPO", has_po},
                  {"substitutes", subs},
                  {"nonBlockable", mc.rfind("BNT-", 0) == 0}};
        blockers.push_back(b);
        // Added once per order and component, so a material can occur several times and a reader
        // has to sum the quantities.
        purchase.push_back({{"materialCode", mc}, {"quantity", b["shortage"]}});
      }
    }
    // A shortage holds an order back only if the material lacks the BNT- prefix and has no
    // substitute on file. An order without a recipe has no blockers and therefore counts as
    // producible.
    bool blocking = std::any_of(blockers.begin(), blockers.end(), [](const json& b) {
      return !b["nonBlockable"].get<bool>() && b["substitutes"].empty();
    });
    entry["blockers"] = blockers;
    (blocking ? blocked : now).push_back(entry);
    // Blocked orders count too, so workloadHours covers all open work: 500 open pieces make 100
    // hours.
    pieces += qty;
  }
  json remaining = json::array();
  for (const auto& [code, qty] : left)
    remaining.push_back({{"materialCode", code}, {"stock", qty}});
  // The two lists that are always empty keep the reply's shape complete; orders are sorted only
  // into producibleNow and blocked. The summary counts come from those same two lists, so
  // openOrders is always their sum.
  return json{{"producibleNow", now},
              {"partiallyProducible", json::array()},
              {"blocked", blocked},
              {"startableIncomplete", json::array()},
              {"purchaseRequirement", purchase},
              {"stockAfterOrders", remaining},
              {"summary",
               {{"openOrders", now.size() + blocked.size()},
                {"producibleNow", now.size()},
                {"blocked", blocked.size()},
                {"workloadHours", round_to(pieces * kHoursPerPiece, 1)}}}};
}

Result<json> list_replacements(FunctionCall& c) {
  const std::string fn = "dashboard:listMaterialReplacements";
  if (auto s = check_args(fn, c.args, {{"materialCode", V::Str, true}}); !s) return s.error();
  std::string only = str(c.args, "materialCode");
  json out = json::array();
  // An empty code means no filter, so sending "" lists the same rows as leaving the field out.
  for (const auto& r : tbl(c.state, "materialReplacements"))
    if (only.empty() || str(r, "materialCode") == only) out.push_back(r);
  return out;
}

Result<json> add_replacement(FunctionCall& c) {
  const std::string fn = "dashboard:addMaterialReplacement";
  if (auto s = check_args(
          fn, c.args,
          {{"materialCode", V::Str}, {"replacementCode", V::Str}, {"notes", V::Str, true}});
      !s)
    return s.error();
  // Both codes must be known materials, and the error names the first that is not. The pair is
  // stored in one direction: the plan finds it from materialCode only, so a mutual substitution
  // takes two rows.
  const json& materials = c.state.data.rows("materials");
  for (const char* key : {"materialCode", "replacementCode"})
    if (!find_by(materials, "code", str(c.args, key)))
      return make_error("Material not found: " + str(c.args, key));
  json row = {{"_id", next_id(c.state, 'r')},
              {"materialCode", str(c.args, "materialCode")},
              {"replacementCode", str(c.args, "replacementCode")}};
  if (c.args.contains("notes")) row["notes"] = c.args["notes"];
  tbl(c.state, "materialReplacements").push_back(row);
  return json{{"_id", row["_id"]}};
}

Result<json> remove_replacement(FunctionCall& c) {
  const std::string fn = "dashboard:removeMaterialSubstitute";
  if (auto s = check_args(fn, c.args, {{"id", V::Str}}); !s) return s.error();
  json& t = tbl(c.state, "materialReplacements");
  std::string id = str(c.args, "id");
  for (auto it = t.begin(); it != t.end(); ++it) {
    if (str(*it, "_id") != id) continue;
    // Erasing invalidates the iterator, so the function must return at once instead of continuing
    // the loop.
    t.erase(it);
    return json{{"removed", true}};
  }
  return make_error("Substitute mapping not found: " + id);
}

Result<json> recipes_bulk(FunctionCall& c) {
  const std::string fn = "dashboard:getRecipesBulk";
  if (auto s = check_args(fn, c.args, {{"recipeCodes", V::StrList}}); !s) return s.error();
  json out = json::object();
  // The result is keyed by the code as requested, whether it matched a product or a recipe code.
  // An unknown code maps to null, and a repeated code yields a single entry.
  for (const auto& code : c.args["recipeCodes"]) {
    const json* r = recipe_of(c.state, code.get<std::string>());
    out[code.get<std::string>()] = r ? *r : json(nullptr);
  }
  return out;
}

Result<json> resolve_progress(FunctionCall& c) {
  const std::string fn = "dashboard:resolveProductsForProgress";
  if (auto s = check_args(fn, c.args, {{"codes", V::StrList}}); !s) return s.error();
  json out = json::array();
  for (const auto& code : c.args["codes"]) {
    std::string q = code.get<std::string>();
    json matches = json::array();
    for (const auto& po : c.state.data.rows("productionOrders")) {
      std::string item = str(po, "itemCode");
      // Users may give just the end of a code: "1002" finds HRN-1002. An empty query has to be
      // skipped because every string ends with the empty one.
      if (q.empty() || !ends_with(item, q)) continue;
      matches.push_back({{"productId", item},
                         {"ficheno", str(po, "ficheno")},
                         {"description", str(po, "description")},
                         {"plannedQuantity", num(po, "plannedQuantity")},
                         {"actualQuantity", num(po, "producedQuantity")}});
    }
    // Each query gets an entry, even without matches, in the order asked. Matches are per
    // production order, so one product with two orders appears twice.
    out.push_back({{"query", q}, {"matches", matches}});
  }
  return out;
}

Result<json> record_progress(FunctionCall& c) {
  // Takes either a finished set count or a raw material quantity to convert into sets through the
  // recipe. Everything that can be refused is checked before the id is drawn and the row is
  // stored, so a failed call leaves no trace in the progress table.
  const std::string fn = "dashboard:recordProductionProgress";
  if (auto s = check_args(fn, c.args,
                          {{"productId", V::Str},
                           {"operation", V::Str},
                           {"ficheno", V::Str, true},
                           {"setsCompleted", V::Num, true},
                           {"rawQuantity", V::Num, true},
                           {"rawMaterialCode", V::Str, true},
                           {"notes", V::Str, true},
                           {"source", V::Str}});
      !s)
    return s.error();
  static const std::vector<std::string> ops = {"cutting", "crimping", "assembly", "testing",
                                               "other"};
  std::string op = str(c.args, "operation");
  if (std::find(ops.begin(), ops.end(), op) == ops.end())
    return make_error("Invalid operation: " + op);
  std::string product = str(c.args, "productId");
  // The default of -1 stands for an absent count, so a negative count that was sent also takes the
  // raw material route. Zero is a valid count and is stored as such.
  double sets = num(c.args, "setsCompleted", -1);
  if (sets < 0) {
    if (!c.args.contains("rawQuantity") || !c.args.contains("rawMaterialCode"))
      return make_error("Either setsCompleted or rawQuantity with rawMaterialCode is required");
    const json* recipe = recipe_of(c.state, product);
    if (!recipe) return make_error("No recipe for product " + product);
    // Raw units used per piece. The lower limit on the batch size prevents a division by zero, and
    // a value still at zero afterwards means the material is absent from the recipe or has no
    // quantity there.
    double per_set = 0;
    for (const auto& comp : recipe->value("components", json::array()))
      if (str(comp, "materialCode") == str(c.args, "rawMaterialCode"))
        per_set = num(comp, "quantity") / std::max(num(*recipe, "quantity", 1), 1e-9);
    if (per_set <= 0)
      return make_error("Material " + str(c.args, "rawMaterialCode") + " is not in the BOM of " +
                        product);
    // Only whole sets count: at 2.5 units per set, 100 units give 40 sets and 99 units give 39.
    sets = std::floor(num(c.args, "rawQuantity") / per_set);
  }
  // Starts from the arguments, so the optional fields are kept as sent, including the raw quantity
  // behind a converted count. The assignments after it must stay later, since setsCompleted
  // replaces what the caller gave.
  json row = c.args;
  row["_id"] = next_id(c.state, 'p');
  row["setsCompleted"] = sets;
  row["recordedBy"] = c.session.user.email;
  // A fixed time rather than the clock, so repeated runs store equal rows.
  row["recordedAt"] = kSampleEpochMs;
  tbl(c.state, "productionProgress").push_back(row);
  return json{
      {"_id", row["_id"]}, {"productId", product}, {"operation", op}, {"setsCompleted", sets}};
}

Result<json> get_progress(FunctionCall& c) {
  const std::string fn = "dashboard:getProductionProgress";
  if (auto s = check_args(fn, c.args, {{"productId", V::Str}}); !s) return s.error();
  std::string product = str(c.args, "productId");
  json per_op = json::object();
  // These four are reported as zero even with no entries; "other" shows up only once something was
  // recorded under it.
  for (const char* op : {"cutting", "crimping", "assembly", "testing"}) per_op[op] = 0;
  for (const auto& r : tbl(c.state, "productionProgress"))
    if (str(r, "productId") == product) {
      std::string op = str(r, "operation");
      // Adds up all entries of one operation, so recording 10 and then 5 reports 15. The default
      // covers an operation not preset above.
      per_op[op] = per_op.value(op, 0.0) + num(r, "setsCompleted");
    }
  return json{{"productId", product}, {"operations", per_op}};
}

Result<json> list_progress(FunctionCall& c) {
  const std::string fn = "dashboard:listProductionProgress";
  if (auto s = check_args(fn, c.args, {{"productId", V::Str, true}}); !s) return s.error();
  std::string only = str(c.args, "productId");
  json out = json::array();
  // Rows come back as stored, in recording order and not summed, with the _id that deletion asks
  // for.
  for (const auto& r : tbl(c.state, "productionProgress"))
    if (only.empty() || str(r, "productId") == only) out.push_back(r);
  return out;
}

Result<json> delete_progress(FunctionCall& c) {
  const std::string fn = "dashboard:deleteProductionProgress";
  if (auto s = check_args(fn, c.args, {{"id", V::Str}}); !s) return s.error();
  // Checked after the arguments, so a malformed call gets the validator's error whoever sends it,
  // but before the lookup, so other users do not learn whether an id exists.
  if (!c.session.user.is_admin) return make_error("Forbidden: admin only");
  json& t = tbl(c.state, "productionProgress");
  std::string id = str(c.args, "id");
  for (auto it = t.begin(); it != t.end(); ++it) {
    if (str(*it, "_id") != id) continue;
    t.erase(it);
    return json{{"deleted", true}};
  }
  return make_error("Progress entry not found: " + id);
}

Result<json> floor_stock(FunctionCall& c) {
  // Estimates the material lying at the shop floor from the recipes and the progress of production
  // orders; it reads no stock figures.
  const std::string fn = "dashboard:getManufacturingFloorStock";
  if (auto s = check_args(fn, c.args, {{"fichenos", V::StrList, true}}); !s) return s.error();
  json wanted = c.args.value("fichenos", json::array());
  json orders = json::array();
  std::map<std::string, double> totals;
  for (const auto& po : c.state.data.rows("productionOrders")) {
    std::string f = str(po, "ficheno");
    bool listed = std::find(wanted.begin(), wanted.end(), json(f)) != wanted.end();
    // Without a list, every order that is not completed is taken; with one, exactly the listed
    // orders are, completed ones included. Numbers that match no order are passed over without an
    // error.
    if (wanted.empty() ? str(po, "status") == "completed" : !listed) continue;
    const json* recipe = recipe_of(c.state, str(po, "itemCode"));
    json materials = json::array();
    if (recipe) {
      double per = std::max(num(*recipe, "quantity", 1), 1e-9);
      // Counts the pieces made plus a tenth of the plan as started. With 200 made and 1000 planned
      // that is 300 pieces, so a component used twice per piece shows 600.
      double started = num(po, "producedQuantity") + num(po, "plannedQuantity") * 0.1;
      for (const auto& comp : recipe->value("components", json::array())) {
        // Rounded before it is added, so the totals equal the sum of the quantities shown per
        // order.
        double q = round_to(num(comp, "quantity") / per * started, 3);
        totals[str(comp, "materialCode")] += q;
        materials.push_back({{"materialCode", str(comp, "materialCode")}, {"quantity", q}});
      }
    }
    // An order without a recipe is still listed, with no materials.
    orders.push_back(
        {{"ficheno", f}, {"productCode", str(po, "itemCode")}, {"materials", materials}});
  }
  json total = json::array();
  for (const auto& [code, q] : totals) total.push_back({{"materialCode", code}, {"quantity", q}});
  return json{{"orders", orders}, {"totals", total}};
}

Result<json> stock_valuation(FunctionCall& c) {
  const std::string fn = "dashboard:getStockValuation";
  if (auto s = check_args(fn, c.args, {}); !s) return s.error();
  // A fixed rate that turns the USD prices into the TRY the reply declares; the rates in the price
  // rows are not used for this.
  constexpr double kTryPerUsd = 32.8;
  double raw = 0, finished = 0;
  json dead = json::array();
  for (const auto& m : c.state.data.rows("materials")) {
    std::string code = str(m, "code");
    auto buy = price_of(c.state, code, "purchase");
    auto sell = price_of(c.state, code, "sales");
    // The purchase price comes first and the sales price only stands in for it, while having a
    // sales price decides which sum the value joins. A stock of 100 at 0.085 USD adds 278.80 TRY.
    double value = num(m, "stock") * (buy ? *buy : sell ? *sell : 0) * kTryPerUsd;
    (sell ? finished : raw) += value;
    // Dead stock here means stock on hand with no known price of either kind; such an item adds
    // nothing to the two sums.
    if (num(m, "stock") > 0 && !buy && !sell) dead.push_back(code);
  }
  return json{{"currency", "TRY"},
              {"rawMaterialValue", round_to(raw, 2)},
              {"finishedGoodsValue", round_to(finished, 2)},
              {"deadStock", dead},
              {"excessStock", json::array()},
              {"floorStockValue", 0}};
}

Result<json> get_bom_cost(FunctionCall& c) {
  const std::string fn = "dashboard:getBomCost";
  if (auto s = check_args(fn, c.args, {{"materialCode", V::Str}}); !s) return s.error();
  // A missing recipe is not a failed call: the caller gets a normal result carrying an error
  // field.
  return bom_cost(c.state, str(c.args, "materialCode"));
}

Result<json> get_bom_cost_bulk(FunctionCall& c) {
  const std::string fn = "dashboard:getBomCostBulk";
  if (auto s = check_args(fn, c.args, {{"materialCodes", V::StrList}}); !s) return s.error();
  json results = json::array(), losing = json::array();
  for (const auto& code : c.args["materialCodes"]) {
    json cost = bom_cost(c.state, code.get<std::string>());
    // The key is absent when there is no recipe or no sales price, so it must be tested first. A
    // margin of exactly zero does not count as a loss.
    if (cost.contains("marginUsd") && cost["marginUsd"].get<double>() < 0) losing.push_back(code);
    results.push_back(std::move(cost));
  }
  return json{{"results", results}, {"lossMaking", losing}};
}

Result<json> set_labour_cost(FunctionCall& c) {
  const std::string fn = "dashboard:setLabourCost";
  if (auto s = check_args(fn, c.args, {{"labourHourlyCostUsd", V::Num}}); !s) return s.error();
  double cost = num(c.args, "labourHourlyCostUsd");
  if (cost < 0) return make_error("Labour cost must not be negative");
  // bom_cost reads this setting on each call, so the next cost query already uses the new rate.
  // Zero is accepted and removes labour from the cost.
  tbl(c.state, "orgSettings")["labourHourlyCostUsd"] = cost;
  return json{{"labourHourlyCostUsd", cost}};
}

Result<json> latest_prices(FunctionCall& c) {
  const std::string fn = "dashboard:getLatestPrices";
  if (auto s = check_args(fn, c.args,
                          {{"materialCodes", V::StrList, true}, {"priceType", V::Str, true}});
      !s)
    return s.error();
  json codes = c.args.value("materialCodes", json::array());
  std::string type = str(c.args, "priceType");
  json out = json::array();
  for (const auto& p : tbl(c.state, "latestPrices")) {
    // Both filters must match when given. An unknown price type is not refused; it simply matches
    // no row.
    if (!type.empty() && str(p, "priceType") != type) continue;
    // An empty code list means no filter, the same as leaving it out.
    if (!codes.empty() &&
        std::find(codes.begin(), codes.end(), json(str(p, "materialCode"))) == codes.end())
      continue;
    out.push_back(p);
  }
  return out;
}

Result<json> material_price(FunctionCall& c) {
  const std::string fn = "dashboard:getMaterialPrice";
  if (auto s = check_args(fn, c.args, {{"materialCode", V::Str}}); !s) return s.error();
  std::string code = str(c.args, "materialCode");
  json out = {
      {"materialCode", code}, {"purchaseOrders", json::array()}, {"salesOrders", json::array()}};
  // The two price keys appear only if such a row exists. Any type other than sales is filed as
  // latestPurchase, and of several rows of one type the last one stays, whereas price_of takes the
  // first.
  for (const auto& p : tbl(c.state, "latestPrices"))
    if (str(p, "materialCode") == code)
      out[str(p, "priceType") == "sales" ? "latestSales" : "latestPurchase"] = p;
  for (const auto& po : c.state.data.rows("purchaseOrders"))
    if (str(po, "itemCode") == code) out["purchaseOrders"].push_back(po);
  for (const auto& so : c.state.data.rows("salesOrders"))
    if (str(so, "productCode") == code) out["salesOrders"].push_back(so);
  return out;
}

Result<json> refresh_prices(FunctionCall& c) {
  const std::string fn = "latestPricesRefresh:refreshMutation";
  if (auto s = check_args(fn, c.args, {}); !s) return s.error();
  // Changes no price; it reports how many rows latestPrices holds, filling the table with its
  // samples if this is its first use.
  return json{{"refreshed", tbl(c.state, "latestPrices").size()}};
}

Result<json> cached_bom_costs(FunctionCall& c) {
  const std::string fn = "bomCostSync:getCachedBomCosts";
  if (auto s = check_args(fn, c.args,
                          {{"materialCodes", V::StrList, true},
                           {"taintedOnly", V::Bool, true},
                           {"lossMakingOnly", V::Bool, true}});
      !s)
    return s.error();
  json codes = c.args.value("materialCodes", json::array());
  bool tainted_only = c.args.value("taintedOnly", false);
  bool losing_only = c.args.value("lossMakingOnly", false);
  json out = json::array();
  // Costs are worked out afresh for each recipe, so a changed price or labour rate shows at once.
  // The code filter compares product codes only, not recipe codes.
  for (const auto& r : c.state.data.rows("recipes")) {
    std::string code = str(r, "productCode");
    if (!codes.empty() && std::find(codes.begin(), codes.end(), json(code)) == codes.end())
      continue;
    json cost = bom_cost(c.state, code);
    // This key can be read untested because the code comes from a recipe row, so bom_cost finds a
    // recipe. A sales price is not certain, hence the contains test for the margin.
    if (tainted_only && !cost["tainted"].get<bool>()) continue;
    if (losing_only && !(cost.contains("marginUsd") && cost["marginUsd"].get<double>() < 0))
      continue;
    cost["computedAt"] = kSampleEpochMs;
    out.push_back(std::move(cost));
  }
  return out;
}

Result<json> open_order_margin(FunctionCall& c) {
  const std::string fn = "bomCostSync:openOrderMarginAnalysis";
  if (auto s = check_args(fn, c.args, {{"marginThresholdPct", V::Num, true}}); !s) return s.error();
  // The threshold is in percent of the selling price and falls back to 15.
  double threshold = num(c.args, "marginThresholdPct", 15);
  json out = json::array();
  for (const auto& so : c.state.data.rows("salesOrders")) {
    if (str(so, "status") != "open") continue;
    json cost = bom_cost(c.state, str(so, "productCode"));
    // Products without a recipe or sales price have no margin and drop out. The comparison is
    // strict on the rounded figure: 14.99 is listed, 15 is not.
    if (!cost.contains("marginPct") || cost["marginPct"].get<double>() >= threshold) continue;
    cost["orderNo"] = str(so, "orderNo");
    cost["openQuantity"] = remaining_of(so);
    out.push_back(std::move(cost));
  }
  // Lowest margin first. The comparison may read marginPct directly because only rows that have it
  // were added.
  std::sort(out.begin(), out.end(), [](const json& a, const json& b) {
    return a["marginPct"].get<double>() < b["marginPct"].get<double>();
  });
  return json{{"thresholdPct", threshold}, {"products", out}};
}

Result<json> set_reference_price(FunctionCall& c) {
  const std::string fn = "bomCostSync:setMaterialReferencePrice";
  if (auto s = check_args(
          fn, c.args, {{"materialCode", V::Str}, {"unitPriceUsd", V::Num}, {"note", V::Str, true}});
      !s)
    return s.error();
  if (!c.session.user.is_admin) return make_error("Forbidden: admin only");
  std::string code = str(c.args, "materialCode");
  json& t = tbl(c.state, "referencePrices");
  // Built in full before the search, so an update replaces the entire old row; a note from before
  // is lost unless it is sent again.
  json row = {{"materialCode", code},
              {"unitPriceUsd", c.args["unitPriceUsd"]},
              {"setBy", c.session.user.email},
              {"setAt", kSampleEpochMs}};
  if (c.args.contains("note")) row["note"] = c.args["note"];
  // Replacing a match instead of appending keeps one row per material, which the lookup in
  // price_of depends on to see the newest value. The price takes effect in costs only while the
  // material has no purchase row in latestPrices.
  for (auto& r : t)
    if (str(r, "materialCode") == code) {
      r = row;
      return json{{"materialCode", code}, {"updated", true}};
    }
  t.push_back(row);
  return json{{"materialCode", code}, {"created", true}};
}

Result<json> list_reference_prices(FunctionCall& c) {
  if (auto s = check_args("bomCostSync:listReferencePrices", c.args, {}); !s) return s.error();
  // Starts out empty and grows only through setMaterialReferencePrice.
  return tbl(c.state, "referencePrices");
}

Result<json> org_config(FunctionCall& c) {
  if (auto s = check_args("dashboard:getOrgConfig", c.args, {}); !s) return s.error();
  const json& o = tbl(c.state, "orgSettings");
  // Indexing a const object requires the key to exist, so these four must stay in the seeded
  // settings. The labour rate is deliberately not part of this reply.
  return json{{"erpType", o["erpType"]},
              {"stockSyncEnabled", o["stockSyncEnabled"]},
              {"erpnextStatus", o["erpnextStatus"]},
              {"stockDataSource", o["stockDataSource"]}};
}

// The settings page's ERP choice.
Result<json> update_org_config(FunctionCall& c) {
  const std::string fn = "dashboard:updateOrgConfig";
  if (auto s = check_args(fn, c.args, {{"erpType", V::Str}}); !s) return s.error();
  static const std::vector<std::string> types = {"logo", "nexterp", "none"};
  std::string type = str(c.args, "erpType");
  // An unknown type is refused before the admin check, so this error reaches any user.
  if (std::find(types.begin(), types.end(), type) == types.end())
    return make_error("Invalid erpType: " + type);
  if (!c.session.user.is_admin) return make_error("Forbidden: admin only");
  // Only the type changes; the stock source, sync flag and status that getOrgConfig reports keep
  // their values.
  tbl(c.state, "orgSettings")["erpType"] = type;
  return json{{"erpType", type}};
}

}  // namespace

// Assignment replaces an entry already registered under the same name. Each handler repeats its
// name as a literal for error messages, so a rename has to be made in both places or refusals will
// show the old name.
void add_mcp_functions(FunctionTable& t) {
  t["dashboard:manufacturingPlan"] = q(manufacturing_plan);
  t["dashboard:listMaterialReplacements"] = q(list_replacements);
  t["dashboard:addMaterialReplacement"] = m(add_replacement);
  t["dashboard:removeMaterialSubstitute"] = m(remove_replacement);
  t["dashboard:getRecipesBulk"] = q(recipes_bulk);
  t["dashboard:resolveProductsForProgress"] = q(resolve_progress);
  t["dashboard:recordProductionProgress"] = m(record_progress);
  t["dashboard:getProductionProgress"] = q(get_progress);
  t["dashboard:listProductionProgress"] = q(list_progress);
  t["dashboard:deleteProductionProgress"] = m(delete_progress);
  t["dashboard:getManufacturingFloorStock"] = q(floor_stock);
  t["dashboard:getStockValuation"] = q(stock_valuation);
  t["dashboard:getBomCost"] = q(get_bom_cost);
  t["dashboard:getBomCostBulk"] = q(get_bom_cost_bulk);
  t["dashboard:setLabourCost"] = m(set_labour_cost);
  t["dashboard:getLatestPrices"] = q(latest_prices);
  t["dashboard:getMaterialPrice"] = q(material_price);
  t["latestPricesRefresh:refreshMutation"] = m(refresh_prices);
  t["bomCostSync:getCachedBomCosts"] = q(cached_bom_costs);
  t["bomCostSync:openOrderMarginAnalysis"] = q(open_order_margin);
  t["bomCostSync:setMaterialReferencePrice"] = m(set_reference_price);
  t["bomCostSync:listReferencePrices"] = q(list_reference_prices);
  t["dashboard:getOrgConfig"] = q(org_config);
  t["dashboard:updateOrgConfig"] = m(update_org_config);
}

}  // namespace orv::sandbox
