#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows webhooks_commands() {
  return {
      group("", "webhook", {},
            "Manage outbound webhooks (list, create, update, delete, deliveries)"),
  };
}

}  // namespace orv::commands
