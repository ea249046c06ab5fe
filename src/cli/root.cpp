#include "cli/root.h"

#include <sys/stat.h>

#include <algorithm>

#include "cli/completion.h"
#include "cli/help.h"
#include "cli/runner.h"
#include "commands/common.h"
#include "commands/registry.h"
#include "commands/value_completion.h"
#include "core/environment.h"
#include "core/http.h"
#include "core/output.h"
#include "core/progress.h"
#include "util/fs.h"
#include "util/strings.h"

namespace orv::cli {
namespace {

constexpr const char* kRootLong =
    "orvcli is the command-line interface for the Orvik manufacturing operations platform.\n\n"
    "It provides full access to all Orvik features: ERP data, inventory, quality,\n"
    "manufacturing, documents, leads, email, file server, and more.\n\n"
    "Supports table, JSON, and CSV output. Can run as a JSON-RPC server for\n"
    "programmatic integration.\n\n"
    "Get started:\n"
    "  orvcli login\n"
    "  orvcli materials list\n"
    "  orvcli erp sync\n"
    "  orvcli help";

std::vector<Command> version_rows() {
  Command c;
  c.use = "version";
  c.short_text = "Print orvcli version";
  c.needs_config = false;
  c.flags = {{"verbose", 'v', FlagType::Bool, "",
              "Also print the TLS library's version (loading it when it is not linked in)"}};
  c.run = [](Context& ctx, const Invocation& inv) -> Status {
    ctx.io.out << "orvcli " << ctx.build.version << "\n";
    if (inv.flags.flag("verbose")) ctx.io.out << tls_library_version() << "\n";
    return Ok{};
  };
  return {c};
}

Command help_row() {
  Command c;
  c.use = "help [command]";
  c.short_text = "Help about any command";
  c.long_text =
      "Help provides help for any command in the application.\n"
      "Simply type orvcli help [path to command] for full details.";
  c.run = [](Context& ctx, const Invocation& inv) -> Status {
    const Node* node = ctx.root;
    for (const auto& word : inv.args) {
      const Node* next = node->child(word);
      if (!next) {
        return make_error("unknown command " + quote_go(word) + " for " + quote_go(node->path()));
      }
      node = next;
    }
    ctx.io.out << help_text(*node);
    return Ok{};
  };
  return c;
}

std::vector<Command> completion_rows() {
  std::vector<Command> rows;
  rows.push_back(commands::group(
      "", "completion", {}, "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for orvcli for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script."));
  const std::pair<const char*, const char*> shells[] = {
      {"bash", "source <(orvcli completion bash)"},
      {"zsh", "orvcli completion zsh > \"${fpath[1]}/_orvcli\""},
      {"fish", "orvcli completion fish | source"},
      {"powershell", "orvcli completion powershell | Out-String | Invoke-Expression"},
  };
  for (const auto& [shell, how] : shells) {
    Command c;
    c.parent = "completion";
    c.use = shell;
    c.short_text = std::string("Generate the autocompletion script for ") + shell;
    c.long_text = std::string("Generate the autocompletion script for the ") + shell +
                  " shell.\n\nTo load completions in your current shell session:\n\n\t" + how +
                  "\n";
    c.args = ArgsRule::exact(0);
    c.run = [shell = std::string(shell)](Context& ctx, const Invocation&) -> Status {
      auto script = completion_script(*ctx.root, shell);
      if (!script) return script.error();
      ctx.io.out << script.value();
      return Ok{};
    };
    rows.push_back(std::move(c));
  }
  return rows;
}

// The top-level commands in registration order (help lists them sorted),
// each with the function of the file that makes its rows. One file may make
// several top-level commands; a run that names one of them builds only that
// file's rows.
struct TopLevel {
  const char* name;
  std::vector<Command> (*make)();
};
constexpr TopLevel kTopLevel[] = {
    {"commodity", commands::commodity_commands},
    {"examples", commands::examples_commands},
    {"interactive", commands::interactive_commands},
    {"labels", commands::labels_commands},
    {"mcp", commands::mcp_commands},
    {"login", commands::auth_commands},
    {"logout", commands::auth_commands},
    {"whoami", commands::auth_commands},
    {"config", commands::auth_commands},
    {"version", version_rows},
    {"materials", commands::materials_commands},
    {"recipes", commands::materials_commands},
    {"sales-orders", commands::orders_commands},
    {"production-orders", commands::orders_commands},
    {"purchase-orders", commands::orders_commands},
    {"invoices", commands::finance_commands},
    {"accounts", commands::finance_commands},
    {"employees", commands::employees_commands},
    {"inventory", commands::inventory_commands},
    {"box", commands::inventory_commands},
    {"delivery-notes", commands::inventory_commands},
    {"checklists", commands::quality_commands},
    {"calibration", commands::quality_commands},
    {"quality", commands::quality_commands},
    {"manufacturing", commands::manufacturing_commands},
    {"documents", commands::documents_commands},
    {"quotations", commands::suppliers_commands},
    {"erp", commands::erp_commands},
    {"leads", commands::leads_commands},
    {"email", commands::email_commands},
    {"files", commands::fileserver_commands},
    {"wiki", commands::wiki_commands},
    {"chat", commands::collaboration_commands},
    {"surveys", commands::collaboration_commands},
    {"suppliers", commands::suppliers_commands},
    {"projects", commands::org_commands},
    {"org", commands::org_commands},
    {"todo", commands::todo_commands},
    {"backup", commands::backup_commands},
    {"rpc", commands::rpc_commands},
    {"erpnext", commands::erpnext_commands},
    {"webhook", commands::webhooks_commands},
    {"services", commands::services_commands},
    {"update", commands::update_commands},
    {"api", commands::api_commands},
};

// The rows of the given files, top-level rows in the table's order, each
// file's sub-command rows in their written order.
std::vector<Command> rows_of(const std::vector<std::vector<Command> (*)()>& makers) {
  std::vector<Command> rows;
  for (auto make : makers)
    for (auto& row : make()) rows.push_back(std::move(row));
  auto rank = [](const Command& c) -> size_t {
    if (!c.parent.empty()) return std::size(kTopLevel);
    auto it = std::find_if(std::begin(kTopLevel), std::end(kTopLevel),
                           [&](const TopLevel& t) { return c.name() == t.name; });
    return static_cast<size_t>(it - std::begin(kTopLevel));
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Command& a, const Command& b) { return rank(a) < rank(b); });
  return rows;
}

Command root_row() {
  Command root;
  root.use = "orvcli";
  root.short_text = "Orvik CLI — manufacturing operations platform";
  root.long_text = kRootLong;
  // Handled by run_root before any row is built; declared so that help,
  // completion and the manual list it.
  root.flags = {{"version", 0, FlagType::Bool, "", "Print orvcli version"}};
  return root;
}

std::vector<Command> all_rows() {
  std::vector<std::vector<Command> (*)()> makers;
  for (const auto& t : kTopLevel)
    if (std::find(makers.begin(), makers.end(), t.make) == makers.end()) makers.push_back(t.make);
  std::vector<Command> rows = rows_of(makers);
  rows.push_back(help_row());
  for (auto& row : completion_rows()) rows.push_back(std::move(row));
  return rows;
}

// The tree a command line needs: when its first command word is the name
// of a top-level command, the rows of the file that makes it; otherwise
// (help, completion, an alias, a typo, no command) every row.
CommandTree tree_for(const std::vector<std::string>& args) {
  const std::string word = first_command_word(args);
  for (const auto& t : kTopLevel) {
    if (word == t.name) return CommandTree(root_row(), rows_of({t.make}));
  }
  return CommandTree(root_row(), all_rows());
}

// The session token in a configuration file that others may read is theirs
// to use: said once per run, as for the credentials file.
void warn_if_token_exposed(Context& ctx) {
  if (ctx.cfg.Token.empty()) return;
  const std::string path = config_path(ctx.io.env);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (const std::string may = others_may(st.st_mode, true); !may.empty())
    ctx.io.err << "Warning: configuration file " << path << " holds your session token and can be "
               << may << " by other users of this machine; run: chmod 600 " << path << "\n";
}

}  // namespace

const CommandTree& command_tree() {
  static const CommandTree tree(root_row(), all_rows());
  return tree;
}

Status prepare_context(Context& ctx, const std::string& output_flag) {
  auto cfg = load_config(ctx.io.env);
  if (!cfg) return wrap_error("failed to load config", cfg.error());
  ctx.cfg = std::move(cfg.value());
  warn_if_token_exposed(ctx);
  if (!output_flag.empty()) {
    auto format = OutputFormatName(output_flag);
    if (!format) return format.error();
    ctx.cfg.OutputFmt = *format;
  }
  // A session token from the environment serves this run only; commands that
  // save settings start from the file, so it is never written there.
  if (auto token = ctx.io.env ? ctx.io.env(environment::kToken) : std::nullopt;
      token && !token->empty()) {
    ctx.cfg.Token = *token;
    ctx.cfg.TokenHash.clear();
  }
  ctx.creds =
      std::make_unique<Credentials>(ctx.io.env, dir_name(ctx.build.program_path), &ctx.io.err);
  ctx.client = std::make_unique<Client>(ctx.cfg, *ctx.creds);
  auto limit = answer_limit(ctx.io.env);
  if (!limit) return limit.error();
  ctx.client->limit_answers(*limit);
  // At a terminal, a spinner while a call takes long; servers turn it off.
  if (auto display = ProgressDisplay::of(ctx.io); display.is_terminal)
    ctx.client->show_waiting(std::make_shared<const ProgressDisplay>(std::move(display)));
  return Ok{};
}

int run_root(const std::vector<std::string>& args, Io& io, const BuildInfo& build) {
  // "orvcli --version" is "orvcli version", as in most command-line tools.
  const std::vector<std::string>& line =
      args.size() == 1 && args[0] == "--version" ? std::vector<std::string>{"version"} : args;
  if (!line.empty() && line[0] == commands::kCompleteWord) {
    const std::vector<std::string> words(line.begin() + 1, line.end());
    return commands::complete_values(tree_for(words), words, io, build);
  }
  const CommandTree tree = tree_for(line);
  return run_command_line(tree, line, io, build, prepare_context);
}

}  // namespace orv::cli
