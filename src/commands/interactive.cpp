#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows interactive_commands() {
  Command c;
  c.use = "interactive";
  c.aliases = {"i"};
  c.short_text = "Interactive chat mode — natural language interface to Orvik";
  c.run = [](Context&, const Invocation&) -> Status {
    return make_error("interactive mode is not available in this build yet");
  };
  return {c};
}

}  // namespace orv::commands
