// invoices and accounts: the financial records kept in step with the ERP,
// read only.
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {

// Builds the rows for two command groups, invoices and accounts, from a table instead of one
// handler per command. An entry ties a parent group and usage text to the backend function it
// calls, with the arguments to send and, for some, the columns to print. The groups go into the
// result first, then the table is walked in order and to_command turns each entry into a command.
// No entry sets a call kind or flags, so both keep the defaults of DataCommand. Nothing is kept
// between calls: a fresh list is built and returned.
CommandRows finance_commands() {
  // Designated initializers must follow the member order of DataCommand, and a member left out
  // keeps its default.
  std::vector<DataCommand> rows = {
      {.parent = "invoices",
       .use = "list",
       .short_text = "List invoices",
       .target = "dashboard:listInvoices",
       .columns = {{"REF", "invoiceRef"},
                   {"TYPE", "invoiceType"},
                   {"ACCOUNT", "accountName", 25},
                   {"TOTAL", "totalAmount"},
                   {"CURRENCY", "currency"},
                   {.header = "DATE", .key = "invoiceDate", .kind = Column::Date}}},
      {.parent = "invoices",
       .use = "get <ref>",
       .short_text = "Get invoice details",
       .target = "dashboard:getInvoice",
       .params = {positional("invoiceRef")}},
      {.parent = "invoices",
       .use = "lines <ref>",
       .short_text = "List invoice lines",
       .target = "dashboard:listInvoiceLines",
       .params = {positional("invoiceRef")},
       .columns = {{"ITEM_CODE", "itemCode"},
                   {"DESCRIPTION", "description", 30},
                   {"QTY", "quantity"},
                   {"UNIT_PRICE", "unitPrice"},
                   {"TOTAL", "totalPrice"},
                   {"UNIT", "unit"}}},
      {.parent = "invoices",
       .use = "payments <ref>",
       .short_text = "List payments for an invoice",
       .target = "dashboard:listInvoicePayments",
       .params = {positional("invoiceRef")}},
      {.parent = "invoices",
       .use = "rates",
       .short_text = "List latest currency rates",
       .target = "dashboard:listCurrencyRates",
       .columns = {{"CURRENCY", "currency"},
                   {"BUY", "buyRate"},
                   {"SELL", "sellRate"},
                   {.header = "DATE", .key = "fetchedAt", .kind = Column::Date}}},
      {.parent = "accounts",
       .use = "list",
       .short_text = "List all accounts",
       .target = "dashboard:listAccounts",
       .columns = {{"CODE", "accountCode"},
                   {"NAME", "accountName", 35},
                   {"TYPE", "accountType"},
                   {"TAX_ID", "taxId"}}},
      {.parent = "accounts",
       .use = "search <query>",
       .short_text = "Search accounts by name",
       .target = "dashboard:searchAccounts",
       .params = {positional("query")},
       .columns = {{"CODE", "accountCode"}, {"NAME", "accountName", 35}, {"TYPE", "accountType"}}},
  };

  // The group names must equal the .parent strings above, as that text is what links a row to its
  // group here.
  CommandRows out = {
      group("", "invoices", {"inv"}, "Invoices, lines, and payments"),
      group("", "accounts", {"acc"}, "Manage accounts (customers, suppliers)"),
  };
  // Each entry is moved from, so rows must not be read after this loop. The result holds 2 groups
  // followed by 7 commands.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  return out;
}

}  // namespace orv::commands
