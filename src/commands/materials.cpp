#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows materials_commands() {
  return {
      group("", "materials", {"mat"}, "Manage materials"),
      group("", "recipes", {"bom"}, "Recipes / Bill of Materials"),
  };
}

}  // namespace orv::commands
