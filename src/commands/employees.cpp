// employees: the staff list.
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {

// Neither command has code of its own here: each row describes a query, and to_command turns it
// into a command.
CommandRows employees_commands() {
  std::vector<DataCommand> rows = {
      {.parent = "employees",
       .use = "list",
       .short_text = "List all employees",
       .target = "dashboard:listEmployees",
       .columns = {{"CODE", "code"},
                   {"NAME", "name", 30},
                   {"DEPARTMENT", "department"},
                   {"TITLE", "title"},
                   {"STATUS", "status"}}},
      {.parent = "employees",
       .use = "get <code>",
       .short_text = "Get employee details",
       .target = "dashboard:getEmployee",
       .params = {positional("code")},
       .arg_values = {ValueKind::EmployeeId}},
  };

  // The group goes in first and the rows follow in table order: employees, list, get.
  CommandRows out = {group("", "employees", {"emp"}, "Manage employees")};
  // Each row is moved from, so the table must not be read after this loop.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  return out;
}

}  // namespace orv::commands
