#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows inventory_commands() {
  return {
      group("", "inventory", {}, "Inventory counting and labels"),
      group("", "box", {}, "Box scanning: entrance, usage, end, shipment"),
      group("", "delivery-notes", {"dnote"}, "Delivery notes"),
  };
}

}  // namespace orv::commands
