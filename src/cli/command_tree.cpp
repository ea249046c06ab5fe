/*
 * Builds the command tree from a flat list of rows and looks commands up in it by whole words. The
 * constructor hangs each row under the node its parent words lead to, and rejects bad rows by
 * throwing, so find() and child() can take the first match as the only one. Nodes own their
 * children and point back to their parent, which path() follows up to the root.
 */
#include "cli/command_tree.h"

#include <algorithm>
#include <stdexcept>

#include "util/strings.h"

namespace orv::cli {

bool Node::matches(const std::string& word) const {
  if (word == cmd.name()) return true;
  return std::find(cmd.aliases.begin(), cmd.aliases.end(), word) != cmd.aliases.end();
}

const Node* Node::child(const std::string& word) const {
  for (const auto& c : children) {
    if (c->matches(word)) return c.get();
  }
  return nullptr;
}

std::vector<const Node*> Node::sorted_children() const {
  std::vector<const Node*> out;
  for (const auto& c : children) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(),
                   [](const Node* a, const Node* b) { return a->name() < b->name(); });
  return out;
}

std::string Node::path() const {
  if (!parent) return name();
  return parent->path() + " " + name();
}

CommandTree::CommandTree(Command root, std::vector<Command> rows) {
  m_root = std::make_unique<Node>();
  m_root->cmd = std::move(root);
  for (auto& row : rows) {
    // The walk sees only nodes already added, so a parent row must come before its children in the
    // list.
    Node* parent = m_root.get();
    for (const auto& word : split_words(row.parent)) {
      const Node* next = parent->child(word);
      if (!next) throw std::logic_error("command row names unknown parent: " + row.parent);
      // child() gives a const view, but the node belongs to this tree and is about to gain a
      // child.
      parent = const_cast<Node*>(next);
    }
    // Names and aliases must be unique among siblings, or whole-word matching
    // would be ambiguous.
    for (const auto& word : [&] {
           std::vector<std::string> w{row.name()};
           w.insert(w.end(), row.aliases.begin(), row.aliases.end());
           return w;
         }()) {
      if (parent->child(word)) {
        throw std::logic_error("duplicate command word \"" + word + "\" under " + parent->path());
      }
    }
    auto node = std::make_unique<Node>();
    // The row is emptied here, so the checks that read its name and aliases have to come first.
    node->cmd = std::move(row);
    node->parent = parent;
    parent->children.push_back(std::move(node));
  }
}

const Node* CommandTree::find(const std::vector<std::string>& words) const {
  // With no words the loop is skipped and the root is returned.
  const Node* n = m_root.get();
  for (const auto& w : words) {
    n = n->child(w);
    if (!n) return nullptr;
  }
  return n;
}

const std::vector<Flag>& CommandTree::global_flags() {
  static const std::vector<Flag> flags{
      {"output", 'o', FlagType::Text, "", "Output format: table, json, csv", false},
      {"jq", 0, FlagType::Text, "", "Filter JSON output using a jq expression (implies -o json)",
       false},
      {"no-pager", 0, FlagType::Bool, "", "Do not send long output through a pager", false}};
  return flags;
}

}  // namespace orv::cli
