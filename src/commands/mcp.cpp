#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows mcp_commands() {
  return {
      group("", "mcp", {}, "MCP (Model Context Protocol) server for Claude Code integration"),
  };
}

}  // namespace orv::commands
