// Tools 32-38, 44-75 and 178-179: commodity prices and the commodity content
// of materials, the backend's analytics, stock by product, sales, production
// and purchase orders, invoices, accounts, currency rates, employees and bank
// balances. All computation is the backend's; each tool is one call.
#include "mcp/catalogue.h"

namespace orv::mcp {
namespace {

// The shapes of the answers that tools also give as structured content. Only
// the members assistants rely on are typed; others may come along.
constexpr const char* kStockByCode =
    R"({"type":"object","additionalProperties":{"type":"object","properties":)"
    R"({"closed":{"type":"number"},"open":{"type":"number"}},"required":["closed","open"]}})";
// Describes one order; orderTools() wraps it as a list for orvik_sales_orders_list and as an order
// or null for orvik_sales_orders_get, so a change here alters both tools. Only orderNo is
// required. An order without a deliveryDate fits, but "deliveryDate": null does not, because the
// type is number alone. Both dates are numbers, unlike the YYYY-MM-DD texts that the commodity
// tools take as arguments.
constexpr const char* kSalesOrder =
    R"({"type":"object","properties":{"orderNo":{"type":"string"},)"
    R"("customerName":{"type":"string"},"productCode":{"type":"string"},)"
    R"("quantity":{"type":"number"},"deliveredQuantity":{"type":"number"},)"
    R"("orderDate":{"type":"number"},"deliveryDate":{"type":"number"},"status":{"type":"string"}},)"
    R"("required":["orderNo"]})";
// Used for the elements of orvik_production_orders_list; orvik_production_orders_get declares no
// shape for its single order. The required ficheno is what that second tool asks for, so any entry
// of the list can be looked up on its own.
constexpr const char* kProductionOrder =
    R"({"type":"object","properties":{"ficheno":{"type":"string"},"itemCode":{"type":"string"},)"
    R"("plannedQuantity":{"type":"number"},"producedQuantity":{"type":"number"},)"
    R"("startDate":{"type":"number"},"status":{"type":"string"}},"required":["ficheno"]})";
// The required member is itemCode and not purchaseId, so an entry without a purchaseId is valid
// and a reader of the list must not count on having one. This suits the main question put to the
// tool, whether given materials have been ordered.
constexpr const char* kPurchaseOrder =
    R"({"type":"object","properties":{"purchaseId":{"type":"string"},"itemCode":{"type":"string"},)"
    R"("supplierName":{"type":"string"},"quantity":{"type":"number"},)"
    R"("receivedQuantity":{"type":"number"},"orderDate":{"type":"number"},)"
    R"("status":{"type":"string"}},"required":["itemCode"]})";

// Handler of orvik_stock_bulk. The argument is named productIds on both sides, though its
// description asks for material codes. The answer is an object keyed by code, as kStockByCode
// says, for example {"KBL-0001":{"closed":120,"open":30}}. No key is required at the top level, so
// an empty object fits too, and a reader has to be ready for a code that has no entry. Closed and
// open are separate quantities: in the example 120 can go to production and 30 still wait for
// verification.
mcpToolResult stockBulk(const McpEnv& env, const json::Value& args) {
  // One query for the whole list, however many codes it has. The list is not checked here; the row
  // in stockBulkTools() declares it as required.
  return commonResult(env.client.AuthQuery(
      "dashboard:getStockBulk", json::Value{{"productIds", stringElements(args, "productIds")}}));
}

// Shared by the commodity arguments of three rows in commodityTools() and by
// orvik_what_if_commodity in analyticsTools(). It is help text and brings no oneOf list with it.
// The optional filter of orvik_material_commodity_weights_list spells out the same four names
// itself, so a further commodity has to be added in both places.
constexpr const char* kCommodityNames = "Commodity name: copper, aluminum, zinc or nickel.";
// Shared by the three tools that look at a single invoice, so that they describe the reference in
// the same words. Each of them also sends "ref" on as invoiceRef.
constexpr const char* kInvoiceRef = "Invoice reference, for example FTR-2024-000101.";

}  // namespace

// Tools 32 to 38, seven rows. The weight tools feed the cost tool: the cost of a material rests on
// the weights recorded for it, so orvik_set_material_commodity_weight comes before
// orvik_material_commodity_cost for a material that has none yet. It is also the one mutation in
// this list.
std::vector<ToolRow> commodityTools() {
  // The units stated in the descriptions belong together: prices are in USD per tonne and weights
  // in grams per unit of material, so a cost involves a factor of 1,000,000. For instance 500 g at
  // 8,000 USD per tonne is 0.0005 t × 8,000 = 4 USD per unit. A weight is held per pair of
  // material and commodity, so a brass part takes two calls, one for its copper and one for its
  // zinc, and the second does not replace the first. Leaving out the date of the cost tool means
  // the latest prices.
  return {
      mapped("orvik_commodity_prices", Call::AuthQuery, "commodityPrices:list",
             "Price history of one commodity (LME-style metal prices) in USD per tonne, "
             "optionally between two dates. Use for \"bakır fiyatı son 3 ayda nasıl değişti?\" "
             "or \"copper price trend\".",
             {arg("commodity", Str, Form::Text, kCommodityNames).required(),
              arg("startDate", Str, Form::TextIfNonEmpty, "First day, as YYYY-MM-DD."),
              arg("endDate", Str, Form::TextIfNonEmpty, "Last day, as YYYY-MM-DD.")}),
      mapped("orvik_commodity_latest", Call::AuthQuery, "commodityPrices:latest",
             "The latest price of one commodity in USD per tonne, with its date.",
             {arg("commodity", Str, Form::Text, kCommodityNames).required()}),
      mapped("orvik_commodity_list", Call::AuthQuery, "commodityPrices:commodities",
             "List the commodities that have price data."),
      mapped("orvik_material_commodity_weight", Call::AuthQuery,
             "commodityPrices:getMaterialCommodityWeight",
             "Grams of each commodity (copper, aluminum, ...) per unit of one material, as "
             "recorded for commodity costing.",
             {arg("materialCode", Str, Form::Text, "Material code.").required()}),
      mapped("orvik_material_commodity_weights_list", Call::AuthQuery,
             "commodityPrices:listMaterialCommodityWeights",
             "List all material-to-commodity weight records, optionally only those of one "
             "commodity.",
             {arg("commodity", Str, Form::TextIfNonEmpty,
                  "Only records of this commodity (copper, aluminum, zinc, nickel).")}),
      mapped(
          "orvik_set_material_commodity_weight", Call::AuthMutation,
          "commodityPrices:setMaterialCommodityWeight",
          "Set how many grams of a commodity one unit (meter, piece, kg or set) of a material "
          "contains; replaces an earlier value for the same material and commodity. Admin "
          "only; confirm with the user first. Example: a cable with 3 cores of 1.5 mm² "
          "copper holds 3 × 1.5 mm² × 8.89 g/cm³ × 100 cm = 400 g copper per meter.",
          {arg("materialCode", Str, Form::Text, "Material code.").required(),
           arg("commodity", Str, Form::Text, kCommodityNames).required(),
           arg("weightGrams", Num, Form::Number, "Grams of the commodity per unit.").required(),
           arg("unit", Str, Form::Text, "The unit the weight refers to: meter, piece, kg or set.")
               .required(),
           arg("note", Str, Form::TextIfNonEmpty, "How the weight was determined.")})
          .sets(),
      mapped("orvik_material_commodity_cost", Call::AuthQuery,
             "commodityPrices:materialCommodityCost",
             "Commodity cost of one material: its weight of each commodity times that "
             "commodity's price, summed, at the latest prices or at a given date. Values in USD.",
             {arg("materialCode", Str, Form::Text, "Material code.").required(),
              arg("date", Str, Form::TextIfNonEmpty,
                  "Price date as YYYY-MM-DD; leave out for the latest prices.")}),
  };
}

// Tools 44 to 58, fifteen rows, which are all queries and declare no structured answer. Tools 39
// to 43 are not part of this file, so these rows do not follow on from commodityTools() in the
// numbering. Seven of the rows take no argument and report on the whole company.
std::vector<ToolRow> analyticsTools() {
  // The defaults named in the texts (90 days without movement, 0 days overdue, 90 days ahead) are
  // not set in these rows; they tell the assistant what happens when the argument is left out.
  // Editing such a text therefore does not change the default. changePct is in percent and signed:
  // 20 takes a price of 8,000 to 9,600 and -10 takes it to 7,200, while 0.2 would mean a fifth of
  // one percent. In orvik_bom_compare the order of the products matters, since swapping them turns
  // added components into removed ones.
  return {
      mapped("orvik_delivery_performance", Call::AuthQuery, "analytics:deliveryPerformance",
             "Delivery performance of sales orders: on-time rate, late orders and days of "
             "delay, per customer. Use for \"teslimatlarımız zamanında mı?\" or \"which "
             "customers get late deliveries?\".",
             {arg("customer", Str, Form::TextIfGiven, "Only this customer (account name).")}),
      mapped("orvik_order_profitability", Call::AuthQuery, "analytics:orderProfitability",
             "Margin per sales order: BOM cost plus labour against the sales price, worst "
             "first. Values in USD.",
             {arg("customer", Str, Form::TextIfGiven, "Only orders of this customer.")}),
      mapped("orvik_cash_flow_forecast", Call::AuthQuery, "analytics:cashFlowForecast",
             "Cash flow forecast: expected income from open sales orders against expected "
             "payments for open purchase orders, with current receivables and payables."),
      mapped("orvik_price_trend", Call::AuthQuery, "analytics:priceTrend",
             "Purchase price history of one material with minimum, maximum and average price "
             "and the change of the latest price from the average.",
             {arg("materialCode", Str, Form::Text, "Material code.").required()}),
      mapped("orvik_receivable_aging", Call::AuthQuery, "analytics:receivableAging",
             "Ageing of receivables and payables: open amounts in 0-30, 31-60, 61-90 and over "
             "90 day buckets, per account."),
      mapped("orvik_inventory_aging", Call::AuthQuery, "analytics:inventoryAging",
             "Materials in stock that have had no entrance or usage for a number of days "
             "(slow-moving and dead stock), with their quantity and value.",
             {arg("daysThreshold", Num, Form::NumberIfGiven,
                  "Days without movement after which a material counts (default 90).")}),
      mapped("orvik_reorder_alerts", Call::AuthQuery, "analytics:reorderAlerts",
             "Materials below their safety stock: the deficit, whether a purchase order is "
             "already open and the lead time."),
      mapped("orvik_material_traceability", Call::AuthQuery, "analytics:materialTraceability",
             "Traceability chain of one box or lot: entrance (supplier, lot), usage "
             "(production orders), end and shipment (customer). Use for recalls and customer "
             "complaints.",
             {arg("boxId", Str, Form::Text, "Box id (from the QR label) or lot.").required()}),
      mapped("orvik_nc_trends", Call::AuthQuery, "analytics:nonConformanceTrends",
             "Non-conformance trends: counts by severity, by status and by month."),
      mapped("orvik_customer_patterns", Call::AuthQuery, "analytics:customerOrderPatterns",
             "Order patterns per customer: order frequency, order value, distinct products and "
             "the monthly trend.",
             {arg("customer", Str, Form::TextIfGiven, "Only this customer (account name).")}),
      mapped("orvik_bom_compare", Call::AuthQuery, "analytics:bomComparison",
             "Compare the bills of materials of two products: components added, removed or "
             "changed in quantity.",
             {arg("productA", Str, Form::Text, "First product code.").required(),
              arg("productB", Str, Form::Text, "Second product code.").required()}),
      mapped("orvik_what_if_commodity", Call::AuthQuery, "analytics:whatIfCommodity",
             "What-if analysis: the effect of a commodity price change on the cost and margin "
             "of open orders.",
             {arg("commodity", Str, Form::Text, kCommodityNames).required(),
              arg("changePct", Num, Form::Number,
                  "Price change in percent: 20 for +20 %, -10 for -10 %.")
                  .required()}),
      mapped("orvik_overdue_invoices", Call::AuthQuery, "analytics:overdueInvoices",
             "Unpaid invoices past their due date, with days overdue and open amount.",
             {arg("daysPastDue", Num, Form::NumberIfGiven,
                  "Only invoices at least this many days overdue (default 0: all overdue).")}),
      mapped("orvik_supplier_cert_expiry", Call::AuthQuery, "analytics:supplierCertificateExpiry",
             "Supplier certificates (ISO 9001, IATF 16949, ...) that have expired or expire "
             "within the look-ahead period.",
             {arg("supplier", Str, Form::TextIfGiven, "Only this supplier (account name)."),
              arg("daysAhead", Num, Form::NumberIfGiven, "Look-ahead in days (default 90).")}),
      mapped("orvik_mcp_usage_stats", Call::AuthQuery, "analytics:mcpUsageStats",
             "How often each MCP tool has been called and when it was last used."),
  };
}

// Tool 59, a list with a single row. It is the one tool in this file with a handler of its own;
// the others are mapped straight to a backend function.
std::vector<ToolRow> stockBulkTools() {
  // ownLogic is given no kind of call, so reads() has to state that the tool changes nothing. The
  // schema goes to answers() unwrapped, because the answer is one object keyed by code and not a
  // list.
  return {
      ownLogic("orvik_stock_bulk",
               "Stock of many materials at once: closed stock (verified, ready for production) "
               "and open stock (received, pending verification) per material code.",
               {listed("productIds", List, "Material codes.").of(Str).required()}, stockBulk)
          .reads()
          .answers("stock", kStockByCode),
  };
}

// Tools 60 to 64, five queries. The three lists give their structured answer under the same
// member, "orders", with a different element shape for each, so a reader has to know which tool it
// called. The itemCodes filter has the same name in all three as well: it means products for sales
// and production orders, and materials for purchase orders.
std::vector<ToolRow> orderTools() {
  // The two switches work in opposite directions. waitingOnly narrows the sales list, which
  // otherwise includes shipped orders, while showCompleted widens the production list, which
  // otherwise holds open orders only. Both have a default of false, so a call without arguments
  // gives all sales orders but not all production orders. For one sales order the shape allows
  // null, which leaves room for a number that matches no order.
  return {
      mapped("orvik_sales_orders_list", Call::AuthQuery, "dashboard:listSalesOrders",
             "List sales orders with customer, product, quantities ordered and shipped, due "
             "date and status. Use waitingOnly=true for manufacturing planning (only orders not "
             "fully shipped).",
             {arg("waitingOnly", Bool, Form::TrueOnly,
                  "Only orders not fully shipped (default false)."),
              arg("account", Str, Form::TextIfNonEmpty, "Only orders of this customer (name)."),
              arg("itemCodes", List, Form::TextList, "Only orders of these products.").of(Str)})
          .answers("orders", schemaListOf(kSalesOrder)),
      mapped("orvik_sales_orders_get", Call::AuthQuery, "dashboard:getSalesOrder",
             "Get one sales order by its number.",
             {arg("orderNo", Str, Form::Text, "Sales order number, for example SO-2024-0001.")
                  .required()})
          .answers("order", schemaOrNull(kSalesOrder)),
      mapped(
          "orvik_production_orders_list", Call::AuthQuery, "dashboard:listProductionOrders",
          "List production orders (work orders) with product, planned and actual quantity "
          "and status. Only open orders unless showCompleted is true.",
          {arg("itemCodes", List, Form::TextList, "Only orders of these products.").of(Str),
           arg("showCompleted", Bool, Form::TrueOnly, "Include completed orders (default false).")})
          .answers("orders", schemaListOf(kProductionOrder)),
      mapped("orvik_production_orders_get", Call::AuthQuery, "dashboard:getProductionOrder",
             "Get one production order by its number (ficheno).",
             {arg("ficheno", Str, Form::Text, "Production order number, for example UE-000123.")
                  .required()}),
      mapped("orvik_purchase_orders_list", Call::AuthQuery, "dashboard:listPurchaseOrders",
             "List purchase orders with supplier, material, quantities ordered and received and "
             "due date. Give itemCodes to see whether given materials have been ordered.",
             {arg("itemCodes", List, Form::TextList, "Only orders of these materials.").of(Str)})
          .answers("orders", schemaListOf(kPurchaseOrder)),
  };
}

// Tools 65 to 71, seven queries. The invoice tools go from the whole to the part: the list
// supplies references, and the other three take one reference for the invoice itself, its lines or
// its payments. For questions about totals, orvik_accounts_payable_receivable saves the assistant
// from walking that path invoice by invoice.
std::vector<ToolRow> financeTools() {
  // The directions follow the invoice and not the money: an incoming invoice is a debt of ours, an
  // outgoing one is a customer's debt to us. The net balance nets both sides, with a positive
  // result meaning that the account owes us. If we invoiced 1,000 and received 600, and they
  // invoiced 300 and received 100, the balance is (1,000 - 600) - (300 - 100) = 200 in our favour.
  // The sign is explained just in the description, so that sentence must stay in step with the
  // backend.
  return {
      mapped("orvik_invoices_list", Call::AuthQuery, "dashboard:listInvoices",
             "List all invoices (incoming and outgoing) with account, date, due date, amount, "
             "currency and payment status."),
      mapped("orvik_invoices_get", Call::AuthQuery, "dashboard:getInvoice",
             "Get one invoice by its reference.",
             {arg("ref", Str, Form::Text, kInvoiceRef).required().to("invoiceRef")}),
      mapped("orvik_invoice_lines", Call::AuthQuery, "dashboard:listInvoiceLines",
             "List the lines of one invoice: material, quantity, unit price and amount.",
             {arg("ref", Str, Form::Text, kInvoiceRef).required().to("invoiceRef")}),
      mapped("orvik_invoice_payments", Call::AuthQuery, "dashboard:listInvoicePayments",
             "List the payments made against one invoice.",
             {arg("ref", Str, Form::Text, kInvoiceRef).required().to("invoiceRef")}),
      mapped("orvik_accounts_payable_receivable", Call::AuthQuery,
             "dashboard:getAccountsPayableReceivable",
             "Totals of accounts payable (what we owe suppliers) and accounts receivable (what "
             "customers owe us), per account and per currency. ALWAYS use this for 'how much do "
             "we owe?' / 'piyasaya ne kadar borcumuz var?' questions instead of manually "
             "iterating invoices.",
             {arg("direction", Str, Form::TextIfNonEmpty,
                  "incoming (payable: supplier debt), outgoing (receivable: customer debt) or "
                  "all (default).")}),
      mapped("orvik_account_balances", Call::AuthQuery, "finance:getAccountBalances",
             "Net balance per account, matching invoices and payments in both directions for "
             "accounts that are both supplier and customer: they invoiced us, we paid them, we "
             "invoiced them, they paid us, and the net balance (positive means they owe us).",
             {arg("accountCode", Str, Form::TextIfNonEmpty, "Only this account.")}),
      mapped("orvik_currency_rates", Call::AuthQuery, "dashboard:listCurrencyRates",
             "The latest currency exchange rates (USD, EUR and others against TRY)."),
  };
}

// Tools 72 and 73, two queries over customers and suppliers together.
std::vector<ToolRow> accountTools() {
  // The search is the step before the tools that filter by account, and these differ in what they
  // want: the sales order list and the delivery figures take the account's name, whereas
  // orvik_account_balances takes its code. The search looks at names and not at codes, in contrast
  // to orvik_materials_search, which looks at both.
  return {
      mapped("orvik_accounts_list", Call::AuthQuery, "dashboard:listAccounts",
             "List all accounts (customers and suppliers) with code, name and type."),
      mapped("orvik_accounts_search", Call::AuthQuery, "dashboard:searchAccounts",
             "Search accounts (customers and suppliers) whose name contains the query text. Use "
             "to turn a company name the user mentions into its account.",
             {arg("query", Str, Form::Text, "Text to look for in account names.").required()}),
  };
}

// Tools 74 and 75, the last of the run that starts at 44. Both are queries.
std::vector<ToolRow> employeeTools() {
  // An employee is found by code alone and there is no search by name, so a name the user mentions
  // has to be looked up in the full list first, which gives the code for the second tool.
  return {
      mapped("orvik_employees_list", Call::AuthQuery, "dashboard:listEmployees",
             "List all employees with code, name, department and position."),
      mapped("orvik_employees_get", Call::AuthQuery, "dashboard:getEmployee",
             "Get one employee by code.",
             {arg("code", Str, Form::Text, "Employee code, for example EMP-002.").required()}),
  };
}

// Tools 178 and 179, numbered far from the other rows of this file. The two belong together: one
// reads the balances and the other overwrites them.
std::vector<ToolRow> bankBalanceTools() {
  // The setter replaces all three balances, which is why each of them is required. To change one,
  // the assistant reads the current values first and sends the other two back unchanged: raising
  // TRY from 100,000 to 120,000 still means giving the USD and EUR figures. An account that is
  // empty is given as 0 and not left out. Making one of the arguments optional would leave open
  // what a call without it does to that balance.
  return {
      mapped("orvik_bank_balances_get", Call::AuthQuery, "dashboard:getBankBalances",
             "The company's bank balances in TRY, USD and EUR, with when they were last set. "
             "Requires the financial permission."),
      mapped("orvik_bank_balances_set", Call::AuthMutation, "dashboard:setBankBalances",
             "Set the three bank balances (TRY, USD, EUR) by hand; all three are replaced. "
             "Requires the financial permission; confirm the amounts with the user first.",
             {arg("tryBalance", Num, Form::Number, "Balance in TRY.").required(),
              arg("usdBalance", Num, Form::Number, "Balance in USD.").required(),
              arg("eurBalance", Num, Form::Number, "Balance in EUR.").required()})
          .sets(),
  };
}

}  // namespace orv::mcp
