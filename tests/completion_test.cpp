// Completion scripts are run in the real shells: each script is sourced, the
// shell's completion entry point is called for a command line, and the words
// it offers are compared with what the tree allows at that point.
#include "cli/completion.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orv::cli {
namespace {

namespace fs = std::filesystem;

// A command text that would run commands if a script let it through unquoted.
const std::string kHostileText = "Say \"hi\" $(touch PWNED) `touch PWNED2` it's \u2018x\u2019";

Command row(std::string parent, std::string use, std::vector<std::string> aliases,
            std::string short_text, std::vector<Flag> flags, bool runnable) {
  Command c;
  c.parent = std::move(parent);
  c.use = std::move(use);
  c.aliases = std::move(aliases);
  c.short_text = std::move(short_text);
  c.flags = std::move(flags);
  if (runnable) c.run = [](Context&, const Invocation&) -> Status { return Ok{}; };
  return c;
}

Command with_arg_words(Command c, std::vector<std::string> words) {
  c.arg_words = std::move(words);
  return c;
}

// root
//   materials (mat)             list [--limit/-n int], get <code: KBL-0001 or TRM-0101>
//   erpnext (enx)               items (item, mat) → create [--code text, --execute bool]
//   quote (it's, "two words")   [--say/-s text]  — hostile texts
//   version
std::vector<Command> fixture_rows() {
  return {
      row("", "materials", {"mat"}, "Manage materials", {}, false),
      row("materials", "list", {}, "List all materials",
          {{"limit", 'n', FlagType::Int, "0", "Max results (0 = all)", false}}, true),
      with_arg_words(row("materials", "get <code>", {}, "Get material by code", {}, true),
                     {"KBL-0001", "TRM-0101"}),
      row("", "erpnext", {"enx"}, "ERPNext integration", {}, false),
      row("erpnext", "items", {"item", "mat"}, "ERPNext Items (materials) CRUD", {}, false),
      row("erpnext items", "create", {}, "Create a new item in ERPNext",
          {{"code", 0, FlagType::Text, "", "Item code", false},
           {"execute", 0, FlagType::Bool, "", "Actually delete (default: dry-run)", false}},
          true),
      row("", "quote", {"it's", "two words"}, kHostileText,
          {{"say", 's', FlagType::Text, "", "What's to say: \"x\" $HOME \\n", false}}, true),
      row("", "version", {}, "Print orvcli version", {}, true),
  };
}

Command root_row() {
  Command root;
  root.use = "orvcli";
  root.short_text = "Orvik CLI";
  return root;
}

const CommandTree& fixture_tree() {
  static const CommandTree tree(root_row(), fixture_rows());
  return tree;
}

std::string script_for(const CommandTree& tree, const std::string& shell) {
  auto script = completion_script(tree.root(), shell);
  if (!script) {
    ADD_FAILURE() << script.error().message;
    return "";
  }
  return script.value();
}

bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A scratch folder that is also the shells' working directory, so a command
// smuggled through a script would leave its file here.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "orvcli-completion-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(m_dir / name, std::ios::binary) << text;
    return (m_dir / name).string();
  }
  bool exists(const std::string& name) const { return fs::exists(m_dir / name); }
  const fs::path& dir() const { return m_dir; }

 private:
  fs::path m_dir;
};

struct ShellRun {
  int status = -1;
  std::string out;
};

// Runs `command` (a fixed program with paths inside the scratch folder) there.
ShellRun run_in(const Scratch& scratch, const std::string& command) {
  std::string line = "cd '" + scratch.dir().string() + "' && " + command + " 2>&1";
  ShellRun r;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, sep);) out.push_back(item);
  return out;
}

// Single-quoted for POSIX shells; only used to build the test drivers.
std::string q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Case {
  std::vector<std::string> words;  // after the program name; the last is being completed
  std::vector<std::string> offered;
};

const std::vector<std::string> kRootWords = {"materials", "mat",       "erpnext",   "enx",
                                             "quote",     "it's",      "two words", "version",
                                             "help",      "completion"};
const std::vector<std::string> kGlobalFlags = {"--output",   "-o",     "--jq",
                                               "--no-pager", "--help", "-h"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What every shell must offer, as raw words in the tree's order.
const std::vector<Case>& common_cases() {
  static const std::vector<Case> cases = {
      {{""}, kRootWords},
      {{"ma"}, {"materials", "mat"}},
      {{"mat", ""}, {"list", "get"}},  // alias leads to the same node
      {{"materials", "list", "-"}, concat({"--limit", "-n"}, kGlobalFlags)},
      {{"materials", "list", "-n", "5", "--"},
       {"--limit", "--output", "--jq", "--no-pager", "--help"}},
      {{"-o", ""}, {"table", "json", "csv"}},
      {{"materials", "-o", "j"}, {"json"}},
      {{"-o", "json", "mat", ""}, {"list", "get"}},  // flag values are skipped
      {{"enx", "mat", ""}, {"create"}},              // "mat" means items under erpnext
      {{"enx", "item", "create", "--"},
       {"--code", "--execute", "--output", "--jq", "--no-pager", "--help"}},
      {{"enx", "item", "create", "--execute", "--"},  // a switch takes no value
       {"--code", "--execute", "--output", "--jq", "--no-pager", "--help"}},
      {{"help", ""}, kRootWords},
      {{"help", "mat", ""}, {"list", "get"}},
      {{"help", "mat", "-"}, kGlobalFlags},  // help has only the global flags
      {{"help", "materials", "g"}, {"get"}},
      {{"mat", "get", ""}, {"KBL-0001", "TRM-0101"}},  // the words of the first argument
      {{"mat", "get", "T"}, {"TRM-0101"}},
      {{"mat", "get", "TRM-0101", "-"}, kGlobalFlags},
      {{"completion", ""}, {"bash", "zsh", "fish", "powershell"}},
      {{"completion", "bash", ""}, {}},
      {{"bogus", ""}, {}},
      {{"version", "--"}, {"--output", "--jq", "--no-pager", "--help"}},
  };
  return cases;
}

std::string describe(const std::vector<std::string>& words) {
  std::string s = "orvcli";
  for (const auto& w : words) s += " [" + w + "]";
  return s;
}

TEST(CompletionScript, UnsupportedShellIsAnError) {
  for (const char* shell : {"tcsh", "", "Bash", "pwsh"}) {
    auto script = completion_script(fixture_tree().root(), shell);
    ASSERT_FALSE(script.ok()) << shell;
    EXPECT_EQ(script.error().message, "unsupported shell \"" + std::string(shell) +
                                          "\": use bash, zsh, fish or powershell");
  }
  for (const auto& shell : completion_shells()) {
    EXPECT_TRUE(completion_script(fixture_tree().root(), shell).ok()) << shell;
  }
}

// bash: COMP_WORDS/COMP_CWORD set as bash would, COMPREPLY read back. Bash
// inserts completions verbatim, so words with specials come back escaped.
std::string bash_escaped(const std::string& w) {
  if (w == "it's") return "it\\'s";
  if (w == "two words") return "two\\ words";
  return w;
}

ShellRun run_bash(const Scratch& scratch, const std::vector<std::vector<std::string>>& lines) {
  std::string driver = "source ./orvcli.bash || exit 9\n";
  for (const auto& words : lines) {
    driver += "COMP_WORDS=(orvcli";
    for (const auto& w : words) driver += " " + q(w);
    driver += "); COMP_CWORD=" + std::to_string(words.size()) +
              "; COMPREPLY=(); __orvcli_complete; printf '%s\\t' \"${COMPREPLY[@]}\"; echo\n";
  }
  scratch.write("driver.bash", driver);
  return run_in(scratch, "bash --norc --noprofile ./driver.bash");
}

TEST(CompletionScript, BashCompletesFromTheTree) {
  Scratch scratch;
  scratch.write("orvcli.bash", script_for(fixture_tree(), "bash"));
  std::vector<Case> cases = common_cases();
  cases.push_back({{"it"}, {"it's"}});
  cases.push_back({{"tw"}, {"two words"}});
  cases.push_back({{"it\\'s", "-"}, concat({"--say", "-s"}, kGlobalFlags)});
  // bash splits --flag=value at the "=" into three words
  cases.push_back({{"--output", "=", ""}, {"table", "json", "csv"}});
  cases.push_back({{"--output", "="}, {"table", "json", "csv"}});
  cases.push_back({{"--output", "=", "c"}, {"csv"}});
  cases.push_back({{"--output", "=", "csv", "mat", ""}, {"list", "get"}});
  cases.push_back(
      {{"mat", "list", "--limit", "=", "5", "-"}, concat({"--limit", "-n"}, kGlobalFlags)});

  std::vector<std::vector<std::string>> lines;
  for (const auto& c : cases) lines.push_back(c.words);
  ShellRun r = run_bash(scratch, lines);
  ASSERT_EQ(r.status, 0) << r.out;
  auto got = split(r.out, '\n');
  ASSERT_EQ(got.size(), cases.size()) << r.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string want;
    for (const auto& w : cases[i].offered) want += bash_escaped(w) + "\t";
    if (want.empty()) want = "\t";  // printf prints its format once with no words
    EXPECT_EQ(got[i], want) << describe(cases[i].words);
  }
  EXPECT_FALSE(scratch.exists("PWNED"));
  EXPECT_FALSE(scratch.exists("PWNED2"));
}

TEST(CompletionScript, BashScriptRegistersForTheProgram) {
  Scratch scratch;
  scratch.write("orvcli.bash", script_for(fixture_tree(), "bash"));
  scratch.write("driver.bash", "source ./orvcli.bash && complete -p orvcli\n");
  ShellRun r = run_in(scratch, "bash --norc --noprofile ./driver.bash");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "complete -F __orvcli_complete orvcli\n");
}

// A command added to the tree shows up in the next script without any other
// change, and rows the tree already has for help and completion are not doubled.
TEST(CompletionScript, FollowsTheTreeItIsGivenIncludingItsOwnHelpAndCompletion) {
  std::vector<Command> rows = fixture_rows();
  rows.push_back(row("", "todo", {}, "Personal todo list", {}, false));
  rows.push_back(row("todo", "create", {}, "Create a todo",
                     {{"text", 0, FlagType::Text, "", "Todo text (required)", true}}, true));
  rows.push_back(row("", "help [command]", {}, "Help about any command", {}, true));
  rows.push_back(row("", "completion", {}, "Generate the autocompletion script", {}, false));
  for (const char* shell : {"bash", "zsh"}) {
    rows.push_back(row("completion", shell, {}, "Script for a shell", {}, true));
  }
  const CommandTree tree(root_row(), rows);

  Scratch scratch;
  scratch.write("orvcli.bash", script_for(tree, "bash"));
  ShellRun r = run_bash(
      scratch,
      {{""}, {"todo", ""}, {"todo", "create", "--"}, {"help", "todo", ""}, {"completion", ""}});
  ASSERT_EQ(r.status, 0) << r.out;
  auto got = split(r.out, '\n');
  ASSERT_EQ(got.size(), 5u) << r.out;
  EXPECT_EQ(got[0],
            "materials\tmat\terpnext\tenx\tquote\tit\\'s\ttwo\\ words\tversion\ttodo\thelp\t"
            "completion\t");
  EXPECT_EQ(got[1], "create\t");
  EXPECT_EQ(got[2], "--text\t--output\t--jq\t--no-pager\t--help\t");
  EXPECT_EQ(got[3], "create\t");
  EXPECT_EQ(got[4], "bash\tzsh\t");  // the tree's own completion group
}

// zsh: compadd only works inside a completion widget, so it is replaced by a
// function that prints the words and the listing it was given; the script's
// own logic runs unchanged.
TEST(CompletionScript, ZshCompletesFromTheTree) {
  if (!have_program("zsh")) GTEST_SKIP() << "zsh is not installed";
  Scratch scratch;
  scratch.write("_orvcli", script_for(fixture_tree(), "zsh"));
  std::vector<Case> cases = common_cases();
  cases.push_back({{"it\\'s", "-"}, concat({"--say", "-s"}, kGlobalFlags)});
  cases.push_back({{"'two words'", "--s"}, {"--say"}});
  cases.push_back({{"--output=c"}, {"--output=csv"}});

  std::string driver = R"(compdef() { print -r -- "compdef $*" }
compadd() {
  local __dn=
  while (( $# )); do
    case $1 in
      (-d) __dn=$2; shift 2 ;;
      (--) shift; break ;;
      (*) shift ;;
    esac
  done
  print -rn -- "${(pj:\t:)@}"
  print -rn -- $'\tLIST\t'"${(pj:\t:)${(P@)__dn}}"
}
source ./_orvcli || exit 9
)";
  for (const auto& c : cases) {
    driver += "words=(orvcli";
    for (const auto& w : c.words) driver += " " + q(w);
    driver += "); CURRENT=$#words; _orvcli; print\n";
  }
  scratch.write("driver.zsh", driver);
  ShellRun r = run_in(scratch, "zsh -f ./driver.zsh");
  ASSERT_EQ(r.status, 0) << r.out;
  auto got = split(r.out, '\n');
  ASSERT_EQ(got.size(), cases.size() + 1) << r.out;
  EXPECT_EQ(got[0], "compdef _orvcli orvcli");
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& want = cases[i].offered;
    auto fields = split(got[i + 1], '\t');
    std::vector<std::string> offered;
    size_t k = 0;
    for (; k < fields.size() && fields[k] != "LIST"; ++k) offered.push_back(fields[k]);
    if (offered.empty()) {
      EXPECT_EQ(got[i + 1], "") << describe(cases[i].words);
      EXPECT_TRUE(want.empty()) << describe(cases[i].words);
      continue;
    }
    ASSERT_LT(k, fields.size()) << describe(cases[i].words);
    EXPECT_EQ(fields.size() - k - 1, offered.size()) << "one listing line per word: " << got[i + 1];
    // compadd keeps the words that match what is typed; so does this check.
    const std::string& cur = cases[i].words.back();
    std::vector<std::string> kept;
    for (const auto& w : offered) {
      if (w.compare(0, cur.size(), cur) == 0) kept.push_back(w);
    }
    EXPECT_EQ(kept, want) << describe(cases[i].words) << ": " << got[i + 1];
  }
  // Descriptions reach the listing exactly, quotes and dollar signs included.
  EXPECT_NE(got[1].find("quote       -- " + kHostileText), std::string::npos) << got[1];
  EXPECT_NE(got[4].find("--limit     -- Max results (0 = all)"), std::string::npos) << got[4];
  EXPECT_FALSE(scratch.exists("PWNED"));
  EXPECT_FALSE(scratch.exists("PWNED2"));
}

// The same script through zsh's real completion system, on a terminal.
TEST(CompletionScript, ZshCompletesOnATerminal) {
  if (!have_program("zsh")) GTEST_SKIP() << "zsh is not installed";
  Scratch scratch;
  scratch.write("_orvcli", script_for(fixture_tree(), "zsh"));
  scratch.write("driver.zsh", R"(zmodload zsh/zpty || exit 9
setopt extendedglob
# Types $1 and a tab into an interactive zsh and prints what the terminal
# shows, without control sequences, once it holds $2 (or after five seconds).
type() {
  zpty -b z 'zsh -f -i'
  zpty -w z 'PS1="> "; autoload -U compinit; compinit -u -D; source ./_orvcli'
  zpty -w -n z "$1"$'\t'
  local out= chunk n clean
  for n in {1..50}; do
    sleep 0.1
    while zpty -r -t z chunk; do out+=$chunk; done
    clean=${out//$'\e'\[[0-9;?]#[A-Za-z]/}
    [[ $clean == *"$2"* ]] && break
  done
  zpty -d z
  print -r -- "$clean"
}
type 'orvcli enx items cr' 'orvcli enx items create '
type 'orvcli tw' 'orvcli two\ words '
type 'orvcli mat ' 'List all materials'
)");
  ShellRun r = run_in(scratch, "timeout 60 zsh -f ./driver.zsh");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("orvcli enx items create "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("orvcli two\\ words "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("get   -- Get material by code"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("list  -- List all materials"), std::string::npos) << r.out;
}

// fish: `complete -C` asks fish's own completion machinery for a command line.
TEST(CompletionScript, FishCompletesFromTheTree) {
  if (!have_program("fish")) GTEST_SKIP() << "fish is not installed";
  Scratch scratch;
  scratch.write("orvcli.fish", script_for(fixture_tree(), "fish"));
  std::vector<Case> cases = common_cases();
  cases.push_back({{"it\\'s", "-"}, concat({"--say", "-s"}, kGlobalFlags)});
  cases.push_back({{"'two words'", "--s"}, {"--say"}});
  cases.push_back({{"--output=c"}, {"--output=csv"}});
  cases.push_back({{"tw"}, {"two words"}});

  std::string driver = "source ./orvcli.fish; or exit 9\n";
  for (const auto& c : cases) {
    std::string line = "orvcli";
    for (const auto& w : c.words) line += " " + w;
    // fish quoting of the command line given to complete -C
    std::string quoted = "'";
    for (char ch : line) {
      if (ch == '\\' || ch == '\'') quoted += '\\';
      quoted += ch;
    }
    driver += "echo (complete -C" + quoted + "' | string join \\x1f)\n";
  }
  scratch.write("driver.fish", driver);
  ShellRun r = run_in(scratch, "fish --no-config ./driver.fish");
  ASSERT_EQ(r.status, 0) << r.out;
  auto got = split(r.out, '\n');
  ASSERT_EQ(got.size(), cases.size()) << r.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::set<std::string> words;  // fish sorts its list itself
    for (const auto& item : split(got[i], '\x1f')) {
      if (!item.empty()) words.insert(item.substr(0, item.find('\t')));
    }
    std::vector<std::string> want = cases[i].offered;
    // A positional argument of a runnable command completes file names.
    if (cases[i].words == std::vector<std::string>{"completion", "bash", ""}) {
      want = {"driver.fish", "orvcli.fish"};
    }
    EXPECT_EQ(words, std::set<std::string>(want.begin(), want.end()))
        << describe(cases[i].words) << ": " << got[i];
  }
  EXPECT_NE(got[0].find("quote\t" + kHostileText), std::string::npos) << got[0];
  EXPECT_FALSE(scratch.exists("PWNED"));
  EXPECT_FALSE(scratch.exists("PWNED2"));
}

// PowerShell is not installed here: check that the script is generated with
// every word quoted correctly and that its quotes and brackets balance.
TEST(CompletionScript, PowerShellScriptIsGeneratedWithQuotedTable) {
  const std::string script = script_for(fixture_tree(), "powershell");
  EXPECT_NE(script.find("Register-ArgumentCompleter -Native -CommandName 'orvcli', 'orvcli.exe'"),
            std::string::npos);
  EXPECT_NE(script.find("& $addWord 0 'materials' 1 'Manage materials'"), std::string::npos);
  EXPECT_NE(script.find("& $addWord 0 'it''s' "), std::string::npos);
  EXPECT_NE(script.find("& $addWord 0 'two words' "), std::string::npos);
  // Typographic quotes close PowerShell strings too, so they are doubled.
  EXPECT_NE(script.find("it''s \u2018\u2018x\u2019\u2019'"), std::string::npos);
  EXPECT_NE(script.find("'--limit' $true 'Max results (0 = all)'"), std::string::npos);
  EXPECT_NE(script.find("'--execute' $false"), std::string::npos);
  EXPECT_NE(script.find("$values['-o'] = @('table', 'json', 'csv')"), std::string::npos);

  // Lexical walk: strings must close where they should, brackets must pair.
  const std::string quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  auto quote_at = [&](size_t i) -> size_t {
    for (const auto& qq : quotes) {
      if (script.compare(i, qq.size(), qq) == 0) return qq.size();
    }
    return 0;
  };
  std::string stack;
  size_t i = 0;
  while (i < script.size()) {
    char c = script[i];
    if (size_t n = quote_at(i)) {  // single-quoted: a doubled quote stays inside
      i += n;
      for (;;) {
        ASSERT_LT(i, script.size()) << "unterminated single-quoted string";
        if (size_t m = quote_at(i)) {
          if (size_t m2 = quote_at(i + m)) {
            i += m + m2;
            continue;
          }
          i += m;
          break;
        }
        ++i;
      }
      continue;
    }
    if (c == '"') {  // double-quoted: backtick escapes, "" is a quote
      ++i;
      for (;;) {
        ASSERT_LT(i, script.size()) << "unterminated double-quoted string";
        if (script[i] == '`') {
          i += 2;
        } else if (script[i] == '"' && i + 1 < script.size() && script[i + 1] == '"') {
          i += 2;
        } else if (script[i] == '"') {
          ++i;
          break;
        } else {
          ++i;
        }
      }
      continue;
    }
    if (c == '#') {
      while (i < script.size() && script[i] != '\n') ++i;
      continue;
    }
    if (c == '(' || c == '{' || c == '[') stack += c;
    if (c == ')' || c == '}' || c == ']') {
      ASSERT_FALSE(stack.empty()) << "unbalanced " << c << " at " << i;
      const char open = stack.back();
      stack.pop_back();
      ASSERT_EQ(open, c == ')' ? '(' : c == '}' ? '{' : '[') << "mismatched " << c << " at " << i;
    }
    ++i;
  }
  EXPECT_TRUE(stack.empty()) << "unclosed " << stack;
}

}  // namespace
}  // namespace orv::cli
