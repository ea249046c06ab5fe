// suppliers, quotations: the purchasing side: how suppliers name our
// materials, their ratings, prospective suppliers, and the quotation
// projects with the suppliers' answers to our RFQs.
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {

// Declares the purchasing commands as data and converts them, with no handler of its own. Each
// entry gives a parent group, a backend function and, where needed, flags, parameters, columns and
// a confirmation line, and to_command makes a Command of it. The two groups come first in the
// result and the converted entries follow in table order. An entry is tied to its group only by
// the text in .parent, so that text and the group's name have to change together.
CommandRows suppliers_commands() {
  // The entries that change data set Call::AuthMutation and a confirmation; the others leave .call
  // at its default. In flag_param the backend's key comes first and the flag second:
  // ourMaterialCode is filled from --our-code, so renaming a flag means editing both places. The
  // name in positional is the backend's key too, not the placeholder in .use: `quotations get
  // <id>` sends its argument as projectId. C++ wants designated members in the order the struct
  // declares them, so a new one cannot go just anywhere.
  std::vector<DataCommand> rows = {
      {.parent = "suppliers",
       .use = "codes",
       .short_text = "List supplier material code mappings",
       .target = "dashboard:listSupplierMaterialCodes",
       .columns = {{"ID", "_id"},
                   {"OUR_CODE", "ourMaterialCode"},
                   {"SUPPLIER_CODE", "supplierCode"},
                   {"SUPPLIER", "supplierName", 20},
                   {"MFR_PN", "manufacturerPartNumber"}}},
      // The backend takes all four fields every time, empty texts included.
      {.parent = "suppliers",
       .use = "code-create",
       .short_text = "Create a supplier material code mapping",
       .flags = {{"our-code", 0, FlagType::Text, "", "Our material code (required)", true,
                  ValueKind::MaterialCode},
                 {"supplier-code", 0, FlagType::Text, "", "Supplier's code"},
                 {"supplier", 0, FlagType::Text, "", "Supplier name"},
                 {"mfr-pn", 0, FlagType::Text, "", "Manufacturer part number"}},
       .call = Call::AuthMutation,
       .target = "dashboard:createSupplierMaterialCode",
       .params = {flag_param("ourMaterialCode", "our-code"),
                  flag_param("supplierCode", "supplier-code"),
                  flag_param("supplierName", "supplier"),
                  flag_param("manufacturerPartNumber", "mfr-pn")},
       .confirmation = "Supplier code mapping created."},
      {.parent = "suppliers",
       .use = "code-delete <id>",
       .short_text = "Delete a supplier material code mapping",
       .call = Call::AuthMutation,
       .target = "dashboard:deleteSupplierMaterialCode",
       .params = {positional("id")},
       .confirmation = "Deleted.",
       .arg_values = {ValueKind::SupplierCode}},
      {.parent = "suppliers",
       .use = "ratings",
       .short_text = "List supplier ratings",
       .target = "manufacturing:listSupplierRatings"},
      {.parent = "suppliers",
       .use = "rating-criteria",
       .short_text = "List supplier rating criteria",
       .target = "manufacturing:listSupplierRatingCriteria"},
      {.parent = "suppliers",
       .use = "prospective",
       .short_text = "List prospective suppliers",
       .target = "prospectiveSuppliers:listProspectiveSuppliers"},
      {.parent = "quotations",
       .use = "list",
       .short_text = "List quotation projects",
       .target = "quotations:list"},
      {.parent = "quotations",
       .use = "get <id>",
       .short_text = "Get quotation project details",
       .target = "quotations:get",
       .params = {positional("projectId")}},
      {.parent = "quotations",
       .use = "rfq-responses",
       .short_text = "List RFQ responses",
       .target = "rfqResponses:list"},
  };

  CommandRows out = {
      group("", "quotations", {"quote", "rfq"}, "Quotations, RFQ responses, preparations"),
      group("", "suppliers", {"sup"}, "Supplier codes, ratings, prospective suppliers"),
  };
  // The loop variable is a non-const reference so that the move takes each entry's strings and
  // vectors; rows is not read again afterwards.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  return out;
}

}  // namespace orv::commands
