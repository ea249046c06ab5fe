#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows rpc_commands() {
  return {
      group("", "rpc", {}, "JSON-RPC server mode for programmatic access"),
  };
}

}  // namespace orv::commands
