// Files of the company file server as MCP resources: the uri a tool names a
// file by, and resources/read of such a uri, which returns the file whole.
// The file is fetched as `files download` fetches it: from the web app's
// relay with the user's session, which decides what the user may read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/protocol.h"
#include "util/result.h"

namespace orv::mcp {

// "orvik-files:///Drawings/HRN-1001.pdf" for "/Drawings/HRN-1001.pdf": each
// path element percent-encoded.
std::string fileURI(std::string_view path);
// The file path a uri of that form names; nothing for any other uri (another
// scheme, an element holding a slash or a NUL once decoded).
std::optional<std::string> pathOfFileURI(std::string_view uri);

// The resources/templates/list answer: the file uri form.
json::Value resourceTemplates(const McpEnv& env);

// The resources/read answer for a file uri: {"contents": [{uri, mimeType,
// blob}]}, or the error to answer with (a file over env.maxResourceBytes
// included).
Result<json::Value> readFileResource(const McpEnv& env, std::string_view uri);

// The media type of a file by its name's extension; application/octet-stream
// when unknown.
std::string mimeTypeOf(std::string_view path);

}  // namespace orv::mcp
