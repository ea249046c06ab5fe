// The MCP protocol core: the message records, the method dispatcher both
// transports share, and the two writers (replies and diagnostics).
//
// handleMCPRequest keeps nothing between calls; it only reads the shared
// configuration and uses the shared client, so an HTTP transport may call it
// from many threads at once.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/json_encode.h"
#include "util/result.h"

namespace orv::mcp {

// ---- records ------------------------------------------------------------------

struct mcpError {
  int Code = 0;
  std::string Message;
};

// One request or notification as received.
struct mcpRequest {
  std::string JSONRPC;                // as sent; ignored
  std::optional<json::Value> ID;      // absent for notifications (and for "id": null)
  bool HasID = false;                 // the message has an "id" member, even null
  std::string Method;                 // matched exactly
  std::optional<json::Value> Params;  // each method reads only the keys it needs
  // A response from the client (to a request of the server's): it has a
  // result or an error and no method. It is taken and never answered.
  bool IsResponse = false;
};

// One reply. A reply with skip set (a notification) is never written.
struct mcpResponse {
  std::string JSONRPC = "2.0";
  json::Value ID;  // null when the request had none or did not decode
  std::optional<json::Record> Result;
  std::optional<mcpError> Error;
  bool skip = false;
};

struct mcpContent {
  std::string Type = "text";
  std::string Text;
  // Type "resource": an embedded file whose bytes are not text, in base64.
  // Type "resource_link": a file named by its uri, which resources/read
  // returns, with its name, type and size.
  std::string URI;
  std::string MimeType;
  std::string Blob;
  std::string Name;
  std::optional<std::uint64_t> Size;
};

struct mcpToolResult {
  std::vector<mcpContent> Content;
  bool IsError = false;
  // The answer as structured content, for tools that declare its shape.
  std::optional<json::Value> Structured;
};

// A tool result with one text item, the shape nearly every tool answers with.
mcpToolResult textResult(std::string text, bool is_error = false);

struct mcpTool {
  std::string Name;
  std::string Description;
  std::string InputSchema;   // a JSON Schema object as compact JSON text
  std::string Annotations;   // compact JSON object; left out when empty
  std::string OutputSchema;  // compact JSON object; left out when empty
};

struct mcpPromptDef {
  std::string Name;
  std::string Description;  // left out when empty
};

// Records in field order, empty optional fields left out.
json::Record toRecord(const mcpToolResult& r);
json::Record toRecord(const mcpTool& t);
json::Record toRecord(const mcpPromptDef& p);
json::Record toRecord(const mcpResponse& r);

inline constexpr int kParseError = -32700;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// Protocol revisions this server speaks, oldest first; "initialize" answers
// with the client's when it is one of them.
inline constexpr const char* kProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                    "2025-11-25"};
inline constexpr const char* kDefaultProtocolVersion = "2024-11-05";  // client named none
inline constexpr const char* kLatestProtocolVersion = "2025-11-25";

// ---- diagnostics ----------------------------------------------------------------

// Where diagnostic lines go (standard error for the program). One line is one
// write under a lock, so lines from request threads and background tasks
// never interleave.
class LogSink {
 public:
  explicit LogSink(std::ostream& out) : m_out(out) {}
  void write(std::string_view text);

 private:
  std::mutex m_mu;
  std::ostream& m_out;
};

// "[orvcli-mcp] <level>: <message>\n". Levels in use: info, warn, debug; every
// line is written.
void mcpLog(LogSink& sink, std::string_view level, std::string_view message);

// ---- what requests work with ------------------------------------------------------

class Catalogue;
class DynamicToolsets;
class ErpTypeCache;

// Everything a request reads. Shared read-only by concurrent requests; the
// referenced objects must outlive the server.
struct McpEnv {
  McpEnv(const Config& c, const Credentials& cr, const Client& cl, std::shared_ptr<LogSink> sink)
      : cfg(c), creds(cr), client(cl), log(std::move(sink)) {}

  const Config& cfg;
  const Credentials& creds;
  const Client& client;
  std::shared_ptr<LogSink> log;
  std::string version = "dev";       // the program's version text
  std::string programPath;           // the running program, for the update tool
  std::string downloadBaseURL;       // origin of the download server
  std::string tempDir;               // fallback folder of the update's temporary file
  const Catalogue* tools = nullptr;  // null: the program's catalogue
  ErpTypeCache* erpType = nullptr;   // null: the process-wide cache
  // Set when the client enables toolsets as it goes: the tools offered are
  // then its current ones. The HTTP transport gives each session a set of
  // its own, started from this one (which it never changes).
  DynamicToolsets* toolsets = nullptr;
  // The largest file resources/read returns.
  std::uint64_t maxResourceBytes = std::uint64_t{32} << 20;

  const Catalogue& catalogue() const;
  ErpTypeCache& erpTypeCache() const;
  void logLine(std::string_view level, std::string_view message) const {
    mcpLog(*log, level, message);
  }
};

// ---- the core ---------------------------------------------------------------------

// One line (or body) as a request; nothing when it is not one JSON object
// whose "jsonrpc" and "method" are texts (or null).
std::optional<mcpRequest> decodeMCPRequest(std::string_view text);

// The reply to one request. Writes nothing itself. May throw on an unexpected
// failure; transports contain that with internalErrorReply.
mcpResponse handleMCPRequest(const McpEnv& env, const mcpRequest& req);

// {"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}}
mcpResponse parseErrorReply();
// -32603 "internal error: <what>" for the request's id.
mcpResponse internalErrorReply(const json::Value& id, std::string_view what);

// Compact JSON and one newline. Never fails.
void writeJSON(std::ostream& out, const json::Record& value);

// Serves newline-delimited requests from in until it ends; replies in order
// on out, one line each, nothing else. Up to `parallel` requests are read
// ahead and handled at once; their replies still leave in request order, and
// reading pauses while that many wait for their turn. At the end of input
// the requests already read are answered before it returns. An unterminated
// last line is not handled. Fails only when reading fails for another reason
// than its end.
inline constexpr int kDefaultParallel = 16;
Status runMCPServer(const McpEnv& env, std::istream& in, std::ostream& out,
                    int parallel = kDefaultParallel);

// The HTTP transport's entry, kept here so the command has one place to call.
struct HttpServeSettings {
  std::string address;
  std::string secret;
  std::string oauthClientID;
  std::string oauthClientSecret;
  // Exact redirect URIs the OAuth client may use with the authorisation code.
  std::vector<std::string> oauthRedirectURIs;
  // Origins of browser-based clients, beyond the server's own on loopback.
  std::vector<std::string> allowedOrigins;
  // Where OAuth tokens and codes are kept: empty or "memory" for this
  // process, redis://HOST:PORT[/DB] for a store replicas share.
  std::string store;
  // The store's password when its URL holds none.
  std::string storePassword;
  // After SIGTERM or SIGINT, how long the calls in flight get to finish.
  int shutdownTimeoutSeconds = 10;
  // "json": a JSON line per answered request on the log.
  std::string logFormat = "text";
};
Status runMCPHTTPServer(const McpEnv& env, const HttpServeSettings& settings);

}  // namespace orv::mcp
