// erpnext: the ERPNext connection settings, a few documents read and created
// through ERPNext's REST API, and the sync, import and clean-up jobs that run on
// the web app or on the ERPNext sync agent.
#include "core/erpnext.h"

#include <functional>
#include <optional>

#include "commands/common.h"
#include "commands/registry.h"
#include "commands/server_settings.h"
#include "core/output.h"
#include "core/url.h"
#include "util/visible.h"

namespace orv::commands {
namespace {

using cli::FlagValues;

// ---- config and check ----

// Enough of a secret to tell two apart, never enough to use one. Counted in
// characters, so that a multi-byte letter is never cut in half.
std::string maskSecret(std::string_view secret) {
  // chars counts the characters seen so far, and cut is the byte offset where the fifth one
  // begins, which is the length in bytes of the first four.
  size_t chars = 0, cut = 0;
  for (size_t i = 0; i < secret.size(); ++i) {
    // In UTF-8 the bytes after the first of a multi-byte character have the form 10xxxxxx. Masking
    // with 0xC0 leaves 0x80 for exactly these, so they are skipped and each character counts once.
    if ((static_cast<unsigned char>(secret[i]) & 0xC0) == 0x80) continue;
    // Set once, at the first byte of the fifth character. For "abcdefghij" cut is 4; for
    // "çabcdefghi" it is 5, because the first letter takes two bytes.
    if (++chars == 5) cut = i;
  }
  // "abcdefghij" becomes "abcd****". Up to four characters give plain "****", since a prefix would
  // show them all; an unset secret looks the same.
  if (chars > 4) return std::string(secret.substr(0, cut)) + "****";
  return "****";
}

// Works on its own copy and removes every slash at the end, so "a//" becomes "a". The test for an
// empty string comes first because back() needs at least one character, as when the text is
// nothing but slashes.
std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Has two modes. With --show it prints the settings and stops; otherwise it reads the secrets,
// updates the stored configuration, and copies the result into the running one.
Status run_erpnext_config(Context& ctx, const Invocation& inv) {
  const auto& f = inv.flags;
  auto& out = ctx.io.out;
  // Returns before any secret is read or anything is saved, so other flags given along with --show
  // have no effect.
  if (f.flag("show")) {
    const Config& c = ctx.cfg;
    out << "ERPNext URL:          " << url::redacted(c.ERPNextURL) << "\n";
    out << "API Key:              " << c.ERPNextAPIKey << "\n";
    out << "API Secret:           " << maskSecret(c.ERPNextAPISecret) << "\n";
    out << "Agent URL:            " << url::redacted(c.ERPNextAgentURL) << "\n";
    out << "Agent Secret:         " << maskSecret(c.ERPNextAgentSecret) << "\n";
    return Ok{};
  }
  // Secrets are best given in files or on standard input, out of the
  // process list; one standard input serves one secret.
  if (f.text("secret-file") == "-" && f.text("agent-secret-file") == "-")
    return make_error("only one of --secret-file and --agent-secret-file can be \"-\"");
  // Both secrets are read before the configuration is touched. If the second file cannot be read,
  // nothing has been saved yet, not even the first secret or a new URL.
  auto api_secret = secretSetting(ctx, inv, "secret", nullptr);
  if (!api_secret) return api_secret.error();
  auto agent_secret = secretSetting(ctx, inv, "agent-secret", nullptr);
  if (!agent_secret) return agent_secret.error();
  // From the file, not from this run: a token from the environment or an
  // --output flag must not end up saved.
  auto set = [&f](std::string& field, const char* flag, bool url) {
    // An empty value means the flag was not given, so the stored field stays as it is. This lets
    // one call change a single setting, and it also means that --key "" does not clear the key.
    const std::string& v = f.text(flag);
    if (!v.empty()) field = url ? withoutTrailingSlashes(v) : v;
  };
  // The closure receives the stored configuration and changes only the ERPNext fields for which
  // this call brought a value.
  auto saved = update_config(ctx.io.env, [&](Config& c) -> Status {
    set(c.ERPNextURL, "url", true);
    set(c.ERPNextAPIKey, "key", false);
    // Does not go through set, which reads the flag alone: the secret may have come from a file or
    // standard input, and secretSetting has already settled which.
    if (!api_secret->empty()) c.ERPNextAPISecret = *api_secret;
    set(c.ERPNextAgentURL, "agent-url", true);
    if (!agent_secret->empty()) c.ERPNextAgentSecret = *agent_secret;
    return Ok{};
  });
  // Leaves before the running configuration is changed, so after a failed save it still has its
  // old values.
  if (!saved) return saved.error();
  const Config& updated = saved.value();
  // These five fields are copied one by one. Assigning the whole configuration would replace
  // values that hold for this run only, such as the output format from a flag. A new ERPNext
  // setting needs a line here as well as in the update above.
  ctx.cfg.ERPNextURL = updated.ERPNextURL;
  ctx.cfg.ERPNextAPIKey = updated.ERPNextAPIKey;
  ctx.cfg.ERPNextAPISecret = updated.ERPNextAPISecret;
  ctx.cfg.ERPNextAgentURL = updated.ERPNextAgentURL;
  ctx.cfg.ERPNextAgentSecret = updated.ERPNextAgentSecret;
  out << "ERPNext configuration saved.\n";
  return Ok{};
}

// The path may already carry a query, as the one from run_check does. If no URL can be formed, the
// error is returned and no request is sent. Key and secret come from the running configuration.
Result<Bytes> erpnextGet(const Context& ctx, const std::string& path) {
  auto url = erpnext::resource_url(ctx.cfg, path);
  if (!url) return url.error();
  return ctx.client->ERPNextGet(url.value(), ctx.cfg.ERPNextAPIKey, ctx.cfg.ERPNextAPISecret);
}

// The counterpart of erpnextGet for new documents, with the same early return when the URL cannot
// be formed.
Result<Bytes> erpnextPost(const Context& ctx, const std::string& path, const json::Value& body) {
  auto url = erpnext::resource_url(ctx.cfg, path);
  if (!url) return url.error();
  return ctx.client->ERPNextPost(url.value(), ctx.cfg.ERPNextAPIKey, ctx.cfg.ERPNextAPISecret,
                                 body);
}

// Tests the connection with a real read, so the URL, the key and the secret are tried together and
// not just looked at.
Status run_check(Context& ctx, const Invocation&) {
  if (Status s = erpnext::require_configured(ctx.cfg); !s) return s;
  // One company is enough to prove the connection, so the limit keeps the answer small.
  auto answer = erpnextGet(ctx, erpnext::resource_path("Company") + "?limit_page_length=1");
  // The prefix tells the user that the test itself failed; the cause is kept behind it.
  if (!answer) return wrap_error("connection failed", answer.error());
  if (ParseFormat(ctx.cfg.OutputFmt) == Format::Json) {
    PrintRawJSON(ctx.io.out, ctx.io.err, answer.value());
    return Ok{};
  }
  // Printed as soon as the request has succeeded. The company name that follows is an extra: an
  // answer without one, or one that cannot be decoded, still ends in success.
  ctx.io.out << "Connected to ERPNext successfully!\n";
  auto doc = json::decode(answer.value());
  if (!doc) return Ok{};
  const json::Value& data = Field(*doc, "data");
  // The size is tested before data[0] is read, because a site without a company answers with an
  // empty list.
  if (data.is_array() && !data.empty())
    ctx.io.out << "Company: " << visible(Str(data[0], "name")) << "\n";
  return Ok{};
}

// ---- documents: lists, single documents, new documents ----

struct ListRow {
  // One row describes one list command; listCommand turns it into a working one.
  std::string parent;
  std::string short_text;
  std::string doctype;
  // The fields requested from ERPNext. A column's key has to be among them, or the answer will not
  // contain its value.
  std::vector<std::string> fields;
  std::vector<Column> columns;  // empty: always the raw answer
};

// ERPNext wraps a list as {"data": [...]}. Any other shape gives no rows instead of an error.
Rows dataRows(std::string_view answer, const std::vector<Column>& columns) {
  Rows rows;
  auto doc = json::decode(answer);
  if (!doc) return rows;
  const json::Value& data = Field(*doc, "data");
  if (!IsRowList(data)) return rows;
  for (const auto& item : data) {
    Row row;
    // Cells follow the order of the columns, the same order Headers gets, so values stay under
    // their titles.
    for (const auto& c : columns) row.push_back(Cell(c, Field(item, c.key)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The texts are copied, not moved, and the row itself is moved into the closure last. After that
// the parameter is no longer usable, so a new assignment from it belongs above that line.
Command listCommand(ListRow row) {
  Command c;
  c.parent = row.parent;
  c.use = "list";
  c.short_text = row.short_text;
  // Extra words after the command are accepted, and the closure ignores them.
  c.args = ArgsRule::any();
  c.run = [row = std::move(row)](Context& ctx, const Invocation&) -> Status {
    if (Status s = erpnext::require_configured(ctx.cfg); !s) return s;
    auto answer = erpnextGet(ctx, erpnext::list_path(row.doctype, row.fields));
    if (!answer) return answer.error();
    Format fmt = ParseFormat(ctx.cfg.OutputFmt);
    // Without columns there is nothing to build a table from, so the lists of purchase orders,
    // customers and stock print the raw answer whatever format is set.
    if (row.columns.empty() || fmt == Format::Json) {
      PrintRawJSON(ctx.io.out, ctx.io.err, answer.value());
      return Ok{};
    }
    // Render is given the raw answer besides the headers and rows, so both forms of the same data
    // are at hand there.
    Render(ctx.io.out, ctx.io.err, fmt, Headers(row.columns), dataRows(answer.value(), row.columns),
           answer.value());
    return Ok{};
  };
  return c;
}

// Shows a single document, always as the raw answer, so unlike listCommand it needs no fields or
// columns.
Command getCommand(std::string parent, std::string use, std::string short_text,
                   std::string doctype) {
  Command c;
  c.parent = std::move(parent);
  c.use = std::move(use);
  c.short_text = std::move(short_text);
  // Exactly one argument is required, and this is what makes reading args[0] in the closure valid.
  c.args = ArgsRule::exact(1);
  c.run = [doctype = std::move(doctype)](Context& ctx, const Invocation& inv) -> Status {
    if (Status s = erpnext::require_configured(ctx.cfg); !s) return s;
    // An empty name would turn the document's address into the list's.
    if (inv.args[0].empty()) return make_error("the document name must not be empty");
    auto answer = erpnextGet(ctx, erpnext::document_path(doctype, inv.args[0]));
    if (!answer) return answer.error();
    PrintRawJSON(ctx.io.out, ctx.io.err, answer.value());
    return Ok{};
  };
  return c;
}

// One row describes one create command. complete judges the flags and body builds the document
// from them; createCommand calls them in that order.
struct CreateRow {
  std::string parent;
  std::string short_text;
  std::vector<Flag> flags;
  std::string doctype;
  std::string missing;  // the error when a required flag is missing
  // Must accept only flags from which body can build a document, since body makes no checks of its
  // own.
  std::function<bool(const FlagValues&)> complete;
  std::function<json::Value(const FlagValues&)> body;
};

// As in listCommand, the texts and flags are copied first because the closure then takes over the
// whole row.
Command createCommand(CreateRow row) {
  Command c;
  c.parent = row.parent;
  c.use = "create";
  c.short_text = row.short_text;
  c.args = ArgsRule::any();
  c.flags = row.flags;
  c.run = [row = std::move(row)](Context& ctx, const Invocation& inv) -> Status {
    if (Status s = erpnext::require_configured(ctx.cfg); !s) return s;
    // Checked here, ahead of the request, so that incomplete input creates nothing in ERPNext and
    // the message names the flags.
    if (!row.complete(inv.flags)) return make_error(row.missing);
    auto answer = erpnextPost(ctx, erpnext::resource_path(row.doctype), row.body(inv.flags));
    if (!answer) return answer.error();
    PrintRawJSON(ctx.io.out, ctx.io.err, answer.value());
    return Ok{};
  };
  return c;
}

// A flag given as an empty text counts as missing, so --code "" is refused just like no --code.
bool given(const FlagValues& f, const char* name) {
  return !f.text(name).empty();
}

// Flags with a default, such as --group, --uom or --type, are left out of the complete tests,
// because they have a value even when the user gives none.
std::vector<CreateRow> createRows() {
  // The three flags defined here are shared by sales and purchase orders. Work orders define their
  // own item and quantity, whose help texts differ. Defaults are written as text even for a
  // number.
  const Flag qty = {"qty", 0, FlagType::Float, "1", "Quantity"};
  const Flag rate = {"rate", 0, FlagType::Float, "0", "Unit price"};
  const Flag item = {"item", 0, FlagType::Text, "", "Item code"};
  return {
      {.parent = "erpnext items",
       .short_text = "Create a new item in ERPNext",
       .flags = {{"code", 0, FlagType::Text, "", "Item code"},
                 {"name", 0, FlagType::Text, "", "Item name"},
                 {"group", 0, FlagType::Text, "All Item Groups", "Item group"},
                 {"uom", 0, FlagType::Text, "Nos", "Unit of measure"}},
       .doctype = "Item",
       .missing = "--code and --name are required",
       .complete = [](const FlagValues& f) { return given(f, "code") && given(f, "name"); },
       .body =
           [](const FlagValues& f) {
             // is_stock_item is fixed at 1, so an item created here is one whose stock is kept; no
             // flag changes that. ERPNext stores such a yes or no as 1 or 0.
             return json::Value{{"item_code", f.text("code")},
                                {"item_name", f.text("name")},
                                {"item_group", f.text("group")},
                                {"stock_uom", f.text("uom")},
                                {"is_stock_item", 1}};
           }},
      {.parent = "erpnext sales-orders",
       .short_text = "Create a sales order in ERPNext",
       .flags = {{"customer", 0, FlagType::Text, "", "Customer name"},
                 item,
                 qty,
                 rate,
                 {"delivery-date", 0, FlagType::Text, "", "Delivery date (YYYY-MM-DD)"}},
       .doctype = "Sales Order",
       .missing = "--customer and --item are required",
       .complete = [](const FlagValues& f) { return given(f, "customer") && given(f, "item"); },
       .body =
           [](const FlagValues& f) {
             // One flag fills two places: the date of the order and that of its single line.
             // Without --delivery-date both are sent as empty text.
             const std::string& date = f.text("delivery-date");
             // The command creates orders with exactly one line. array() keeps "items" a list even
             // so: its outer braces hold the elements, the next pair is the one object, and the
             // innermost are its keys with their values.
             return json::Value{{"customer", f.text("customer")},
                                {"delivery_date", date},
                                {"items", json::Value::array({{{"item_code", f.text("item")},
                                                               {"qty", f.number("qty")},
                                                               {"rate", f.number("rate")},
                                                               {"delivery_date", date}}})}};
           }},
      {.parent = "erpnext work-orders",
       .short_text = "Create a work order in ERPNext",
       .flags = {{"item", 0, FlagType::Text, "", "Production item code"},
                 {"qty", 0, FlagType::Float, "1", "Quantity to produce"},
                 {"bom", 0, FlagType::Text, "", "BOM number"}},
       .doctype = "Work Order",
       .missing = "--item and --qty are required",
       .complete = [](const FlagValues& f) { return given(f, "item") && f.number("qty") > 0; },
       .body =
           [](const FlagValues& f) {
             // The quantity is above 0 here, because complete refuses anything else: --qty 0 ends
             // with the "required" message, while leaving out --qty gives the default of 1.
             json::Value body = {{"production_item", f.text("item")}, {"qty", f.number("qty")}};
             // Without --bom the key is left out altogether instead of being sent as empty text.
             if (given(f, "bom")) body["bom_no"] = f.text("bom");
             return body;
           }},
      {.parent = "erpnext purchase-orders",
       .short_text = "Create a purchase order in ERPNext",
       .flags = {{"supplier", 0, FlagType::Text, "", "Supplier name"}, item, qty, rate},
       .doctype = "Purchase Order",
       .missing = "--supplier and --item are required",
       .complete = [](const FlagValues& f) { return given(f, "supplier") && given(f, "item"); },
       .body =
           [](const FlagValues& f) {
             // Built like the sales order, with one object in the "items" list, but with no date
             // in the order or its line.
             return json::Value{{"supplier", f.text("supplier")},
                                {"items", json::Value::array({{{"item_code", f.text("item")},
                                                               {"qty", f.number("qty")},
                                                               {"rate", f.number("rate")}}})}};
           }},
      {.parent = "erpnext customers",
       .short_text = "Create a customer in ERPNext",
       .flags = {{"name", 0, FlagType::Text, "", "Customer name"},
                 {"type", 0, FlagType::Text, "Company", "Customer type"}},
       .doctype = "Customer",
       .missing = "--name is required",
       .complete = [](const FlagValues& f) { return given(f, "name"); },
       .body =
           [](const FlagValues& f) {
             // Only the name has to be given by the user; the type falls back to "Company".
             return json::Value{{"customer_name", f.text("name")},
                                {"customer_type", f.text("type")}};
           }},
  };
}

// The rows for items, sales orders and work orders have columns and print as tables; the other
// three name only the fields to request.
std::vector<ListRow> listRows() {
  return {
      {.parent = "erpnext items",
       .short_text = "List all items in ERPNext",
       .doctype = "Item",
       .fields = {"name", "item_name", "item_group", "stock_uom", "standard_rate"},
       .columns = {{"CODE", "name"},
                   {"NAME", "item_name", 40},
                   {"GROUP", "item_group"},
                   {"UOM", "stock_uom"},
                   {"RATE", "standard_rate"}}},
      {.parent = "erpnext sales-orders",
       .short_text = "List sales orders from ERPNext",
       .doctype = "Sales Order",
       .fields = {"name", "customer", "transaction_date", "delivery_date", "status", "grand_total"},
       .columns = {{"ORDER", "name"},
                   {"CUSTOMER", "customer", 30},
                   {"DATE", "transaction_date"},
                   {"DELIVERY", "delivery_date"},
                   {"STATUS", "status"},
                   {"TOTAL", "grand_total"}}},
      {.parent = "erpnext work-orders",
       .short_text = "List work orders from ERPNext",
       .doctype = "Work Order",
       .fields = {"name", "production_item", "item_name", "qty", "produced_qty", "status"},
       .columns = {{"NAME", "name"},
                   {"ITEM", "production_item"},
                   {"ITEM NAME", "item_name", 30},
                   {"QTY", "qty"},
                   {"PRODUCED", "produced_qty"},
                   {"STATUS", "status"}}},
      {.parent = "erpnext purchase-orders",
       .short_text = "List purchase orders from ERPNext",
       .doctype = "Purchase Order",
       .fields = {"name", "supplier", "transaction_date", "status", "grand_total"}},
      {.parent = "erpnext customers",
       .short_text = "List customers from ERPNext",
       .doctype = "Customer",
       .fields = {"name", "customer_name", "customer_type", "territory"}},
      {.parent = "erpnext stock",
       .short_text = "List stock levels from ERPNext",
       .doctype = "Bin",
       .fields = {"item_code", "warehouse", "actual_qty", "reserved_qty", "projected_qty"}},
  };
}

// ---- jobs ----

// Every comma separates, so "a,,b" keeps its empty middle entry and " b" its blank.
json::Value splitEntities(const std::string& text) {
  // For "a,,b" the commas are found at 1 and 2, so the entries are "a", "" and "b". An empty text
  // gives one empty entry, not an empty list, which is why sync-to-erpnext and cleanup test for it
  // before they call this.
  json::Value out = json::Value::array();
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // At the last entry comma is npos and the difference is a huge count, which substr cuts down
    // to the end of the text. With a comma at the very end, start equals the size, which substr
    // allows and answers with an empty entry.
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// WebApp jobs go through APIPost, Agent jobs through ERPNextAgentPost. The road does not imply a
// login: that is set apart in needs_login.
enum class Road { WebApp, Agent };

// One row describes one job command. A row that leaves out needs_login and road becomes an agent
// job without a login, so a web app job has to set both.
struct JobRow {
  std::string use;
  std::string short_text;
  std::string long_text;
  std::vector<Flag> flags;
  bool needs_login = false;
  Road road = Road::Agent;
  std::string path;
  // Nothing: a request without a body.
  std::function<std::optional<json::Value>(const FlagValues&)> body;
};

// Every job runs the same way: check the login if needed, build the body, send it by the row's
// road, and print the raw answer.
Command jobCommand(JobRow row) {
  Command c;
  c.parent = "erpnext";
  c.use = row.use;
  c.short_text = row.short_text;
  c.long_text = row.long_text;
  c.args = ArgsRule::any();
  c.flags = row.flags;
  c.run = [row = std::move(row)](Context& ctx, const Invocation& inv) -> Status {
    if (row.needs_login)
      if (Status s = ctx.requireAuth(); !s) return s;
    // Called without a test, so each row must supply a body function, even one that returns
    // nothing; calling an empty std::function throws.
    std::optional<json::Value> body = row.body(inv.flags);
    // The two roads treat a missing body differently. APIPost takes a JSON value, so nothing turns
    // into null there, while the agent call gets the optional itself and can tell no body from a
    // body that is null.
    auto answer = row.road == Road::WebApp
                      ? ctx.client->APIPost(row.path, body ? *body : json::Value())
                      : ctx.client->ERPNextAgentPost(row.path, body);
    if (!answer) return answer.error();
    PrintRawJSON(ctx.io.out, ctx.io.err, answer.value());
    return Ok{};
  };
  return c;
}

std::vector<JobRow> jobRows() {
  // The jobs share the flag's name but not its default: import starts with a list, the others with
  // an empty text that stands for the agent's own choice.
  auto entities = [](std::string def, std::string usage) {
    return Flag{"entities", 0, FlagType::Text, std::move(def), std::move(usage)};
  };
  return {
      {.use = "sync",
       .short_text = "Trigger ERPNext \u2192 Orvik sync (pull from ERPNext into Orvik)",
       .needs_login = true,
       .road = Road::WebApp,
       .path = "/api/erpnext/sync",
       .body = [](const FlagValues&) -> std::optional<json::Value> { return json::Value(); }},
      {.use = "sync-to-erpnext",
       .short_text = "Sync Orvik \u2192 ERPNext (push Orvik data into ERPNext, create + update)",
       .long_text = "Push the current Orvik data to ERPNext: new records are created and existing "
                    "ones updated.\n"
                    "Unlike 'import', which only creates, this also detects changes.\n\n"
                    "Examples:\n"
                    "  orvcli erpnext sync-to-erpnext\n"
                    "  orvcli erpnext sync-to-erpnext --entities items,customers",
       .flags = {entities("",
                          "Comma-separated entities (items,customers,suppliers,boms). Omit "
                          "for all.")},
       .path = "/sync-to-erpnext",
       .body = [](const FlagValues& f) -> std::optional<json::Value> {
         // This is a body holding JSON null, not the absence of a body that sync-from-erpnext asks
         // for with nullopt.
         if (f.text("entities").empty()) return json::Value();
         return json::Value{{"entities", splitEntities(f.text("entities"))}};
       }},
      {.use = "sync-from-erpnext",
       .short_text = "Sync ERPNext \u2192 Orvik (pull ERPNext data into Orvik)",
       .long_text = "Fetch the data from ERPNext and push it to Orvik.\n"
                    "The same as 'erpnext sync', but through the ERPNext sync agent directly.\n\n"
                    "Examples:\n"
                    "  orvcli erpnext sync-from-erpnext",
       .path = "/sync",
       .body = [](const FlagValues&) -> std::optional<json::Value> { return std::nullopt; }},
      {.use = "cleanup",
       .short_text = "Diff Orvik vs ERPNext and remove invalid ERPNext records",
       .long_text = "Records in ERPNext that do not exist in Orvik are considered invalid "
                    "(testing artefacts).\n"
                    "By default this is a dry run that reports what would be deleted; --execute "
                    "really deletes them.\n\n"
                    "Examples:\n"
                    "  orvcli erpnext cleanup\n"
                    "  orvcli erpnext cleanup --entities items,boms\n"
                    "  orvcli erpnext cleanup --entities items --execute",
       .flags = {entities("",
                          "Comma-separated entities (items,customers,suppliers,boms). Omit "
                          "for default."),
                 {"execute", 0, FlagType::Bool, "", "Actually delete (default: dry-run)"}},
       .path = "/cleanup",
       .body = [](const FlagValues& f) -> std::optional<json::Value> {
         // "dryRun" is sent each time and is the opposite of --execute. A plain cleanup sends
         // {"dryRun": true}; with --entities items --execute it sends {"dryRun": false,
         // "entities": ["items"]}. Losing the negation would make the plain command delete
         // records.
         json::Value body = {{"dryRun", !f.flag("execute")}};
         // Left out when no entities are named, so the agent applies its default.
         if (!f.text("entities").empty()) body["entities"] = splitEntities(f.text("entities"));
         return body;
       }},
      {.use = "import",
       .short_text = "Import Orvik data \u2192 ERPNext (one-time migration, create only)",
       .long_text = "Push the existing Orvik data into ERPNext. Only creates: records that "
                    "already exist are skipped.\n"
                    "For an ongoing sync that also updates, use 'erpnext sync-to-erpnext'.\n\n"
                    "Examples:\n"
                    "  orvcli erpnext import\n"
                    "  orvcli erpnext import --entities items,customers",
       .flags = {entities("items,customers,boms", "Comma-separated entities to import")},
       .needs_login = true,
       .road = Road::WebApp,
       .path = "/api/erpnext/import",
       .body = [](const FlagValues& f) -> std::optional<json::Value> {
         // Without the flag the default text gives ["items", "customers", "boms"], so the list is
         // spelled out in the request. Suppliers are not part of it.
         return json::Value{{"entities", splitEntities(f.text("entities"))}};
       }},
  };
}

}  // namespace

// Config and check are built by hand; the remaining commands come from getCommand and the three
// tables. A parent such as "erpnext items" names a group by its full path, so a table row with a
// new parent also needs a group in the list below.
CommandRows erpnext_commands() {
  Command config;
  config.parent = "erpnext";
  config.use = "config";
  config.short_text = "Configure ERPNext connection";
  config.long_text =
      "Set ERPNext URL and API credentials.\n"
      "API keys are generated in ERPNext: User Settings \u2192 API Access \u2192 Generate "
      "Keys.\n\n"
      "Examples:\n"
      "  orvcli erpnext config --url http://localhost:8080 --key <api-key> --secret-file <file>\n"
      "  orvcli erpnext config --agent-url http://localhost:8321 --agent-secret-file -\n"
      "  orvcli erpnext config --show";
  config.args = ArgsRule::any();
  // run_erpnext_config looks these up by name, and each secret has a companion flag for a file.
  config.flags = {
      {"url", 0, FlagType::Text, "", "ERPNext URL (e.g. http://localhost:8080)"},
      {"key", 0, FlagType::Text, "", "API Key"},
      {"secret", 0, FlagType::Text, "", "API Secret"},
      secretFileFlag("secret"),
      {"agent-url", 0, FlagType::Text, "", "ERPNext sync agent URL (e.g. http://localhost:8321)"},
      {"agent-secret", 0, FlagType::Text, "", "ERPNext sync agent Bearer secret"},
      secretFileFlag("agent-secret"),
      {"show", 0, FlagType::Bool, "", "Show current config"},
  };
  config.run = run_erpnext_config;

  Command check;
  check.parent = "erpnext";
  check.use = "check";
  check.short_text = "Test ERPNext connection";
  check.args = ArgsRule::any();
  check.run = run_check;

  // The groups stand ahead of the commands that belong to them. The config and check commands are
  // moved into place and must not be used after this.
  CommandRows out = {
      group("", "erpnext", {"enx"}, "ERPNext integration: config, sync, import, CRUD operations",
            "ERPNext is the open-source ERP that replaces Logo Tiger. This group gives full CRUD "
            "access\nthrough ERPNext's REST API, plus sync and import tools for the data "
            "migration.\n\n"
            "Examples:\n"
            "  orvcli erpnext config --url http://localhost:8080 --key <api-key> --secret "
            "<api-secret>\n"
            "  orvcli erpnext check\n"
            "  orvcli erpnext items list\n"
            "  orvcli erpnext sales-orders create --customer \"G\u00fcne\u015f Elektrik\" --item "
            "HRN-1001 --qty 500 --rate 36.8\n"
            "  orvcli erpnext import --entities items,customers"),
      std::move(config),
      std::move(check),
      group("erpnext", "items", {"item", "mat"}, "ERPNext Items (materials) CRUD"),
      group("erpnext", "sales-orders", {"so"}, "ERPNext Sales Orders CRUD"),
      group("erpnext", "work-orders", {"wo"}, "ERPNext Work Orders (production) CRUD"),
      group("erpnext", "purchase-orders", {"po"}, "ERPNext Purchase Orders CRUD"),
      group("erpnext", "customers", {"cust"}, "ERPNext Customers CRUD"),
      group("erpnext", "stock", {}, "ERPNext stock / inventory levels"),
      getCommand("erpnext items", "get <item-code>", "Get item details from ERPNext", "Item"),
      getCommand("erpnext sales-orders", "get <order-name>", "Get sales order details",
                 "Sales Order"),
  };
  // The three tables are appended in turn. Within items this gives the order get, list, create,
  // while stock receives a list only. Each table is a temporary that lives as long as its loop, so
  // its rows can be moved out.
  for (auto& r : listRows()) out.push_back(listCommand(std::move(r)));
  for (auto& r : createRows()) out.push_back(createCommand(std::move(r)));
  // Jobs have "erpnext" itself as parent, so they become its direct subcommands beside config and
  // check.
  for (auto& r : jobRows()) out.push_back(jobCommand(std::move(r)));
  return out;
}

}  // namespace orv::commands
