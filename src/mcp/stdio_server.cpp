// The stdio transport: one request per line in, one reply per line out, in
// order. Standard output carries replies only; everything else goes to the
// log sink.
#include <cerrno>
#include <cstring>
#include <exception>
#include <istream>
#include <ostream>

#include "mcp/protocol.h"

namespace orv::mcp {
namespace {

// The reply line for one request line, or nothing for a notification. A
// failure while handling stays inside this request.
std::optional<std::string> replyTo(const McpEnv& env, std::string_view line) {
  auto req = decodeMCPRequest(line);
  if (!req) return json::encode(toRecord(parseErrorReply()));
  std::string failure;
  try {
    mcpResponse r = handleMCPRequest(env, *req);
    if (r.skip) return std::nullopt;
    return json::encode(toRecord(r));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  env.log->write("recovered from panic: " + failure + "\n");
  return json::encode(toRecord(internalErrorReply(req->ID.value_or(nullptr), failure)));
}

}  // namespace

Status runMCPServer(const McpEnv& env, std::istream& in, std::ostream& out) {
  std::string line;
  for (;;) {
    errno = 0;
    if (!std::getline(in, line)) {
      if (in.bad()) {
        int err = errno;
        return make_error(std::string("read standard input: ") +
                          (err ? std::strerror(err) : "stream error"));
      }
      return Ok{};  // end of input
    }
    // Input ended before this line's newline: the line is not handled.
    if (in.eof()) return Ok{};
    if (auto reply = replyTo(env, line)) {
      reply->push_back('\n');
      out.write(reply->data(), static_cast<std::streamsize>(reply->size()));
      out.flush();
    }
  }
}

}  // namespace orv::mcp
