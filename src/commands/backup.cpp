// backup: the nightly backup the web app runs: its recent runs, the health of
// the two mounts it copies between, a manual run and its configuration.
#include <cctype>
#include <optional>
#include <string>

#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"
#include "core/output.h"
#include "core/secret.h"
#include "util/visible.h"

namespace orv::commands {
namespace {

const std::vector<Column> kRunColumns = {
    {"STATUS", "status"},
    {.header = "STARTED", .key = "startedAt", .kind = Column::DateTime},
    {"DURATION", "durationMs"},
    {"ERROR", "error", 40},
};

const char* boolStatus(bool up) {
  return up ? "OK" : "DOWN";
}

// A mount counts as healthy only when the answer says so with the boolean true.
bool mount_up(const std::optional<json::Value>& mounts, const char* name) {
  return mounts && Field(*mounts, name).is_boolean() && Field(*mounts, name).get<bool>();
}

Status run_backup_status(Context& ctx, const Invocation&) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto runs = ctx.client->APIGet("/api/backup/runs");
  if (!runs) return wrap_error("failed to fetch backup runs", runs.error());
  auto mounts = ctx.client->APIGet("/api/backup/mounts");
  if (!mounts) return wrap_error("failed to fetch mount status", mounts.error());

  std::ostream& out = ctx.io.out;
  const Format fmt = ParseFormat(ctx.cfg.OutputFmt);
  if (fmt == Format::Json) {
    json::Record both = json::Record::object();
    both["mounts"] = json::make_raw_record(*mounts);
    both["runs"] = json::make_raw_record(*runs);
    PrintJSON(out, ctx.io.err, both);
    return Ok{};
  }

  const auto health = json::decode(*mounts);
  out << "=== Mount Health ===\n";
  out << "  Office:  " << boolStatus(mount_up(health, "office")) << "\n";
  out << "  Storage: " << boolStatus(mount_up(health, "storage")) << "\n\n";

  if (extract_rows(*runs, kRunColumns).empty()) {
    out << "No backup runs found.\n";
    return Ok{};
  }
  out << "=== Recent Backup Runs ===\n";
  RenderList(out, ctx.io.err, fmt, kRunColumns, *runs);
  return Ok{};
}

Status run_trigger(Context& ctx, const Invocation&) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->APIPost("/api/backup/trigger", json::Value(nullptr));
  if (!answer) return answer.error();
  if (Status s = answer_succeeded(*answer); !s) return s;
  PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
  ctx.io.out << "Backup triggered.\n";
  return Ok{};
}

// One "key: value" line per setting; an answer that is no object is shown
// as it came rather than as an empty configuration.
Status run_backup_config(Context& ctx, const Invocation&) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->APIGet("/api/backup/config");
  if (!answer) return answer.error();
  auto config = json::decode(*answer);
  // Settings that hold credentials (the storage password, a share's URL
  // with its password) are shown masked in every format.
  if (config && mask_secrets(*config)) *answer = json::encode(*config);
  if (ParseFormat(ctx.cfg.OutputFmt) == Format::Json || !config || !config->is_object()) {
    PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
    return Ok{};
  }
  ctx.io.out << "=== Backup Configuration ===\n";
  for (auto it = config->begin(); it != config->end(); ++it)
    ctx.io.out << "  " << visible(it.key()) << ": " << visible(FormatValue(*it)) << "\n";
  return Ok{};
}

Command own(std::string use, std::string short_text, cli::Handler run) {
  return own_command("backup", std::move(use), std::move(short_text), {}, std::move(run));
}

}  // namespace

CommandRows backup_commands() {
  return {
      group("", "backup", {}, "Backup: status, trigger, configuration"),
      own("status", "Show last backup run status and mount health", run_backup_status),
      own("trigger", "Trigger a manual backup", run_trigger),
      own("config", "Show backup configuration", run_backup_config),
  };
}

}  // namespace orv::commands
