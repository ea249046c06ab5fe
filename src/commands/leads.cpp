#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows leads_commands() {
  return {
      group("", "leads", {}, "Lead generation: companies, contacts, search jobs, outreach"),
  };
}

}  // namespace orv::commands
