/*
 * Turns the command tree into roff manual pages, returned as a map from file name to text.
 * man_pages writes a group_page for each top-level command that has_page accepts, then a root_page
 * that points to them. Within a group page, command_section walks the sub-commands depth first,
 * appending to the page and to a separate examples string that is printed near the end. Help texts
 * pass through split_examples and body, and flags through flag_items. Text from the tree goes
 * through escape before it is joined with markup, so the helpers' results are finished roff and
 * must not be escaped again.
 */
#include "cli/man.h"

#include <vector>

#include "cli/help.h"
#include "core/environment.h"
#include "util/strings.h"

namespace orv::cli {
namespace {

// One line of text for roff: backslashes escaped, and a leading dot or
// apostrophe kept from reading as a request.
std::string escape(std::string_view text) {
  // A hyphen becomes "\-" so that options print as a plain minus and can be copied from the page.
  // Only the first character of the whole text is guarded against being a request, hence one line
  // per call.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The comparison includes text.size(), so a text ending in a newline yields one last empty line;
  // the loop below removes it. "a\n\nb\n" gives "a", "", "b", and an empty text gives no lines.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool indented(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// Help text as roff: paragraphs at blank lines, indented lines kept as they
// are (command lines, tables of methods).
std::string body(std::string_view text) {
  std::string out;
  // True while an .RS/.nf block is open. Each way out of the block, a blank line, an unindented
  // line or the end of the text, has to emit .fi and .RE, or the rest of the page would stay
  // indented and unfilled.
  bool verbatim = false;
  for (const auto& line : lines_of(text)) {
    if (line.empty()) {
      if (verbatim) out += ".fi\n.RE\n";
      verbatim = false;
      out += ".PP\n";
      continue;
    }
    // Runs only when the kind of line changes: "Get started:" followed by "  orvcli login" opens a
    // block before the second line, and further indented lines stay in it.
    if (indented(line) != verbatim) {
      out += verbatim ? ".fi\n.RE\n" : ".RS 2\n.nf\n";
      verbatim = !verbatim;
    }
    std::string shown = line;
    // The .RS 2 already indents the block, so the line's own leading blanks are dropped.
    if (verbatim) {
      size_t i = 0;
      while (i < shown.size() && (shown[i] == ' ' || shown[i] == '\t')) ++i;
      shown = shown.substr(i);
    }
    out += escape(shown) + "\n";
  }
  if (verbatim) out += ".fi\n.RE\n";
  return out;
}

// A help text cut at its "Examples:" line: the description, then the examples.
std::pair<std::string, std::string> split_examples(const std::string& text) {
  const std::string mark = "Examples:\n";
  // Searches from the end, so the last "Examples:" line makes the cut and everything after it
  // counts as examples. The newline in front of the mark ensures that the word starts a line; a
  // text that opens with the mark has no such newline and is tested below.
  size_t at = text.rfind("\n" + mark);
  if (at == std::string::npos) {
    if (text.rfind(mark, 0) == 0) return {"", text.substr(mark.size())};
    return {text, ""};
  }
  return {text.substr(0, at), text.substr(at + 1 + mark.size())};
}

std::string flag_items(const std::vector<Flag>& flags) {
  std::string out;
  for (const auto& f : flags) {
    out += ".TP\n";
    if (f.shorthand) out += std::string("\\fB\\-") + f.shorthand + "\\fR, ";
    out += "\\fB\\-\\-" + escape(f.name) + "\\fR";
    if (const char* t = flag_type_word(f.type); *t) out += std::string(" \\fI") + t + "\\fR";
    out += "\n" + escape(f.usage);
    // Unlike the help text, a numeric default of "0" is shown here; only a switch's "false" is
    // left out.
    if (!f.default_value.empty() && !(f.type == FlagType::Bool && f.default_value == "false"))
      out += " (default: " + escape(f.default_value) + ")";
    if (f.required) out += " (required)";
    out += "\n";
  }
  return out;
}

// A group, or a command that runs by itself and has sub-commands too
// (config): either gets a page of its own.
bool has_page(const Node& node) {
  return node.is_group() || !node.sorted_children().empty();
}

std::string page_name(const Node& node) {
  std::string path = node.path();
  // "orvcli materials" becomes "orvcli-materials", which serves as page title, file name stem and
  // cross-reference alike.
  for (auto& c : path)
    if (c == ' ') c = '-';
  return path;
}

std::string upper(std::string s) {
  // Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
  // intact.
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string header(const std::string& name, std::string_view version) {
  // upper has to run before escape: afterwards it would turn the "\e" of an escaped backslash into
  // a different escape. The empty third field is the date.
  return ".TH \"" + escape(upper(name)) + "\" 1 \"\" \"orvcli " + escape(version) +
         "\" \"User Commands\"\n";
}

std::string aliases_line(const Node& node) {
  if (node.cmd.aliases.empty()) return "";
  return ".PP\nAliases: \\fB" + escape(join(node.cmd.aliases, ", ")) + "\\fR.\n";
}

// One command of a group page: heading, text, aliases, flags.
void command_section(const Node& node, std::string& out, std::string& examples) {
  // Relies on use beginning with the command's name: for "list [name]", the part from index 4, "
  // [name]", is put after the full path.
  out += ".SS \"" + escape(node.path() + node.cmd.use.substr(node.name().size())) + "\"\n";
  auto [text, ex] =
      split_examples(node.cmd.long_text.empty() ? node.cmd.short_text : node.cmd.long_text);
  out += body(text);
  out += aliases_line(node);
  if (!node.cmd.flags.empty()) out += ".PP\nFlags:\n.RS 2\n" + flag_items(node.cmd.flags) + ".RE\n";
  // Examples are collected under the command's path, since they are printed far from this section.
  if (!ex.empty()) examples += ".SS \"" + escape(node.path()) + "\"\n" + body(ex);
  // Nested commands get headings of the same level, right after their parent; the path in the
  // heading shows the depth.
  for (const Node* child : node.sorted_children()) command_section(*child, out, examples);
}

std::string see_also(const std::vector<std::string>& pages) {
  std::string out = ".SH \"SEE ALSO\"\n";
  // Comparing i + 1 with the size puts a comma after each entry but the last.
  for (size_t i = 0; i < pages.size(); ++i)
    out += "\\fB" + escape(pages[i]) + "\\fR(1)" + (i + 1 < pages.size() ? ",\n" : "\n");
  return out;
}

std::string group_page(const Node& group, std::string_view version) {
  const std::string name = page_name(group);
  std::string out = header(name, version);
  // The "name \- description" form on one line is what whatis and apropos index.
  out += ".SH NAME\n" + escape(name) + " \\- " + escape(group.cmd.short_text) + "\n";
  out += ".SH SYNOPSIS\n.B " + escape(group.path()) + "\n" +
         (group.is_group() ? "\\fIcommand\\fR" : "[\\fIcommand\\fR]") + " [\\fIflags\\fR]\n";
  out += ".SH DESCRIPTION\n";
  auto [text, ex] =
      split_examples(group.cmd.long_text.empty() ? group.cmd.short_text : group.cmd.long_text);
  out += body(text);
  out += aliases_line(group);
  if (!group.cmd.flags.empty()) out += ".SH OPTIONS\n" + flag_items(group.cmd.flags);
  // Starts with the group's own examples, and the loop below appends those of its commands, so the
  // EXAMPLES section can only be written after it.
  std::string examples = ex.empty() ? "" : body(ex);
  out += ".SH COMMANDS\n";
  for (const Node* child : group.sorted_children()) command_section(*child, out, examples);
  out += ".SH \"GLOBAL OPTIONS\"\n" + flag_items(CommandTree::global_flags());
  if (!examples.empty()) out += ".SH EXAMPLES\n" + examples;
  out += see_also({"orvcli"});
  return out;
}

std::string root_page(const Node& root, std::string_view version,
                      const std::vector<std::string>& group_pages) {
  std::string out = header("orvcli", version);
  out += ".SH NAME\norvcli \\- " + escape(root.cmd.short_text) + "\n";
  out += ".SH SYNOPSIS\n.B orvcli\n\\fIcommand\\fR [\\fIflags\\fR] [\\fIarguments\\fR]\n";
  out += ".SH DESCRIPTION\n" + body(root.cmd.long_text);
  out += ".SH COMMANDS\n";
  for (const Node* child : root.sorted_children()) {
    out += ".TP\n\\fB" + escape(child->cmd.use) + "\\fR\n" + escape(child->cmd.short_text);
    if (has_page(*child)) out += "; see \\fB" + escape(page_name(*child)) + "\\fR(1)";
    if (!child->cmd.aliases.empty())
      out += " (aliases: " + escape(join(child->cmd.aliases, ", ")) + ")";
    out += "\n";
    // Flags are listed here only for commands without a page; the others document theirs on the
    // page referred to above.
    if (!has_page(*child) && !child->cmd.flags.empty())
      out += ".RS\n" + flag_items(child->cmd.flags) + ".RE\n";
  }
  out += ".SH \"GLOBAL OPTIONS\"\n" + flag_items(CommandTree::global_flags());
  out +=
      ".SH FILES\n"
      ".TP\n\\fI~/.config/orvcli/config.json\\fR\n"
      "Settings and the login session (\\fBorvcli config set\\fR, \\fBorvcli login\\fR).\n"
      ".TP\n\\fIorvcli\\-credentials.json\\fR beside the program, then "
      "\\fI/etc/orvcli/credentials.json\\fR\n"
      "Service credentials of the installation; the first of the two that exists is used.\n"
      "It should be readable by its owner alone (mode 0600), or by a group of users (0640).\n"
      ".SH ENVIRONMENT\n";
  // The section follows the kVariables table, so a variable added there appears in the manual too.
  for (const auto& v : environment::kVariables)
    out += ".TP\n\\fB" + escape(v.name) + "\\fR\n" + escape(v.text) + "\n";
  out += see_also(group_pages);
  return out;
}

}  // namespace

std::map<std::string, std::string> man_pages(const Node& root, std::string_view version) {
  std::map<std::string, std::string> pages;
  std::vector<std::string> names;
  for (const Node* child : root.sorted_children()) {
    if (!has_page(*child)) continue;
    const std::string name = page_name(*child);
    names.push_back(name);
    pages[name + ".1"] = group_page(*child, version);
  }
  // Comes last because its SEE ALSO section needs the complete list of group page names.
  pages["orvcli.1"] = root_page(root, version, names);
  return pages;
}

}  // namespace orv::cli
