// Toolsets an assistant enables as it needs them. The server starts with the
// system tools and three tools of its own (list the toolsets, list one
// toolset's tools, enable a toolset), so an assistant's context holds a few
// kilobytes of tool descriptions instead of the whole catalogue. Enabling a
// toolset adds its tools and tells the client that the list changed.
//
// One object serves one client (the stdio server's, or one HTTP session).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mcp/catalogue.h"

namespace orv::mcp {

class DynamicToolsets {
 public:
  // `start` names the toolsets enabled from the start (the system tools are
  // always there) and whether only tools that read are offered.
  DynamicToolsets(const Catalogue& all, const ToolSelection& start);

  // What the client is offered now. A reference stays valid for the object's
  // lifetime, even after later changes.
  const Catalogue& current() const { return *m_current.load(std::memory_order_acquire); }
  const Catalogue& all() const { return m_all; }
  bool readOnly() const { return m_readOnly; }
  bool enabled(Domain d) const;
  // The toolsets enabled now and the read-only choice: what a new client of
  // the same server starts from.
  ToolSelection selection() const;
  // The tools a toolset would add, read-only filter applied.
  std::vector<const ToolRow*> toolsOf(Domain d) const;

  // Adds the toolset's tools; false when it was already enabled. The
  // listener hears of every change, after it is made.
  bool enable(Domain d);
  void setListener(std::function<void()> listener);

 private:
  void rebuild();  // with m_mu held

  const Catalogue& m_all;
  const bool m_readOnly;
  mutable std::mutex m_mu;
  std::vector<Domain> m_enabled;
  // Every catalogue ever offered: requests still running may read an older one.
  std::vector<std::unique_ptr<Catalogue>> m_versions;
  std::atomic<const Catalogue*> m_current{nullptr};
  std::function<void()> m_listener;
};

// The three tools of the dynamic mode, in listing order.
std::vector<ToolRow> toolsetTools();

// A line for the start of a prompt that names tools of toolsets not enabled
// yet, saying which to enable; empty when every one is.
std::string toolsetsToEnable(const DynamicToolsets& toolsets, std::string_view promptText);

// One line on what a toolset holds.
std::string_view domainSummary(Domain d);

}  // namespace orv::mcp
