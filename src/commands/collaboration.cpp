// chat and surveys: the dashboard's chat topics and their messages, and the
// company's surveys with their responses.
#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"
#include "util/visible.h"

namespace orv::commands {
namespace {

// One line per message in the backend's order, in every format but JSON.
Status run_messages(Context& ctx, const Invocation& inv) {
  // The login check comes first, so a missing session ends the command before any request is made.
  if (Status s = ctx.requireAuth(); !s) return s;
  json::Value args = json::Value::object();
  // The id goes to the backend exactly as typed; ArgsRule::exact(1) on the command is what lets
  // this read args[0] without a size check.
  args["topicId"] = inv.args[0];
  auto answer = ctx.client->AuthQuery("dashboard:listChatMessages", args);
  if (!answer) return answer.error();
  // JSON leaves before the decode, so the answer is printed as it came whatever its shape.
  if (ParseFormat(ctx.cfg.OutputFmt) == Format::Json) {
    PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
    return Ok{};
  }
  auto messages = json::decode(*answer);
  // An answer that does not decode, or is no list of objects, prints nothing and still ends as a
  // success.
  if (!messages || !IsRowList(*messages)) return Ok{};
  for (const auto& m : *messages) {
    // Name and text are written by users, so both pass through visible before they reach the
    // output.
    ctx.io.out << "[" << EpochToDateTime(Field(m, "_creationTime")) << "] "
               << visible(Str(m, "userName")) << ": " << visible(Str(m, "text")) << "\n";
  }
  return Ok{};
}

}  // namespace

CommandRows collaboration_commands() {
  // Rows that name no call use AuthQuery, the default of DataCommand. The two that change data set
  // AuthMutation together with a confirmation, which also makes to_command check the answer for a
  // reported failure. Rows without columns print the answer raw.
  std::vector<DataCommand> rows = {
      {.parent = "chat",
       .use = "topics",
       .short_text = "List chat topics",
       .target = "dashboard:listChatTopics",
       .columns = {{"ID", "_id"},
                   {"TITLE", "title", 30},
                   {"MESSAGES", "messageCount"},
                   {.header = "LAST_ACTIVITY", .key = "lastActivityAt", .kind = Column::DateTime}}},
      {.parent = "chat",
       .use = "send <topicId> <message>",
       .short_text = "Send a chat message",
       .call = Call::AuthMutation,
       .target = "dashboard:sendChatMessage",
       .params = {positional("topicId", 0), positional("text", 1)},
       .confirmation = "Message sent."},
      {.parent = "chat",
       .use = "topic-create <title>",
       .short_text = "Create a new chat topic",
       .call = Call::AuthMutation,
       .target = "dashboard:createChatTopic",
       .params = {positional("title")},
       .confirmation = "Topic created."},
      {.parent = "surveys", .use = "list", .short_text = "List surveys", .target = "surveys:list"},
      {.parent = "surveys",
       .use = "get <id>",
       .short_text = "Get survey details",
       .target = "surveys:get",
       .params = {positional("surveyId")}},
      {.parent = "surveys",
       .use = "responses <surveyId>",
       .short_text = "List survey responses",
       .target = "surveys:listResponses",
       .params = {positional("surveyId")}},
  };

  // Built by hand because its output is lines, not columns; exact(1) is the rule args_rule would
  // derive from the single "<" in the usage.
  Command messages;
  messages.parent = "chat";
  messages.use = "messages <topicId>";
  messages.short_text = "List messages in a chat topic";
  messages.args = ArgsRule::exact(1);
  messages.run = run_messages;

  CommandRows out = {group("", "chat", {}, "Dashboard chat: topics and messages"),
                     group("", "surveys", {}, "Surveys: create, list, respond")};
  // to_command takes its row by value, so each row is moved in and is spent after this loop.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  out.push_back(std::move(messages));
  return out;
}

}  // namespace orv::commands
