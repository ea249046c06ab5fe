// Tools 76-77: piece labels for a received raw-material box and for a
// finished-product box; the printing logic lives with the label code.
#include "labels/printing.h"
#include "mcp/catalogue.h"

namespace orv::mcp {
namespace {

// Makes the handler for one kind of label, so both print tools share a single body and differ only
// in type. The lambda captures type by value because it is called long after printAs has returned;
// env and args arrive anew with each call.
ToolFn printAs(labels::LabelType type) {
  return [type](const McpEnv& env, const json::Value& args) {
    json::Value answer = labels::handleLabelPrint(env.client, args, type);
    // The whole answer is given as indented JSON text. Nothing in it is examined here, so the
    // outcome of a print is read from its members.
    return textResult(json::encode(answer, json::Style::Indented));
  };
}

// Builds a new list on each call, which labelTools appends to both tools. Only quantityPerBox is
// required. The defaults and the limit of 100 labels are plain description text, so a change to
// them in the label code has to be repeated here by hand.
std::vector<Prop> commonLabelProps() {
  return {
      listed("quantityPerBox", Type::Number, "Quantity in one box, printed on every label.")
          .required(),
      listed("unit", Type::String, "Unit of the quantity (default: pcs)."),
      listed("replicas", Type::Integer,
             "Number of labels to print, one per physical unit (default: 1, at most 100)."),
      listed("format", Type::String,
             "Printer language: \"zpl\" (default) or \"cpcl\". Anything other than \"cpcl\" "
             "prints ZPL."),
      listed("printer", Type::String,
             "Print queue to send the labels to; leave out to only generate and register them."),
      listed("dnoteId", Type::String, "Delivery note the units arrived with."),
  };
}

}  // namespace

// Each tool's own fields are gathered first, then the common ones are added, and only then are the
// rows built. Raw material ends up with 5 + 6 = 11 properties, a product with 3 + 6 = 9.
std::vector<ToolRow> labelTools() {
  std::vector<Prop> raw = {
      listed("materialCode", Type::String, "Material code of the raw material.").required(),
      listed("materialName", Type::String, "Material name, printed on the label."),
      listed("seller", Type::String, "Supplier the material was bought from.").required(),
      listed("manufacturer", Type::String, "Manufacturer of the material.").required(),
      listed("manufacturerLotId", Type::String, "The manufacturer's lot or batch number.")
          .required(),
  };
  std::vector<Prop> product = {
      listed("productId", Type::String, "Product (finished good) code.").required(),
      listed("productName", Type::String, "Product name, printed on the label."),
      listed("lotId", Type::String, "Production lot number.").required(),
  };
  // The loop runs over pointers so that the insertion changes raw and product themselves; a list
  // of the vectors by value would extend copies that are then thrown away.
  for (auto* props : {&raw, &product}) {
    auto common = commonLabelProps();
    // Appending at the end keeps the fields that identify the material or product ahead of the
    // shared ones.
    props->insert(props->end(), common.begin(), common.end());
  }
  // Each property list is moved into exactly one row, so this must follow the loop above, and
  // neither raw nor product may be used again afterwards.
  return {
      ownLogic("orvik_label_print",
               "Print QR piece labels for a received raw-material box: builds ZPL or CPCL label "
               "commands (one label with its own UUID per physical unit), registers the labels "
               "with the platform so that scanning a label later finds its material, lot and "
               "quantity, and sends them to the named print queue when a printer is given. The "
               "answer lists the label commands, the UUIDs, the registration outcome and the "
               "print status. Claude should first resolve materialCode via orvik_materials_search "
               "and seller via orvik_accounts_search, then present a confirmation table to the "
               "user before calling this tool.",
               std::move(raw), printAs(labels::LabelType::RawMaterial))
          .writes()
          .reachesOut(),
      ownLogic("orvik_label_print_product",
               "Print QR piece labels for a finished-product box: one label with its own UUID per "
               "physical unit in ZPL or CPCL, registered with the platform and sent to the named "
               "print queue when a printer is given. The answer lists the label commands, the "
               "UUIDs, the registration outcome and the print status. Confirm product, lot and "
               "quantities with the user before printing.",
               std::move(product), printAs(labels::LabelType::Product))
          .writes()
          .reachesOut(),
  };
}

}  // namespace orv::mcp
