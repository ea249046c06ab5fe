#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows wiki_commands() {
  return {
      group("", "wiki", {}, "Knowledge base: pages and categories"),
  };
}

}  // namespace orv::commands
