// Backend functions by path ("module:function"). One table serves the web
// app's CLI proxy and the deployment's function endpoints, so both roads in
// answer from the same rows.
#include <algorithm>

#include "internal.h"

namespace orv::sandbox {

// These capitalised names go into error messages. fn_kind_from reads the lower-case forms, so the
// two do not round-trip.
const char* fn_kind_name(FnKind k) {
  switch (k) {
    case FnKind::Query:
      return "Query";
    case FnKind::Mutation:
      return "Mutation";
    case FnKind::Action:
      return "Action";
  }
  return "Query";
}

// The match is exact: "query" is accepted, "Query" gives nullopt.
std::optional<FnKind> fn_kind_from(const std::string& text) {
  if (text == "query") return FnKind::Query;
  if (text == "mutation") return FnKind::Mutation;
  if (text == "action") return FnKind::Action;
  return std::nullopt;
}

// The password is left out on purpose of the answer's shape: session_answer sends this object to
// the caller.
json user_json(const User& u) {
  return {{"_id", u.id}, {"email", u.email}, {"fullName", u.full_name}, {"isAdmin", u.is_admin}};
}

Error arg_error(const std::string& fn, const std::string& detail) {
  return make_error("ArgumentValidationError: " + detail + " (in " + fn + ")");
}

// An empty string passes; only a missing field or another JSON type is refused. The value is
// returned as a copy, so it does not depend on args.
Result<std::string> text_arg(const json& args, const std::string& fn, const std::string& name) {
  auto it = args.find(name);
  if (it == args.end()) return arg_error(fn, "Object is missing the required field `" + name + "`");
  if (!it->is_string())
    return arg_error(fn, "Value for `" + name + "` does not match validator v.string()");
  return it->get<std::string>();
}

namespace {

// Gives a pointer to the first match inside the table, so it holds only while st.mu is held and
// the table is unchanged. Rows without the key, or with a non-string there, are passed over. The
// const result of Data::rows selects this overload over the writable one in internal.h.
const json* find_row(const json& table, const char* key, const std::string& value) {
  for (const auto& row : table) {
    auto it = row.find(key);
    if (it != row.end() && it->is_string() && it->get_ref<const std::string&>() == value)
      return &row;
  }
  return nullptr;
}

// Case-insensitive for ASCII letters; other bytes must match exactly.
bool contains_folded(const std::string& text, const std::string& needle_lower) {
  // The needle must already be lower case, as only text is folded here. An empty needle matches
  // every row, so an empty search lists all materials.
  if (needle_lower.empty()) return true;
  return to_lower(text).find(needle_lower) != std::string::npos;
}

Function query(std::function<Result<json>(FunctionCall&)> run, bool paginated = false) {
  return Function{FnKind::Query, paginated, std::move(run)};
}

// A list function answering a whole table; paginated on the direct road.
Function whole_table(const char* table, bool paginated = true) {
  // kind keeps its default, Query, and run stays empty. invoke_function must therefore test
  // whole_table before it calls run, since calling an empty std::function throws.
  Function f;
  f.paginated = paginated;
  f.whole_table = table;
  return f;
}

// Answers from the session the call came with and does not read the arguments.
Result<json> session_answer(FunctionCall& c) {
  const Org& org = c.state.org;
  return json{{"user", user_json(c.session.user)},
              {"org", {{"_id", org.id}, {"name", org.name}, {"slug", org.slug}}},
              {"tokenHash", c.session.token_hash}};
}

Result<json> get_material(FunctionCall& c) {
  auto code = text_arg(c.args, "dashboard:getMaterialByCode", "code");
  if (!code) return code.error();
  // No match is a successful null, not an error. A found row is copied, so the number clean-up in
  // invoke_function cannot touch the table.
  const json* row = find_row(c.state.data.rows("materials"), "code", *code);
  return row ? *row : json(nullptr);
}

Result<json> search_materials(FunctionCall& c) {
  auto q = text_arg(c.args, "dashboard:searchMaterials", "query");
  if (!q) return q.error();
  std::string needle = to_lower(*q);
  json out = json::array();
  for (const auto& row : c.state.data.rows("materials")) {
    if (contains_folded(row.value("code", ""), needle) ||
        contains_folded(row.value("name", ""), needle))
      out.push_back(row);
  }
  return out;
}

Result<json> material_properties(FunctionCall& c) {
  auto code = text_arg(c.args, "cableProps:getMaterialProperties", "materialCode");
  if (!code) return code.error();
  const json* row = find_row(c.state.data.rows("cableProperties"), "materialCode", *code);
  return row ? *row : json(nullptr);
}

// All fields are checked and gathered in changes before the row is touched, so one bad field
// leaves the material as it was.
Result<json> update_material(FunctionCall& c) {
  const std::string fn = "dashboard:updateMaterialFieldsByCode";
  auto code = text_arg(c.args, fn, "code");
  if (!code) return code.error();
  json changes = json::object();
  if (auto it = c.args.find("leadTimeDays"); it != c.args.end()) {
    // 14 passes, but 14.0 is parsed as a floating-point number and is refused.
    if (!it->is_number_integer() && !it->is_number_unsigned())
      return arg_error(fn, "Value for `leadTimeDays` does not match validator v.int64()");
    changes["leadTimeDays"] = *it;
  }
  if (auto it = c.args.find("safetyStock"); it != c.args.end()) {
    if (!it->is_number())
      return arg_error(fn, "Value for `safetyStock` does not match validator v.float64()");
    changes["safetyStock"] = *it;
  }
  if (auto it = c.args.find("priority"); it != c.args.end()) {
    static const std::vector<std::string> allowed = {"high", "medium", "low", ""};
    // is_string must come first, because get<std::string>() throws on other types.
    if (!it->is_string() ||
        std::find(allowed.begin(), allowed.end(), it->get<std::string>()) == allowed.end())
      return make_error("Invalid priority: must be high, medium, low or empty");
    changes["priority"] = *it;
  }
  // table() rather than rows() is needed here: it drops the cached text, so the next
  // dashboard:listMaterials shows the new values.
  for (auto& row : c.state.data.table("materials")) {
    if (row.value("code", "") != *code) continue;
    normalize_numbers(changes);
    json updated = json::array();
    // Keys come out in alphabetical order, so updated may read leadTimeDays, priority,
    // safetyStock. With no known field given, the call succeeds with an empty list.
    for (auto& [key, value] : changes.items()) {
      if (key == "priority" && value == "")
        row.erase("priority");  // an empty priority clears it
      else
        row[key] = value;
      updated.push_back(key);
    }
    return json{{"success", true}, {"code", *code}, {"updated", updated}};
  }
  return make_error("Material not found: " + *code);
}

Result<json> get_recipe(FunctionCall& c) {
  auto code = text_arg(c.args, "dashboard:getRecipe", "recipeCode");
  if (!code) return code.error();
  const json* row = find_row(c.state.data.rows("recipes"), "recipeCode", *code);
  return row ? *row : json(nullptr);
}

// A half-open range: end is one past the last row. page_window keeps start <= end <= total, which
// slice_text relies on.
struct Window {
  size_t start = 0;
  size_t end = 0;
};

// The rows that paginationOpts {cursor, numItems} asks for out of `total`.
// The cursor is the offset of the next row, as text.
Result<Window> page_window(const std::string& fn, const json& args, size_t total) {
  auto it = args.find("paginationOpts");
  if (it == args.end())
    return arg_error(fn, "Object is missing the required field `paginationOpts`");
  if (!it->is_object()) return arg_error(fn, "Value for `paginationOpts` does not match validator");
  const json& opts = *it;
  auto n = opts.find("numItems");
  if (n == opts.end() || !n->is_number() || n->get<double>() < 0)
    return arg_error(fn, "paginationOpts.numItems must be a non-negative number");
  size_t start = 0;
  auto cur = opts.find("cursor");
  // A missing or null cursor asks for the first page.
  if (cur != opts.end() && !cur->is_null()) {
    if (!cur->is_string()) return arg_error(fn, "paginationOpts.cursor must be a string or null");
    try {
      // Text that does not start with a number throws here. So does the empty continueCursor of a
      // last page, so callers must stop at isDone.
      start = std::stoul(cur->get<std::string>());
    } catch (const std::exception&) {
      return make_error("InvalidCursor: " + cur->get<std::string>());
    }
  }
  // A cursor past the end is pulled back to total and gives an empty, finished page.
  start = std::min(start, total);
  size_t count = static_cast<size_t>(n->get<double>());
  // Capping count at total first keeps the sum from overflowing. With 10 rows, cursor "8" and
  // numItems 5, start is 8 and end is min(10, 13) = 10.
  return Window{start, std::min(total, start + std::min(count, total))};
}

// Joins text so that an already encoded page is not parsed or encoded again; page_json must be
// valid JSON. Rows 0 to 2 of 5 give cursor "2" and isDone false.
std::string page_text(const std::string& page_json, const Window& w, size_t total) {
  bool done = w.end >= total;
  return std::string("{\"continueCursor\":\"") + (done ? "" : std::to_string(w.end)) +
         "\",\"isDone\":" + (done ? "true" : "false") + ",\"page\":" + page_json + "}";
}

// rows[i] is not bounds-checked on a const array, so w must come from page_window with the size of
// these same rows.
std::string slice_text(const json& rows, const Window& w) {
  json page = json::array();
  for (size_t i = w.start; i < w.end; ++i) page.push_back(rows[i]);
  return dump(page);
}

}  // namespace

// Assignment replaces an entry already registered under the same name, unlike the try_emplace used
// for the interactive functions.
void add_core_functions(FunctionTable& t) {
  t["auth:getSessionByTokenHash"] = query(session_answer);

  // Not paginated: both roads get the full array and paginationOpts is not needed.
  t["dashboard:listMaterials"] = whole_table("materials", false);
  t["dashboard:getMaterialByCode"] = query(get_material);
  t["dashboard:searchMaterials"] = query(search_materials);
  t["cableProps:getMaterialProperties"] = query(material_properties);
  t["dashboard:updateMaterialFieldsByCode"] = Function{FnKind::Mutation, false, update_material};
  t["dashboard:getRecipe"] = query(get_recipe);

  // From here on the default applies, so the direct road must send paginationOpts and gets page
  // objects.
  t["dashboard:listRecipes"] = whole_table("recipes");
  t["dashboard:listSyncRuns"] = whole_table("syncRuns");
  t["dashboard:listSalesOrders"] = whole_table("salesOrders");
  t["dashboard:listProductionOrders"] = whole_table("productionOrders");
  t["dashboard:listPurchaseOrders"] = whole_table("purchaseOrders");
  t["dashboard:listInvoices"] = whole_table("invoices");
  t["dashboard:listPayments"] = whole_table("payments");
  t["dashboard:listEmployees"] = whole_table("employees");
  t["dashboard:listAccounts"] = whole_table("accounts");
  t["dashboard:listForecasts"] = whole_table("forecasts");
}

// Name, kind, session and argument shape are checked in that order before the lock is taken. The
// function table is fixed after construction, so looking it up needs no lock.
Result<std::string> invoke_function(State& st, FnKind kind, const std::string& fn, const json& args,
                                    const std::optional<Session>& session, bool direct) {
  auto it = st.functions.find(fn);
  if (it == st.functions.end())
    return make_error("Could not find public function for '" + fn + "'");
  const Function& f = it->second;
  if (f.kind != kind)
    return make_error(std::string("Trying to execute ") + fn + " as " + fn_kind_name(kind) +
                      ", but it is defined as " + fn_kind_name(f.kind) + ".");
  if (!session) return make_error("Unauthenticated: no valid session for this request");
  if (!args.is_object()) return arg_error(fn, "arguments must be an object");
  bool paged = direct && f.paginated;

  // Held until the answer is encoded, because rows and cached text are references into st.data.
  // The mutex is not recursive, so a handler must not lock it again.
  std::lock_guard<std::mutex> lock(st.mu);
  if (!f.whole_table.empty()) {
    if (!paged) return st.data.text(f.whole_table);
    const json& rows = st.data.rows(f.whole_table);
    auto w = page_window(fn, args, rows.size());
    if (!w) return w.error();
    // A page that covers the whole table reuses the cached text instead of copying and encoding
    // the rows.
    if (w->start == 0 && w->end == rows.size())
      return page_text(st.data.text(f.whole_table), *w, rows.size());
    return page_text(slice_text(rows, *w), *w, rows.size());
  }
  FunctionCall call{st, args, *session};
  auto value = f.run(call);
  if (!value) return value.error();
  // Works on the handler's own value, so 1500000.0 goes out as 1500000.
  normalize_numbers(*value);
  if (!paged) return dump(*value);
  // Only arrays can be cut into pages; any other value, such as null, is sent whole.
  if (!value->is_array()) return dump(*value);
  auto w = page_window(fn, args, value->size());
  if (!w) return w.error();
  return page_text(slice_text(*value, *w), *w, value->size());
}

}  // namespace orv::sandbox
