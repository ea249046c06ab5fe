#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows email_commands() {
  return {
      group("", "email", {}, "Email: inbox, sync, send, credentials"),
  };
}

}  // namespace orv::commands
