// The command rows wired into a tree, in registration order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace orv::cli {

struct Node {
  Command cmd;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;  // registration order

  const std::string name() const { return cmd.name(); }
  bool is_group() const { return !cmd.run; }
  bool matches(const std::string& word) const;  // name or alias, whole word
  const Node* child(const std::string& word) const;
  std::vector<const Node*> sorted_children() const;  // by name, as help lists them
  std::string path() const;                          // "orvcli materials get"
};

class CommandTree {
 public:
  // The root row has parent "" and use "orvcli"; every other row names its
  // parent by command words ("", "materials", "erp sync").
  CommandTree(Command root, std::vector<Command> rows);

  const Node& root() const { return *m_root; }
  const Node* find(const std::vector<std::string>& words) const;

  // The flags every command accepts besides its own.
  static const std::vector<Flag>& global_flags();

 private:
  std::unique_ptr<Node> m_root;
};

}  // namespace orv::cli
