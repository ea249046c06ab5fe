// The HTTP transport is not part of the program yet; `mcp serve --http` says
// so instead of starting anything.
#include "mcp/protocol.h"

namespace orv::mcp {

Status runMCPHTTPServer(const McpEnv&, const HttpServeSettings& settings) {
  return make_error("cannot serve MCP on " + settings.address +
                    ": the HTTP transport is not available yet; run `orvcli mcp serve` without "
                    "--http to use stdio");
}

}  // namespace orv::mcp
