// mcp: the Model Context Protocol server for AI assistants.
#include <algorithm>
#include <chrono>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "commands/common.h"
#include "commands/registry.h"
#include "commands/server_settings.h"
#include "core/environment.h"
#include "core/fd_input.h"
#include "core/output.h"
#include "core/ready_wait.h"
#include "mcp/catalogue.h"
#include "mcp/dynamic_toolsets.h"
#include "mcp/erpnext_mcp.h"
#include "mcp/protocol.h"
#include "util/strings.h"

namespace orv::commands {
namespace {

using mcp::HttpServeSettings;

// Long help of the mcp group itself; serve and config have their own texts. The sample block has
// the same shape as the stdio block that config prints.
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

// Long help of serve. Nothing ties these examples to the flag table, so a renamed flag must be
// changed here as well.
const char* kServeLong =
    "Start the MCP server. Stdio is the default transport (for Claude Desktop); --http starts\n"
    "an HTTP server instead (for remote access from chat backends).\n"
    "\n"
    "Examples:\n"
    "  orvcli mcp serve                                  # stdio\n"
    "  orvcli mcp serve --http :8322                     # HTTP on port 8322\n"
    "  orvcli mcp serve --http :8322 --secret mysecret   # HTTP with a bearer secret\n"
    "  orvcli mcp serve --http :8322 --secret-file ~/.orvik-mcp-secret  # the same, out of ps\n"
    "\n"
    "Several replicas behind one reverse proxy share their OAuth tokens and codes through\n"
    "Redis with --store redis://HOST:PORT[/DB] (password in ORVIK_MCP_STORE_PASSWORD).\n"
    "\n"
    "With --dynamic-toolsets over HTTP each client gets a session (the Mcp-Session-Id header)\n"
    "with toolsets of its own; sessions live in this process, so a proxy in front of\n"
    "replicas must send a session's requests to the replica that started it.";

// A flag's value, else the environment variable's; an empty flag counts as
// not given.
std::string flagOrEnv(const Context& ctx, const Invocation& inv, const char* flag,
                      const char* env) {
  // Since an empty flag falls through, giving --store an empty value cannot switch off a store set
  // in the environment.
  const std::string& v = inv.flags.text(flag);
  return v.empty() ? ctx.io.env_or(env) : v;
}

// Gathers and checks what the HTTP transport needs. serve calls it just for that transport, so a
// wrong --log-format or --shutdown-timeout goes unreported over stdio. The first bad value ends
// the work with its error.
Result<HttpServeSettings> httpSettings(Context& ctx, const Invocation& inv) {
  HttpServeSettings s;
  s.address = inv.flags.text("http");
  // Unlike flagOrEnv, this lookup can fail, so the error is passed on before the value is moved
  // out. The name given is the base name; serve_row also declares a matching flag with -file at
  // the end.
  auto secret = secretSetting(ctx, inv, "secret", environment::kMcpSecret);
  if (!secret) return secret.error();
  s.secret = std::move(*secret);
  s.oauthClientID = flagOrEnv(ctx, inv, "oauth-client-id", environment::kMcpOAuthClientID);
  auto clientSecret =
      secretSetting(ctx, inv, "oauth-client-secret", environment::kMcpOAuthClientSecret);
  if (!clientSecret) return clientSecret.error();
  s.oauthClientSecret = std::move(*clientSecret);
  s.oauthRedirectURIs =
      listSetting(ctx, inv, "oauth-redirect-uri", environment::kMcpOAuthRedirectURIs);
  s.allowedOrigins = listSetting(ctx, inv, "allowed-origin", environment::kMcpAllowedOrigins);
  // The '@' test that follows reads the flag and not s.store, because an address from the
  // environment is not on the command line. It warns and carries on.
  s.store = flagOrEnv(ctx, inv, "store", environment::kMcpStore);
  // A password inside --store shows in the process list.
  if (inv.flags.text("store").find('@') != std::string::npos)
    ctx.io.err << "Warning: a password in --store is visible to every user of this machine in "
                  "the process list; use ORVIK_MCP_STORE_PASSWORD instead\n"
               << std::flush;
  // The password is read from the environment alone; there is no flag for it.
  s.storePassword = ctx.io.env_or(environment::kMcpStorePassword);
  // The range is checked on the wide type: 0 and 3600 pass, while -1 and 3601 are errors.
  const long long grace = inv.flags.integer("shutdown-timeout");
  if (grace < 0 || grace > 3600)
    return make_error("--shutdown-timeout must be between 0 and 3600 seconds, got " +
                      std::to_string(grace));
  // The check above keeps the value within 0 to 3600, so the narrowing cannot lose anything.
  s.shutdownTimeoutSeconds = static_cast<int>(grace);
  // The comparison is exact, so "JSON" or an empty value is refused. A plain run passes because
  // the flag's default is "text".
  s.logFormat = inv.flags.text("log-format");
  if (s.logFormat != "text" && s.logFormat != "json")
    return make_error("--log-format must be text or json, got \"" + s.logFormat + "\"");
  return s;
}

// The domains of the catalogue with their tool counts, for --toolsets list.
void printToolsets(std::ostream& out) {
  // The full catalogue is counted, whatever --read-only or the environment says. Its rows are
  // walked once per domain, which keeps the output in the order of allDomains().
  const auto& all = mcp::programCatalogue();
  out << "TOOLSET     TOOLS  READ-ONLY\n";
  size_t total = 0, total_reads = 0;
  for (mcp::Domain d : mcp::allDomains()) {
    size_t n = 0, reads = 0;
    for (const auto& row : all.rows()) {
      if (row.domain != d) continue;
      ++n;
      if (mcp::readsOnly(row)) ++reads;
    }
    total += n;
    total_reads += reads;
    std::string name(mcp::domainName(d));
    // The name fills 12 places and the count 7, to match the header: a name of 9 letters gets 3
    // spaces, and a count of 42 gets 5. The min calls leave at least one space and keep the
    // unsigned subtraction from wrapping round on long values.
    out << name << std::string(12 - std::min<size_t>(name.size(), 11), ' ') << n
        << std::string(7 - std::min<size_t>(std::to_string(n).size(), 6), ' ') << reads << "\n";
  }
  // "all" has 3 letters, so 9 spaces bring the total to the same twelfth place.
  out << "all" << std::string(9, ' ') << total
      << std::string(7 - std::min<size_t>(std::to_string(total).size(), 6), ' ') << total_reads
      << "\n";
}

// --toolsets and --read-only, else their environment variables.
Result<mcp::ToolSelection> toolSelection(const Context& ctx, const Invocation& inv) {
  mcp::ToolSelection sel;
  // The selection starts with the domains; an error here reaches the user before the server
  // starts.
  auto domains = mcp::parseToolsets(flagOrEnv(ctx, inv, "toolsets", environment::kMcpToolsets));
  if (!domains) return domains.error();
  sel.domains = std::move(domains.value());
  // A value that boolSetting rejects stops the start. Reading it as false instead would offer
  // tools that change data to someone who asked for none.
  auto readOnly = boolSetting(ctx, inv, "read-only", environment::kMcpReadOnly);
  if (!readOnly) return readOnly.error();
  sel.readOnly = *readOnly;
  return sel;
}

// Prepares one McpEnv and runs one transport over it: stdio when --http is empty, HTTP otherwise.
// The tool choice must be settled before the transport starts, because env carries it there. Once
// a transport has been chosen, both paths end in the same wait for background tasks.
Status serve(Context& ctx, const Invocation& inv) {
  // Handled before toolSelection, because "list" is a request for the table and not a domain. Just
  // the flag is tested, so the same word in the environment variable goes to parseToolsets like a
  // domain name.
  if (inv.flags.text("toolsets") == "list") {
    printToolsets(ctx.io.out);
    return Ok{};
  }
  auto selection = toolSelection(ctx, inv);
  if (!selection) return selection.error();
  // Written to standard error because over stdio the standard output carries the protocol's
  // replies.
  ctx.io.err << "orvcli mcp serve starting\n" << std::flush;
  // The tools' calls are the assistant's business: no spinner on the terminal.
  ctx.client->show_waiting(nullptr);
  mcp::McpEnv env(ctx.cfg, *ctx.creds, *ctx.client, std::make_shared<mcp::LogSink>(ctx.io.err));
  env.version = ctx.build.version;
  env.programPath = ctx.build.program_path;
  env.downloadBaseURL = build::kDownloadURL;
  env.tempDir = ctx.io.env_or("TMPDIR");
  auto dynamic = boolSetting(ctx, inv, "dynamic-toolsets", environment::kMcpDynamicToolsets);
  if (!dynamic) return dynamic.error();
  const std::string& address = inv.flags.text("http");
  // env receives plain pointers to these two, so they are declared outside the branches and live
  // until the server has returned. At most one is filled; when neither is, env.tools and
  // env.toolsets stay as McpEnv set them.
  std::optional<mcp::Catalogue> selected;
  std::optional<mcp::DynamicToolsets> toolsets;
  // Dynamic mode is tested first, so it wins over a fixed selection. The chosen toolsets are then
  // the starting point and can grow later, instead of being the limit.
  if (*dynamic) {
    // Over HTTP each session starts from these toolsets with a copy of its own.
    toolsets.emplace(mcp::programCatalogue(), *selection);
    env.toolsets = &*toolsets;
    env.logLine("info", "serving " + std::to_string(toolsets->current().rows().size()) +
                            " tools; the assistant enables toolsets as it needs them");
  } else if (!selection->everything()) {
    // Reached when the selection leaves something out; an unrestricted one needs no second
    // catalogue.
    selected.emplace(mcp::selectTools(mcp::programCatalogue(), *selection));
    env.tools = &*selected;
    env.logLine("info", "serving " + std::to_string(selected->rows().size()) + " of " +
                            std::to_string(mcp::programCatalogue().rows().size()) + " tools");
  }

  // The bounds are checked for both transports, though the value is passed on for stdio alone:
  // "--http :8322 --parallel 0" is also refused.
  const long long parallel = inv.flags.integer("parallel");
  if (parallel < 1 || parallel > 256)
    return make_error("--parallel must be between 1 and 256, got " + std::to_string(parallel));
  // The branches store their outcome here instead of returning, so that the wait at the end is
  // reached.
  Status result;
  if (address.empty()) {
    if (ctx.io.in_fd >= 0) {
      // The process's own standard input, read directly. One client talks
      // to this process and waits for each reply before it sends again, so
      // the next request and the backend's answers are waited for on the
      // CPU for a moment before sleeping.
      set_ready_spin(std::chrono::microseconds(100));
      // The stream keeps a pointer to buf, so buf must be declared first and outlive it.
      FdInputBuf buf(ctx.io.in_fd);
      std::istream in(&buf);
      result = mcp::runMCPServer(env, in, ctx.io.out, parallel);
    } else {
      // Without a descriptor the given stream is read as it is, and the ready spin stays unset.
      result = mcp::runMCPServer(env, ctx.io.in, ctx.io.out, parallel);
    }
  } else {
    auto settings = httpSettings(ctx, inv);
    // The settings are dereferenced only on success; a settings error becomes the result and still
    // passes through the wait below.
    result = settings ? mcp::runMCPHTTPServer(env, *settings) : Status(settings.error());
  }
  // Let copies to the platform that are on their way finish before the
  // process ends; the answers they belong to have long been given.
  mcp::waitForBackgroundTasks(std::chrono::seconds(10));
  return result;
}

// The JSON block an MCP client reads to start (or reach) this server. Secrets
// are never printed: where one belongs, a placeholder says where to find it.
Status config(Context& ctx, const Invocation& inv) {
  // config reads the flags alone, so toolsets set in the environment are not written into the
  // block.
  const std::string& toolsets = inv.flags.text("toolsets");
  // The parsed domains are dropped: parsing serves to reject bad names, and the text is later
  // printed as it was typed. The check also applies with --http, where the block has no place for
  // toolsets.
  if (auto domains = mcp::parseToolsets(toolsets); !domains) return domains.error();
  json::Value server;
  const std::string& url = inv.flags.text("http");
  if (!url.empty()) {
    // rfind with position 0 tests for a prefix. An address like ":8322", which serve accepts, is
    // refused here because a client needs a full URL; the scheme must be in lower case.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
      return make_error("--http takes the server's URL, e.g. https://mcp.example.com/mcp, got " +
                        quote_go(url));
    server = {{"type", "http"},
              {"url", url},
              {"headers",
               {{"Authorization",
                 "Bearer YOUR-SECRET (the server's --secret-file or ORVIK_MCP_SECRET)"}}}};
  } else {
    // The client starts the program by this path, so a block without one could not work.
    if (ctx.build.program_path.empty())
      return make_error("cannot tell where this orvcli is installed");
    // The flag and its value are separate items, as no shell splits them. "--toolsets
    // materials,orders --read-only" gives mcp, serve, --toolsets, materials,orders and
    // --read-only.
    json::Value args = {"mcp", "serve"};
    if (!toolsets.empty()) {
      args.push_back("--toolsets");
      args.push_back(toolsets);
    }
    if (inv.flags.flag("read-only")) args.push_back("--read-only");
    if (inv.flags.flag("dynamic-toolsets")) args.push_back("--dynamic-toolsets");
    server = {{"command", ctx.build.program_path}, {"args", std::move(args)}};
    // The server reads the login of `orvcli login` from the home folder.
    // What this shell sets on top is passed on, secrets as placeholders.
    json::Value env = json::Value::object();
    if (std::string creds = ctx.io.env_or(environment::kCredentials); !creds.empty())
      env[environment::kCredentials] = creds;
    if (!ctx.io.env_or(environment::kToken).empty())
      env[environment::kToken] =
          "YOUR-TOKEN (the value of ORVIK_TOKEN in your shell; leave this out after `orvcli "
          "login`)";
    // With neither variable set, the env key is left out instead of printed empty.
    if (!env.empty()) server["env"] = std::move(env);
  }
  PrintJSON(ctx.io.out, ctx.io.err, json::Value{{"mcpServers", {{"orvik", std::move(server)}}}});
  return Ok{};
}

}  // namespace

// Fills in Command directly instead of using a DataCommand table, since serve and config run
// handlers of their own.
CommandRows mcp_commands() {
  Command serve_row;
  serve_row.parent = "mcp";
  serve_row.use = "serve";
  serve_row.short_text = "Start MCP server (stdio or HTTP transport)";
  serve_row.long_text = kServeLong;
  // The handlers look flags up by these strings, so a renamed flag must be changed there too; the
  // compiler does not catch a mismatch. The defaults "text" and "10" have to pass the checks in
  // httpSettings.
  serve_row.flags = {
      {"http", 0, FlagType::Text, "", "Start HTTP server on this address (e.g. :8322)"},
      {"toolsets", 0, FlagType::Text, "",
       "Serve only these tool domains, comma-separated; \"list\" shows them (or "
       "ORVIK_MCP_TOOLSETS env)",
       false, ValueKind::Toolset},
      {"read-only", 0, FlagType::Bool, "",
       "Serve only tools that never change data (or ORVIK_MCP_READ_ONLY=1 env)"},
      {"dynamic-toolsets", 0, FlagType::Bool, "",
       "Start with the system tools and let the assistant enable toolsets as it needs them; "
       "over HTTP each session has its own (or ORVIK_MCP_DYNAMIC_TOOLSETS=1 env)"},
      {"parallel", 0, FlagType::Int, std::to_string(mcp::kDefaultParallel),
       "Stdio: how many requests run at once (replies stay in request order)"},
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
      {"store", 0, FlagType::Text, "",
       "Where OAuth tokens and codes are kept: memory (default) or redis://HOST:PORT[/DB], "
       "shared by replicas (or ORVIK_MCP_STORE env; password in ORVIK_MCP_STORE_PASSWORD)"},
      {"log-format", 0, FlagType::Text, "text",
       "HTTP: text, or json for a JSON line per answered request on standard error"},
      {"shutdown-timeout", 0, FlagType::Int, "10",
       "HTTP: seconds the calls in flight get to finish after SIGTERM or SIGINT"},
  };
  serve_row.run = serve;
  serve_row.paged = false;  // runs until stopped

  // needs_config is off because the handler works from flags, build details and environment
  // variables, without reading ctx.cfg. exact(0) refuses stray words, so a forgotten "--" before a
  // flag name is an error and not silently ignored.
  Command config_row{
      .parent = "mcp",
      .use = "config",
      .short_text = "Print the block an MCP client reads to start this server",
      .long_text =
          "Print the JSON block that MCP clients (Claude Desktop, Claude Code, Cursor) read to\n"
          "start orvcli as a stdio server: the absolute path of this orvcli and the chosen\n"
          "flags. With --http URL, the block for a server already running over HTTP instead.\n"
          "Tokens and secrets are never printed: placeholders say where to put them.\n"
          "\n"
          "Examples:\n"
          "  orvcli mcp config --toolsets materials,orders --read-only\n"
          "  orvcli mcp config --dynamic-toolsets\n"
          "  orvcli mcp config --http https://mcp.example.com/mcp",
      .args = cli::ArgsRule::exact(0),
      .flags =
          {
              {"toolsets", 0, FlagType::Text, "", "Serve only these tool domains, comma-separated",
               false, ValueKind::Toolset},
              {"read-only", 0, FlagType::Bool, "", "Serve only tools that never change data"},
              {"dynamic-toolsets", 0, FlagType::Bool, "",
               "Start with the system tools; the assistant enables toolsets as it needs them"},
              {"http", 0, FlagType::Text, "", "URL of an MCP server running over HTTP"},
          },
      .run = config,
      .needs_config = false,
  };
  // The group is listed ahead of its two commands, which name it in their parent field.
  return {
      group("", "mcp", {}, "MCP (Model Context Protocol) server for Claude Code integration",
            kMcpLong),
      serve_row,
      config_row,
  };
}

}  // namespace orv::commands
