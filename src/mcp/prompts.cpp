/*
 * Serves prompts/list and prompts/get from one constant table, so an entry added there appears in
 * both. Listing pairs each name with its long description, while fetching by name wraps the text
 * in a single user message under the short description. Each call builds a fresh value, so
 * handleMCPRequest can prepend its toolset advice without altering the table.
 */
#include "mcp/prompts.h"

#include "mcp/prompt_texts.h"

namespace orv::mcp {
namespace {

struct Prompt {
  const char* name;
  const char* listDescription;   // prompts/list
  const char* shortDescription;  // prompts/get
  const char* text;
};

// The texts are defined in another source file, so this table may be filled during start-up;
// another file's static initializer could still find it zeroed.
const Prompt kPrompts[] = {
    {"wire-harness-rfq",
     "Prepare wire harness BOM cost quotation from file server drawings. User provides an SMB "
     "directory path containing PDF drawings and/or Excel files. Claude extracts BOMs, matches "
     "prices from Orvik purchase history, calculates labour costs, and generates a multi-sheet "
     "Excel workbook.",
     "Prepare wire harness BOM cost quotation from file server drawings",
     prompt_texts::kWireHarnessRfq},
    {"price-collection",
     "Manage raw material price collection from suppliers. Check incoming quote emails, compare "
     "supplier prices, track RFQ status, identify materials needing quotes, and build price "
     "comparison tables.",
     "Manage raw material price collection from suppliers", prompt_texts::kPriceCollection},
    {"lead-generation",
     "Find and manage sales leads and supplier prospects. Search companies, discover contacts, "
     "enrich via Apollo, classify buy/sell relationships, send outreach emails, and track lead "
     "pipeline.",
     "Find and manage sales leads and supplier prospects", prompt_texts::kLeadGeneration},
    {"manufacturing-planning",
     "Analyze what can be manufactured from current stock against open sales orders. Starts from "
     "sales orders (not materials), resolves BOMs, checks stock, and presents a fulfillment plan "
     "sorted by revenue.",
     "Analyze what can be manufactured from current stock against open sales orders",
     prompt_texts::kManufacturingPlanning},
};

}  // namespace

std::vector<mcpPromptDef> getMCPPrompts() {
  std::vector<mcpPromptDef> out;
  for (const auto& p : kPrompts) out.push_back({p.name, p.listDescription});
  return out;
}

std::optional<json::Value> getMCPPrompt(std::string_view name) {
  for (const auto& p : kPrompts) {
    // Case counts, and an absent name arrives as an empty string, which matches no entry.
    if (name != p.name) continue;
    json::Value message = {{"role", "user"}, {"content", {{"type", "text"}, {"text", p.text}}}};
    // The explicit array keeps "messages" a list even with one element; handleMCPRequest indexes
    // it as [0].
    return json::Value{{"description", p.shortDescription},
                       {"messages", json::Value::array({message})}};
  }
  // The caller turns this into an invalid-params error.
  return std::nullopt;
}

}  // namespace orv::mcp
