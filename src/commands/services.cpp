// services (svc): the microservices on the agent host (ERP sync, commodity
// sync and the like) as the backend records their runs: the latest run of
// each, the history of one, the most recent across all.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "cli/context.h"
#include "commands/cell_columns.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {
namespace {

// A run's start in local time, "2024-06-01 14:05" (or "06-01 14:05" without
// the year), whenever it is a number: a start at 0 is a real instant here.
// Empty for anything else.
std::string started(const json::Value& row, bool with_year) {
  const auto ms_d = toFloat(Field(row, "startedAt"));
  if (!ms_d || !std::isfinite(*ms_d) || std::fabs(*ms_d) >= 9.2e18) return "";
  const auto ms = static_cast<std::int64_t>(std::trunc(*ms_d));
  std::int64_t secs = ms / 1000;
  if (ms % 1000 < 0) --secs;  // whole seconds before the instant
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  char buf[80];
  if (with_year) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min);
  } else {
    std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
  }
  return buf;
}

// "45.2s"; empty when the run has no duration in seconds.
std::string duration(const json::Value& row) {
  const auto d = toFloat(Field(row, "durationSec"));
  if (!d) return "";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.1fs", *d);
  return buf;
}

const std::vector<CellColumn> kHistoryColumns = {
    {"STATUS", text_cell("status")},
    {"STARTED", [](const json::Value& row) { return started(row, true); }},
    {"DURATION", duration},
    {"TRIGGER", text_cell("trigger")},
    {"SUMMARY", text_cell("summary", 45)},
};

const std::vector<CellColumn> kRecentColumns = {
    {"SERVICE", text_cell("service")},
    {"STATUS", text_cell("status")},
    {"STARTED", [](const json::Value& row) { return started(row, false); }},
    {"DURATION", duration},
    {"SUMMARY", text_cell("summary", 40)},
};

// One row per service. A service that never ran has null for its latest
// run; any other value that is no run object shows as its text in STATUS.
Row status_row(const std::string& service, const json::Value& latest) {
  if (latest.is_object()) {
    return {service, Str(latest, "status"), started(latest, true), duration(latest),
            Truncate(Str(latest, "summary"), 40)};
  }
  return {service, latest.is_null() ? "never" : Str(latest), "-", "-", "-"};
}

Status run_status(Context& ctx, const Invocation&) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->AuthQuery("agentServices:getServiceStatus");
  if (!answer) return answer.error();
  const Format fmt = ParseFormat(ctx.cfg.OutputFmt);
  if (fmt == Format::Json) {
    PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
    return Ok{};
  }
  Rows rows;
  if (auto services = json::decode(*answer); services && services->is_object()) {
    for (auto it = services->begin(); it != services->end(); ++it)
      rows.push_back(status_row(it.key(), *it));
  }
  Render(ctx.io.out, ctx.io.err, fmt, {"SERVICE", "STATUS", "LAST RUN", "DURATION", "SUMMARY"},
         rows, *answer);
  return Ok{};
}

Status run_history(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->AuthQuery(
      "agentServices:getServiceHistory",
      json::Value{{"service", inv.args[0]}, {"limit", inv.flags.integer("limit")}});
  if (!answer) return answer.error();
  render_cells(ctx, kHistoryColumns, *answer);
  return Ok{};
}

Status run_recent(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->AuthQuery("agentServices:getRecentRuns",
                                      json::Value{{"limit", inv.flags.integer("limit")}});
  if (!answer) return answer.error();
  render_cells(ctx, kRecentColumns, *answer);
  return Ok{};
}

Command service_command(std::string use, std::string short_text, std::vector<Flag> flags,
                        cli::Handler run) {
  return own_command("services", std::move(use), std::move(short_text), std::move(flags),
                     std::move(run));
}

}  // namespace

CommandRows services_commands() {
  return {
      group("", "services", {"svc"}, "Hetzner microservice status and run history"),
      service_command("status", "Show latest run status for all Hetzner microservices", {},
                      run_status),
      service_command("history <service>",
                      "Show run history for a service (e.g., commodity-sync, erp-sync)",
                      {{"limit", 0, FlagType::Int, "20", "Max number of runs"}}, run_history),
      service_command("recent", "Show recent runs across all services",
                      {{"limit", 0, FlagType::Int, "30", "Max number of runs"}}, run_recent),
  };
}

}  // namespace orv::commands
