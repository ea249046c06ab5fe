/*
 * Builds the one-row command table for `examples`, whose handler writes the fixed usage text to
 * the context's output stream and reports success.
 */
#include "commands/common.h"
#include "commands/examples_text.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows examples_commands() {
  Command c;
  c.use = "examples";
  c.short_text = "Show all orvcli usage examples";
  c.long_text =
      "Dump every available command with usage examples. Useful for AI agents, documentation, "
      "and learning.";
  // Unlike the file server handlers, this one needs no login and ignores the output format: the
  // text is the same for each run.
  c.run = [](Context& ctx, const Invocation&) -> Status {
    ctx.io.out << examples_text();
    return Ok{};
  };
  return {c};
}

}  // namespace orv::commands
