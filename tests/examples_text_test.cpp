// The usage-examples text: its layout (title box, rules, headings with their
// underlines, comment/invocation pairs), that every `orvcli ...` line in it is
// a command line the real tree accepts, and that the output-format samples are
// what the renderer prints.
#include "commands/examples_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/root.h"
#include "core/config.h"
#include "core/output.h"
#include "support.h"

namespace orv::commands {
namespace {

const std::vector<std::string> kHeadings = {
    "AUTHENTICATION",
    "MATERIALS",
    "RECIPES / BOM",
    "SALES ORDERS",
    "PRODUCTION ORDERS",
    "PURCHASE ORDERS",
    "INVOICES & PAYMENTS",
    "ACCOUNTS",
    "EMPLOYEES",
    "INVENTORY & BOX SCANNING",
    "CHECKLISTS",
    "CALIBRATION",
    "QUALITY",
    "MANUFACTURING",
    "DOCUMENTS",
    "ERP SYNC",
    "LEAD GENERATION",
    "EMAIL",
    "FILE SERVER (SMB) — READ ONLY",
    "WIKI / KNOWLEDGE BASE",
    "CHAT",
    "SURVEYS",
    "SUPPLIERS",
    "ORGANIZATION",
    "PROJECTS",
    "QUOTATIONS & RFQ",
    "LABEL PRINTING",
    "INTERACTIVE CHAT MODE",
    "JSON-RPC SERVER (for AI agents / programmatic access)",
    "RAW CONVEX CALLS",
    "OUTPUT FORMATS",
    "SHELL COMPLETION",
    "INSTALLATION",
};

// Characters, not bytes: the rules are drawn with three-byte characters.
size_t chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Whether s is made of `piece` repeated, and how many times.
size_t repeats(const std::string& s, const std::string& piece) {
  if (s.empty() || s.size() % piece.size() != 0) return 0;
  for (size_t i = 0; i < s.size(); i += piece.size()) {
    if (s.compare(i, piece.size(), piece) != 0) return 0;
  }
  return s.size() / piece.size();
}

bool starts_with(const std::string& s, const std::string& p) {
  return s.compare(0, p.size(), p) == 0;
}
bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

std::vector<std::string> text_lines() {
  std::string text(examples_text());
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Section {
  std::string heading;
  std::string underline;
  std::vector<std::string> body;  // after the blank line under the underline
};

// Splits the text at the heavy rules; checks what sits around each rule.
std::vector<Section> sections(size_t* rule_width = nullptr) {
  const auto lines = text_lines();
  std::vector<Section> out;
  size_t width = 0;
  for (size_t i = 4; i < lines.size(); ++i) {
    if (size_t n = repeats(lines[i], "━")) {
      if (width == 0) width = n;
      EXPECT_EQ(n, width) << "rules differ in width at line " << i + 1;
      EXPECT_EQ(lines[i - 1], "") << "no blank line before the rule at line " << i + 1;
      if (i + 4 >= lines.size()) {
        ADD_FAILURE() << "rule without a section at line " << i + 1;
        break;
      }
      EXPECT_EQ(lines[i + 1], "") << "line " << i + 2;
      EXPECT_EQ(lines[i + 4], "") << "line " << i + 5;
      Section s;
      s.heading = lines[i + 2];
      s.underline = lines[i + 3];
      i += 4;
      out.push_back(std::move(s));
      continue;
    }
    if (out.empty()) {
      ADD_FAILURE() << "text before the first rule at line " << i + 1 << ": " << lines[i];
      continue;
    }
    out.back().body.push_back(lines[i]);
  }
  for (auto& s : out) {
    while (!s.body.empty() && s.body.back().empty()) s.body.pop_back();
  }
  if (rule_width) *rule_width = width;
  return out;
}

const Section* find_section(const std::vector<Section>& all, const std::string& heading) {
  for (const auto& s : all) {
    if (s.heading == "  " + heading) return &s;
  }
  return nullptr;
}

TEST(ExamplesText, OpensWithATitleBoxAsWideAsTheRules) {
  const auto lines = text_lines();
  ASSERT_GE(lines.size(), 4u);
  size_t rule_width = 0;
  sections(&rule_width);
  ASSERT_GT(rule_width, 0u);

  const std::string title = "orvcli — Complete Usage Examples";
  const std::string subtitle = "Every command an AI agent or user can execute";
  // ╔═══ title ═══╗
  const std::string& top = lines[0];
  ASSERT_TRUE(starts_with(top, "╔") && ends_with(top, "╗")) << top;
  const size_t at = top.find(" " + title + " ");
  ASSERT_NE(at, std::string::npos) << top;
  EXPECT_GT(repeats(top.substr(3, at - 3), "═"), 0u) << top;
  const size_t after = at + title.size() + 2;
  EXPECT_GT(repeats(top.substr(after, top.size() - 3 - after), "═"), 0u) << top;
  // ║   subtitle   ║
  const std::string& mid = lines[1];
  ASSERT_TRUE(starts_with(mid, "║") && ends_with(mid, "║")) << mid;
  const std::string inner = mid.substr(3, mid.size() - 6);
  const size_t first = inner.find_first_not_of(' ');
  const size_t last = inner.find_last_not_of(' ');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(inner.substr(first, last - first + 1), subtitle);
  // ╚═════════════╝
  const std::string& bottom = lines[2];
  ASSERT_TRUE(starts_with(bottom, "╚") && ends_with(bottom, "╝")) << bottom;
  EXPECT_EQ(repeats(bottom.substr(3, bottom.size() - 6), "═"), rule_width - 2);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(chars(lines[i]), rule_width) << lines[i];
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(ends_with(std::string(examples_text()), "\n"));
}

TEST(ExamplesText, HasEverySectionInOrderWithUnderlinedHeadings) {
  const auto all = sections();
  std::vector<std::string> headings;
  for (const auto& s : all) {
    ASSERT_TRUE(starts_with(s.heading, "  ") && s.heading[2] != ' ') << s.heading;
    const std::string heading = s.heading.substr(2);
    headings.push_back(heading);
    // The underline sits under the heading, one light rule character per
    // character of the heading.
    ASSERT_TRUE(starts_with(s.underline, "  ")) << s.underline;
    EXPECT_EQ(repeats(s.underline.substr(2), "─"), chars(heading)) << heading;
    // Capitals, except inside a parenthesised remark.
    int depth = 0;
    for (char c : heading) {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (depth == 0) {
        EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << heading;
      }
    }
  }
  EXPECT_EQ(headings, kHeadings);
}

// Pairs: one or more indented "# ..." lines, then one or more indented lines
// that are not comments; a single blank line between pairs. A sample output
// block may hold a blank line of its own.
TEST(ExamplesText, SectionsAreCommentAndInvocationPairs) {
  for (const auto& s : sections()) {
    const auto& body = s.body;
    ASSERT_FALSE(body.empty()) << s.heading;
    size_t i = 0;
    int pairs = 0;
    while (i < body.size()) {
      SCOPED_TRACE(s.heading + ", body line " + std::to_string(i + 1));
      ASSERT_TRUE(starts_with(body[i], "  # ")) << "a pair must open with a comment: " << body[i];
      while (i < body.size() && starts_with(body[i], "  # ")) ++i;
      size_t invocations = 0;
      while (i < body.size()) {
        const std::string& line = body[i];
        if (line.empty()) {
          // the end of the pair, unless output continues after the blank
          if (i + 1 < body.size() && starts_with(body[i + 1], "    ")) {
            ++i;
            continue;
          }
          break;
        }
        ASSERT_TRUE(starts_with(line, "  ") && !starts_with(line, "  #")) << line;
        ASSERT_NE(line.back(), ' ') << "trailing blank: " << line;
        ++invocations;
        ++i;
      }
      EXPECT_GT(invocations, 0u) << "comment without an example";
      ++pairs;
      if (i < body.size()) {
        ASSERT_EQ(body[i], "");
        ++i;
        ASSERT_LT(i, body.size()) << "blank line at the end of the section";
        ASSERT_NE(body[i], "") << "two blank lines in a row";
      }
    }
    EXPECT_GT(pairs, 0) << s.heading;
  }
}

// Shell-like words of a command line, up to the first pipe or redirection.
std::vector<std::string> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\'' || c == '"') {
      size_t end = line.find(c, i + 1);
      if (end == std::string::npos) end = line.size();
      cur += line.substr(i + 1, end - i - 1);
      in_word = true;
      i = end;
    } else if (c == '\\' && i + 1 < line.size()) {
      cur += line[++i];
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
    } else if (std::string_view("|;&").find(c) != std::string_view::npos ||
               (!in_word && (c == '>' || c == '<') &&
                (i + 1 == line.size() || line[i + 1] == ' '))) {
      // a pipe, a list operator or a redirection ends the command; <name> is a
      // placeholder word, also when it ends the line
      return words;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(cur);
  return words;
}

const cli::Flag* find_flag(const cli::Node& node, const std::string& word) {
  auto match = [&](const cli::Flag& f) {
    return word == "--" + f.name || (f.shorthand && word == std::string("-") + f.shorthand);
  };
  for (const auto& f : node.cmd.flags) {
    if (match(f)) return &f;
  }
  for (const auto& f : cli::CommandTree::global_flags()) {
    if (match(f)) return &f;
  }
  return nullptr;
}

// Why the tree would refuse the command line, or empty when it accepts it.
std::string check_invocation(const std::vector<std::string>& words) {
  const cli::Node* node = &cli::command_tree().root();
  int positionals = 0;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() > 1 && w[0] == '-') {
      const std::string name = w.substr(0, w.find('='));
      const cli::Flag* f = find_flag(*node, name);
      if (!f) return "no flag " + name + " on \"" + node->path() + "\"";
      if (f->type != cli::FlagType::Bool && w.find('=') == std::string::npos) ++i;
      continue;
    }
    if (!node->children.empty() && positionals == 0) {
      const cli::Node* next = node->child(w);
      if (!next) return "no command \"" + w + "\" under \"" + node->path() + "\"";
      node = next;
      continue;
    }
    ++positionals;
  }
  if (node->is_group()) return "\"" + node->path() + "\" only holds sub-commands";
  if (std::string msg = node->cmd.args.check(positionals); !msg.empty()) {
    return "\"" + node->path() + "\": " + msg;
  }
  return "";
}

TEST(ExamplesText, EveryInvocationIsACommandLineTheTreeAccepts) {
  int checked = 0;
  for (const auto& line : text_lines()) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, 7, "orvcli ") != 0) continue;
    const auto words = shell_words(line.substr(start));
    EXPECT_EQ(check_invocation(words), "") << line;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Every example, run against the sandbox as a logged-in user would type it,
// each with what it printed. Servers (which run until stopped) and the
// self-update (which would replace the program) are only parsed, above.
struct ExampleRun {
  std::string line, out, err;
  int status = 0;
};
std::vector<ExampleRun> run_examples_against_the_sandbox() {
  std::vector<ExampleRun> runs;
  sandbox::Options with_examples;
  with_examples.usage_examples = true;
  sandbox::Sandbox box(with_examples);
  box.start();
  test::SandboxClient session;
  session.connect(box);
  test::TempDir home, work;
  const std::map<std::string, std::string> vars = {
      {"HOME", home.path()}, {"ORVIK_CREDENTIALS", session.creds_path}, {"TZ", "UTC"}};
  // Downloads land in the current folder: a scratch one.
  char* old_cwd = getcwd(nullptr, 0);
  EXPECT_NE(old_cwd, nullptr);
  if (!old_cwd || chdir(work.path().c_str()) != 0) {
    ADD_FAILURE() << "cannot enter " << work.path();
    free(old_cwd);
    return runs;
  }
  for (const auto& line : text_lines()) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, 7, "orvcli ") != 0) continue;
    auto words = shell_words(line.substr(start));
    words.erase(words.begin());  // the program's name
    if (words.empty() || words[0] == "update" || (words.size() > 1 && words[1] == "serve"))
      continue;
    // Each example starts logged in (one of them logs out), with ERPNext set
    // up as `erpnext config` leaves it; its sync agent is reached through
    // agent_url, as when no agent URL of its own is given.
    Config cfg = session.cfg;
    cfg.Email = box.options().demo_email;
    cfg.ERPNextURL = box.url(sandbox::Service::ERPNext);
    cfg.ERPNextAPIKey = box.options().erpnext_api_key;
    cfg.ERPNextAPISecret = box.options().erpnext_api_secret;
    cfg.ERPNextAgentSecret = box.options().erpnext_agent_secret;
    EXPECT_TRUE(save_config(cfg, map_env(vars)).ok());

    // What a user types at the prompts: the sandbox's demo login.
    std::istringstream in(box.options().demo_email + "\n" + box.options().demo_password + "\n");
    std::ostringstream out, err;
    Io io{in, out, err, map_env(vars), [] { return std::chrono::system_clock::now(); }};
    io.read_password = [&box] { return Result<std::string>(box.options().demo_password); };
    BuildInfo build;
    build.program_path = home.file("orvcli");
    const int status = cli::run_root(words, io, build);
    runs.push_back({line, out.str(), err.str(), status});
  }
  EXPECT_EQ(chdir(old_cwd), 0);
  free(old_cwd);
  return runs;
}

// None may meet "unknown command".
TEST(ExamplesText, EveryInvocationRunsAgainstTheSandbox) {
  const auto runs = run_examples_against_the_sandbox();
  for (const auto& r : runs)
    EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << r.line << "\n" << r.err;
  EXPECT_GT(runs.size(), 0u);
}

// Examples that show a failure on purpose, by their line, with the reason.
const std::map<std::string, std::string> kExamplesMeantToFail = {
    {"orvcli labels print",
     "the wizard draws on a terminal, which an in-process run has not (label_wizard_tmux_test)"},
    {"orvcli labels print | lp -d <printer> -o raw", "the same wizard, its labels piped to lp"},
};

// A newcomer who types an example sees it work: no "Error:", exit status 0.
TEST(ExamplesText, EveryExampleSucceedsAgainstTheSandbox) {
  const auto runs = run_examples_against_the_sandbox();
  std::set<std::string> seen;
  for (const auto& r : runs) {
    const std::string line = r.line.substr(r.line.find_first_not_of(' '));
    const bool failed = r.status != 0 || r.out.find("Error:") != std::string::npos ||
                        r.err.find("Error:") != std::string::npos;
    if (kExamplesMeantToFail.count(line)) {
      seen.insert(line);
      EXPECT_TRUE(failed) << "meant to fail but succeeds: " << line;
    } else {
      EXPECT_FALSE(failed) << line << "\nstatus " << r.status << "\n" << r.out << r.err;
    }
  }
  for (const auto& [line, why] : kExamplesMeantToFail)
    EXPECT_TRUE(seen.count(line)) << "no such example: " << line << " (" << why << ")";
}

// The characters of a line, one string each, so that table columns (which
// are measured in characters) can be cut out of it.
std::vector<std::string> characters(const std::string& line) {
  std::vector<std::string> out;
  for (unsigned char c : line) {
    if (out.empty() || (c & 0xC0) != 0x80) out.emplace_back();
    out.back() += static_cast<char>(c);
  }
  return out;
}

// The headers of the columns of every text table in the output that are
// blank in every row. A table is a header line, a rule of dashes whose runs
// give the column widths, and rows up to the first empty line.
std::vector<std::string> empty_columns(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  static const std::regex rule("-+(  -+)*");
  std::vector<std::string> empty;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i - 1].empty() || !std::regex_match(lines[i], rule)) continue;
    struct Span {
      size_t from, width;
      bool filled = false;
    };
    std::vector<Span> spans;
    for (size_t at = 0; at < lines[i].size();) {
      const size_t end = std::min(lines[i].find(' ', at), lines[i].size());
      spans.push_back({at, end - at});
      at = end + 2;
    }
    for (size_t r = i + 1; r < lines.size() && !lines[r].empty(); ++r) {
      const auto row = characters(lines[r]);
      for (auto& s : spans) {
        for (size_t k = s.from; k < s.from + s.width && k < row.size(); ++k)
          s.filled = s.filled || row[k] != " ";
      }
    }
    const auto header = characters(lines[i - 1]);
    for (const auto& s : spans) {
      if (s.filled) continue;
      std::string name;
      for (size_t k = s.from; k < s.from + s.width && k < header.size(); ++k) name += header[k];
      empty.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
    }
  }
  return empty;
}

TEST(ExamplesText, EmptyColumnsAreFoundInATable) {
  EXPECT_EQ(empty_columns("A    BEE  C\n---  ---  -\nxé        z\n    ü       \n\n(2 rows)\n"),
            std::vector<std::string>{"BEE"});
  EXPECT_EQ(empty_columns("Name: x\nNo results.\n"), std::vector<std::string>{});
}

// A newcomer's first tables: every column an example shows holds something
// in at least one row, so the sandbox answers with the members each command
// reads.
TEST(ExamplesText, EveryColumnOfAnExampleTableIsFilledFromTheSandbox) {
  const auto runs = run_examples_against_the_sandbox();
  int tables = 0;
  for (const auto& r : runs) {
    if (r.out.find("\n(") == std::string::npos) continue;
    ++tables;
    EXPECT_EQ(empty_columns(r.out), std::vector<std::string>{}) << r.line << "\n" << r.out;
  }
  EXPECT_GT(tables, 0);
}

// The JSON sample is the answer itself; the table and CSV samples must be what
// the renderer makes of it with the columns of `materials search`.
TEST(ExamplesText, OutputSamplesAreWhatTheRendererPrints) {
  const auto all = sections();
  const Section* s = find_section(all, "OUTPUT FORMATS");
  ASSERT_NE(s, nullptr);
  auto sample_after = [&](const std::string& invocation) {
    std::string out;
    bool found = false;
    for (size_t i = 0; i < s->body.size(); ++i) {
      if (s->body[i] != "  " + invocation) continue;
      found = true;
      for (size_t j = i + 1; j < s->body.size() && !starts_with(s->body[j], "  # "); ++j) {
        out += (s->body[j].empty() ? "" : s->body[j].substr(4)) + "\n";
      }
    }
    EXPECT_TRUE(found) << invocation;
    while (ends_with(out, "\n\n")) out.pop_back();
    return out;
  };
  const std::string table = sample_after("orvcli materials search cable");
  const std::string json = sample_after("orvcli materials search cable -o json");
  const std::string csv = sample_after("orvcli materials search cable -o csv");
  ASSERT_FALSE(json.empty());

  const std::vector<Column> columns = {
      {"CODE", "code"}, {"NAME", "name", 40}, {"UNIT", "unit"}, {"GROUP", "groupCode"}};
  auto render = [&](Format fmt) {
    std::ostringstream out, err;
    RenderList(out, err, fmt, columns, json);
    EXPECT_EQ(err.str(), "");
    return out.str();
  };
  EXPECT_EQ(render(Format::Json), json);
  EXPECT_EQ(render(Format::Table), table);
  EXPECT_EQ(render(Format::Csv), csv);
  EXPECT_NE(csv.find('"'), std::string::npos) << "the CSV sample should show a quoted cell";
}

TEST(ExamplesText, InstallationShowsPackageSourceAndCrossBuilds) {
  const auto all = sections();
  const Section* s = find_section(all, "INSTALLATION");
  ASSERT_NE(s, nullptr);
  std::string body;
  for (const auto& line : s->body) body += line + "\n";
  EXPECT_NE(body.find("  cmake -S . -B build -G Ninja"), std::string::npos);
  EXPECT_NE(body.find("  cmake --build build\n"), std::string::npos);
  // As the README installs: the Debian package, or the build installed.
  EXPECT_NE(body.find("  sudo apt install ./orvcli_<version>_amd64.deb\n"), std::string::npos);
  EXPECT_NE(body.find("  sudo cmake --install build\n"), std::string::npos);
  EXPECT_EQ(body.find("brew"), std::string::npos);
  // One executable per operating system and processor: program-os-processor.
  for (const char* name : {"orvcli-linux-amd64", "orvcli-linux-arm64", "orvcli-darwin-amd64",
                           "orvcli-darwin-arm64", "orvcli-windows-amd64.exe"}) {
    EXPECT_TRUE(std::regex_search(body, std::regex(std::string("\\b") + name + "\\b"))) << name;
  }
}

// The ways of logging in and setting up that a new user needs first.
TEST(ExamplesText, AuthenticationShowsSettingsScriptsAndTheTokenVariable) {
  const auto all = sections();
  const Section* s = find_section(all, "AUTHENTICATION");
  ASSERT_NE(s, nullptr);
  std::string body;
  for (const auto& line : s->body) body += line + "\n";
  for (const char* shown : {"  orvcli config set base_url ", "--password-stdin\n",
                            "  ORVIK_TOKEN=<session-token> orvcli "}) {
    EXPECT_NE(body.find(shown), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace orv::commands
