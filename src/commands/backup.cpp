#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows backup_commands() {
  return {
      group("", "backup", {}, "Backup: status, trigger, configuration"),
  };
}

}  // namespace orv::commands
