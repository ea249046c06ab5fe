// The parser's rules on a small tree of its own, and the real root command.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "cli/help.h"
#include "cli/root.h"
#include "cli/runner.h"
#include "core/http.h"
#include "support.h"
#include "util/fs.h"
#include "util/strings.h"

namespace orv::cli {
namespace {

// What one run left behind: the hook and the handler fill in their parts while the run is under
// way, and run() adds the status and the two texts when it returns.
struct Ran {
  int status;
  std::string out, err;
  std::string output_seen;  // the --output value the pre-run hook got
  std::vector<std::string> args;
  bool pre_ran = false;
  bool handled = false;
};

// root -> grp (alias g) -> leaf <a> [--count int] [--name text] [--force]
//      -> many (between 1 and 2 args)
class ParserTest : public ::testing::Test {
 protected:
  // make_rows stores handlers that capture this, and tree is declared before last and last_flags,
  // so the handlers exist before the members they write to. That works because they are called
  // from run() and not during construction.
  ParserTest() : tree(make_root(), make_rows()) {}

  Command make_root() {
    Command r;
    r.use = "app";
    r.short_text = "test app";
    return r;
  }
  // The rows are a flat list: leaf names grp as its parent, while the others leave parent unset
  // and are called straight from the root, as {"many"} shows.
  std::vector<Command> make_rows() {
    Command grp;
    grp.use = "grp";
    grp.aliases = {"g"};
    grp.short_text = "a group";
    Command leaf;
    leaf.parent = "grp";
    leaf.use = "leaf <a>";
    leaf.short_text = "a leaf";
    leaf.args = ArgsRule::exact(1);
    // Each entry gives the name, the short letter, the type, the default as text and the help
    // line; 0 stands for no short letter. The trailing true on need makes it required, which is
    // why a test that wants leaf to run passes --need.
    leaf.flags = {{"count", 'c', FlagType::Int, "7", "how many"},
                  {"name", 'n', FlagType::Text, "", "a name"},
                  {"force", 'f', FlagType::Bool, "", "force it"},
                  {"tags", 0, FlagType::TextList, "", "tags"},
                  {"need", 0, FlagType::Text, "", "a required flag", true}};
    // Arguments and flags are copied into the fixture, because the tests look at them after
    // run_command_line has returned.
    leaf.run = [this](Context&, const Invocation& inv) -> Status {
      last.handled = true;
      last.args = inv.args;
      last_flags = inv.flags;
      return Ok{};
    };
    Command many;
    many.use = "many";
    many.short_text = "between one and two";
    many.args = ArgsRule::range(1, 2);
    many.run = [this](Context&, const Invocation&) -> Status {
      last.handled = true;
      return Ok{};
    };
    Command failing;
    failing.use = "failing";
    failing.short_text = "always fails";
    failing.run = [](Context&, const Invocation&) -> Status { return make_error("it broke"); };
    return {grp, leaf, many, failing};
  }

  // Runs the small tree on the given words, without the program name. last is reset before the
  // call, since the hook and the handler write to it on the way. last_flags is not reset, so after
  // a run that stops before leaf's handler it still holds the values of an earlier run.
  Ran run(std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    Io io{in, out, err, map_env({}), [] { return std::chrono::system_clock::now(); }};
    BuildInfo build;
    last = Ran{};
    last.status = run_command_line(tree, args, io, build, [this](Context&, const std::string& o) {
      last.pre_ran = true;
      last.output_seen = o;
      return Status{};
    });
    last.out = out.str();
    last.err = err.str();
    return last;
  }

  CommandTree tree;
  Ran last;
  FlagValues last_flags;
};

TEST_F(ParserTest, GroupsPrintHelpWithoutRunningTheHook) {
  // The list covers no words at all, a group by name, a group by alias and a group asked for help;
  // the four end with help on out and nothing on err.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"grp"}, {"g"}, {"grp", "--help"}}) {
    Ran r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.pre_ran);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ParserTest, HelpFlagSkipsHookAndArgumentCheck) {
  // leaf wants one argument and the --need flag, and neither is given, so a status of 0 shows that
  // -h is acted on before either check.
  Ran r = run({"grp", "leaf", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.pre_ran);
  EXPECT_FALSE(r.handled);
  EXPECT_NE(r.out.find("app grp leaf <a> [flags]"), std::string::npos);
}

TEST_F(ParserTest, AliasesMatchWholeWordsOnly) {
  EXPECT_EQ(run({"g", "leaf", "x", "--need", "y"}).status, 0);
  EXPECT_TRUE(last.handled);
  // "gr" is a prefix of grp, yet it is refused; the near match only turns up as a suggestion in
  // the error.
  Ran r = run({"gr", "leaf", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: unknown command \"gr\" for \"app\""), std::string::npos);
  EXPECT_NE(r.err.find("Did you mean this?\n\tgrp\n"), std::string::npos);
}

TEST_F(ParserTest, UnknownSubcommandOfAGroupIsAnError) {
  Ran r = run({"grp", "leef"});
  EXPECT_EQ(r.status, 1);
  // The error names the path of the group where the search stopped, "app grp", and the suggestion
  // is one of that group's children.
  EXPECT_NE(r.err.find("unknown command \"leef\" for \"app grp\""), std::string::npos);
  EXPECT_NE(r.err.find("\tleaf\n"), std::string::npos);
}

TEST_F(ParserTest, OutputFlagAnywhereJoinedOrSeparate) {
  // In the second row the flag stands between the group and its command. The parser has to know
  // that -o takes a value there, or "json" would be looked up as a subcommand of grp.
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "json", "grp", "leaf", "x", "--need=1"},
      {"grp", "-o", "json", "leaf", "x", "--need=1"},
      {"grp", "leaf", "-ojson", "x", "--need=1"},
      {"grp", "leaf", "x", "--output=json", "--need=1"},
      {"grp", "leaf", "x", "--need=1", "--output", "json"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2] + " " + args[3]);
    Ran r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.output_seen, "json");
    EXPECT_EQ(r.args, std::vector<std::string>{"x"});
  }
}

TEST_F(ParserTest, ArgumentsReachTheCommandExactlyAsTyped) {
  // The comma in "a,b" splits a list flag such as --tags but not an argument, a lone "-" is an
  // argument, and after "--" even "--count" is one.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"grp", "leaf", "[1]", "--need=1"}, "[1]"},
      {{"grp", "leaf", "[]", "--need=1"}, "[]"},
      {{"grp", "leaf", "--need=1", "[1,2]"}, "[1,2]"},
      {{"grp", "leaf", "{\"a\": [1]}", "--need=1"}, "{\"a\": [1]}"},
      {{"grp", "leaf", "a,b", "--need=1"}, "a,b"},
      {{"grp", "leaf", "--need=1", "--", "-5"}, "-5"},
      {{"grp", "leaf", "--need=1", "--", "--count"}, "--count"},
      {{"grp", "leaf", "-", "--need=1"}, "-"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(want);
    Ran r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.args, std::vector<std::string>{want});
    EXPECT_EQ(last_flags.integer("count"), 7) << "words after -- are not flags";
  }
}

TEST_F(ParserTest, UnknownFlagsAreNamed) {
  for (const std::string flag : {"--nope", "-z", "--nope=1"}) {
    Ran r = run({"grp", "leaf", "x", "--need=1", flag});
    EXPECT_EQ(r.status, 1);
    // The message repeats the word as typed, so for "--nope=1" it includes the value. Only the
    // first line is compared, whatever follows it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: unknown flag: " + flag);
    EXPECT_FALSE(r.handled);
  }
}

TEST_F(ParserTest, ArgumentCountMessagesComeBeforeTheHook) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"grp", "leaf"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"grp", "leaf", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"many"}, "Error: accepts between 1 and 2 arg(s), received 0\n"},
      {{"many", "1", "2", "3"}, "Error: accepts between 1 and 2 arg(s), received 3\n"},
  };
  for (const auto& c : cases) {
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.pre_ran);
    EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << "usage follows the error";
  }
}

TEST_F(ParserTest, FlagValuesDefaultsAndChanged) {
  // --need is given as an empty word, and "-3" after -c is taken as its value though it begins
  // with a dash. --tags adds up over repeats: "a,b" gives two items and "c" a third.
  ASSERT_EQ(
      run({"grp", "leaf", "x", "--need", "", "-c", "-3", "--tags", "a,b", "--tags=c", "-f"}).status,
      0)
      << last.err;
  EXPECT_EQ(last_flags.integer("count"), -3);
  EXPECT_TRUE(last_flags.changed("count"));
  EXPECT_TRUE(last_flags.changed("need")) << "an explicit empty value counts as given";
  EXPECT_EQ(last_flags.list("tags"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(last_flags.flag("force"));
  EXPECT_FALSE(last_flags.changed("name"));

  // The handler replaces last_flags as a whole, so count is back at its default 7 and counts as
  // unchanged. --force=false differs from leaving the flag out: the value is false but changed
  // reports true.
  ASSERT_EQ(run({"grp", "leaf", "x", "--need=1", "--force=false"}).status, 0) << last.err;
  EXPECT_EQ(last_flags.integer("count"), 7);
  EXPECT_FALSE(last_flags.changed("count"));
  EXPECT_FALSE(last_flags.flag("force"));
  EXPECT_TRUE(last_flags.changed("force"));
}

TEST_F(ParserTest, FlagErrorsExitOne) {
  // The faults are an unknown flag, a value that is no number, a fraction for an integer flag, and
  // --name as the last word with no value left to take.
  const std::vector<std::vector<std::string>> cases = {
      {"grp", "leaf", "x", "--need=1", "--nope"},
      {"grp", "leaf", "x", "--need=1", "--count", "abc"},
      {"grp", "leaf", "x", "--need=1", "--count", "1.5"},
      {"grp", "leaf", "x", "--need=1", "--name"},
  };
  for (const auto& args : cases) {
    Ran r = run(args);
    EXPECT_EQ(r.status, 1) << args.back();
    // rfind(text, 0) can only match at position 0, so the comparison with 0 asks whether the
    // string starts with the text.
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_FALSE(r.handled);
  }
  Ran r = run({"grp", "leaf", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: required flag(s) \"need\" not set"), std::string::npos);
}

TEST_F(ParserTest, HandlerErrorsArePrintedOnce) {
  Ran r = run({"failing"});
  EXPECT_EQ(r.status, 1);
  // Usage follows the message directly, so the prefix would not match if the message were printed
  // a second time before it.
  EXPECT_EQ(r.err.rfind("Error: it broke\nUsage:", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(ArgsRule, Messages) {
  // check returns the error text, and an empty text means that the count is accepted.
  EXPECT_EQ(ArgsRule::at_most(1).check(2), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(ArgsRule::at_most(1).check(1), "");
  EXPECT_EQ(ArgsRule::any().check(99), "");
}

// The program's own tree.
struct RootRun {
  int status;
  std::string out, err;
};

// HOME points at a directory of the test's own, so the configuration of whoever runs the tests is
// not picked up. The fixed version makes the version line predictable.
RootRun run_real(std::vector<std::string> args, const std::string& home) {
  std::istringstream in;
  std::ostringstream out, err;
  Io io{in, out, err, map_env({{"HOME", home}}), [] { return std::chrono::system_clock::now(); }};
  BuildInfo build;
  build.version = "abc1234";
  int status = run_root(args, io, build);
  return {status, out.str(), err.str()};
}

TEST(RootCommand, RegistersEveryTopLevelCommandWithItsAliases) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"commodity", {"com"}},
      {"examples", {}},
      {"interactive", {"i"}},
      {"labels", {"label", "print"}},
      {"mcp", {}},
      {"login", {}},
      {"logout", {}},
      {"whoami", {}},
      {"config", {}},
      {"version", {}},
      {"materials", {"mat"}},
      {"recipes", {"bom"}},
      {"sales-orders", {"so"}},
      {"production-orders", {"po"}},
      {"purchase-orders", {"pur"}},
      {"invoices", {"inv"}},
      {"accounts", {"acc"}},
      {"employees", {"emp"}},
      {"inventory", {}},
      {"box", {}},
      {"delivery-notes", {"dnote"}},
      {"checklists", {"cl"}},
      {"calibration", {"cal"}},
      {"quality", {"qa"}},
      {"manufacturing", {"mfg"}},
      {"documents", {"docs"}},
      {"quotations", {"quote", "rfq"}},
      {"erp", {}},
      {"leads", {}},
      {"email", {}},
      {"files", {"fs", "smb"}},
      {"wiki", {}},
      {"chat", {}},
      {"surveys", {}},
      {"suppliers", {"sup"}},
      {"projects", {"proj"}},
      {"org", {}},
      {"todo", {}},
      {"backup", {}},
      {"rpc", {}},
      {"erpnext", {"enx"}},
      {"webhook", {}},
      {"services", {"svc"}},
      {"update", {}},
  };
  const auto& root = command_tree().root();
  // An assertion and not an expectation, because the loop indexes children up to the size of the
  // table. Further commands may follow the listed ones.
  ASSERT_GE(root.children.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(root.children[i]->name(), expected[i].first) << "registration order at " << i;
    EXPECT_EQ(root.children[i]->cmd.aliases, expected[i].second) << expected[i].first;
    EXPECT_FALSE(root.children[i]->cmd.short_text.empty());
  }
}

// A run builds only the rows its first word needs; what it prints must be
// what the whole tree prints, for every command, given by name, and for a
// wrong word under each top-level command.
TEST(RootCommand, EachRunSeesTheSameCommandsAsTheWholeTree) {
  test::TempDir home;
  std::vector<const Node*> nodes;
  // A std::function rather than auto, since the lambda has to call itself by name. The walk adds a
  // parent before its children and leaves out the root.
  std::function<void(const Node&)> walk = [&](const Node& n) {
    for (const auto& c : n.children) {
      nodes.push_back(c.get());
      walk(*c);
    }
  };
  walk(command_tree().root());
  // Guards against an empty or broken walk, with which the loop below would pass without checking
  // anything.
  ASSERT_GT(nodes.size(), 150u);
  for (const Node* n : nodes) {
    // path() begins with the program's name, which run_real does not take: "orvcli materials list"
    // becomes materials, list, --help.
    std::vector<std::string> words = split_words(n->path());
    words.erase(words.begin());
    SCOPED_TRACE(n->path());
    words.push_back("--help");
    RootRun help = run_real(words, home.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, help_text(*n));
    // Only groups directly under the root are tried. The last word, --help, is swapped for the
    // misspelt one, so one such run is materials lisst.
    if (n->parent == &command_tree().root() && n->is_group()) {
      words.back() = "lisst";
      RootRun typo = run_real(words, home.path());
      EXPECT_EQ(typo.status, 1);
      EXPECT_NE(typo.err.find("unknown command \"lisst\" for \"" + n->path() + "\""),
                std::string::npos)
          << typo.err;
    }
  }
  // Global flags before the command word, and an alias, reach the same rows.
  RootRun flagged = run_real({"-o", "json", "materials", "list", "--help"}, home.path());
  RootRun aliased = run_real({"mat", "list", "--help"}, home.path());
  EXPECT_EQ(flagged.out, help_text(*command_tree().find({"materials", "list"})));
  EXPECT_EQ(aliased.out, flagged.out);
}

// The commands the root help shows as first steps exist.
TEST(RootCommand, TheFirstStepsOfTheHelpAreCommands) {
  const std::string& text = command_tree().root().cmd.long_text;
  int shown = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  orvcli ", 0) != 0) continue;
    std::vector<std::string> words = split_words(line);
    words.erase(words.begin());
    // The words after orvcli go into the lookup together, so a step shown in the help has to
    // resolve as a whole to a command that can run.
    const Node* n = command_tree().find(words);
    ASSERT_NE(n, nullptr) << line;
    EXPECT_FALSE(n->is_group()) << line;
    ++shown;
  }
  // Without a minimum the test would pass unnoticed if the indentation of the help changed and no
  // line matched any more.
  EXPECT_GE(shown, 3);
}

TEST(RootCommand, NoArgumentsPrintsSortedHelp) {
  test::TempDir home;
  RootRun r = run_real({}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("orvcli is the command-line interface", 0), 0u);
  // commodity is registered before accounts, so finding accounts first shows that the help sorts
  // its list and does not follow registration order.
  auto accounts = r.out.find("\n  accounts ");
  auto commodity = r.out.find("\n  commodity ");
  auto webhook = r.out.find("\n  webhook ");
  ASSERT_NE(accounts, std::string::npos);
  EXPECT_LT(accounts, commodity);
  EXPECT_LT(commodity, webhook);
  EXPECT_NE(r.out.find("-o, --output string"), std::string::npos);
}

TEST(RootCommand, VersionAndBrokenConfig) {
  test::TempDir home;
  RootRun r = run_real({"version"}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "orvcli abc1234\n");

  ASSERT_TRUE(make_dirs(home.path() + "/.config/orvcli", 0700).ok());
  test::write_file(home.path() + "/.config/orvcli/config.json", "{not json");
  for (auto args :
       std::vector<std::vector<std::string>>{{"help"}, {"completion", "bash"}, {"config"}}) {
    RootRun bad = run_real(args, home.path());
    EXPECT_EQ(bad.status, 1) << args[0];
    EXPECT_EQ(bad.err.rfind("Error: failed to load config: ", 0), 0u) << bad.err;
  }
  // --version is listed in the help; a word after it is refused by name.
  RootRun root_help = run_real({"--help"}, home.path());
  EXPECT_NE(root_help.out.find("\n      --version         Print orvcli version\n"),
            std::string::npos)
      << root_help.out;
  RootRun extra = run_real({"--version", "extra"}, home.path());
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.err.rfind("Error: unknown command \"extra\" for \"orvcli\"", 0), 0u) << extra.err;
  // The version is printed whatever the configuration holds.
  for (auto args : std::vector<std::vector<std::string>>{{"version"}, {"--version"}}) {
    RootRun version = run_real(args, home.path());
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "orvcli abc1234\n");
  }
  RootRun help = run_real({"version", "--help"}, home.path());
  EXPECT_EQ(help.status, 0);
  // The runs above that failed to read the file must not have repaired or replaced it.
  EXPECT_EQ(test::read_file(home.path() + "/.config/orvcli/config.json"), "{not json");
  // -v adds the TLS library the program uses, as the library names itself.
  for (const char* verbose : {"-v", "--verbose"}) {
    RootRun v = run_real({"version", verbose}, home.path());
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out, "orvcli abc1234\n" + tls_library_version() + "\n");
    // The search text begins with the line break that ends the first line, so it has to be found
    // at position 14, the length of "orvcli abc1234".
    EXPECT_EQ(v.out.find("\nOpenSSL 3."), std::string("orvcli abc1234").size()) << v.out;
  }
}

TEST(RootCommand, HelpCommandFollowsAPath) {
  test::TempDir home;
  RootRun r = run_real({"help", "mat"}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Aliases:\n  materials, mat"), std::string::npos);
  RootRun bad = run_real({"help", "nothing"}, home.path());
  EXPECT_EQ(bad.status, 1);
}

}  // namespace
}  // namespace orv::cli
