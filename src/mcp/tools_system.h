// The health, version and update tools, callable apart from the catalogue.
#pragma once

#include <chrono>
#include <string>

#include "core/self_update.h"
#include "mcp/protocol.h"

namespace orv::mcp {

// The manifest request of orvik_version: bounded so a stalled download
// server cannot hold a tool call for ever.
inline constexpr std::chrono::milliseconds kVersionCheckTimeout{std::chrono::seconds(30)};

// "## Orvik Health Check ..." over the backend, the web app and the ERP agent.
std::string orvikPing(const McpEnv& env);
// The current and latest version, or why they cannot be compared.
std::string orvikVersionCheck(const McpEnv& env);
// One update under the update lock; the text and whether it reports a failure.
UpdateToolText orvikUpdate(const McpEnv& env);

}  // namespace orv::mcp
