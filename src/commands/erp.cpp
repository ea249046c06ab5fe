// erp: the ERP synchronisation agent on the agent host (trigger, health,
// connectivity check, fetch-only run) and the sync history it records.
#include <sstream>

#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"
#include "commands/server_settings.h"
#include "util/strings.h"
#include "util/visible.h"

namespace orv::commands {
namespace {

// Shared by sync and by those agent_get commands that send a secret. The name has to stay
// "secret", because getAgentSecret looks the value up under it.
const Flag kSecretFlag = {"secret", 0, FlagType::Text, "", "Agent secret (default: built-in)"};
const Flag kSecretFileFlag = secretFileFlag("secret");

// The secret of --secret or --secret-file, or else the installation's
// default agent secret.
Result<std::string> getAgentSecret(Context& ctx, const Invocation& inv) {
  // Reads the flag or the file, whichever was used, under the one name "secret".
  auto given = secretSetting(ctx, inv, "secret", nullptr);
  // Two cases leave here: an error, such as one from reading the secret, and a secret that is not
  // empty. Only a successful but empty result goes on to the default, so a failed read is never
  // hidden by it.
  if (!given || !given->empty()) return given;
  return ctx.creds->get(Credential::DefaultAgentSecret);
}

// The entity names of --entities: split at commas, trimmed of any white
// space (a no-break space copied from a document too), empty ones dropped.
std::vector<std::string> entity_names(const std::string& text) {
  // For example "materials, ,salesOrders," gives the pieces "materials", " " and "salesOrders";
  // the blank one is trimmed to nothing and dropped, leaving two names. Names are not compared
  // with a list of known entities.
  std::vector<std::string> names;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, ',');) {
    if (std::string name = trim_space(piece); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// Both the login and the agent secret are needed: the login is checked first, and the secret then
// goes along with the request to the agent.
Status run_sync(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto secret = getAgentSecret(ctx, inv);
  if (!secret) return secret.error();
  const std::string& entities = inv.flags.text("entities");
  // Stays without a value when no names are left, so the request carries no entity list and the
  // agent runs its default of all entities. With "materials,invoices" it becomes {"entities":
  // ["materials", "invoices"]}.
  std::optional<json::Value> body;
  if (auto names = entity_names(entities); !names.empty()) body = json::Value{{"entities", names}};
  auto answer = ctx.client->AgentPost("/sync", *secret, body);
  if (!answer) return answer.error();
  // Tested before anything is printed, so "Sync triggered" never follows an answer that reports a
  // failure.
  if (Status s = answer_succeeded(*answer); !s) return s;
  PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
  if (entities.empty()) {
    ctx.io.out << "Sync triggered for all entities (runs async).\n";
  } else {
    ctx.io.out << "Sync triggered for: " << entities << " (runs async).\n";
  }
  return Ok{};
}

// One line per step of the agent's connectivity check, in its order.
void print_check(std::ostream& out, std::string_view raw) {
  // An answer that cannot be decoded, or has no list under "steps", prints nothing.
  auto check = json::decode(raw);
  if (!check) return;
  const json::Value& steps = Field(*check, "steps");
  if (!IsRowList(steps)) return;
  for (const auto& step : steps) {
    const json::Value& ok = Field(step, "ok");
    // PASS needs a real JSON true; a missing "ok", a 1 or the text "true" counts as FAIL. The type
    // is tested first so that get<bool> runs on a boolean only.
    out << "[" << (ok.is_boolean() && ok.get<bool>() ? "PASS" : "FAIL") << "] "
        << visible(Str(step, "step")) << " — " << visible(Str(step, "detail")) << "\n";
  }
}

// One line per log entry in every format but JSON; no table.
void print_log_lines(std::ostream& out, std::string_view raw) {
  // Here the answer itself is the list, unlike the connectivity check, which keeps its rows under
  // "steps". Anything else prints no lines.
  auto lines = json::decode(raw);
  if (!lines || !IsRowList(*lines)) return;
  for (const auto& line : *lines) {
    out << "[" << visible(Str(line, "level")) << "] " << EpochToDateTime(Field(line, "ts")) << " "
        << visible(Str(line, "message")) << "\n";
  }
}

// Decides two things together in agent_get: whether the command offers the secret flags, and
// whether it looks up a secret to send.
enum class Secret { None, Agent };
// CheckLines takes effect in the text formats only; with JSON output it behaves like Raw.
enum class Shown { Raw, CheckLines };

// A command that asks the agent one thing without a login.
Command agent_get(std::string use, std::string short_text, std::string path, Secret secret,
                  Shown shown) {
  Command c;
  c.parent = "erp";
  c.use = std::move(use);
  c.short_text = std::move(short_text);
  // Must agree with the same test inside the closure, which reads these flags. As status uses
  // Secret::None, it does not offer --secret at all.
  if (secret == Secret::Agent) c.flags = {kSecretFlag, kSecretFileFlag};
  c.run = [path = std::move(path), secret, shown](Context& ctx, const Invocation& inv) -> Status {
    // Stays empty for Secret::None and is passed to AgentGet that way.
    std::string bearer;
    if (secret == Secret::Agent) {
      auto s = getAgentSecret(ctx, inv);
      if (!s) return s.error();
      bearer = *s;
    }
    auto answer = ctx.client->AgentGet(path, bearer);
    if (!answer) return answer.error();
    // JSON output gets the whole answer, while the other formats get one PASS or FAIL line per
    // step.
    if (shown == Shown::CheckLines && ParseFormat(ctx.cfg.OutputFmt) != Format::Json) {
      print_check(ctx.io.out, *answer);
    } else {
      PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
    }
    return Ok{};
  };
  return c;
}

Status run_logs(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  // Made an object explicitly, so that a call without --run sends {} rather than null.
  json::Value args = json::Value::object();
  // Sent only when given; without it the choice of the run is left to the query.
  if (const std::string& run = inv.flags.text("run"); !run.empty()) args["runId"] = run;
  auto answer = ctx.client->AuthQuery("syncEvents:listSyncLogLines", args);
  if (!answer) return answer.error();
  if (ParseFormat(ctx.cfg.OutputFmt) == Format::Json) {
    PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
  } else {
    print_log_lines(ctx.io.out, *answer);
  }
  return Ok{};
}

// The entity names listed here are help text and nothing checks against them, so a new entity has
// to be added by hand.
const char* const kSyncLong =
    "Trigger an ERP sync on the sync agent. By default all entities are synchronised;\n"
    "--entities limits the run to the named ones.\n"
    "\n"
    "Valid entities: materials, recipes, salesOrders, productionOrders, purchaseOrders,\n"
    "accounts, currencyRates, invoices, employees\n"
    "\n"
    "Examples:\n"
    "  orvcli erp sync\n"
    "  orvcli erp sync --entities materials\n"
    "  orvcli erp sync --entities materials,salesOrders\n"
    "  orvcli erp sync --entities invoices";

}  // namespace

// sync and logs are written out because their handlers do more than agent_get or a data row can
// express; the other commands come from those two helpers.
CommandRows erp_commands() {
  Command sync;
  sync.parent = "erp";
  sync.use = "sync";
  sync.short_text = "Trigger ERP sync (optionally for specific entities)";
  sync.long_text = kSyncLong;
  // run_sync reads these flags by name, so a renamed flag must be renamed there too.
  sync.flags = {kSecretFlag,
                kSecretFileFlag,
                {"entities", 0, FlagType::Text, "",
                 "Comma-separated entity types (e.g. materials,salesOrders,invoices)"}};
  sync.run = run_sync;

  Command logs;
  logs.parent = "erp";
  logs.use = "logs";
  logs.short_text = "View sync logs (latest run)";
  logs.flags = {{"run", 0, FlagType::Text, "", "Specific run ID (default: latest)"}};
  logs.run = run_logs;

  // The group stands first, followed by its commands. sync and logs are moved from here and must
  // not be used afterwards.
  return {
      group("", "erp", {}, "ERP sync: trigger, status, logs, connectivity check"),
      std::move(sync),
      agent_get("status", "Check agent health and sync status", "/health", Secret::None,
                Shown::Raw),
      agent_get("check", "Run ERP connectivity check (login, TCP, MSSQL)", "/check-erp",
                Secret::Agent, Shown::CheckLines),
      agent_get("fetch", "Fetch-only sync (no write to Convex)", "/fetch-erp", Secret::Agent,
                Shown::Raw),
      to_command({.parent = "erp",
                  .use = "runs",
                  .short_text = "List recent sync runs",
                  .target = "dashboard:listSyncRuns",
                  .columns = {{"RUN_ID", "runId", 20},
                              {"STATUS", "status"},
                              {.header = "STARTED", .key = "startedAt", .kind = Column::DateTime},
                              {"DURATION", "durationMs"},
                              {"ENTITIES", "totalEntities"}}}),
      std::move(logs),
  };
}

}  // namespace orv::commands
