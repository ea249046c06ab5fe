#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows todo_commands() {
  return {
      group("", "todo", {}, "Personal todo list: list, create, done, update, delete"),
  };
}

}  // namespace orv::commands
