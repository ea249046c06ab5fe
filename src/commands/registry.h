// Every command file contributes its rows; the root puts them together.
#pragma once

#include <vector>

#include "cli/command.h"

namespace orv::commands {

using CommandRows = std::vector<cli::Command>;

CommandRows api_commands();            // api
CommandRows auth_commands();           // login, logout, whoami, config
CommandRows backup_commands();         // backup
CommandRows collaboration_commands();  // chat, surveys
CommandRows commodity_commands();      // commodity
CommandRows documents_commands();      // documents
CommandRows email_commands();          // email
CommandRows employees_commands();      // employees
CommandRows erp_commands();            // erp
CommandRows erpnext_commands();        // erpnext
CommandRows examples_commands();       // examples
CommandRows fileserver_commands();     // files
CommandRows finance_commands();        // invoices, accounts
CommandRows interactive_commands();    // interactive
CommandRows inventory_commands();      // inventory, box, delivery-notes
CommandRows labels_commands();         // labels
CommandRows leads_commands();          // leads
CommandRows manufacturing_commands();  // manufacturing
CommandRows materials_commands();      // materials, recipes
CommandRows mcp_commands();            // mcp
CommandRows orders_commands();         // sales-orders, production-orders, purchase-orders
CommandRows org_commands();            // org, projects
CommandRows quality_commands();        // checklists, calibration, quality
CommandRows rpc_commands();            // rpc
CommandRows services_commands();       // services
CommandRows suppliers_commands();      // suppliers, quotations
CommandRows todo_commands();           // todo
CommandRows update_commands();         // update
CommandRows webhooks_commands();       // webhook
CommandRows wiki_commands();           // wiki

}  // namespace orv::commands
