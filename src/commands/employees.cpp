#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows employees_commands() {
  return {
      group("", "employees", {"emp"}, "Manage employees"),
  };
}

}  // namespace orv::commands
