#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows labels_commands() {
  return {
      group("", "labels", {"label", "print"},
            "Label printing: interactive TUI for creating and printing labels"),
  };
}

}  // namespace orv::commands
