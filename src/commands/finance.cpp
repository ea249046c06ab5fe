#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows finance_commands() {
  return {
      group("", "invoices", {"inv"}, "Invoices, lines, and payments"),
      group("", "accounts", {"acc"}, "Manage accounts (customers, suppliers)"),
  };
}

}  // namespace orv::commands
