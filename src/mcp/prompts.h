// The task prompts an assistant can fetch: their list and the prompts/get
// answer for one of them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "mcp/protocol.h"

namespace orv::mcp {

// The four prompts with their long descriptions, in listing order.
std::vector<mcpPromptDef> getMCPPrompts();

// {"description": ..., "messages": [{"role": "user", "content": {"type":
// "text", "text": ...}}]} for a known name (exact match), nothing otherwise.
std::optional<json::Value> getMCPPrompt(std::string_view name);

}  // namespace orv::mcp
