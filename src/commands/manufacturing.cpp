// manufacturing: the production resources the platform manages, read only.
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"

namespace orv::commands {
namespace {

// A list printed as the backend answers it, whatever the output format.
DataCommand raw_list(std::string use, std::string short_text, std::string fn) {
  // Leaving out columns is what makes the row a raw list, and leaving out call keeps the default
  // call kind. The function name is passed whole, so a row may point at another module, as shifts
  // does with shifts:listTemplates.
  return {.parent = "manufacturing",
          .use = std::move(use),
          .short_text = std::move(short_text),
          .target = std::move(fn)};
}

}  // namespace

// Mixes full entries with raw_list rows in one table; a list that should print as a table needs
// the full form, because raw_list has no place for columns.
CommandRows manufacturing_commands() {
  // The stations row sets SiteGet, so its target is a site path instead of a module:function name.
  std::vector<DataCommand> rows = {
      {.parent = "manufacturing",
       .use = "machines",
       .short_text = "List machines",
       .target = "manufacturing:listMachines",
       .columns = {{"ID", "_id"},
                   {"NAME", "name", 25},
                   {"CODE", "code"},
                   {"TYPE", "type"},
                   {"STATUS", "status"}}},
      {.parent = "manufacturing",
       .use = "machine <id>",
       .short_text = "Get machine details",
       .target = "manufacturing:getMachine",
       .params = {positional("machineId")}},
      {.parent = "manufacturing",
       .use = "tools",
       .short_text = "List test tools",
       .target = "manufacturing:listTestTools",
       .columns = {{"ID", "_id"},
                   {"NAME", "name", 25},
                   {"SERIAL", "serialNumber"},
                   {"TYPE", "type"},
                   {.header = "CALIBRATION_DUE", .key = "calibrationDue", .kind = Column::Date}}},
      raw_list("competencies", "List competency definitions", "manufacturing:listCompetencies"),
      raw_list("employee-competencies", "List employee competency assignments",
               "manufacturing:listEmployeeCompetencies"),
      raw_list("shifts", "List shift templates", "shifts:listTemplates"),
      raw_list("tooling", "List tooling categories and instances",
               "manufacturing:listToolingCategories"),
      {.parent = "manufacturing",
       .use = "stations",
       .short_text = "List machine stations (sensor-enabled)",
       .call = Call::SiteGet,
       .target = "/mobile/sensor/stations"},
  };

  // This name must match the .parent text, which also stands inside raw_list.
  CommandRows out = {group("", "manufacturing", {"mfg"},
                           "Manufacturing: machines, tools, competencies, shifts, sensors")};
  // Entries are moved out in table order, giving 1 group and 8 commands; rows is spent afterwards.
  for (auto& r : rows) out.push_back(to_command(std::move(r)));
  return out;
}

}  // namespace orv::commands
