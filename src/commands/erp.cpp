#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows erp_commands() {
  return {
      group("", "erp", {}, "ERP sync: trigger, status, logs, connectivity check"),
  };
}

}  // namespace orv::commands
