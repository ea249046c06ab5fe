// sales-orders, production-orders, purchase-orders: the orders the platform
// keeps in step with the company ERP, read only.
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {

// Builds the result from two tables: the DataCommand rows describe the leaf commands, and the
// group rows name the words they hang under. A row finds its group by text alone, so .parent has
// to repeat the group's name exactly, not its alias.
CommandRows orders_commands() {
  // The date columns use designated initialisers because they set .kind and skip the members in
  // between; such names must follow the declaration order of the struct. In the get rows, .params
  // and .arg_values each hold one entry, for the single argument shown in .use.
  std::vector<DataCommand> rows = {
      {.parent = "sales-orders",
       .use = "list",
       .short_text = "List sales orders",
       .target = "dashboard:listSalesOrders",
       .columns = {{"ORDER_NO", "orderNo"},
                   {"CUSTOMER", "customerName", 25},
                   {"PRODUCT", "productDescription", 30},
                   {"QTY", "quantity"},
                   {"DELIVERED", "deliveredQuantity"},
                   {"STATUS", "status"},
                   {.header = "DATE", .key = "orderDate", .kind = Column::Date}}},
      {.parent = "sales-orders",
       .use = "get <orderNo>",
       .short_text = "Get sales order details",
       .target = "dashboard:getSalesOrder",
       .params = {positional("orderNo")},
       .arg_values = {ValueKind::SalesOrder}},
      {.parent = "production-orders",
       .use = "list",
       .short_text = "List production orders",
       .target = "dashboard:listProductionOrders",
       .columns = {{"FICHENO", "ficheno"},
                   {"ITEM_CODE", "itemCode"},
                   {"DESCRIPTION", "description", 30},
                   {"PLANNED_QTY", "plannedQuantity"},
                   {"PRODUCED_QTY", "producedQuantity"},
                   {"STATUS", "status"}}},
      {.parent = "production-orders",
       .use = "get <ficheno>",
       .short_text = "Get production order details",
       .target = "dashboard:getProductionOrder",
       .params = {positional("ficheno")},
       .arg_values = {ValueKind::ProductionOrder}},
      {.parent = "purchase-orders",
       .use = "list",
       .short_text = "List purchase orders",
       .target = "dashboard:listPurchaseOrders",
       .columns = {{"PURCHASE_ID", "purchaseId"},
                   {"ITEM_CODE", "itemCode"},
                   {"SUPPLIER", "supplierName", 25},
                   {"QTY", "quantity"},
                   {"RECEIVED", "receivedQuantity"},
                   {"STATUS", "status"},
                   {.header = "DATE", .key = "orderDate", .kind = Column::Date}}},
      {.parent = "purchase-orders",
       .use = "get <purchaseId>",
       .short_text = "Get purchase order details",
       .target = "dashboard:getPurchaseOrder",
       .params = {positional("purchaseId")},
       .arg_values = {ValueKind::PurchaseOrder}},
  };

  // The alias po belongs to production orders; purchase orders answer to pur, so the two must not
  // be swapped or shared.
  CommandRows out = {
      group("", "sales-orders", {"so"}, "Sales orders from ERP"),
      group("", "production-orders", {"po"}, "Production orders from ERP"),
      group("", "purchase-orders", {"pur"}, "Purchase orders from ERP"),
  };
  // The loop takes a non-const reference so that std::move can really empty each row; rows is not
  // read afterwards. Three groups plus six leaves give nine entries, groups first.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  return out;
}

}  // namespace orv::commands
