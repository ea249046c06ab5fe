// leads: the sales team's prospecting data: prospect companies and their
// contacts, search jobs for the lead-finder bot, outreach drafts and templates.
#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {
namespace {

// The bot's route answers anyone: no login needed, the bearer token goes
// along only when one is stored.
Status run_bot_trigger(Context& ctx, const Invocation&) {
  // The handler takes no arguments and sends no parameters with this GET, so its Invocation stays
  // unnamed.
  auto answer = ctx.client->SiteGet("/bot/leads/pending");
  // A failed call returns here, before anything has been printed.
  if (!answer) return answer.error();
  // The reply is printed without being decoded here, so a change in its fields needs no change in
  // this handler.
  PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
  return Ok{};
}

}  // namespace

// Combines two kinds of command: table entries that to_command can express as one backend call,
// and bot-trigger, which has a handler of its own and is added last.
CommandRows leads_commands() {
  // The closing true marks the flag as required; the 0 after the name means it has no one-letter
  // form. The same holds for search_query below.
  const Flag company_name = {"name", 0, FlagType::Text, "", "Company name (required)", true};
  const Flag search_query = {"query", 0, FlagType::Text, "", "Search query (required)", true};

  // Updates and filters use flag_if_non_empty, so a flag left empty is not sent. For example,
  // "company-update c1 --status active" sends companyId and status but no notes, and an empty
  // --notes is treated as not given, so it cannot clear the field. In the same way, contacts
  // without --company sends no companyId. The key sent is companyId although the usage text shows
  // <id>: the two names are independent.
  std::vector<DataCommand> rows = {
      {.parent = "leads",
       .use = "companies",
       .short_text = "List lead companies",
       .target = "leadFinder:listCompanies",
       .columns = {{"ID", "_id"},
                   {"NAME", "name", 25},
                   {"DOMAIN", "domain"},
                   {"INDUSTRY", "industry", 20},
                   {"STATUS", "status"},
                   {"CONTACTS", "contactCount"}}},
      {.parent = "leads",
       .use = "company <id>",
       .short_text = "Get company details",
       .target = "leadFinder:getCompany",
       .params = {positional("companyId")}},
      {.parent = "leads",
       .use = "company-create",
       .short_text = "Create a lead company",
       .flags = {company_name,
                 {"domain", 0, FlagType::Text, "", "Company domain"},
                 {"industry", 0, FlagType::Text, "", "Industry"}},
       .call = Call::AuthMutation,
       .target = "leadFinder:createCompany",
       .params = {flag_param("name", "name"), flag_param("domain", "domain"),
                  flag_param("industry", "industry")},
       .confirmation = "Company created."},
      {.parent = "leads",
       .use = "company-update <id>",
       .short_text = "Update a lead company",
       .flags = {{"status", 0, FlagType::Text, "", "New status"},
                 {"notes", 0, FlagType::Text, "", "Notes"}},
       .call = Call::AuthMutation,
       .target = "leadFinder:updateCompany",
       .params = {positional("companyId"), flag_if_non_empty("status", "status"),
                  flag_if_non_empty("notes", "notes")}},
      {.parent = "leads",
       .use = "company-delete <id>",
       .short_text = "Delete a lead company",
       .call = Call::AuthMutation,
       .target = "leadFinder:deleteCompany",
       .params = {positional("companyId")},
       .confirmation = "Company deleted."},
      {.parent = "leads",
       .use = "contacts",
       .short_text = "List lead contacts",
       .flags = {{"company", 0, FlagType::Text, "", "Filter by company ID"}},
       .target = "leadFinder:listContacts",
       .params = {flag_if_non_empty("companyId", "company")},
       .columns = {{"ID", "_id"},
                   {"NAME", "name"},
                   {"EMAIL", "email"},
                   {"TITLE", "title", 25},
                   {"COMPANY", "companyName", 20}}},
      {.parent = "leads",
       .use = "searches",
       .short_text = "List lead search jobs",
       .target = "leadFinder:listSearchJobs"},
      {.parent = "leads",
       .use = "search-create",
       .short_text = "Create a new lead search job",
       .flags = {search_query,
                 {"industry", 0, FlagType::Text, "", "Industry filter"},
                 {"country", 0, FlagType::Text, "", "Country filter"}},
       .call = Call::AuthMutation,
       .target = "leadFinder:createSearchJob",
       .params = {flag_param("query", "query"), flag_param("industry", "industry"),
                  flag_param("country", "country")},
       .confirmation = "Search job created."},
      {.parent = "leads",
       .use = "outreach",
       .short_text = "List outreach drafts",
       .target = "leadOutreach:listDrafts"},
      {.parent = "leads",
       .use = "outreach-templates",
       .short_text = "List outreach email templates",
       .target = "leadOutreach:listTemplates"},
  };

  // The group comes first in the list, and its name must match the .parent text of the rows and of
  // bot below.
  CommandRows out = {
      group("", "leads", {}, "Lead generation: companies, contacts, search jobs, outreach")};
  // Moving from r empties the table as it goes; the 10 entries keep their order behind the group.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  // Built by hand because it must run run_bot_trigger. The members not set here, such as flags and
  // long_text, keep the defaults of Command.
  Command bot;
  bot.parent = "leads";
  bot.use = "bot-trigger";
  bot.short_text = "Trigger lead finder bot to process pending jobs";
  bot.run = run_bot_trigger;
  // bot is not used again, so it can be moved in as the twelfth and last row.
  out.push_back(std::move(bot));
  return out;
}

}  // namespace orv::commands
