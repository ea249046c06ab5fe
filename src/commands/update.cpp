#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows update_commands() {
  Command c;
  c.use = "update";
  c.short_text = "Update orvcli to the latest version";
  c.run = [](Context&, const Invocation&) -> Status {
    return make_error("self-update is not available in this build yet");
  };
  return {c};
}

}  // namespace orv::commands
