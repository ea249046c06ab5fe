// mcp: the Model Context Protocol server for AI assistants.
#include <chrono>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "build_settings.h"
#include "commands/common.h"
#include "commands/registry.h"
#include "core/fd_input.h"
#include "core/ready_wait.h"
#include "mcp/erpnext_mcp.h"
#include "mcp/protocol.h"

namespace orv::commands {
namespace {

const char* kMcpLong =
    "Start orvcli as an MCP (Model Context Protocol) server over stdio, so that all Orvik\n"
    "features become tools inside Claude Code, Cursor or any MCP-compatible assistant.\n"
    "\n"
    "Add this to ~/.claude/claude_desktop_config.json:\n"
    "\n"
    "  {\n"
    "    \"mcpServers\": {\n"
    "      \"orvik\": {\n"
    "        \"command\": \"orvcli\",\n"
    "        \"args\": [\"mcp\", \"serve\"]\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "\n"
    "Example tools: orvik_materials_list, orvik_materials_search, orvik_erp_sync,\n"
    "orvik_invoices_list, orvik_leads_companies, orvik_email_inbox.";

const char* kServeLong =
    "Start the MCP server. Stdio is the default transport (for Claude Desktop); --http starts\n"
    "an HTTP server instead (for remote access from chat backends).\n"
    "\n"
    "Examples:\n"
    "  orvcli mcp serve                                  # stdio\n"
    "  orvcli mcp serve --http :8322                     # HTTP on port 8322\n"
    "  orvcli mcp serve --http :8322 --secret mysecret   # HTTP with a bearer secret";

// A flag's value, else the environment variable's; an empty flag counts as
// not given.
std::string flagOrEnv(const Context& ctx, const Invocation& inv, const char* flag,
                      const char* env) {
  const std::string& v = inv.flags.text(flag);
  return v.empty() ? ctx.io.env_or(env) : v;
}

// Registered OAuth redirect URIs: the flag's list, else the environment
// variable's comma-separated list.
std::vector<std::string> redirectURIs(const Context& ctx, const Invocation& inv) {
  std::vector<std::string> out;
  for (const auto& v : inv.flags.list("oauth-redirect-uri"))
    if (!v.empty()) out.push_back(v);
  if (!out.empty()) return out;
  std::string env = ctx.io.env_or("ORVIK_MCP_OAUTH_REDIRECT_URIS");
  size_t start = 0;
  while (start <= env.size()) {
    size_t comma = env.find(',', start);
    if (comma == std::string::npos) comma = env.size();
    std::string item = env.substr(start, comma - start);
    if (!item.empty()) out.push_back(item);
    start = comma + 1;
  }
  return out;
}

Status serve(Context& ctx, const Invocation& inv) {
  ctx.io.err << "orvcli mcp serve starting\n" << std::flush;
  mcp::McpEnv env(ctx.cfg, *ctx.creds, *ctx.client, std::make_shared<mcp::LogSink>(ctx.io.err));
  env.version = ctx.build.version;
  env.programPath = ctx.build.program_path;
  env.downloadBaseURL = build::kDownloadURL;
  env.tempDir = ctx.io.env_or("TMPDIR");

  const std::string& address = inv.flags.text("http");
  const long long parallel = inv.flags.integer("parallel");
  if (parallel < 1 || parallel > 256)
    return make_error("--parallel must be between 1 and 256, got " + std::to_string(parallel));
  Status result;
  if (address.empty()) {
    if (ctx.io.in_fd >= 0) {
      // The process's own standard input, read directly. One client talks
      // to this process and waits for each reply before it sends again, so
      // the next request and the backend's answers are waited for on the
      // CPU for a moment before sleeping.
      set_ready_spin(std::chrono::microseconds(100));
      FdInputBuf buf(ctx.io.in_fd);
      std::istream in(&buf);
      result = mcp::runMCPServer(env, in, ctx.io.out, parallel);
    } else {
      result = mcp::runMCPServer(env, ctx.io.in, ctx.io.out, parallel);
    }
  } else {
    result = mcp::runMCPHTTPServer(
        env, {address, flagOrEnv(ctx, inv, "secret", "ORVIK_MCP_SECRET"),
              flagOrEnv(ctx, inv, "oauth-client-id", "ORVIK_MCP_OAUTH_CLIENT_ID"),
              flagOrEnv(ctx, inv, "oauth-client-secret", "ORVIK_MCP_OAUTH_CLIENT_SECRET"),
              redirectURIs(ctx, inv)});
  }
  // Let copies to the platform that are on their way finish before the
  // process ends; the answers they belong to have long been given.
  mcp::waitForBackgroundTasks(std::chrono::seconds(10));
  return result;
}

}  // namespace

CommandRows mcp_commands() {
  Command serve_row;
  serve_row.parent = "mcp";
  serve_row.use = "serve";
  serve_row.short_text = "Start MCP server (stdio or HTTP transport)";
  serve_row.long_text = kServeLong;
  serve_row.flags = {
      {"http", 0, FlagType::Text, "", "Start HTTP server on this address (e.g. :8322)"},
      {"parallel", 0, FlagType::Int, std::to_string(mcp::kDefaultParallel),
       "Stdio: how many requests run at once (replies stay in request order)"},
      {"secret", 0, FlagType::Text, "",
       "Bearer token secret for HTTP auth (or ORVIK_MCP_SECRET env)"},
      {"oauth-client-id", 0, FlagType::Text, "",
       "OAuth client ID (or ORVIK_MCP_OAUTH_CLIENT_ID env)"},
      {"oauth-client-secret", 0, FlagType::Text, "",
       "OAuth client secret (or ORVIK_MCP_OAUTH_CLIENT_SECRET env)"},
      {"oauth-redirect-uri", 0, FlagType::TextList, "",
       "Exact redirect URI the OAuth client may use; repeat or separate by commas (or "
       "ORVIK_MCP_OAUTH_REDIRECT_URIS env)"},
  };
  serve_row.run = serve;
  return {
      group("", "mcp", {}, "MCP (Model Context Protocol) server for Claude Code integration",
            kMcpLong),
      serve_row,
  };
}

}  // namespace orv::commands
