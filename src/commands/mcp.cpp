// mcp: the Model Context Protocol server for AI assistants.
#include <chrono>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "build_settings.h"
#include "commands/common.h"
#include "commands/registry.h"
#include "commands/server_settings.h"
#include "core/fd_input.h"
#include "core/ready_wait.h"
#include "mcp/erpnext_mcp.h"
#include "mcp/protocol.h"

namespace orv::commands {
namespace {

using mcp::HttpServeSettings;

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
    "  orvcli mcp serve --http :8322 --secret mysecret   # HTTP with a bearer secret\n"
    "  orvcli mcp serve --http :8322 --secret-file ~/.orvik-mcp-secret  # the same, out of ps";

// A flag's value, else the environment variable's; an empty flag counts as
// not given.
std::string flagOrEnv(const Context& ctx, const Invocation& inv, const char* flag,
                      const char* env) {
  const std::string& v = inv.flags.text(flag);
  return v.empty() ? ctx.io.env_or(env) : v;
}

Result<HttpServeSettings> httpSettings(Context& ctx, const Invocation& inv) {
  HttpServeSettings s;
  s.address = inv.flags.text("http");
  auto secret = secretSetting(ctx, inv, "secret", "ORVIK_MCP_SECRET");
  if (!secret) return secret.error();
  s.secret = std::move(*secret);
  s.oauthClientID = flagOrEnv(ctx, inv, "oauth-client-id", "ORVIK_MCP_OAUTH_CLIENT_ID");
  auto clientSecret =
      secretSetting(ctx, inv, "oauth-client-secret", "ORVIK_MCP_OAUTH_CLIENT_SECRET");
  if (!clientSecret) return clientSecret.error();
  s.oauthClientSecret = std::move(*clientSecret);
  s.oauthRedirectURIs =
      listSetting(ctx, inv, "oauth-redirect-uri", "ORVIK_MCP_OAUTH_REDIRECT_URIS");
  s.allowedOrigins = listSetting(ctx, inv, "allowed-origin", "ORVIK_MCP_ALLOWED_ORIGINS");
  return s;
}

Status serve(Context& ctx, const Invocation& inv) {
  ctx.io.err << "orvcli mcp serve starting\n" << std::flush;
  mcp::McpEnv env(ctx.cfg, *ctx.creds, *ctx.client, std::make_shared<mcp::LogSink>(ctx.io.err));
  env.version = ctx.build.version;
  env.programPath = ctx.build.program_path;
  env.downloadBaseURL = build::kDownloadURL;
  env.tempDir = ctx.io.env_or("TMPDIR");

  const std::string& address = inv.flags.text("http");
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
      result = mcp::runMCPServer(env, in, ctx.io.out);
    } else {
      result = mcp::runMCPServer(env, ctx.io.in, ctx.io.out);
    }
  } else {
    auto settings = httpSettings(ctx, inv);
    result = settings ? mcp::runMCPHTTPServer(env, *settings) : Status(settings.error());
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
      {"secret", 0, FlagType::Text, "",
       "Bearer token secret for HTTP auth (or ORVIK_MCP_SECRET env)"},
      {"secret-file", 0, FlagType::Text, "",
       "File holding the bearer token secret, kept out of the process list"},
      {"oauth-client-id", 0, FlagType::Text, "",
       "OAuth client ID (or ORVIK_MCP_OAUTH_CLIENT_ID env)"},
      {"oauth-client-secret", 0, FlagType::Text, "",
       "OAuth client secret (or ORVIK_MCP_OAUTH_CLIENT_SECRET env)"},
      {"oauth-client-secret-file", 0, FlagType::Text, "",
       "File holding the OAuth client secret, kept out of the process list"},
      {"oauth-redirect-uri", 0, FlagType::TextList, "",
       "Exact redirect URI the OAuth client may use; repeat or separate by commas (or "
       "ORVIK_MCP_OAUTH_REDIRECT_URIS env)"},
      {"allowed-origin", 0, FlagType::TextList, "",
       "Origin of a browser-based client allowed besides the server's own, e.g. "
       "https://chat.example; repeat or separate by commas (or ORVIK_MCP_ALLOWED_ORIGINS env)"},
  };
  serve_row.run = serve;
  return {
      group("", "mcp", {}, "MCP (Model Context Protocol) server for Claude Code integration",
            kMcpLong),
      serve_row,
  };
}

}  // namespace orv::commands
