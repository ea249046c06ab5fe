// Tools 192-226 and 240-243: documents of the configured ERPNext instance
// (lists with fixed fields, gets, creates, updates, the BOM delete, any
// document type) and the ERPNext sync agent. Every create or update that
// ERPNext accepts is copied into the platform by the dual write.
#include <optional>

#include "core/erpnext.h"
#include "core/url.h"
#include "mcp/catalogue.h"
#include "mcp/erpnext_mcp.h"

namespace orv::mcp {
namespace {

// A text argument, or `fallback` when it is empty or not a text.
std::string textOr(const json::Value& args, const char* key, const char* fallback) {
  // An argument that is missing, of another type or an explicit "" ends up the same here, so a
  // caller cannot use "" to blank a field that has a default. For stock_uom, "" gives Nos while
  // "Kg" stays "Kg". The fallback must not be null, because it is turned into a std::string.
  std::string v = textArg(args, key);
  return v.empty() ? fallback : v;
}

// ---- rows made by kind ----

ToolRow listTool(std::string name, std::string doctype, std::vector<std::string> fields,
                 std::string description, std::string filters = "") {
  // The path is built once, when the row is made, and every call of the tool then sends the same
  // query. The field names become one JSON array text, such as ["name","item"], which is escaped
  // as a whole so that its quotes and brackets stay inside a single query value. As fields comes
  // first and is never left out, it carries the "?" and whatever follows can start with "&".
  std::string path = erpnext::resource_path(doctype) +
                     "?fields=" + url::query_value(json::encode(json::Value(fields)));
  // The filters are already JSON text, for example [["is_active","=",1]], so they are only escaped
  // and not encoded a second time. With no filters the parameter is left out rather than sent
  // empty.
  if (!filters.empty()) path += "&filters=" + url::query_value(filters);
  // ERPNext cuts a list to a short page unless told otherwise; a length of 0 lifts that limit, so
  // the tool answers with the full list. Without it a long list would be shortened with no sign of
  // it in the reply.
  path += "&limit_page_length=0";
  // The handler outlives this function, so it holds its own copy of the path. The tool declares no
  // arguments and the handler ignores whatever it is given.
  return ownLogic(std::move(name), std::move(description), {},
                  [path](const McpEnv& env, const json::Value&) {
                    return commonResult(erpnextGetMCP(env, path));
                  })
      .reads()
      .reachesOut();
}

// One document; its name comes from the argument `key`.
ToolRow getTool(std::string name, std::string doctype, const char* key, std::string description,
                std::string keyDescription) {
  // The same key names the argument in the declaration and in the handler, so the two cannot drift
  // apart. The doctype is copied into the handler, but the key is captured as a bare pointer: pass
  // a string literal, or other text that lives as long as the row.
  return ownLogic(std::move(name), std::move(description),
                  {listed(key, Str, std::move(keyDescription)).required()},
                  [doctype, key](const McpEnv& env, const json::Value& args) {
                    // The path can only be built at call time, because the document's name comes
                    // with the request; document_path joins it to the doctype fixed in the row.
                    return commonResult(
                        erpnextGetMCP(env, erpnext::document_path(doctype, textArg(args, key))));
                  })
      .reads()
      .reachesOut();
}

// Posts the body, then copies the new document into the platform. `recordName`
// gives the name to copy; without it the name in ERPNext's answer is used.
mcpToolResult createAndSync(const McpEnv& env, const std::string& doctype, const json::Value& body,
                            const std::optional<std::string>& recordName = std::nullopt) {
  // ERPNext goes first, and the copy is made only once it has accepted the document. A refused
  // create returns here with ERPNext's error, so the platform never receives a record that ERPNext
  // does not have.
  auto answer = erpnextPostMCP(env, erpnext::resource_path(doctype), body);
  if (!answer) return commonResult(answer);
  // The argument of value_or is evaluated even when recordName is set, so extractNameFromResponse
  // runs on every accepted create and has to cope with any answer, including one whose name is not
  // needed. Nothing the copy might return is looked at: the caller gets ERPNext's answer to the
  // create.
  syncRecordToOrvik(env, doctype, recordName.value_or(extractNameFromResponse(answer.value())));
  return commonResult(answer);
}

// A create whose body is the argument object as given.
ToolRow createAsGiven(std::string name, std::string doctype, std::string description,
                      std::vector<Prop> props) {
  // The declared property names have to be ERPNext's own field names, since nothing translates
  // them on the way. No defaults are filled in either; a document type that needs a default or a
  // converted value gets a function of its own, as createItem and createBom do.
  return ownLogic(std::move(name), std::move(description), std::move(props),
                  [doctype](const McpEnv& env, const json::Value& args) {
                    // No record name is passed, because the arguments describe the new document
                    // without naming it. The name is taken from ERPNext's answer instead.
                    return createAndSync(env, doctype, args);
                  })
      .writes()
      .reachesOut();
}

// Puts the `updates` object (null when it is not an object) on the document
// named by `key`, then copies it into the platform.
ToolRow updateTool(std::string name, std::string doctype, const char* key, std::string description,
                   std::string keyDescription) {
  // As in getTool, the key is kept as a pointer and must be a literal or live as long as the row.
  // The argument called "updates" is fixed for all update tools; only the name argument differs,
  // "code" for items and "name" for the others.
  return ownLogic(std::move(name), std::move(description),
                  {listed(key, Str, std::move(keyDescription)).required(),
                   listed("updates", Obj, "Fields to change and their new values.").required()},
                  [doctype, key](const McpEnv& env, const json::Value& args) {
                    // The name is read once and serves both the PUT and the copy, so both work on
                    // the same document.
                    const std::string record = textArg(args, key);
                    // Only the inner object is sent, never the whole argument object, so the
                    // document's key does not end up among the changed fields. With
                    // {"code":"A1","updates":{"item_name":"Bolt"}} the body is
                    // {"item_name":"Bolt"}; with "updates" missing, a list or a text, it is null.
                    auto it = args.find("updates");
                    json::Value body =
                        it != args.end() && it->is_object() ? *it : json::Value(nullptr);
                    // The copy follows only a successful PUT. After a failure the platform is left
                    // as it was and the caller sees ERPNext's error.
                    auto answer = erpnextPutMCP(env, erpnext::document_path(doctype, record), body);
                    if (answer) syncRecordToOrvik(env, doctype, record);
                    return commonResult(answer);
                  })
      .sets()
      .reachesOut();
}

// ---- rows with logic of their own ----

mcpToolResult createItem(const McpEnv& env, const json::Value& args) {
  // The code is kept in a variable because it is needed twice: as a field of the body and as the
  // name of the record to copy.
  const std::string code = textArg(args, "item_code");
  // Only these five fields are sent; other arguments are dropped. Group and unit fall back to
  // their defaults, while a missing item_name goes out as an empty text for ERPNext to judge.
  // is_stock_item is fixed at 1, so this tool cannot create a non-stock item.
  json::Value body = {
      {"item_code", code},
      {"item_name", textArg(args, "item_name")},
      {"item_group", textOr(args, "item_group", "All Item Groups")},
      {"stock_uom", textOr(args, "stock_uom", "Nos")},
      {"is_stock_item", 1},
  };
  // Passing the code makes the copy look the item up by its item code rather than by the name in
  // ERPNext's answer.
  return createAndSync(env, "Item", body, code);
}

// Builds the body field by field instead of passing the arguments on, because the flags change
// from booleans to numbers and the quantity needs a default.
mcpToolResult createBom(const McpEnv& env, const json::Value& args) {
  // ERPNext keeps these flags as 0 or 1. The conditions joined by && are tested together before
  // the "?", so only a real JSON false gives 0. A missing key, true, null, the number 0 and the
  // text "false" all give 1, which matches the default of true in the tool's description.
  auto zeroWhenFalse = [&](const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && !it->get<bool>() ? 0 : 1;
  };
  json::Value body = {
      {"item", textArg(args, "item")},
      {"is_active", zeroWhenFalse("is_active")},
      {"is_default", zeroWhenFalse("is_default")},
  };
  // The type is tested before get<double>, which would throw on a text. A positive number is
  // passed on as the JSON value it came as, so 5 stays an integer and 2.5 a fraction. 0, -3, "4"
  // and a missing quantity all become 1.
  auto qty = args.find("quantity");
  if (qty != args.end() && qty->is_number() && qty->get<double>() > 0)
    body["quantity"] = *qty;
  else
    body["quantity"] = 1;
  // The lines are passed on unchecked, whatever their type, and the key is left out when the
  // argument is missing, so ERPNext decides whether they are acceptable.
  if (auto items = args.find("items"); items != args.end()) body["items"] = *items;
  // The arguments hold the item but not the BOM's own name, which is known only after the create,
  // so the name to copy comes from the answer.
  return createAndSync(env, "BOM", body);
}

// Sends just these three fields. It has its own function instead of createAsGiven because type and
// group get a default when they are missing or empty.
mcpToolResult createSupplier(const McpEnv& env, const json::Value& args) {
  json::Value body = {
      {"supplier_name", textArg(args, "supplier_name")},
      {"supplier_type", textOr(args, "supplier_type", "Company")},
      {"supplier_group", textOr(args, "supplier_group", "All Supplier Groups")},
  };
  return createAndSync(env, "Supplier", body);
}

// A submitted BOM cannot be deleted: cancel it first, whatever that answers.
mcpToolResult deleteBom(const McpEnv& env, const json::Value& args) {
  // One path serves both calls, so the document that is cancelled is the one that is deleted.
  const std::string path = erpnext::document_path("BOM", textArg(args, "name"));
  (void)erpnextPutMCP(env, path, json::Value{{"docstatus", 2}});
  // The reply reports the delete alone. A draft BOM, which has nothing to cancel, can still be
  // deleted after a refused first call, and if a needed cancel failed, the caller learns of it
  // through ERPNext refusing the delete.
  return commonResult(erpnextDeleteMCP(env, path));
}

// Document type and name are path segments, filters and fields query values:
// no argument can change the path or add parameters.
mcpToolResult resourceGet(const McpEnv& env, const json::Value& args) {
  // Unlike in getTool, the document type is an argument too, so nothing about this path is fixed
  // when the row is made.
  return commonResult(
      erpnextGetMCP(env, erpnext::document_path(textArg(args, "doctype"), textArg(args, "name"))));
}

// The caller's filters and fields are JSON texts that are forwarded without being parsed, so a
// malformed one is reported by ERPNext and not here.
mcpToolResult resourceList(const McpEnv& env, const json::Value& args) {
  // The page length is the one parameter that is never left out. Putting it first settles the "?",
  // and the two optional ones can each be added with "&" whether or not the other is there.
  std::string path = erpnext::resource_path(textArg(args, "doctype")) + "?limit_page_length=0";
  if (std::string filters = textArg(args, "filters"); !filters.empty())
    path += "&filters=" + url::query_value(filters);
  // Without this parameter ERPNext lists only the documents' names, so a caller who wants more has
  // to name the fields, for example ["name","status"].
  if (std::string fields = textArg(args, "fields"); !fields.empty())
    path += "&fields=" + url::query_value(fields);
  return commonResult(erpnextGetMCP(env, path));
}

// Forwards only the usable kinds. ["items","",3] is sent as {"entities":["items"]}, while [],
// ["",3] and a value that is not a list send no body at all, which is the same request as leaving
// the argument out: all kinds are pushed.
mcpToolResult syncTo(const McpEnv& env, const json::Value& args) {
  // Stays unset until a usable kind is found, so that "no choice made" reaches the client as no
  // body rather than as an empty list.
  std::optional<json::Value> body;
  if (auto it = args.find("entities"); it != args.end() && it->is_array()) {
    json::Value kinds = json::Value::array();
    for (const auto& e : *it)
      if (e.is_string() && !e.get_ref<const std::string&>().empty()) kinds.push_back(e);
    // The doubled braces build an object with the single member "entities", not a list. kinds is
    // moved from here and must not be used afterwards.
    if (!kinds.empty()) body = json::Value{{"entities", std::move(kinds)}};
  }
  return commonResult(env.client.ERPNextAgentPost("/sync-to-erpnext", body));
}

// The body is sent on every call and states dryRun explicitly, so a run that only reports never
// depends on a default at the other end.
mcpToolResult cleanup(const McpEnv& env, const json::Value& args) {
  // Records are removed only for a real JSON false. A missing dry_run, null, 0 or the text "false"
  // all count as true, so a badly typed argument leads to a report and not to a removal. The
  // argument is dry_run but the body's key is dryRun.
  auto dry = args.find("dry_run");
  json::Value body = {{"dryRun", dry != args.end() && dry->is_boolean() ? dry->get<bool>() : true}};
  // When readArg yields nothing, the key is left out and the check covers all kinds.
  if (auto entities = readArg(args, "entities", Form::TextList)) body["entities"] = *entities;
  return commonResult(env.client.ERPNextAgentPost("/cleanup", body));
}

// Shared by the push and cleanup tools so that both declare the same kinds. syncTo itself does not
// compare against it. The vector is filled during static initialisation, so erpnextSyncTools must
// not be called from a static initialiser in another source file, where it might not exist yet.
const std::vector<std::string> kSyncKinds = {"items", "customers", "suppliers", "boms"};

// Used for sales orders, purchase orders and BOMs alike. The declaration only says that the lines
// are objects; the keys they need are named in the description text alone.
Prop orderItems() {
  return listed("items", List, "Lines: objects with item_code, qty and rate.").of(Obj).required();
}

}  // namespace

// These 35 rows are tools 192 to 226 in the order of the numbering at the top, so inserting or
// moving one shifts the numbers after it. Use the helpers above where the request has a fixed
// shape, and ownLogic with a function where arguments need defaults or conversion. The create and
// update rows share the dual write through createAndSync and updateTool.
std::vector<ToolRow> erpnextRecordTools() {
  return {
      ownLogic("orvik_erpnext_check",
               "Test the connection to the configured ERPNext instance by reading its first "
               "Company record.",
               {},
               [](const McpEnv& env, const json::Value&) {
                 // One record is enough to show that the instance answers, so the page length is 1
                 // here where the list tools use 0.
                 return commonResult(erpnextGetMCP(
                     env, erpnext::resource_path("Company") + "?limit_page_length=1"));
               })
          .reads()
          .reachesOut(),

      // ---- items ----
      listTool("orvik_erpnext_items_list", "Item",
               {"name", "item_name", "item_group", "stock_uom", "standard_rate"},
               "All ERPNext items with name, group, stock unit and standard rate."),
      getTool("orvik_erpnext_items_get", "Item", "code", "One ERPNext item with all its fields.",
              "Item code."),
      ownLogic("orvik_erpnext_items_create",
               "Create an ERPNext item (a stock item); it is then copied into Orvik.",
               {listed("item_code", Str, "Item code.").required(),
                listed("item_name", Str, "Item name.").required(),
                listed("item_group", Str, "Item group (default: All Item Groups)."),
                listed("stock_uom", Str, "Stock unit (default: Nos).")},
               createItem)
          .writes()
          .reachesOut(),
      updateTool("orvik_erpnext_items_update", "Item", "code",
                 "Change fields of an ERPNext item; it is then copied into Orvik.", "Item code."),

      // ---- BOMs ----
      listTool("orvik_erpnext_boms_list", "BOM",
               {"name", "item", "item_name", "is_active", "is_default"},
               "Active ERPNext BOMs with their item and default flag.", R"([["is_active","=",1]])"),
      getTool("orvik_erpnext_boms_get", "BOM", "name", "One ERPNext BOM with its components.",
              "BOM name, for example BOM-HRN-1001-001."),
      ownLogic("orvik_erpnext_boms_create",
               "Create an ERPNext BOM for an item with its component lines; it is then copied "
               "into Orvik.",
               {listed("item", Str, "The item the BOM produces.").required(),
                listed("quantity", Num, "Quantity the BOM makes (default 1)."),
                listed("is_active", Bool, "Whether the BOM is active (default true)."),
                listed("is_default", Bool, "Whether it is the item's default BOM (default true)."),
                orderItems()},
               createBom)
          .writes()
          .reachesOut(),
      updateTool("orvik_erpnext_boms_update", "BOM", "name",
                 "Change an ERPNext BOM; it is then copied into Orvik.", "BOM name."),
      ownLogic("orvik_erpnext_boms_delete",
               "Cancel and then delete an ERPNext BOM. Confirm with the user first.",
               {listed("name", Str, "BOM name.").required()}, deleteBom)
          .destroys()
          .reachesOut(),

      // ---- sales orders ----
      listTool("orvik_erpnext_so_list", "Sales Order",
               {"name", "customer", "transaction_date", "delivery_date", "status", "grand_total"},
               "ERPNext sales orders with customer, dates, status and total."),
      getTool("orvik_erpnext_so_get", "Sales Order", "name",
              "One ERPNext sales order with its lines.", "Sales order name."),
      createAsGiven("orvik_erpnext_so_create", "Sales Order",
                    "Create an ERPNext sales order; it is then copied into Orvik.",
                    {listed("customer", Str, "Customer name.").required(),
                     listed("delivery_date", Str, "Delivery date, YYYY-MM-DD."), orderItems()}),
      updateTool("orvik_erpnext_so_update", "Sales Order", "name",
                 "Change an ERPNext sales order; it is then copied into Orvik.",
                 "Sales order name."),

      // ---- work orders ----
      listTool("orvik_erpnext_wo_list", "Work Order",
               {"name", "production_item", "item_name", "qty", "produced_qty", "status"},
               "ERPNext work orders with item, quantities and status."),
      getTool("orvik_erpnext_wo_get", "Work Order", "name", "One ERPNext work order.",
              "Work order name."),
      createAsGiven("orvik_erpnext_wo_create", "Work Order",
                    "Create an ERPNext work order; it is then copied into Orvik.",
                    {listed("production_item", Str, "Item to produce.").required(),
                     listed("qty", Num, "Quantity to produce.").required(),
                     listed("bom_no", Str, "BOM to produce by.")}),
      updateTool("orvik_erpnext_wo_update", "Work Order", "name",
                 "Change an ERPNext work order; it is then copied into Orvik.", "Work order name."),

      // ---- purchase orders ----
      listTool("orvik_erpnext_po_list", "Purchase Order",
               {"name", "supplier", "transaction_date", "status", "grand_total"},
               "ERPNext purchase orders with supplier, date, status and total."),
      getTool("orvik_erpnext_po_get", "Purchase Order", "name",
              "One ERPNext purchase order with its lines.", "Purchase order name."),
      createAsGiven("orvik_erpnext_po_create", "Purchase Order",
                    "Create an ERPNext purchase order; it is then copied into Orvik.",
                    {listed("supplier", Str, "Supplier name.").required(), orderItems()}),
      updateTool("orvik_erpnext_po_update", "Purchase Order", "name",
                 "Change an ERPNext purchase order; it is then copied into Orvik.",
                 "Purchase order name."),

      // ---- customers and suppliers ----
      listTool("orvik_erpnext_customers_list", "Customer",
               {"name", "customer_name", "customer_type", "territory"},
               "ERPNext customers with type and territory."),
      createAsGiven("orvik_erpnext_customers_create", "Customer",
                    "Create an ERPNext customer; it is then copied into Orvik.",
                    {listed("customer_name", Str, "Customer name.").required(),
                     listed("customer_type", Str, "Company or Individual.")}),
      updateTool("orvik_erpnext_customers_update", "Customer", "name",
                 "Change an ERPNext customer; it is then copied into Orvik.", "Customer name."),
      listTool("orvik_erpnext_suppliers_list", "Supplier",
               {"name", "supplier_name", "supplier_type", "country"},
               "ERPNext suppliers with type and country."),
      ownLogic("orvik_erpnext_suppliers_create",
               "Create an ERPNext supplier; it is then copied into Orvik.",
               {listed("supplier_name", Str, "Supplier name.").required(),
                listed("supplier_type", Str, "Supplier type (default: Company)."),
                listed("supplier_group", Str, "Supplier group (default: All Supplier Groups).")},
               createSupplier)
          .writes()
          .reachesOut(),
      updateTool("orvik_erpnext_suppliers_update", "Supplier", "name",
                 "Change an ERPNext supplier; it is then copied into Orvik.", "Supplier name."),

      // ---- invoices, employees, stock ----
      listTool("orvik_erpnext_invoices_list", "Sales Invoice",
               {"name", "customer", "posting_date", "status", "grand_total", "outstanding_amount"},
               "ERPNext sales invoices with customer, date, status, total and amount due."),
      listTool("orvik_erpnext_employees_list", "Employee",
               {"name", "employee_name", "department", "designation", "status"},
               "ERPNext employees with department, designation and status."),
      createAsGiven("orvik_erpnext_employees_create", "Employee",
                    "Create an ERPNext employee; it is then copied into Orvik.",
                    {listed("employee_name", Str, "Full name."),
                     listed("first_name", Str, "First name.").required(),
                     listed("company", Str, "Company the employee works for.").required(),
                     listed("gender", Str, "Male, Female or Other.").required(),
                     listed("date_of_birth", Str, "YYYY-MM-DD.").required(),
                     listed("date_of_joining", Str, "YYYY-MM-DD.").required()}),
      updateTool("orvik_erpnext_employees_update", "Employee", "name",
                 "Change an ERPNext employee; it is then copied into Orvik.", "Employee id."),
      listTool("orvik_erpnext_stock_list", "Bin",
               {"item_code", "warehouse", "actual_qty", "reserved_qty", "projected_qty"},
               "ERPNext stock per item and warehouse: actual, reserved and projected quantity."),

      // ---- any document type ----
      ownLogic("orvik_erpnext_resource_get", "Any ERPNext document by document type and name.",
               {listed("doctype", Str, "Document type, for example Quotation.").required(),
                listed("name", Str, "Document name.").required()},
               resourceGet)
          .reads()
          .reachesOut(),
      ownLogic("orvik_erpnext_resource_list",
               "Documents of any ERPNext document type, optionally filtered and with chosen "
               "fields.",
               {listed("doctype", Str, "Document type, for example Quotation.").required(),
                listed("filters", Str,
                       "Filters as a JSON text, for example [[\"status\",\"=\",\"Draft\"]]."),
                listed("fields", Str, "Fields as a JSON text, for example [\"name\",\"status\"].")},
               resourceList)
          .reads()
          .reachesOut(),
  };
}

// These four rows are tools 240 to 243 and talk to the sync agent, not to ERPNext's document
// routes. The two ownLogic rows shape their body first: syncTo drops unusable kinds and cleanup
// settles dry_run. The mapped rows name only a client call, a route and their arguments, so they
// need no function here.
std::vector<ToolRow> erpnextSyncTools() {
  return {
      ownLogic(
          "orvik_erpnext_sync_to",
          "Push Orvik data into ERPNext: create and update items, customers, suppliers and "
          "BOMs, of all kinds or of the kinds given.",
          {listed("entities", List, "Kinds to push; leave out for all.").of(Str).oneOf(kSyncKinds)},
          syncTo)
          .writes()
          .reachesOut(),
      mapped("orvik_erpnext_sync_from", Call::ERPNextAgentPost, "/sync",
             "Pull ERPNext data into Orvik.")
          .reachesOut(),
      ownLogic(
          "orvik_erpnext_cleanup",
          "Compare Orvik and ERPNext and report invalid ERPNext records; with dry_run false "
          "remove them. Confirm with the user before a run with dry_run false.",
          {listed("entities", List, "Kinds to check; leave out for all.").of(Str).oneOf(kSyncKinds),
           listed("dry_run", Bool, "Only report (default true).")},
          cleanup)
          .destroys()
          .reachesOut(),
      mapped("orvik_erpnext_register_webhooks", Call::ERPNextAgentPost, "/register-webhooks",
             "Register ERPNext webhooks that report data changes to Orvik; by default to the "
             "deployment's /erpnext/webhook route.",
             {arg("callback_url", Str, Form::TextIfNonEmpty, "Where ERPNext reports changes."),
              arg("doctypes", List, Form::TextList, "Document types to watch.")
                  .of(Str)
                  .oneOf({"Item", "Customer", "Supplier", "Sales Order", "Work Order",
                          "Purchase Order", "Employee", "Sales Invoice", "BOM"})})
          .sets()
          .reachesOut(),
  };
}

}  // namespace orv::mcp
