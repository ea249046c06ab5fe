// email: the company mailbox the backend mirrors from Office 365, its
// synchronisation, and sending mail through the web app.
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows email_commands() {
  std::vector<DataCommand> rows = {
      {.parent = "email",
       .use = "inbox",
       .short_text = "List inbox emails",
       .target = "dashboard:listInboxEmails",
       .columns = {{"ID", "_id"},
                   {"FROM", "from", 25},
                   {"SUBJECT", "subject", 35},
                   {.header = "DATE", .key = "receivedAt", .kind = Column::DateTime},
                   {"STATUS", "status"}}},
      {.parent = "email",
       .use = "get <id>",
       .short_text = "Get email details",
       .target = "dashboard:getInboxEmail",
       .params = {positional("emailId")}},
      {.parent = "email",
       .use = "sync",
       .short_text = "Trigger email sync (Office 365)",
       .call = Call::SitePost,
       .target = "/mobile/email/sync",
       .confirmation = "Email sync triggered."},
      {.parent = "email",
       .use = "sync-status",
       .short_text = "Check email sync status",
       .target = "dashboard:listInboxEmails",
       .params = {constant_param("limit", 1)}},
      {.parent = "email",
       .use = "send",
       .short_text = "Send an email",
       .flags = {{"to", 0, FlagType::Text, "", "Recipient email (required)", true},
                 {"subject", 0, FlagType::Text, "", "Email subject (required)", true},
                 {"body", 0, FlagType::Text, "", "Email body (required)", true},
                 {"cc", 0, FlagType::Text, "", "CC recipients (comma-separated)"}},
       .call = Call::APIPost,
       .target = "/api/email/send",
       .params = {flag_param("to", "to"), flag_param("subject", "subject"),
                  flag_param("body", "body"), flag_if_non_empty("cc", "cc")},
       .confirmation = "Email sent."},
      {.parent = "email",
       .use = "tasks",
       .short_text = "List email-derived tasks",
       .target = "dashboard:listInboxEmailsTasks"},
      {.parent = "email",
       .use = "extracts",
       .short_text = "List AI-extracted data from emails (orders, RFQs)",
       .target = "dashboard:listInboxEmails"},
      {.parent = "email",
       .use = "credentials",
       .short_text = "List email credentials/accounts",
       .target = "dashboard:listInboxEmails",
       .params = {constant_param("limit", 0)}},
  };

  CommandRows out = {group("", "email", {}, "Email: inbox, sync, send, credentials")};
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  return out;
}

}  // namespace orv::commands
