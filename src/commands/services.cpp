#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows services_commands() {
  return {
      group("", "services", {"svc"}, "Hetzner microservice status and run history"),
  };
}

}  // namespace orv::commands
