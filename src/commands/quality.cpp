/*
 * Contributes three groups with short aliases, checklists, calibration and quality, and puts no
 * leaf commands under them.
 */
#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows quality_commands() {
  return {
      group("", "checklists", {"cl"}, "Checklist templates and runs"),
      group("", "calibration", {"cal"}, "Calibration templates and records"),
      group("", "quality", {"qa"}, "Quality: concerns, non-conformances, inspections, reports"),
  };
}

}  // namespace orv::commands
