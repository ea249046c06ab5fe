// The records `orvcli examples` names (a cable, an assembly, an order of a
// German customer, a box label and so on), so that a newcomer who types an
// example against the sandbox sees it work. Added after every other backend
// has filled its tables, next to their rows.
#include <cstdio>

#include "internal.h"

namespace orv::sandbox {
namespace {

// Appends copies of the rows to the named table, then normalizes the whole table, earlier rows
// included. Running it again over those changes nothing, since a whole number is already an
// integer by then. Times such as t0 - 30 * kDayMs are computed as doubles and would otherwise
// print with a trailing .0.
void push(Data& d, const char* table, std::initializer_list<json> rows) {
  json& t = d.table(table);
  for (const auto& r : rows) t.push_back(r);
  normalize_numbers(t);
}

// Builds a fixed id from the table letter, "57" and a 28-digit number padded with zeros: ('m', 1)
// gives "m57", 24 zeros and "9001", 31 characters in all, which fits the buffer. new_id puts "59"
// after the letter, so ids generated at run time cannot collide with these. Within one letter, n
// must differ from row to row.
std::string example_id(char table, long n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c57%028ld", table, 9000 + n);
  return buf;
}

}  // namespace

// Does nothing unless the option is on. The lock is held to the end because users, tables and
// ERPNext documents are all written here, so a helper called from here must not lock st.mu again.
// Call it once: a second call would replace the user but append every row a second time.
void add_usage_example_rows(State& st) {
  if (!st.options.usage_examples) return;
  std::lock_guard<std::mutex> lock(st.mu);
  // The map key repeats the email field because login looks users up by key. Assigning through the
  // index replaces an entry that already has this address. With an empty demo_password this
  // account cannot log in, as login turns empty passwords away.
  st.users["jane.doe@example.com"] = {"u57" + std::string(27, '0') + "901", "jane.doe@example.com",
                                      st.options.demo_password, "Jane Doe", false};
  Data& d = st.data;
  // Times in the tables are offsets from this constant and not from the clock, so the distances
  // between them stay fixed. The order placed at t0 - 4 days and due at t0 + 26 days always has 30
  // days between the two.
  const double t0 = kSampleEpochMs;
  // These strings are the links between the tables: rows refer to each other by code, not by _id.
  // Keeping them in one variable each stops the references drifting apart. The connector code, the
  // account code and the invoice number are written out as literals, so a change to one of those
  // must be made at every place it occurs.
  const char* cable = "CAB-H05VV-3G15";
  const char* cable_name = "H05VV-F 3G1.5 cable, grey";
  const char* harness = "ASM-2201";
  const char* harness_name = "Wire harness ASM-2201 rev C, door module";
  const char* customer = "Nordwerk Kabelsysteme GmbH";

  // The three materials that the recipe ties together: the harness is the product, the cable and
  // the connector its components. Stock lies above safetyStock in each row, for instance 140
  // against 20 for the harness.
  push(d, "materials",
       {{{"_id", example_id('m', 1)},
         {"_creationTime", t0 - 30 * kDayMs},
         {"code", cable},
         {"name", cable_name},
         {"unit", "m"},
         {"groupCode", "CAB"},
         {"categoryCode", "HAM"},
         {"stock", 12500},
         {"leadTimeDays", 10},
         {"safetyStock", 2000},
         {"priority", "medium"},
         {"updatedAt", t0 - kDayMs}},
        {{"_id", example_id('m', 2)},
         {"_creationTime", t0 - 30 * kDayMs},
         {"code", "CON-M12-4P-F"},
         {"name", "M12 connector 4-pin female, straight"},
         {"unit", "adet"},
         {"groupCode", "CON"},
         {"categoryCode", "HAM"},
         {"stock", 1800},
         {"leadTimeDays", 21},
         {"safetyStock", 300},
         {"updatedAt", t0 - kDayMs}},
        {{"_id", example_id('m', 3)},
         {"_creationTime", t0 - 30 * kDayMs},
         {"code", harness},
         {"name", harness_name},
         {"unit", "adet"},
         {"groupCode", "ASM"},
         {"categoryCode", "MAM"},
         {"stock", 140},
         {"leadTimeDays", 0},
         {"safetyStock", 20},
         {"updatedAt", t0 - kDayMs}}});
  // Joined to the cable by materialCode and has no _id of its own. Three cores of 1.5 repeat what
  // the cable's name says (3G1.5), so change the name and these values together.
  push(d, "cableProperties",
       {{{"materialCode", cable},
         {"crossSectionMm2", 1.5},
         {"cores", 3},
         {"conductor", "Cu"},
         {"insulation", "PVC"},
         {"color", "grey"},
         {"outerDiameterMm", 7.6},
         {"maxTemperatureC", 70},
         {"standard", "HD 21.5 S4"},
         {"strandCount", 30}}});
  push(d, "materialPhotos",
       {{{"_id", example_id('p', 1)},
         {"materialCode", cable},
         {"fileName", "cab-h05vv-3g15-drum.jpg"},
         {"caption", "Drum label"},
         {"uploadedBy", "Ayşe Yılmaz"},
         {"uploadedAt", t0 - 3 * kDayMs}}});
  // One row per commodity, so a material may have several. The weights go with the unit m: at 2.4
  // m of cable, one harness carries 2.4 * 43.2 = 103.68 g of copper.
  push(d, "materialCommodityWeights",
       {{{"materialCode", cable}, {"commodity", "copper"}, {"weightGrams", 43.2}, {"unit", "m"}},
        {{"materialCode", cable},
         {"commodity", "cable_insulation"},
         {"weightGrams", 38.5},
         {"unit", "m"}}});
  // Component quantities are for the recipe's own quantity, here 1. An order of 100 harnesses
  // therefore needs 240 m of cable and 200 connectors, which the stock above covers.
  push(
      d, "recipes",
      {{{"_id", example_id('r', 1)},
        {"_creationTime", t0 - 20 * kDayMs},
        {"recipeCode", "RCP-ASM-2201"},
        {"productCode", harness},
        {"productDescription", harness_name},
        {"quantity", 1},
        {"unit", "adet"},
        {"revision", "C"},
        {"components",
         {{{"materialCode", cable}, {"materialName", cable_name}, {"quantity", 2.4}, {"unit", "m"}},
          {{"materialCode", "CON-M12-4P-F"},
           {"materialName", "M12 connector 4-pin female, straight"},
           {"quantity", 2},
           {"unit", "adet"}}}}}});
  // The sales order, the invoice and the delivery note repeat this accountCode, and the customer
  // name is stored in them as well.
  push(d, "accounts",
       {{{"_id", example_id('a', 1)},
         {"accountCode", "C-00042"},
         {"accountName", customer},
         {"accountType", "customer"},
         {"taxId", "DE811234567"},
         {"city", "Nürnberg"}}});
  push(d, "salesOrders",
       {{{"_id", example_id('s', 1)},
         {"orderNo", "SO-2025-0412"},
         {"customerName", customer},
         {"accountCode", "C-00042"},
         {"productCode", harness},
         {"productDescription", harness_name},
         {"quantity", 100},
         {"deliveredQuantity", 0},
         {"status", "open"},
         {"orderDate", t0 - 4 * kDayMs},
         {"deliveryDate", t0 + 26 * kDayMs}}});
  // The number is kept as text because a numeric value would lose its leading zeros. Of the 100
  // pieces planned 40 are produced, the same 40 that the delivery note below lists.
  push(d, "productionOrders",
       {{{"_id", example_id('u', 1)},
         {"ficheno", "0000815"},
         {"itemCode", harness},
         {"description", harness_name},
         {"plannedQuantity", 100},
         {"producedQuantity", 40},
         {"status", "in_progress"},
         {"startDate", t0 - 2 * kDayMs}}});
  push(d, "purchaseOrders",
       {{{"_id", example_id('q', 1)},
         {"purchaseId", "PUR-2025-0077"},
         {"itemCode", cable},
         {"supplierName", "Nordic Metals, Ltd."},
         {"quantity", 5000},
         {"receivedQuantity", 0},
         {"status", "open"},
         {"orderDate", t0 - 6 * kDayMs}}});
  push(d, "invoices",
       {{{"_id", example_id('i', 1)},
         {"invoiceRef", "INV-2025-0311"},
         {"invoiceType", "sales"},
         {"accountCode", "C-00042"},
         {"accountName", customer},
         {"totalAmount", 1250},
         {"currency", "EUR"},
         {"invoiceDate", t0 - 2 * kDayMs}}});
  // Belongs to the invoice through invoiceRef. The amounts have to agree across three tables: 100
  // * 12.5 = 1250 is the line total, the invoice total and the payment.
  push(d, "invoiceLines",
       {{{"invoiceRef", "INV-2025-0311"},
         {"itemCode", harness},
         {"description", harness_name},
         {"quantity", 100},
         {"unitPrice", 12.5},
         {"totalPrice", 1250},
         {"unit", "adet"}}});
  // Pays the invoice in full, one day after its invoiceDate (t0 - 1 day against t0 - 2 days).
  push(d, "invoicePayments",
       {{{"_id", example_id('y', 1)},
         {"invoiceRef", "INV-2025-0311"},
         {"paymentRef", "PAY-2025-0088"},
         {"amount", 1250},
         {"currency", "EUR"},
         {"paymentDate", t0 - kDayMs}}});
  push(d, "employees",
       {{{"_id", example_id('e', 1)},
         {"code", "E-1042"},
         {"name", "Jana Becker"},
         {"department", "Assembly"},
         {"title", "Line lead"},
         {"status", "active"}}});
  // Label sequence of the examples: received, used by an order, finished;
  // a second box is used up by the order.
  push(d, "boxes",
       {{{"_id", example_id('b', 1)},
         {"_creationTime", t0 - kDayMs},
         {"boxId", "BOX-000123"},
         {"materialCode", cable},
         {"materialName", cable_name},
         {"supplierName", "Nordic Metals, Ltd."},
         {"lot", "L2417"},
         {"quantity", 500},
         {"unit", "m"},
         {"status", "printed"},
         {"history", json::array()}},
        {{"_id", example_id('b', 2)},
         {"_creationTime", t0 - kDayMs},
         {"boxId", "BOX-000124"},
         {"materialCode", cable},
         {"materialName", cable_name},
         {"supplierName", "Nordic Metals, Ltd."},
         {"lot", "L2417"},
         {"quantity", 500},
         {"unit", "m"},
         {"status", "in_stock"},
         {"history", json::array({{{"event", "entrance"}, {"at", t0 - kDayMs}}})}}});
  // The lines are nested in the note and not kept in a table of their own as invoice lines are.
  // json::array makes it plain that this is a list, even with a single entry.
  push(d, "deliveryNotes",
       {{{"_id", example_id('d', 1)},
         {"dnoteId", "DN-2025-0190"},
         {"direction", "outgoing"},
         {"accountCode", "C-00042"},
         {"accountName", customer},
         {"date", t0 - kDayMs},
         {"lines",
          json::array({{{"materialCode", harness}, {"quantity", 40}, {"unit", "adet"}}})}}});

  auto& e = d.erpnext;
  // Adds the fields common to the documents below. The argument is taken by value, so the caller's
  // braces become a private object that can be extended and returned. Times are text here, unlike
  // the millisecond numbers in the tables.
  auto erp_doc = [](const char* name, json fields) {
    fields["name"] = name;
    fields["owner"] = "Administrator";
    fields["docstatus"] = 0;
    fields["creation"] = "2025-03-01 09:00:00.000000";
    fields["modified"] = "2025-03-01 09:00:00.000000";
    return fields;
  };
  // The document name equals item_code, so the item can be found by the same code that the
  // materials table uses.
  e["Item"].push_back(erp_doc(cable, {{"item_code", cable},
                                      {"item_name", cable_name},
                                      {"item_group", "Kablolar"},
                                      {"stock_uom", "Meter"},
                                      {"standard_rate", 0.94},
                                      {"is_stock_item", 1}}));
  e["Item"].push_back(erp_doc(harness, {{"item_code", harness},
                                        {"item_name", harness_name},
                                        {"item_group", "Kablo Demetleri"},
                                        {"stock_uom", "Nos"},
                                        {"standard_rate", 12.5},
                                        {"is_stock_item", 1}}));
  // Refers to the harness and the cable by the names of the Item documents above. The 2.4 repeats
  // the cable quantity of the recipe and must change with it.
  e["BOM"].push_back(erp_doc("BOM-ASM-2201-001",
                             {{"item", harness},
                              {"quantity", 1},
                              {"is_active", 1},
                              {"is_default", 1},
                              {"items", json::array({{{"item_code", cable}, {"qty", 2.4}}})}}));
  // These documents were added without push, so the number rule has to be applied here, once for
  // each list that was touched.
  normalize_numbers(e["Item"]);
  normalize_numbers(e["BOM"]);
}

}  // namespace orv::sandbox
