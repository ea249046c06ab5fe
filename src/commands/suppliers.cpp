#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows suppliers_commands() {
  return {
      group("", "quotations", {"quote", "rfq"}, "Quotations, RFQ responses, preparations"),
      group("", "suppliers", {"sup"}, "Supplier codes, ratings, prospective suppliers"),
  };
}

}  // namespace orv::commands
