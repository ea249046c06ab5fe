#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows collaboration_commands() {
  return {
      group("", "chat", {}, "Dashboard chat: topics and messages"),
      group("", "surveys", {}, "Surveys: create, list, respond"),
  };
}

}  // namespace orv::commands
