#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows manufacturing_commands() {
  return {
      group("", "manufacturing", {"mfg"},
            "Manufacturing: machines, tools, competencies, shifts, sensors"),
  };
}

}  // namespace orv::commands
