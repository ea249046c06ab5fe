// org, projects: the organisation the session belongs to (its record, users,
// chart and subscription) and the projects materials are assigned to.
#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {
namespace {

// The session answer names the user, the token and the organisation; outside
// the json format only the organisation is shown.
Status run_info(Context& ctx, const Invocation&) {
  // Authentication comes before the client is used, and a failed check ends the command with its
  // own status.
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->AuthQuery("auth:getSessionByTokenHash");
  if (!answer) return answer.error();
  // The raw answer goes out before any decoding, so in the json format a script gets the whole
  // reply even if its org is missing.
  if (ParseFormat(ctx.cfg.OutputFmt) == Format::Json) {
    PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
    return Ok{};
  }
  auto session = json::decode(*answer);
  // The test on session comes first and short-circuits, so a failed decode is never dereferenced.
  // Both that case and an org that is not an object print null and still end in success.
  if (session && Field(*session, "org").is_object()) {
    PrintJSON(ctx.io.out, ctx.io.err, Field(*session, "org"));
  } else {
    ctx.io.out << "null\n";
  }
  return Ok{};
}

}  // namespace

CommandRows org_commands() {
  std::vector<DataCommand> rows = {
      {.parent = "org",
       .use = "users",
       .short_text = "List organization users",
       .target = "dashboard:listOrgUsers",
       .columns = {{"ID", "_id"},
                   {"EMAIL", "email"},
                   {.header = "NAME", .key = "fullName", .def = "-", .use_def = true},
                   {"ROLE", "orgRole"},
                   {"ADMIN", "isAdmin"},
                   {"STATUS", "approvalStatus"}}},
      {.parent = "org",
       .use = "chart",
       .short_text = "Show organization chart",
       .call = Call::SiteGet,
       .target = "/mobile/org-chart"},
      {.parent = "org",
       .use = "subscription",
       .short_text = "Show subscription status",
       .call = Call::SiteGet,
       .target = "/mobile/subscription/status"},
      {.parent = "projects",
       .use = "list",
       .short_text = "List projects",
       .target = "projects:list"},
      {.parent = "projects",
       .use = "get <id>",
       .short_text = "Get project details",
       .target = "projects:get",
       .params = {positional("projectId")}},
  };

  // info is filled in by hand because its output depends on the chosen format, which needs a run
  // function of its own; the other leaves are plain data rows.
  Command info;
  info.parent = "org";
  info.use = "info";
  info.short_text = "Show current organization info";
  info.run = run_info;

  // info is complete by this point and is not used again, so it can be moved from.
  CommandRows out = {
      group("", "projects", {"proj"}, "Projects and material assignments"),
      group("", "org", {}, "Organization: info, users, chart, subscriptions"),
      std::move(info),
  };
  // The five data rows follow the two groups and info, eight entries in all.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  return out;
}

}  // namespace orv::commands
