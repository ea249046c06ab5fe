// The environment variables orvcli reads. The code reads each by the name
// given here, and the manual page's ENVIRONMENT section is written from the
// table, so a variable the program reads is a variable its page describes.
#pragma once

namespace orv::environment {

// Each name has a row in kVariables that refers to the constant, so a renamed variable changes in
// the code and the manual page together. A new constant needs its row added by hand; the compiler
// does not ask for one.
inline constexpr const char* kToken = "ORVIK_TOKEN";
// Credentials::get takes an empty value as unset. A non-empty one is the only place it looks, so a
// wrong path does not fall back to the installed files.
inline constexpr const char* kCredentials = "ORVIK_CREDENTIALS";
// Counted in MiB while the client's limit is in bytes: 256 means 256 << 20, or 268435456. That
// default stands both in Client::kMaxAnswer and in the text below, so the two must change
// together.
inline constexpr const char* kMaxAnswerMB = "ORVIK_MAX_ANSWER_MB";
inline constexpr const char* kMcpSecret = "ORVIK_MCP_SECRET";
inline constexpr const char* kMcpOAuthClientID = "ORVIK_MCP_OAUTH_CLIENT_ID";
inline constexpr const char* kMcpOAuthClientSecret = "ORVIK_MCP_OAUTH_CLIENT_SECRET";
inline constexpr const char* kMcpOAuthRedirectURIs = "ORVIK_MCP_OAUTH_REDIRECT_URIS";
inline constexpr const char* kMcpAllowedOrigins = "ORVIK_MCP_ALLOWED_ORIGINS";
inline constexpr const char* kMcpStore = "ORVIK_MCP_STORE";
inline constexpr const char* kMcpStorePassword = "ORVIK_MCP_STORE_PASSWORD";
inline constexpr const char* kMcpToolsets = "ORVIK_MCP_TOOLSETS";
inline constexpr const char* kMcpReadOnly = "ORVIK_MCP_READ_ONLY";
inline constexpr const char* kMcpDynamicToolsets = "ORVIK_MCP_DYNAMIC_TOOLSETS";
// Named apart from the variables of mcp serve, so one environment can hold different secrets and
// origins for the two servers.
inline constexpr const char* kRpcSecret = "ORVIK_RPC_SECRET";
inline constexpr const char* kRpcAllowedOrigins = "ORVIK_RPC_ALLOWED_ORIGINS";

// Both members point at string literals, which live as long as the program, so nothing here is
// owned or freed.
struct Variable {
  const char* name;
  const char* text;  // one paragraph for the manual page
};

// The compiler joins neighbouring literals without adding a space, so a piece that ends between
// words carries its own: "beside the program " before "and /etc". The array has no end marker;
// walk it with a range-based for.
inline constexpr Variable kVariables[] = {
    {kToken, "A session token for this run only, used instead of the one orvcli login stored."},
    {kCredentials,
     "The service credentials file, used instead of orvcli-credentials.json beside the program "
     "and /etc/orvcli/credentials.json."},
    {kMaxAnswerMB,
     "The largest backend answer read, in MiB (1 to 999999999; 256 when unset). A larger "
     "answer fails the command."},
    {kMcpSecret,
     "The bearer secret of mcp serve --http when neither --secret nor "
     "--secret-file is given."},
    {kMcpOAuthClientID,
     "The OAuth client ID of mcp serve --http when --oauth-client-id is not "
     "given."},
    {kMcpOAuthClientSecret,
     "The OAuth client secret of mcp serve --http when neither "
     "--oauth-client-secret nor --oauth-client-secret-file is given."},
    {kMcpOAuthRedirectURIs,
     "The OAuth redirect URIs mcp serve --http accepts, separated by "
     "commas, when --oauth-redirect-uri is not given."},
    {kMcpAllowedOrigins,
     "The browser origins mcp serve --http accepts, separated by commas, "
     "when --allowed-origin is not given."},
    {kMcpStore,
     "The shared OAuth store of mcp serve --http (redis://HOST:PORT[/DB]) when "
     "--store is not given."},
    {kMcpStorePassword, "The password of that store; never logged."},
    {kMcpToolsets,
     "The tool sets mcp serve offers, separated by commas, when --toolsets is "
     "not given."},
    {kMcpReadOnly,
     "true (or 1, yes, on): mcp serve offers only tools that change no data, "
     "when --read-only is not given."},
    {kMcpDynamicToolsets,
     "true (or 1, yes, on): mcp serve starts with the system tools and lets the "
     "assistant enable toolsets as it needs them, when --dynamic-toolsets is not "
     "given."},
    {kRpcSecret,
     "The bearer secret of rpc serve when neither --secret nor --secret-file is "
     "given."},
    {kRpcAllowedOrigins,
     "The browser origins rpc serve accepts, separated by commas, when "
     "--allowed-origin is not given."},
};

}  // namespace orv::environment
