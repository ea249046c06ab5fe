/*
 * Keeps the list of enabled domains for one client and turns it into the catalogue that client is
 * offered. Each successful enable builds a whole new catalogue out of the full one and publishes
 * it through an atomic pointer, so reading the current catalogue takes no lock, while the mutex
 * guards the enabled list, the kept versions and the listener. The tool handlers reach this state
 * through the call's env and answer with an error when it holds none. The prompt helper at the end
 * uses the same state to name toolsets that must be enabled first.
 */
#include "mcp/dynamic_toolsets.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "util/strings.h"

namespace orv::mcp {

// A new Domain needs a case here, otherwise orvik_list_toolsets shows it with an empty
// description.
std::string_view domainSummary(Domain d) {
  switch (d) {
    case Domain::System:
      return "Server health, version and self-update";
    case Domain::Materials:
      return "Materials, stock, recipes and bills of materials, prices, manufacturing plan";
    case Domain::Orders:
      return "Sales, production and purchase orders, analytics, commodity prices, employees";
    case Domain::Finance:
      return "Invoices, debts, balances, exchange rates, accounts, bank balances";
    case Domain::Labels:
      return "Printer labels for materials";
    case Domain::Quality:
      return "Quality checklists, non-conformities and inspections";
    case Domain::ShopFloor:
      return "Boxes, machines, work orders, maintenance and manufacturing time";
    case Domain::Leads:
      return "Sales leads, companies and requests for quotation";
    case Domain::Email:
      return "E-mail inbox, messages and sending";
    case Domain::Knowledge:
      return "Projects, documents, files, wiki and hints";
    case Domain::Services:
      return "Agent services, ERP sync, backups, webhooks and reports";
    case Domain::Admin:
      return "Organisation, users and functions";
    case Domain::ERPNext:
      return "ERPNext records and the ERPNext sync agent";
  }
  return "";
}

DynamicToolsets::DynamicToolsets(const Catalogue& all, const ToolSelection& start)
    : m_all(all), m_readOnly(start.readOnly), m_enabled(start.domains) {
  std::lock_guard lock(m_mu);
  rebuild();
}

bool DynamicToolsets::enabled(Domain d) const {
  // System counts as enabled whether or not m_enabled holds it.
  if (d == Domain::System) return true;
  std::lock_guard lock(m_mu);
  return std::find(m_enabled.begin(), m_enabled.end(), d) != m_enabled.end();
}

ToolSelection DynamicToolsets::selection() const {
  std::lock_guard lock(m_mu);
  return ToolSelection{m_enabled, m_readOnly};
}

// Works for toolsets not enabled yet too. It takes no lock because it reads only m_all and
// m_readOnly; the pointers lead into the full catalogue, not into a rebuilt version.
std::vector<const ToolRow*> DynamicToolsets::toolsOf(Domain d) const {
  std::vector<const ToolRow*> out;
  for (const auto& row : m_all.rows())
    if (row.domain == d && (!m_readOnly || readsOnly(row))) out.push_back(&row);
  return out;
}

bool DynamicToolsets::enable(Domain d) {
  std::function<void()> listener;
  {
    std::lock_guard lock(m_mu);
    // Searches m_enabled directly because enabled() would lock the same non-recursive mutex again.
    if (d == Domain::System || std::find(m_enabled.begin(), m_enabled.end(), d) != m_enabled.end())
      return false;
    m_enabled.push_back(d);
    rebuild();
    // Copied under the lock but called after its release, so a listener may call enabled() or
    // selection() without deadlock and already finds the new catalogue in place.
    listener = m_listener;
  }
  if (listener) listener();
  return true;
}

void DynamicToolsets::setListener(std::function<void()> listener) {
  std::lock_guard lock(m_mu);
  m_listener = std::move(listener);
}

void DynamicToolsets::rebuild() {
  // Catalogue order, with the own tools right after the system tools.
  const auto& all = m_all.rows();
  // The value all.size() stands for "no system row", in which case the own tools go first.
  size_t lastSystem = all.size();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].domain == Domain::System) lastSystem = i;
  std::vector<ToolRow> rows;
  // The own tools skip the read-only test below: orvik_enable_toolset is marked sets(), so that
  // test would drop it and leave no way to enable anything.
  auto addOwn = [&] {
    for (auto& row : toolsetTools()) rows.push_back(std::move(row));
  };
  if (lastSystem == all.size()) addOwn();
  for (size_t i = 0; i < all.size(); ++i) {
    const ToolRow& row = all[i];
    const bool on = row.domain == Domain::System ||
                    std::find(m_enabled.begin(), m_enabled.end(), row.domain) != m_enabled.end();
    if (on && (!m_readOnly || readsOnly(row))) rows.push_back(row);
    // Placed by index, even if the row at lastSystem was itself filtered out. With system rows at
    // 1 to 3, the own tools follow position 3, and an enabled row 0 still comes before them.
    if (i == lastSystem) addOwn();
  }
  m_versions.push_back(std::make_unique<Catalogue>(std::move(rows)));
  // The release store pairs with the acquire load in current(), so a reader that gets the new
  // pointer sees a fully built catalogue.
  m_current.store(m_versions.back().get(), std::memory_order_release);
}

namespace {

const DynamicToolsets* sessionOf(const McpEnv& env) {
  return env.toolsets;
}

// The toolset named by the "toolset" argument, or the error result.
Result<Domain> toolsetArgument(const json::Value& args) {
  auto it = args.find("toolset");
  if (it == args.end() || !it->is_string() || it->get<std::string>().empty())
    return make_error("toolset required");
  auto d = parseToolsets(it->get<std::string>());
  if (!d) return d.error();
  // parseToolsets accepts a comma list, so "materials,orders" parses well but gives two domains
  // and is refused here.
  if (d->size() != 1) return make_error("name one toolset");
  return d->front();
}

mcpToolResult jsonResult(const json::Value& value) {
  return textResult(json::encode(value));
}

mcpToolResult notDynamic() {
  return textResult("toolsets are fixed on this server (started without --dynamic-toolsets)", true);
}

mcpToolResult listToolsets(const McpEnv& env, const json::Value&) {
  const DynamicToolsets* ts = sessionOf(env);
  if (!ts) return notDynamic();
  json::Value list = json::Value::array();
  for (Domain d : allDomains()) {
    // System is left out because it is always on and cannot be enabled.
    if (d == Domain::System) continue;
    list.push_back({{"name", std::string(domainName(d))},
                    {"description", std::string(domainSummary(d))},
                    {"tools", ts->toolsOf(d).size()},
                    {"enabled", ts->enabled(d)}});
  }
  return jsonResult(list);
}

mcpToolResult listToolsetTools(const McpEnv& env, const json::Value& args) {
  const DynamicToolsets* ts = sessionOf(env);
  if (!ts) return notDynamic();
  auto d = toolsetArgument(args);
  if (!d) return textResult(d.error().message, true);
  json::Value tools = json::Value::array();
  for (const ToolRow* row : ts->toolsOf(*d))
    tools.push_back({{"name", row->name}, {"description", row->description}});
  return jsonResult({{"toolset", std::string(domainName(*d))},
                     {"enabled", ts->enabled(*d)},
                     {"tools", std::move(tools)}});
}

mcpToolResult enableToolset(const McpEnv& env, const json::Value& args) {
  DynamicToolsets* ts = env.toolsets;
  if (!ts) return notDynamic();
  auto d = toolsetArgument(args);
  if (!d) return textResult(d.error().message, true);
  const std::string name(domainName(*d));
  // Naming "system" also ends here, since enable() returns false for it.
  if (!ts->enable(*d)) return textResult("Toolset " + name + " is already enabled.");
  // The count comes from toolsOf(), so on a read-only server it covers just the tools that read.
  return textResult("Toolset " + name + " enabled: " + std::to_string(ts->toolsOf(*d).size()) +
                    " tools added.");
}

}  // namespace

std::vector<ToolRow> toolsetTools() {
  auto toolset = [](std::string description) {
    return listed("toolset", Type::String, std::move(description)).required();
  };
  return {
      ownLogic("orvik_list_toolsets",
               "List the toolsets this server can enable, each with a one-line description, its "
               "number of tools and whether it is enabled. Enable one with orvik_enable_toolset "
               "to use its tools.",
               {}, listToolsets)
          .reads(),
      ownLogic("orvik_list_toolset_tools",
               "List the tools of one toolset (names and descriptions), enabled or not.",
               {toolset("Toolset name, as orvik_list_toolsets gives it (e.g. materials)")},
               listToolsetTools)
          .reads(),
      ownLogic("orvik_enable_toolset",
               "Enable a toolset: its tools are added to this server's tool list (the client is "
               "told the list changed). Enabling one that is already enabled changes nothing.",
               {toolset("Toolset name, as orvik_list_toolsets gives it (e.g. materials)")},
               enableToolset)
          .sets(),
  };
}

// Finds tool names by their "orvik_" prefix and looks each up in the full catalogue, since the
// current one lacks the tools of toolsets not yet enabled. Words that match no tool are ignored.
std::string toolsetsToEnable(const DynamicToolsets& toolsets, std::string_view text) {
  std::set<Domain> needed;
  for (size_t at = text.find("orvik_"); at != std::string_view::npos;
       at = text.find("orvik_", at + 1)) {
    size_t end = at;
    // Extends over letters, digits and underscores: in "Use orvik_enable_toolset, then" the name
    // runs from 4 to 24 and stops at the comma. The cast matters because isalnum is undefined for
    // negative char values, such as UTF-8 bytes can give.
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      ++end;
    if (const ToolRow* row = toolsets.all().find(text.substr(at, end - at));
        row && !toolsets.enabled(row->domain))
      needed.insert(row->domain);
  }
  if (needed.empty()) return "";
  std::vector<std::string> names;
  // The set has merged repeated mentions; this loop gives the names in allDomains() order,
  // whatever order the text used.
  for (Domain d : allDomains())
    if (needed.count(d)) names.emplace_back(domainName(d));
  return "Before you start: the tools this task uses are in toolsets that are not enabled yet. "
         "Call orvik_enable_toolset for each of: " +
         join(names, ", ") + ".";
}

}  // namespace orv::mcp
