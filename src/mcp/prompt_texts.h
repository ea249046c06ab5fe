// The texts of the MCP prompts (prompt_texts.cpp).
#pragma once

namespace orv::mcp::prompt_texts {

extern const char* const kLeadGeneration;
extern const char* const kManufacturingPlanning;
extern const char* const kPriceCollection;
extern const char* const kWireHarnessRfq;

}  // namespace orv::mcp::prompt_texts
