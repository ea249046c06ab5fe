#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows orders_commands() {
  return {
      group("", "sales-orders", {"so"}, "Sales orders from ERP"),
      group("", "production-orders", {"po"}, "Production orders from ERP"),
      group("", "purchase-orders", {"pur"}, "Purchase orders from ERP"),
  };
}

}  // namespace orv::commands
