#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows erpnext_commands() {
  return {
      group("", "erpnext", {"enx"}, "ERPNext integration: config, sync, import, CRUD operations"),
  };
}

}  // namespace orv::commands
