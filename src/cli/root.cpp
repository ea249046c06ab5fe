#include "cli/root.h"

#include <algorithm>

#include "cli/completion.h"
#include "cli/help.h"
#include "cli/runner.h"
#include "commands/common.h"
#include "commands/registry.h"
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
    "  orvcli erp sync trigger\n"
    "  orvcli help";

// Registration order of the top-level commands (help lists them sorted).
constexpr const char* kTopLevelOrder[] = {
    "commodity",
    "examples",
    "interactive",
    "labels",
    "mcp",
    "login",
    "logout",
    "whoami",
    "config",
    "version",
    "materials",
    "recipes",
    "sales-orders",
    "production-orders",
    "purchase-orders",
    "invoices",
    "accounts",
    "employees",
    "inventory",
    "box",
    "delivery-notes",
    "checklists",
    "calibration",
    "quality",
    "manufacturing",
    "documents",
    "quotations",
    "erp",
    "leads",
    "email",
    "files",
    "wiki",
    "chat",
    "surveys",
    "suppliers",
    "projects",
    "org",
    "todo",
    "backup",
    "rpc",
    "erpnext",
    "webhook",
    "services",
    "update",
};

Command version_row() {
  Command c;
  c.use = "version";
  c.short_text = "Print orvcli version";
  c.run = [](Context& ctx, const Invocation&) -> Status {
    ctx.io.out << "orvcli " << ctx.build.version << "\n";
    return Ok{};
  };
  return c;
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

std::vector<Command> all_rows() {
  using namespace commands;
  std::vector<Command> rows;
  for (auto make :
       {auth_commands,          backup_commands,    collaboration_commands, commodity_commands,
        documents_commands,     email_commands,     employees_commands,     erp_commands,
        erpnext_commands,       examples_commands,  fileserver_commands,    finance_commands,
        interactive_commands,   inventory_commands, labels_commands,        leads_commands,
        manufacturing_commands, materials_commands, mcp_commands,           orders_commands,
        org_commands,           quality_commands,   rpc_commands,           services_commands,
        suppliers_commands,     todo_commands,      update_commands,        webhooks_commands,
        wiki_commands}) {
    for (auto& row : make()) rows.push_back(std::move(row));
  }
  rows.push_back(version_row());

  // Top-level rows in registration order; sub-command rows keep their files' order.
  auto rank = [](const Command& c) -> size_t {
    if (!c.parent.empty()) return std::size(kTopLevelOrder);
    auto it = std::find(std::begin(kTopLevelOrder), std::end(kTopLevelOrder), c.name());
    return static_cast<size_t>(it - std::begin(kTopLevelOrder));
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Command& a, const Command& b) { return rank(a) < rank(b); });

  rows.push_back(help_row());
  for (auto& row : completion_rows()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace

const CommandTree& command_tree() {
  static const CommandTree tree = [] {
    Command root;
    root.use = "orvcli";
    root.short_text = "Orvik CLI — manufacturing operations platform";
    root.long_text = kRootLong;
    return CommandTree(std::move(root), all_rows());
  }();
  return tree;
}

Status prepare_context(Context& ctx, const std::string& output_flag) {
  auto cfg = load_config(ctx.io.env);
  if (!cfg) return wrap_error("failed to load config", cfg.error());
  ctx.cfg = std::move(cfg.value());
  if (!output_flag.empty()) ctx.cfg.OutputFmt = output_flag;
  // A session token from the environment serves this run only; commands that
  // save settings start from the file, so it is never written there.
  if (auto token = ctx.io.env ? ctx.io.env("ORVIK_TOKEN") : std::nullopt;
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
  if (args.size() == 1 && args[0] == "--version")
    return run_command_line(command_tree(), {"version"}, io, build, prepare_context);
  return run_command_line(command_tree(), args, io, build, prepare_context);
}

}  // namespace orv::cli
