#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows documents_commands() {
  return {
      group("", "documents", {"docs"}, "Internal documents, supplier docs, certificates"),
  };
}

}  // namespace orv::commands
