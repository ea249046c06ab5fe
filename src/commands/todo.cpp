// todo: the user's own todo list, kept by the backend.
#include <optional>
#include <utility>

#include "cli/context.h"
#include "commands/cell_columns.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {
namespace {

// Only the boolean true ticks the box: "true" as text, 1 or a missing field
// leave it open.
std::string status_cell(const json::Value& todo) {
  const json::Value& done = Field(todo, "done");
  // The type is tested before get<bool>() runs, so a missing field or a text never reaches the
  // conversion.
  return done.is_boolean() && done.get<bool>() ? "[x]" : "[ ]";
}

// STATUS is computed by status_cell, the other cells are read from one member each. CREATED names
// its members so that it can set a kind without giving a width.
const std::vector<CellColumn> kTodoColumns = {
    column_cell({"ID", "_id"}),
    {"STATUS", status_cell},
    column_cell({"TEXT", "text", 50}),
    column_cell({"DUE", "dueDate"}),
    column_cell({"LIST", "listName"}),
    column_cell({.header = "CREATED", .key = "createdAt", .kind = Column::DateTime}),
};

// Either failure, no login or no answer, goes back to the caller before anything is printed.
Status run_list(Context& ctx, const Invocation&) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->AuthQuery("manufacturing:listTodos");
  if (!answer) return answer.error();
  render_cells(ctx, kTodoColumns, *answer);
  return Ok{};
}

// A change to one todo, named by the one argument. The backend answers with
// the changed todo, which is not shown: the confirmation line says it all.
struct TodoChange {
  std::string use;
  std::string short_text;
  // Several changes may share one backend function; what tells them apart is then done and texts.
  std::string target;
  // Three states: no value leaves the field out of the request, while true and false are both
  // sent.
  std::optional<bool> done = {};
  // Each flag named in texts has to be declared here as well, since the handler reads it by name.
  std::vector<Flag> flags = {};
  // Backend key and text flag, sent only when the text is non-empty.
  std::vector<std::pair<std::string, std::string>> texts = {};
  std::string confirmation = {};
};

Command change_command(TodoChange row) {
  Command c;
  c.parent = "todo";
  c.use = row.use;
  c.short_text = row.short_text;
  // The handler reads inv.args[0] without looking at the count, and relies on this rule for it.
  c.args = ArgsRule::exact(1);
  c.arg_values = {ValueKind::TodoId};
  c.flags = row.flags;
  // The capture moves row away, so the fields above must be copied out before this line. Inside
  // the handler, row means the captured one.
  c.run = [row = std::move(row)](Context& ctx, const Invocation& inv) -> Status {
    if (Status s = ctx.requireAuth(); !s) return s;
    json::Value args = {{"todoId", inv.args[0]}};
    // Tests whether a value is present, not whether it is true: for `undone` the optional holds
    // false, the test passes and done is sent as false.
    if (row.done) args["done"] = *row.done;
    for (const auto& [key, flag] : row.texts)
      if (const std::string& v = inv.flags.text(flag); !v.empty()) args[key] = v;
    auto answer = ctx.client->AuthMutation(row.target, args);
    if (!answer) return answer.error();
    // The call can go through and its answer still report a failure, so the confirmation waits for
    // both checks.
    if (Status s = answer_succeeded(*answer); !s) return s;
    ctx.io.out << row.confirmation << "\n";
    return Ok{};
  };
  return c;
}

}  // namespace

CommandRows todo_commands() {
  // The text is always sent; details, due date and list name go along only when non-empty, so an
  // omitted flag adds no empty field to the request.
  DataCommand create = {
      .parent = "todo",
      .use = "create",
      .short_text = "Create a todo",
      .flags = {{"text", 0, FlagType::Text, "", "Todo text (required)", true},
                {"details", 0, FlagType::Text, "", "Additional details"},
                {"due", 0, FlagType::Text, "", "Due date (e.g. 2026-03-15)"},
                {"list", 0, FlagType::Text, "", "List/category name"}},
      .call = Call::AuthMutation,
      .target = "manufacturing:createTodo",
      .params = {flag_param("text", "text"), flag_if_non_empty("details", "details"),
                 flag_if_non_empty("dueDate", "due"), flag_if_non_empty("listName", "list")},
      .confirmation = "Todo created."};

  // `done`, `undone` and `update` call the same backend function and differ in the fields they
  // send; `delete` sends the id alone.
  std::vector<TodoChange> changes = {
      {.use = "done <todoId>",
       .short_text = "Mark a todo as done",
       .target = "manufacturing:updateTodo",
       .done = true,
       .confirmation = "Todo marked as done."},
      {.use = "undone <todoId>",
       .short_text = "Mark a todo as not done",
       .target = "manufacturing:updateTodo",
       .done = false,
       .confirmation = "Todo marked as not done."},
      {.use = "update <todoId>",
       .short_text = "Update a todo's text, due date, or list",
       .target = "manufacturing:updateTodo",
       .flags = {{"text", 0, FlagType::Text, "", "New text"},
                 {"due", 0, FlagType::Text, "", "New due date"},
                 {"list", 0, FlagType::Text, "", "New list name"}},
       .texts = {{"text", "text"}, {"dueDate", "due"}, {"listName", "list"}},
       .confirmation = "Todo updated."},
      {.use = "delete <todoId>",
       .short_text = "Delete a todo",
       .target = "manufacturing:deleteTodo",
       .confirmation = "Todo deleted."},
  };

  Command list;
  list.parent = "todo";
  list.use = "list";
  list.short_text = "List todos";
  list.run = run_list;

  CommandRows out = {
      group("", "todo", {}, "Personal todo list: list, create, done, update, delete"),
      std::move(list),
      to_command(std::move(create)),
  };
  // Each change moves into its own handler, which leaves the table empty of content but still
  // valid to destroy.
  for (auto& c : changes) out.push_back(change_command(std::move(c)));
  return out;
}

}  // namespace orv::commands
