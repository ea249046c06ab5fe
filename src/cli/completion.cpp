/*
 * Turns the command tree into a completion script for one of four shells. The tree is first
 * flattened into a model of numbered entries, to which the help and completion words and the
 * global flags are added. A writer per shell then quotes the model as that shell's tables and
 * fills them into a fixed template. The finished script walks the typed words from node 0 to find
 * what may come next; for bash, zsh and fish it also asks the program, through __complete, for
 * values the tables lack. Node numbers are positions in the entry list, so entries may be appended
 * but not moved.
 */
#include "cli/completion.h"

#include <map>
#include <string>
#include <utility>

namespace orv::cli {
namespace {

// The tree flattened into numbered nodes (0 is the root), which every script
// embeds as tables and walks word by word.
struct Word {
  std::string text;
  // An index into Model::entries, so it is 0 or more. The scripts rely on this: they use -1 for a
  // typed word that matched nothing.
  int target;  // node the word leads to
  std::string desc;
};

// A flag with a shorthand gives two of these, one per spelling, because the scripts compare text
// with the word exactly as typed. takes_value decides whether the walk skips the following word as
// the flag's value instead of reading it as a command.
struct FlagWord {
  std::string text;  // "--limit" or "-n"
  bool takes_value;
  std::string desc;
};

// An entry without words means the next argument is free: the walk stays on the node whatever is
// typed. An entry with words is strict: a word outside the list marks the line as lost, and from
// then on only flags and their values are completed.
struct Entry {
  std::vector<Word> words;  // sub-command names and aliases, registration order
  std::vector<FlagWord> flags;
};

// The tables a script is written from. An entry's position is its node number, and position 0 must
// be the root, where each walk starts. Flags in global hold at every node, so they are kept once
// here and not copied into the entries.
struct Model {
  std::string prog;   // the program's name, as typed
  std::string ident;  // the name as a shell identifier, for function names
  std::vector<Entry> entries;
  // Stays -1 when the root already uses the word help for an alias or a group. The scripts compare
  // it with node numbers, so -1 simply never matches.
  int help_id = -1;  // the help command: the words after it name a command
  std::vector<FlagWord> global;
  std::vector<std::pair<std::string, std::vector<std::string>>> values;  // flag word → values
};

// Descriptions go on one line in every shell's menu.
std::string one_line(std::string s) {
  for (char& c : s) {
    // Fish reads each completion as a word, a tab and a description on one line, so a tab or line
    // break inside the text would split it wrongly. Characters are swapped one for one: "\r\n"
    // becomes two blanks.
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return s;
}

std::vector<FlagWord> flag_words(const Flag& f) {
  // Only a Bool flag stands alone; with every other type the next word is its value. An Int flag
  // "limit" with shorthand 'n' gives "--limit" and "-n", both taking a value, and a shorthand of 0
  // gives just the long form.
  const bool value = f.type != FlagType::Bool;
  std::vector<FlagWord> out{{"--" + f.name, value, one_line(f.usage)}};
  if (f.shorthand) out.push_back({std::string("-") + f.shorthand, value, one_line(f.usage)});
  return out;
}

// Numbers a subtree depth first and returns the number of its top node. For a root with children a
// and b, where a has a child x, the root gets 0, a gets 1, x gets 2 and b gets 3.
int add_node(Model& m, const Node& node, bool is_root) {
  const int id = static_cast<int>(m.entries.size());
  // The slot is taken before the children are visited, which gives the root number 0 and every
  // parent a lower number than its children.
  m.entries.emplace_back();
  // Filled on the side and stored at the end: the recursive calls append to m.entries, which may
  // move its elements, so a reference to this node's slot could dangle.
  Entry e;
  for (const Flag& f : node.cmd.flags) {
    for (auto& w : flag_words(f)) e.flags.push_back(std::move(w));
  }
  for (const auto& child : node.children) {
    const int cid = add_node(m, *child, false);
    const std::string desc = one_line(child->cmd.short_text);
    e.words.push_back({child->name(), cid, desc});
    // An alias is one more word with the same target, so the walk goes on in the same node
    // whichever of the names was typed.
    for (const auto& alias : child->cmd.aliases) e.words.push_back({alias, cid, desc});
    // Only a direct child of the root without sub-commands is taken as the help command. The
    // scripts restart their walk at the root on reaching this node, so sub-commands of its own
    // could never be offered.
    if (is_root && child->name() == "help" && child->children.empty()) m.help_id = cid;
  }
  // Words of the first argument lead, like command words, to a node of their
  // own, after which the next argument is free.
  for (const auto& arg : node.cmd.arg_words) {
    // The new entry stays empty, which is what makes the following argument free. If "set" takes
    // the words "url" and "token", both are offered after it; once "url" is typed, the walk stands
    // on an entry without words and turns to plain argument values.
    m.entries.emplace_back();
    e.words.push_back({arg, static_cast<int>(m.entries.size()) - 1, "argument"});
  }
  m.entries[id] = std::move(e);
  return id;
}

int add_leaf(Model& m) {
  m.entries.emplace_back();
  return static_cast<int>(m.entries.size()) - 1;
}

// Finds aliases as well as names, since add_node() puts both in the same list.
bool has_word(const Entry& e, const std::string& word) {
  for (const auto& w : e.words) {
    if (w.text == word) return true;
  }
  return false;
}

// Gathers all that the shell writers need. The tree has to be added first: it creates entry 0, and
// the checks for help and completion look at the words found there.
Model build_model(const Node& root) {
  Model m;
  m.prog = root.name();
  for (char c : m.prog) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Each byte outside letters and digits becomes an underscore, so "my-tool" gives "my_tool" and
    // can be part of a function name. m.prog keeps the real spelling, under which the completion
    // is registered.
    m.ident += ok ? c : '_';
  }
  add_node(m, root, true);

  // The parser's own commands, when the tree does not carry them as rows.
  if (m.help_id < 0 && !has_word(m.entries[0], "help")) {
    // Reached only if no root word, alias included, is "help". The scripts stop at the first
    // match, so a second entry of that name could never be reached.
    m.help_id = add_leaf(m);
    m.entries[0].words.push_back({"help", m.help_id, "Help about any command"});
  }
  if (!has_word(m.entries[0], "completion")) {
    const int group = add_leaf(m);
    for (const auto& shell : completion_shells()) {
      // add_leaf() may move the entries in memory, so the group is looked up by number again after
      // each call and no reference to it is kept across the loop.
      const int leaf = add_leaf(m);
      m.entries[group].words.push_back(
          {shell, leaf, "Generate the autocompletion script for " + shell});
    }
    m.entries[0].words.push_back(
        {"completion", group, "Generate the autocompletion script for the specified shell"});
  }

  bool help_flag = false;
  for (const Flag& f : CommandTree::global_flags()) {
    for (auto& w : flag_words(f)) {
      // The values are filed under "--output" and "-o" alike, because the scripts look them up by
      // the spelling typed. This has to come before the next line, which moves the text out of w.
      if (f.name == "output") m.values.push_back({w.text, {"table", "json", "csv"}});
      m.global.push_back(std::move(w));
    }
    help_flag = help_flag || f.name == "help";
  }
  if (!help_flag) {
    // Added only when the global flags do not declare help themselves, or the menu would list it
    // twice. Neither form takes a value, so the word after it is still read as a command.
    m.global.push_back({"--help", false, "help for " + m.prog});
    m.global.push_back({"-h", false, "help for " + m.prog});
  }
  return m;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text. Doubling a quote would otherwise find its own
  // output again and never end. from must not be empty.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// --- quoting, one form per shell -------------------------------------------

// POSIX single quotes, valid in bash and zsh.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote is
      // added and a new string is opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Bash inserts completions as they stand, so a word holding blanks, quotes or
// other special characters is kept in the backslash-escaped form it must take
// on the command line; typed words are matched against that same form.
std::string bash_word(const std::string& s) {
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       u >= 0x80 || std::string_view("_-./:,@+=%^").find(c) != std::string::npos;
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

// Fish single quotes: only the backslash and the quote are escaped.
std::string fish_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// PowerShell single quotes: a quote is doubled, and PowerShell also takes the
// typographic single quotes (U+2018 to U+201B) as quote characters.
std::string ps_quote(std::string s) {
  // it's becomes 'it''s'. Each replacement touches only its own quote character, so the order of
  // the passes does not matter.
  replace_all(s, "'", "''");
  for (const char* q : {"\u2018", "\u2019", "\u201A", "\u201B"})
    replace_all(s, q, std::string(q) + q);
  return "'" + s + "'";
}

// Joins items with blanks, passing each through field first. Quoted fields are never empty text:
// an empty description comes out as a pair of quotes and still takes its place in the shell array.
// That keeps descriptions at the same index as their words.
template <typename T, typename F>
std::string join_quoted(const std::vector<T>& items, F field) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    out += field(item);
  }
  return out;
}

// How a shell script spells the per-node tables: the start of a node's case,
// one array assignment, the end of the case, and how a word is quoted.
struct TableSyntax {
  // These are plain function pointers, so the lambdas given for them must not capture anything;
  // what varies, such as the prefix, arrives through the arguments.
  std::string (*open)(size_t id);
  std::string (*assign)(const std::string& name, const std::string& items);
  const char* close;
  std::string (*quote)(const std::string& text);
  // False for bash, whose template has no description arrays. When true, the template has to clear
  // the _d and _fd arrays along with the others.
  bool descriptions;
};

// The case branches that load each node's command words (_w, with the
// nodes they lead to in _t) and flags (_f, with 1 in _v for a value), and
// their descriptions (_d, _fd) where the shell shows them.
std::string node_tables(const Model& m, const std::string& p, const TableSyntax& s) {
  // Generic, so that one lambda serves both command words and flags, which share the names text
  // and desc.
  auto word = [&](const auto& w) { return s.quote(w.text); };
  auto desc = [&](const auto& w) { return s.quote(w.desc); };
  auto value = [](const auto& w) { return w.takes_value ? std::string("1") : std::string("0"); };
  auto target = [](const Word& w) { return std::to_string(w.target); };
  std::string out;
  for (size_t id = 0; id < m.entries.size(); ++id) {
    const Entry& e = m.entries[id];
    // A node with nothing to list gets no case. That works because the templates empty all the
    // arrays before the case statement, so an unlisted node loads as one with no words and no
    // flags.
    if (e.words.empty() && e.flags.empty()) continue;
    out += s.open(id);
    if (!e.words.empty()) {
      out += s.assign(p + "_w", join_quoted(e.words, word));
      // Runs over the same list in the same order as the words above, since the scripts use one
      // index for both. A command at node 1 named materials with alias mat gives the words
      // 'materials' 'mat' and the targets 1 1.
      out += s.assign(p + "_t", join_quoted(e.words, target));
      if (s.descriptions) out += s.assign(p + "_d", join_quoted(e.words, desc));
    }
    if (!e.flags.empty()) {
      out += s.assign(p + "_f", join_quoted(e.flags, word));
      out += s.assign(p + "_v", join_quoted(e.flags, value));
      if (s.descriptions) out += s.assign(p + "_fd", join_quoted(e.flags, desc));
    }
    // Ends the case; this is empty text for fish, where the next case or the closing end does it.
    out += s.close;
  }
  return out;
}

std::string sh_assign(const std::string& name, const std::string& items) {
  // The shell takes this as an assignment only without blanks around the equals sign.
  return "        " + name + "=(" + items + ")\n";
}

// Replaces each @KEY@ of the template in one pass, so that texts taken from
// the tree are never scanned for keys themselves.
std::string fill(const std::string& tmpl, const Model& m, const std::string& prefix,
                 std::map<std::string, std::string> parts) {
  // The common keys are set after the caller's, so they win if a caller passes one of the same
  // name. parts is a copy, and the caller's map is left alone.
  parts["P"] = prefix;
  parts["IDENT"] = m.ident;
  parts["HELP"] = std::to_string(m.help_id);
  parts["PROG"] = m.prog;
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '@') {
      size_t end = i + 1;
      // Reads a possible key of capitals and underscores. With the prefix "__orvcli", the text
      // @P@_node gives the key P and becomes __orvcli_node. The key runs to the closing sign, so
      // QPROG and QPROGEXE cannot be confused.
      while (end < tmpl.size() && ((tmpl[end] >= 'A' && tmpl[end] <= 'Z') || tmpl[end] == '_')) {
        ++end;
      }
      // At least one letter is needed between the signs. Shell syntax such as [@] or PowerShell's
      // @( therefore fails this test and stays in the script as it is.
      if (end < tmpl.size() && tmpl[end] == '@' && end > i + 1) {
        auto it = parts.find(tmpl.substr(i + 1, end - i - 1));
        if (it != parts.end()) {
          out += it->second;
          // Continues behind the key, not inside the inserted text: a description that happens to
          // hold @PROG@ is printed as written.
          i = end + 1;
          continue;
        }
      }
    }
    // For an unknown key only the first sign is copied and the scan resumes right after it, so its
    // closing sign can still open another key: @X@P@ keeps @X and replaces @P@.
    out += tmpl[i++];
  }
  return out;
}

// --- bash ------------------------------------------------------------------

constexpr const char* kBash = R"SH(# bash completion for @PROG@
# Generated by "@PROG@ completion bash". Load it with:
#   source <(@PROG@ completion bash)

# Loads node $1: its command words (@P@_w) with the nodes they lead to
# (@P@_t), and its flags (@P@_f) with 1 in @P@_v where a flag takes a value.
@P@_node() {
    @P@_w=() @P@_t=() @P@_f=() @P@_v=()
    case $1 in
@NODES@    esac
}

# Flags accepted after any command word.
@P@_gf=(@GF@)
@P@_gv=(@GV@)

# Sets @P@_c to the values a flag takes; fails for free-form values.
@P@_flag_values() {
    case $1 in
@VALUES@    *) return 1 ;;
    esac
}

# Whether flag $1, of the loaded node or global, takes a value.
@P@_takes_value() {
    local i
    for ((i = 0; i < ${#@P@_f[@]}; i++)); do
        [[ ${@P@_f[i]} == "$1" ]] && return $((1 - @P@_v[i]))
    done
    for ((i = 0; i < ${#@P@_gf[@]}; i++)); do
        [[ ${@P@_gf[i]} == "$1" ]] && return $((1 - @P@_gv[i]))
    done
    return 1
}

# Adds the values the program itself knows for the current word (codes and
# ids from the backend), asked with the words before it (the caller's
# args); fails when the word takes no such values.
@P@_dynamic() {
    local out v
    out=$("${COMP_WORDS[0]}" __complete "${args[@]}" "$cur" 2>/dev/null) || return 1
    while IFS= read -r v; do
        [[ -n $v ]] && COMPREPLY+=("$v")
    done <<<"$out"
    return 0
}

# Adds each argument that starts with the current word to COMPREPLY.
@P@_add() {
    local c
    for c in "$@"; do
        [[ $c == "$cur"* ]] && COMPREPLY+=("$c")
    done
    return 0
}

@P@_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]} node=0 help=0 skip=0 ended=0 lost=0 flag= w i j next
    local -a args=()
    COMPREPLY=()
    @P@_node 0
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        [[ $w == = ]] || args+=("$w")
        if ((skip)); then
            # bash splits --flag=value at the "=": the value comes after it
            [[ $w == = ]] || skip=0
            continue
        fi
        if ((!ended)) && [[ $w == -?* ]]; then
            if [[ $w == -- ]]; then
                ended=1
            elif [[ $w != *=* ]] && @P@_takes_value "$w"; then
                skip=1 flag=$w
            fi
            continue
        fi
        ((lost)) && continue
        next=-1
        for ((j = 0; j < ${#@P@_w[@]}; j++)); do
            if [[ ${@P@_w[j]} == "$w" ]]; then
                next=${@P@_t[j]}
                break
            fi
        done
        if ((next >= 0)); then
            node=$next
            # help takes a command path: it is walked from the root
            if ((node == @HELP@)); then
                help=1 node=0
            fi
            @P@_node "$node"
        elif ((${#@P@_w[@]})); then
            lost=1
        fi
    done

    if ((skip)); then
        [[ $cur == = ]] && cur=
        if @P@_flag_values "$flag"; then
            @P@_add "${@P@_c[@]}"
        else
            @P@_dynamic || compopt -o default 2>/dev/null
        fi
        return 0
    fi
    if ((!ended)) && [[ $cur == -* ]]; then
        if [[ $cur == --*=* ]]; then
            flag=${cur%%=*}
            if @P@_flag_values "$flag"; then
                for w in "${@P@_c[@]}"; do
                    @P@_add "$flag=$w"
                done
            fi
        elif ((help)); then
            @P@_add "${@P@_gf[@]}"
        else
            @P@_add "${@P@_f[@]}" "${@P@_gf[@]}"
        fi
        return 0
    fi
    ((lost)) && return 0
    if ((${#@P@_w[@]})); then
        @P@_add "${@P@_w[@]}"
    elif ((!help)); then
        # a positional argument: the values the program knows, else file names
        @P@_dynamic || compopt -o default 2>/dev/null
    fi
    return 0
}

complete -F @P@_complete @QPROG@
)SH";

// Bash splits --output=js into three words, which the template allows for. The walk meets
// --output, which takes a value, and sets skip; the "=" leaves skip set; the current word js is
// then matched against table, json and csv, which leaves json. Where no fixed values exist, the
// script asks the program, and if that fails it falls back to file names.
std::string bash_script(const Model& m) {
  const std::string p = "__" + m.ident;
  auto word = [](const auto& w) { return sh_quote(bash_word(w.text)); };
  // The script computes with these digits: its test returns 1 minus the digit, so a flag that
  // takes a value gives exit status 0, which the shell treats as true.
  auto value = [](const auto& w) { return w.takes_value ? std::string("1") : std::string("0"); };
  const std::string nodes = node_tables(
      m, p,
      {[](size_t id) { return "    " + std::to_string(id) + ")\n"; }, sh_assign, "        ;;\n",
       [](const std::string& t) { return sh_quote(bash_word(t)); }, false});
  std::string values;
  for (const auto& [flag, list] : m.values) {
    // One case per flag spelling, for example: '--output') __orvcli_c=('table' 'json' 'csv') ;;
    // and a flag without a case reaches the template's last branch, which fails to signal a free
    // value.
    values += "    " + sh_quote(bash_word(flag)) + ") " + p + "_c=(" +
              join_quoted(list, [](const std::string& v) { return sh_quote(bash_word(v)); }) +
              ") ;;\n";
  }
  return fill(kBash, m, p,
              {{"NODES", nodes},
               {"VALUES", values},
               {"GF", join_quoted(m.global, word)},
               {"GV", join_quoted(m.global, value)},
               {"QPROG", sh_quote(m.prog)}});
}

// --- zsh -------------------------------------------------------------------

constexpr const char* kZsh = R"SH(#compdef @PROG@
# zsh completion for @PROG@
# Generated by "@PROG@ completion zsh". Install it with:
#   @PROG@ completion zsh > "${fpath[1]}/_@IDENT@"

# Loads node $1: its command words (@P@_w) with the nodes they lead to (@P@_t)
# and their descriptions (@P@_d), and its flags (@P@_f) with 1 in @P@_v where
# a flag takes a value and their descriptions (@P@_fd).
@P@_node() {
    @P@_w=() @P@_t=() @P@_d=() @P@_f=() @P@_v=() @P@_fd=()
    case $1 in
@NODES@    esac
}

# Flags accepted after any command word.
@P@_globals() {
    @P@_gf=(@GF@)
    @P@_gv=(@GV@)
    @P@_gd=(@GD@)
}

# Sets @P@_c to the values a flag takes; fails for free-form values.
@P@_flag_values() {
    case $1 in
@VALUES@    (*) return 1 ;;
    esac
}

# Whether flag $1, of the loaded node or global, takes a value.
@P@_takes_value() {
    local i
    for ((i = 1; i <= ${#@P@_f}; i++)); do
        [[ ${@P@_f[i]} == "$1" ]] && return $((1 - @P@_v[i]))
    done
    for ((i = 1; i <= ${#@P@_gf}; i++)); do
        [[ ${@P@_gf[i]} == "$1" ]] && return $((1 - @P@_gv[i]))
    done
    return 1
}

# Offers the words in cands, listed with their descriptions from descs.
@P@_offer() {
    local -a disp
    local k max=0
    for k in "${cands[@]}"; do
        ((${#k} > max)) && max=${#k}
    done
    for ((k = 1; k <= ${#cands}; k++)); do
        if [[ -n ${descs[k]} ]]; then
            disp+=("${(r:max:)cands[k]}  -- ${descs[k]}")
        else
            disp+=("${cands[k]}")
        fi
    done
    compadd -l -d disp -- "${cands[@]}"
}

# Offers the values the program itself knows for the current word (codes
# and ids from the backend), asked with the words before it (the caller's
# args); fails when the word takes no such values.
@P@_dynamic() {
    local out
    out=$(${(Q)words[1]} __complete "${args[@]}" "${(Q)cur}" 2>/dev/null) || return 1
    local -a vals
    vals=(${(f)out})
    ((${#vals})) && compadd -- "${vals[@]}"
    return 0
}

_@IDENT@() {
    emulate -L zsh
    local cur=${words[CURRENT]} node=0 help=0 skip=0 ended=0 lost=0 flag= w i j next
    local -a @P@_w @P@_t @P@_d @P@_f @P@_v @P@_fd @P@_gf @P@_gv @P@_gd @P@_c cands descs args
    @P@_globals
    @P@_node 0
    for ((i = 2; i < CURRENT; i++)); do
        w=${(Q)words[i]}
        args+=("$w")
        if ((skip)); then
            skip=0
            continue
        fi
        if ((!ended)) && [[ $w == -?* ]]; then
            if [[ $w == -- ]]; then
                ended=1
            elif [[ $w != *=* ]] && @P@_takes_value "$w"; then
                skip=1 flag=$w
            fi
            continue
        fi
        ((lost)) && continue
        next=-1
        for ((j = 1; j <= ${#@P@_w}; j++)); do
            if [[ ${@P@_w[j]} == "$w" ]]; then
                next=${@P@_t[j]}
                break
            fi
        done
        if ((next >= 0)); then
            node=$next
            # help takes a command path: it is walked from the root
            if ((node == @HELP@)); then
                help=1 node=0
            fi
            @P@_node $node
        elif ((${#@P@_w})); then
            lost=1
        fi
    done

    if ((skip)); then
        if @P@_flag_values "$flag"; then
            cands=("${@P@_c[@]}")
            @P@_offer
        elif @P@_dynamic; then
            :
        elif (($+functions[_files])); then
            _files
        fi
        return
    fi
    if ((!ended)) && [[ $cur == -* ]]; then
        if [[ $cur == --*=* ]]; then
            flag=${cur%%=*}
            if @P@_flag_values "$flag"; then
                for w in "${@P@_c[@]}"; do
                    cands+=("$flag=$w")
                done
                @P@_offer
            else
                @P@_dynamic
            fi
        elif ((help)); then
            cands=("${@P@_gf[@]}") descs=("${@P@_gd[@]}")
            @P@_offer
        else
            cands=("${@P@_f[@]}" "${@P@_gf[@]}") descs=("${@P@_fd[@]}" "${@P@_gd[@]}")
            @P@_offer
        fi
        return
    fi
    ((lost)) && return
    if ((${#@P@_w})); then
        cands=("${@P@_w[@]}") descs=("${@P@_d[@]}")
        @P@_offer
    elif ((!help)); then
        # a positional argument: the values the program knows, else file names
        @P@_dynamic || { (($+functions[_files])) && _files }
    fi
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _@IDENT@ "$@"
else
    compdef _@IDENT@ @QPROG@
fi
)SH";

// Follows the same walk as the bash script, with three differences to keep in mind: zsh arrays
// start at 1, descriptions are shown beside the words, and --output=js arrives as one word. For
// the last, the script cuts the word at the "=" and offers the flag and value joined, such as
// --output=json.
std::string zsh_script(const Model& m) {
  const std::string p = "__" + m.ident;
  // Words are written plainly, without bash_word(): the template strips the quoting from typed
  // words before comparing them, and compadd adds the quoting needed when it inserts a match.
  auto word = [](const auto& w) { return sh_quote(w.text); };
  auto desc = [](const auto& w) { return sh_quote(w.desc); };
  auto value = [](const auto& w) { return w.takes_value ? std::string("1") : std::string("0"); };
  const std::string nodes =
      node_tables(m, p,
                  {[](size_t id) { return "    (" + std::to_string(id) + ")\n"; }, sh_assign,
                   "        ;;\n", [](const std::string& t) { return sh_quote(t); }, true});
  std::string values;
  for (const auto& [flag, list] : m.values) {
    // Case patterns are written with both parentheses here, as the template's own last branch is.
    // sh_quote keeps any special character in a flag from acting as a pattern.
    values += "    (" + sh_quote(flag) + ") " + p + "_c=(" + join_quoted(list, sh_quote) + ") ;;\n";
  }
  return fill(kZsh, m, p,
              {{"NODES", nodes},
               {"VALUES", values},
               {"GF", join_quoted(m.global, word)},
               {"GV", join_quoted(m.global, value)},
               {"GD", join_quoted(m.global, desc)},
               {"QPROG", sh_quote(m.prog)}});
}

// --- fish ------------------------------------------------------------------

constexpr const char* kFish = R"SH(# fish completion for @PROG@
# Generated by "@PROG@ completion fish". Load it with:
#   @PROG@ completion fish | source

# Loads node $argv[1]: its command words (@P@_w) with the nodes they lead to
# (@P@_t) and their descriptions (@P@_d), and its flags (@P@_f) with 1 in
# @P@_v where a flag takes a value and their descriptions (@P@_fd).
function @P@_node
    set -g @P@_w
    set -g @P@_t
    set -g @P@_d
    set -g @P@_f
    set -g @P@_v
    set -g @P@_fd
    switch $argv[1]
@NODES@    end
end

# Flags accepted after any command word.
set -g @P@_gf @GF@
set -g @P@_gv @GV@
set -g @P@_gd @GD@

# Prints the values a flag takes; fails for free-form values.
function @P@_flag_values
@VALUES@    return 1
end

# Whether flag $argv[1], of the loaded node or global, takes a value.
function @P@_takes_value
    set -l i (contains -i -- $argv[1] $@P@_f)
    if test -n "$i"
        test "$@P@_v[$i]" = 1
        return
    end
    set i (contains -i -- $argv[1] $@P@_gf)
    test -n "$i"; and test "$@P@_gv[$i]" = 1
end

# Prints the values the program itself knows for the token $argv[-1] after
# the words $argv[1..-2] (codes and ids from the backend); fails when the
# token takes no such values.
function @P@_dynamic
    command -q -- $@P@_prog; or return 1
    set -l vals ($@P@_prog __complete $argv 2>/dev/null); or return 1
    test (count $vals) -gt 0; and printf '%s\n' $vals
    return 0
end

# Prints the completions, one "word<TAB>description" a line, for the token
# $argv[1] after the command words $argv[2..] (without the program name).
function @P@_complete_words
    set -l cur $argv[1]
    set -l node 0
    set -l help 0
    set -l skip 0
    set -l ended 0
    set -l lost 0
    set -l flag ''
    set -l args
    @P@_node 0
    for w in $argv[2..-1]
        set -a args $w
        if test $skip = 1
            set skip 0
            continue
        end
        if test $ended = 0; and string match -q -- '-?*' "$w"
            if test "$w" = --
                set ended 1
            else if not string match -q -- '*=*' "$w"; and @P@_takes_value "$w"
                set skip 1
                set flag "$w"
            end
            continue
        end
        if test $lost = 1
            continue
        end
        set -l i (contains -i -- "$w" $@P@_w)
        if test -n "$i"
            set node $@P@_t[$i]
            # help takes a command path: it is walked from the root
            if test $node = @HELP@
                set help 1
                set node 0
            end
            @P@_node $node
        else if test (count $@P@_w) -gt 0
            set lost 1
        end
    end

    if test $skip = 1
        if not @P@_flag_values "$flag"
            @P@_dynamic $args "$cur"; or __fish_complete_path "$cur"
        end
        return 0
    end
    if test $ended = 0; and string match -q -- '-*' "$cur"
        if string match -q -- '--*=*' "$cur"
            set flag (string split -m 1 = -- "$cur")[1]
            if @P@_flag_values "$flag" >/dev/null
                for v in (@P@_flag_values "$flag")
                    printf '%s=%s\n' "$flag" "$v"
                end
            else
                @P@_dynamic $args "$cur"
            end
        else
            if test $help = 0
                for i in (seq (count $@P@_f))
                    printf '%s\t%s\n' "$@P@_f[$i]" "$@P@_fd[$i]"
                end
            end
            for i in (seq (count $@P@_gf))
                printf '%s\t%s\n' "$@P@_gf[$i]" "$@P@_gd[$i]"
            end
        end
        return 0
    end
    if test $lost = 1
        return 0
    end
    if test (count $@P@_w) -gt 0
        for i in (seq (count $@P@_w))
            printf '%s\t%s\n' "$@P@_w[$i]" "$@P@_d[$i]"
        end
    else if test $help = 0
        # a positional argument: the values the program knows, else file names
        @P@_dynamic $args "$cur"; or __fish_complete_path "$cur"
    end
end

function @P@_complete
    set -l words (commandline -opc)
    set -g @P@_prog $words[1]
    set -l cur (commandline -ct)
    @P@_complete_words "$cur" $words[2..-1]
end

complete -c @QPROG@ -f -a '(@P@_complete)'
)SH";

// The fish script prints all candidates for the position and leaves it to fish to narrow them to
// the typed token. The exit status of its value function carries meaning: 0 when a list was
// printed, 1 when the value is free and the program or the file system has to be asked.
std::string fish_script(const Model& m) {
  const std::string p = "__" + m.ident;
  auto word = [](const auto& w) { return fish_quote(w.text); };
  auto desc = [](const auto& w) { return fish_quote(w.desc); };
  auto value = [](const auto& w) { return w.takes_value ? std::string("1") : std::string("0"); };
  const std::string nodes =
      node_tables(m, p,
                  {[](size_t id) { return "        case " + std::to_string(id) + "\n"; },
                   [](const std::string& name, const std::string& items) {
                     // Fish has no name=(...) form, so the items follow the name as separate
                     // arguments. The -g makes the lists global; without it they would vanish when
                     // the loading function returns, before the walk reads them.
                     return "            set -g " + name + " " + items + "\n";
                   },
                   "", [](const std::string& t) { return fish_quote(t); }, true});
  std::string values;
  for (const auto& [flag, list] : m.values) {
    // Each flag becomes an if block that prints its values and returns 0. A flag that matches none
    // of the blocks runs on to the template's return 1.
    values += "    if test \"$argv[1]\" = " + fish_quote(flag) + "\n";
    // The doubled backslash leaves \n in the script for fish's printf to interpret. printf repeats
    // its format for each argument, so every value lands on a line of its own.
    values += "        printf '%s\\n' " + join_quoted(list, fish_quote) + "\n";
    values += "        return 0\n    end\n";
  }
  return fill(kFish, m, p,
              {{"NODES", nodes},
               {"VALUES", values},
               {"GF", join_quoted(m.global, word)},
               {"GV", join_quoted(m.global, value)},
               {"GD", join_quoted(m.global, desc)},
               {"QPROG", fish_quote(m.prog)}});
}

// --- PowerShell ------------------------------------------------------------

constexpr const char* kPowerShell = R"SH(# powershell completion for @PROG@
# Generated by "@PROG@ completion powershell". Load it with:
#   @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName @QPROG@, @QPROGEXE@ -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # Per node: command words as (word, node it leads to, description) and
    # flags as (flag, takes a value, description). Keys are case-sensitive.
    $words = [hashtable]::new()
    $flags = [hashtable]::new()
    $addWord = {
        param([int]$node, [string]$word, [int]$target, [string]$desc)
        if (-not $words.ContainsKey($node)) { $words[$node] = [System.Collections.Generic.List[object]]::new() }
        $words[$node].Add(@($word, $target, $desc))
    }
    $addFlag = {
        param([int]$node, [string]$flag, [bool]$takesValue, [string]$desc)
        if (-not $flags.ContainsKey($node)) { $flags[$node] = [System.Collections.Generic.List[object]]::new() }
        $flags[$node].Add(@($flag, $takesValue, $desc))
    }
@NODES@
    # Flags accepted after any command word (node -1), and fixed flag values.
@GLOBAL@
    $values = [hashtable]::new()
@VALUES@
    $helpNode = @HELP@

    $elements = @($commandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $cursorPosition } | ForEach-Object {
        if ($_ -is [System.Management.Automation.Language.StringConstantExpressionAst]) { $_.Value } else { $_.Extent.Text }
    })
    $last = $elements.Count
    if ($wordToComplete -ne '') { $last-- }

    $findFlag = {
        param([int]$node, [string]$word)
        foreach ($n in @($node, -1)) {
            if ($flags.ContainsKey($n)) {
                foreach ($f in $flags[$n]) { if ($f[0] -ceq $word) { return $f } }
            }
        }
        return $null
    }

    $node = 0; $help = $false; $skip = $false; $ended = $false; $lost = $false; $flag = ''
    for ($i = 1; $i -lt $last; $i++) {
        $w = [string]$elements[$i]
        if ($skip) { $skip = $false; continue }
        if (-not $ended -and $w.Length -gt 1 -and $w.StartsWith('-')) {
            if ($w -ceq '--') { $ended = $true }
            elseif (-not $w.Contains('=')) {
                $f = & $findFlag $node $w
                if ($null -ne $f -and $f[1]) { $skip = $true; $flag = $w }
            }
            continue
        }
        if ($lost) { continue }
        $next = -1
        if ($words.ContainsKey($node)) {
            foreach ($c in $words[$node]) { if ($c[0] -ceq $w) { $next = $c[1]; break } }
        }
        if ($next -ge 0) {
            $node = $next
            # help takes a command path: it is walked from the root
            if ($node -eq $helpNode) { $help = $true; $node = 0 }
        } elseif ($words.ContainsKey($node)) {
            $lost = $true
        }
    }

    $results = [System.Collections.Generic.List[object]]::new()
    $offer = {
        param([string]$text, [string]$desc, [string]$kind)
        if (-not $text.StartsWith($wordToComplete, [System.StringComparison]::Ordinal)) { return }
        $insert = $text
        if ($text -match '[\s''"`$@{}();,|&<>#]') { $insert = "'" + $text.Replace("'", "''") + "'" }
        if ($desc -eq '') { $desc = $text }
        $results.Add([System.Management.Automation.CompletionResult]::new($insert, $text, $kind, $desc))
    }

    if ($skip) {
        if ($values.ContainsKey($flag)) { foreach ($v in $values[$flag]) { & $offer $v $v 'ParameterValue' } }
    } elseif (-not $ended -and $wordToComplete.StartsWith('-')) {
        if ($wordToComplete.StartsWith('--') -and $wordToComplete.Contains('=')) {
            $name = $wordToComplete.Substring(0, $wordToComplete.IndexOf('='))
            if ($values.ContainsKey($name)) { foreach ($v in $values[$name]) { & $offer "$name=$v" $v 'ParameterValue' } }
        } else {
            $nodes = @(-1)
            if (-not $help) { $nodes = @($node, -1) }
            foreach ($n in $nodes) {
                if ($flags.ContainsKey($n)) { foreach ($f in $flags[$n]) { & $offer $f[0] $f[2] 'ParameterName' } }
            }
        }
    } elseif (-not $lost -and $words.ContainsKey($node)) {
        foreach ($c in $words[$node]) { & $offer $c[0] $c[2] 'ParameterValue' }
    }
    # Nothing offered for a positional argument: PowerShell completes paths.
    $results
}
)SH";

// Writes one call per word and flag instead of arrays, so node_tables() is not used; a line looks
// like & $addWord 0 'materials' 1 'text'. Word, target and description travel together, and no
// parallel lists have to be kept in step. The script works from these tables alone and leaves
// paths to PowerShell.
std::string powershell_script(const Model& m) {
  std::string nodes;
  // A node without words or flags produces no lines and so has no key in the script's tables. The
  // script takes the missing key as a free argument and offers nothing for it.
  for (size_t id = 0; id < m.entries.size(); ++id) {
    const Entry& e = m.entries[id];
    for (const auto& w : e.words) {
      nodes += "    & $addWord " + std::to_string(id) + " " + ps_quote(w.text) + " " +
               std::to_string(w.target) + " " + ps_quote(w.desc) + "\n";
    }
    for (const auto& f : e.flags) {
      nodes += "    & $addFlag " + std::to_string(id) + " " + ps_quote(f.text) + " " +
               (f.takes_value ? "$true" : "$false") + " " + ps_quote(f.desc) + "\n";
    }
  }
  std::string global;
  for (const auto& f : m.global) {
    // Global flags go under node -1, a number no entry can have because ids start at 0. The script
    // looks a flag up in the current node first and then in -1.
    global += "    & $addFlag (-1) " + ps_quote(f.text) + " " +
              (f.takes_value ? "$true" : "$false") + " " + ps_quote(f.desc) + "\n";
  }
  std::string values;
  for (const auto& [flag, list] : m.values) {
    std::string items;
    // items is empty only before the first value, since ps_quote() returns at least the two
    // quotes. The output flag gives $values['--output'] = @('table', 'json', 'csv').
    for (const auto& v : list) items += (items.empty() ? "" : ", ") + ps_quote(v);
    values += "    $values[" + ps_quote(flag) + "] = @(" + items + ")\n";
  }
  // The prefix is empty because this template has no @P@ key: its variables live inside the script
  // block and need no unique names.
  return fill(kPowerShell, m, "",
              {{"NODES", nodes},
               {"GLOBAL", global},
               {"VALUES", values},
               {"QPROGEXE", ps_quote(m.prog + ".exe")},
               {"QPROG", ps_quote(m.prog)}});
}

}  // namespace

// Also the source of the words offered after "completion". A shell added here needs a branch in
// completion_script() and a mention in its error text, or the menu would offer a name that is then
// refused.
const std::vector<std::string>& completion_shells() {
  static const std::vector<std::string> shells{"bash", "zsh", "fish", "powershell"};
  return shells;
}

// Names are compared exactly, so "Bash" is refused like any unknown shell and comes back as an
// error value, not an exception. The model is built only once the name has matched.
Result<std::string> completion_script(const Node& root, std::string_view shell) {
  if (shell == "bash") return bash_script(build_model(root));
  if (shell == "zsh") return zsh_script(build_model(root));
  if (shell == "fish") return fish_script(build_model(root));
  if (shell == "powershell") return powershell_script(build_model(root));
  return make_error("unsupported shell \"" + std::string(shell) +
                    "\": use bash, zsh, fish or powershell");
}

}  // namespace orv::cli
