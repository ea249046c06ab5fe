#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows commodity_commands() {
  return {
      group("", "commodity", {"com"}, "Commodity prices and material cost analysis"),
  };
}

}  // namespace orv::commands
