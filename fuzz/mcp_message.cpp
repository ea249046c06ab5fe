// The MCP server's message handling, fed as the stdio transport reads it:
// newline-delimited messages of any bytes. Every line written back is one
// JSON-RPC reply (never more replies than lines read), with a result or an
// error; a tool that calls the backend calls only the configured hosts.
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fuzz_services.h"
#include "fuzz_support.h"
#include "mcp/protocol.h"

using namespace orv;

namespace {

struct Server {
  Server()
      : sink(std::make_shared<mcp::LogSink>(diagnostics)), env(s.cfg, *s.creds, *s.client, sink) {
    env.version = "v0.0.0-fuzz";
    env.downloadBaseURL = "fuzz://app.invalid";
    env.programPath = "";  // the update tool stops before touching any file
    env.tempDir = std::filesystem::temp_directory_path().string();
  }
  fuzz::Services s;
  std::ostringstream diagnostics;
  std::shared_ptr<mcp::LogSink> sink;
  mcp::McpEnv env;
};

void check_reply(const nlohmann::json& r, const fuzz::Services& services) {
  fuzz::check(r.is_object() && r.value("jsonrpc", "") == "2.0",
              "a reply that is not JSON-RPC 2.0: " + r.dump());
  fuzz::check(r.contains("result") != r.contains("error"),
              "a reply needs a result or an error, not both: " + r.dump());
  if (r.contains("error")) {
    fuzz::check(r["error"].is_object() && r["error"]["code"].is_number_integer() &&
                    r["error"]["message"].is_string(),
                "a malformed error: " + r.dump());
    return;
  }
  const auto& result = r["result"];
  if (!result.is_object() || !result.contains("content")) return;
  fuzz::check(result["content"].is_array(), "tool content that is not a list: " + r.dump());
  for (const auto& item : result["content"]) {
    fuzz::check(item.is_object() && item.value("type", "") == "text" && item["text"].is_string(),
                "a tool result item that is not text: " + r.dump());
    fuzz::check(services.stayedHome(item["text"].get<std::string>()),
                "a tool called a host outside the configuration: " + r.dump());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Tools that run local programs (label printing) find none.
  ::setenv("PATH", "/nonexistent", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = new Server;  // kept for the whole run, like the program's
  const std::string_view input = fuzz::as_text(data, size);
  std::istringstream in{std::string(input)};
  std::ostringstream out;
  // One at a time: a finding must replay the same way.
  (void)mcp::runMCPServer(server->env, in, out, 1);
  server->diagnostics.str("");

  const std::string replies = out.str();
  fuzz::check(replies.empty() || replies.back() == '\n', "a reply line without its line break");
  size_t lines = 0;
  std::istringstream each(replies);
  for (std::string line; std::getline(each, line);) {
    ++lines;
    auto doc = nlohmann::json::parse(line, nullptr, false);
    fuzz::check(!doc.is_discarded(), "a reply that is not JSON: " + line);
    check_reply(doc, server->s);
  }
  const size_t read = static_cast<size_t>(std::count(input.begin(), input.end(), '\n'));
  fuzz::check(lines <= read, "more replies than messages");
  return 0;
}
