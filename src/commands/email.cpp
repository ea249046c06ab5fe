// email: the company mailbox the backend mirrors from Office 365, its
// synchronisation, and sending mail through the web app.
#include <functional>

#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {
namespace {

// A call with fixed arguments whose answer is printed raw, then the
// confirmation (if any) once the call succeeded.
Command raw_call(std::string use, std::string short_text,
                 std::function<Result<Bytes>(const Client&)> call, std::string confirmation = "") {
  // The function returns before the command ever runs, so nothing here sends a request; it only
  // fills in the command and the closure that will do the work later.
  Command c;
  c.parent = "email";
  c.use = std::move(use);
  c.short_text = std::move(short_text);
  // The call and the confirmation are moved into the closure because the parameters are gone by
  // the time a user runs the command.
  c.run = [call = std::move(call), confirmation = std::move(confirmation)](
              Context& ctx, const Invocation&) -> Status {
    // Checked before the call, so without a login no request is sent.
    if (Status s = ctx.requireAuth(); !s) return s;
    auto answer = call(*ctx.client);
    if (!answer) return answer.error();
    // Only a command that promises something has its answer tested. The test stands before the
    // printing, so a failed sync prints neither its answer nor "Email sync triggered."; a plain
    // query has no confirmation and skips it.
    if (!confirmation.empty()) {
      if (Status s = answer_succeeded(*answer); !s) return s;
    }
    PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
    if (!confirmation.empty()) ctx.io.out << confirmation << "\n";
    return Ok{};
  };
  return c;
}

// The inbox list with a fixed "limit".
std::function<Result<Bytes>(const Client&)> inbox_limit(int limit) {
  // The limit is captured by value, since the returned function outlives this one's parameter.
  return [limit](const Client& c) {
    return c.AuthQuery("dashboard:listInboxEmails", json::Value{{"limit", limit}});
  };
}

}  // namespace

// The order of the result is built in three steps: the group with the table rows, an insertion in
// the middle, and one command at the end.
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
  };

  CommandRows out = {group("", "email", {}, "Email: inbox, sync, send, credentials")};
  // After this loop the group is at index 0, inbox at 1, get at 2 and send at 3. The insertion at
  // begin() + 3 therefore puts sync and sync-status between get and send. A row added or removed
  // ahead of send moves that place, so adjust the 3 with it.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  // The sync route takes the JSON null as its body.
  out.insert(out.begin() + 3,
             {raw_call(
                  "sync", "Trigger email sync (Office 365)",
                  [](const Client& c) { return c.SitePost("/mobile/email/sync", json::Value()); },
                  "Email sync triggered."),
              raw_call("sync-status", "Check email sync status", inbox_limit(1))});
  // Appended after the insertion, so it stands last, behind extracts.
  out.push_back(raw_call("credentials", "List email credentials/accounts", inbox_limit(0)));
  return out;
}

}  // namespace orv::commands
