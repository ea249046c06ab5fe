#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows org_commands() {
  return {
      group("", "projects", {"proj"}, "Projects and material assignments"),
      group("", "org", {}, "Organization: info, users, chart, subscriptions"),
  };
}

}  // namespace orv::commands
