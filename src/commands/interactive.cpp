// interactive: a line-by-line dialogue that maps short phrases to backend calls.
#include "commands/common.h"
#include "commands/registry.h"
#include "interactive/session.h"

namespace orv::commands {
namespace {

// Registers the interactive command and its help text. Its handler checks the login, then hands
// the streams, client and credentials to the session and reports success once that returns.
constexpr const char* kLong =
    "Start an interactive session in which you type short requests in plain words.\n"
    "The mode interprets your intent and runs the right Orvik operations for you.\n"
    "\n"
    "Examples:\n"
    "  list production orders\n"
    "  trigger sync\n"
    "  search materials cable\n"
    "  download the file /Drawings/KBL-0001.pdf\n"
    "  send an email to the purchasing team\n"
    "  create a quality concern for lot L-24/07\n"
    "  invoice lines FTR-2024-000101\n"
    "  sync status\n"
    "\n"
    "Type 'help' for available commands, 'quit' to exit.";

Status run_interactive(Context& ctx, const Invocation&) {
  // The login error is returned before the session starts, so no dialogue opens without a login.
  if (Status s = ctx.requireAuth(); !s) return s;
  interactive::runInteractive(ctx.io, *ctx.client, *ctx.creds);
  return Ok{};
}

}  // namespace

CommandRows interactive_commands() {
  Command c;
  c.use = "interactive";
  c.aliases = {"i"};
  c.short_text = "Interactive chat mode — natural language interface to Orvik";
  c.long_text = kLong;
  // Extra words are accepted but have no effect, since the handler leaves its Invocation unnamed.
  c.args = ArgsRule::any();
  c.run = run_interactive;
  c.paged = false;  // a conversation at the terminal
  return {c};
}

}  // namespace orv::commands
