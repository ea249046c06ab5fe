// inventory, box and delivery-notes: box labels, stock counting, the life of
// a labelled box on the shop floor and delivery notes, over the same site
// routes as the mobile scanner.
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {
namespace {

// A scan of one box: {boxId, tokenHash} posted to the route.
DataCommand box_scan(std::string use, std::string short_text, std::string route,
                     std::string confirmation = "") {
  // The strings are taken by value and moved into the row. For example, the "end <boxId>" call
  // below becomes a box command that posts to /mobile/box/end and carries "Box ended." as its
  // confirmation. A row that needs flags or a second argument, such as usage or shipment, does not
  // fit this shape and is written out in full.
  return {.parent = "box",
          .use = std::move(use),
          .short_text = std::move(short_text),
          .call = Call::SitePost,
          .target = std::move(route),
          .params = {positional("boxId"), token_hash_param()},
          .confirmation = std::move(confirmation)};
}

}  // namespace

// Lists the commands of three groups in one table and converts them in a single pass. Rows marked
// SitePost end their parameters with token_hash_param(), while the SiteGet rows send none, so a
// new posting route should follow the same pattern.
CommandRows inventory_commands() {
  // In a parameter, the first name is the key that is sent and the second says where the value
  // comes from. So "counting-scan S1 B7 --qty 12.5" takes sessionId from argument 0, boxId from
  // argument 1 and quantity from the qty flag. A target is a path for the site calls and a
  // module:function name for labels.
  std::vector<DataCommand> rows = {
      {.parent = "inventory",
       .use = "labels",
       .short_text = "List inventory labels",
       .target = "inventory:listLabels",
       .columns = {{"BOX_ID", "boxId"},
                   {"MATERIAL", "materialCode", 20},
                   {"STATUS", "status"},
                   {.header = "CREATED", .key = "_creationTime", .kind = Column::DateTime}}},
      {.parent = "inventory",
       .use = "counting-list",
       .short_text = "List counting sessions",
       .call = Call::SiteGet,
       .target = "/mobile/counting/list"},
      {.parent = "inventory",
       .use = "counting-start <name>",
       .short_text = "Start a new counting session",
       .call = Call::SitePost,
       .target = "/mobile/counting/start",
       .params = {positional("name"), token_hash_param()}},
      {.parent = "inventory",
       .use = "counting-scan <sessionId> <boxId>",
       .short_text = "Scan a box in a counting session",
       .flags = {{"qty", 0, FlagType::Float, "0", "Quantity counted"}},
       .call = Call::SitePost,
       .target = "/mobile/counting/scan",
       .params = {positional("sessionId"), positional("boxId", 1), flag_param("quantity", "qty"),
                  token_hash_param()}},
      {.parent = "box",
       .use = "info <boxId>",
       .short_text = "Get label info for a box",
       .call = Call::SiteGet,
       .target = "/mobile/box/label-info",
       .params = {positional("boxId")}},
      box_scan("entrance <boxId>", "Record box entrance", "/mobile/box/entrance",
               "Box entrance recorded."),
      {.parent = "box",
       .use = "usage <boxId>",
       .short_text = "Record box usage",
       .flags = {{"end", 0, FlagType::Bool, "false", "Also end box after usage"},
                 {"ficheno", 0, FlagType::Text, "", "Production order ficheno", false,
                  ValueKind::ProductionOrder}},
       .call = Call::SitePost,
       .target = "/mobile/box/usage",
       .params = {positional("boxId"), flag_param("endBox", "end"),
                  flag_param("ficheno", "ficheno"), token_hash_param()}},
      box_scan("end <boxId>", "Record box end", "/mobile/box/end", "Box ended."),
      {.parent = "box",
       .use = "shipment <boxId> <accountCode>",
       .short_text = "Record box shipment",
       .call = Call::SitePost,
       .target = "/mobile/box/shipment",
       .params = {positional("boxId"), positional("accountCode", 1), token_hash_param()},
       .confirmation = "Box shipment recorded."},
      box_scan("cancel <boxId>", "Cancel a box scan", "/mobile/box/cancel"),
      {.parent = "delivery-notes",
       .use = "info <id>",
       .short_text = "Get delivery note info",
       .call = Call::SiteGet,
       .target = "/mobile/dnote/info",
       .params = {positional("id")}},
  };

  // A row finds its group by name, so renaming a group here means changing .parent in its rows
  // and, for box, in box_scan too.
  CommandRows out = {
      group("", "inventory", {}, "Inventory counting and labels"),
      group("", "box", {}, "Box scanning: entrance, usage, end, shipment"),
      group("", "delivery-notes", {"dnote"}, "Delivery notes"),
  };
  // The entries are moved out one by one, leaving rows unusable afterwards. Table order is kept: 3
  // groups, then 11 commands.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  return out;
}

}  // namespace orv::commands
