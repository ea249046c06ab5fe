/*
 * Builds a command's help text from its node in the command tree. help_text puts the description
 * in front of usage_text, which adds sections for the usage lines, aliases, sub-commands and
 * flags. A node's own flags come through local_flags and get their two columns from flag_block;
 * global flags form a separate section, except at the root, where they are merged in. Nothing is
 * kept between calls.
 */
#include "cli/help.h"

#include <algorithm>
#include <sstream>

#include "util/strings.h"

namespace orv::cli {
namespace {

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

// A default equal to the type's zero adds no note: an Int of "0" gives nothing, "5" gives "
// (default 5)". The test compares text, so a Float default of "0.0" is still shown.
std::string default_note(const Flag& f) {
  if (f.default_value.empty()) return "";
  if (f.type == FlagType::Text) return " (default \"" + f.default_value + "\")";
  if (f.type == FlagType::Bool && f.default_value == "false") return "";
  if (f.type == FlagType::TextList) return " (default [" + f.default_value + "])";
  if ((f.type == FlagType::Int || f.type == FlagType::Float) && f.default_value == "0") return "";
  return " (default " + f.default_value + ")";
}

// Flags in a two-column block: "  -o, --output string   usage".
std::string flag_block(const std::vector<Flag>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& f : flags) {
    std::string left = f.shorthand ? std::string("  -") + f.shorthand + ", --" : "      --";
    left += f.name;
    if (const char* t = flag_type_word(f.type); *t) left += std::string(" ") + t;
    lines.emplace_back(left, f.usage + default_note(f));
  }
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.first.size());
  std::string out;
  for (const auto& [left, right] : lines) {
    // Three spaces follow the longest entry: with a width of 20, the 12 characters of "  -h,
    // --help" are padded by 11.
    out += left + std::string(width - left.size() + 3, ' ') + right + "\n";
  }
  return out;
}

std::vector<Flag> local_flags(const Node& node) {
  std::vector<Flag> flags = node.cmd.flags;
  flags.push_back({"help", 'h', FlagType::Bool, "", "help for " + node.name(), false});
  // usage_text prints no global section for the root, so its global flags have to join the local
  // ones here.
  if (!node.parent) {
    const auto& g = CommandTree::global_flags();
    flags.insert(flags.end(), g.begin(), g.end());
  }
  std::sort(flags.begin(), flags.end(),
            [](const Flag& a, const Flag& b) { return a.name < b.name; });
  return flags;
}

}  // namespace

std::string usage_text(const Node& node) {
  std::ostringstream o;
  o << "Usage:";
  bool has_children = !node.children.empty();
  if (!node.is_group()) {
    std::string line = node.parent ? node.parent->path() + " " + node.cmd.use : node.cmd.use;
    o << "\n  " << line << " [flags]";
  }
  if (has_children) o << "\n  " << node.path() << " [command]";
  if (!node.cmd.aliases.empty()) {
    o << "\n\nAliases:\n  " << node.name() << ", " << join(node.cmd.aliases, ", ");
  }
  if (has_children) {
    o << "\n\nAvailable Commands:";
    // The name column is at least 11 wide, plus one space: "login" is followed by 7 spaces.
    size_t pad = 11;
    for (const Node* c : node.sorted_children()) pad = std::max(pad, c->name().size());
    for (const Node* c : node.sorted_children()) {
      o << "\n  " << c->name() << std::string(pad - c->name().size() + 1, ' ') << c->cmd.short_text;
    }
  }
  o << "\n\nFlags:\n" << rtrim(flag_block(local_flags(node)));
  if (node.parent) o << "\n\nGlobal Flags:\n" << rtrim(flag_block(CommandTree::global_flags()));
  if (has_children) {
    o << "\n\nUse \"" << node.path() << " [command] --help\" for more information about a command.";
  }
  o << "\n";
  return o.str();
}

std::string help_text(const Node& node) {
  const std::string& text = node.cmd.long_text.empty() ? node.cmd.short_text : node.cmd.long_text;
  std::string out;
  // A long text may end in a newline of its own; trimming first leaves exactly one blank line
  // before "Usage:".
  if (!text.empty()) out = rtrim(text) + "\n\n";
  return out + usage_text(node);
}

const char* flag_type_word(FlagType t) {
  switch (t) {
    case FlagType::Text:
      return "string";
    case FlagType::Int:
      return "int";
    case FlagType::Float:
      return "float";
    case FlagType::Bool:
      return "";
    case FlagType::TextList:
      return "strings";
  }
  // Callers dereference the result at once, so every path returns a string, never null.
  return "";
}

}  // namespace orv::cli
