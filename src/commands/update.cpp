// update: replace the running program with the newest published build.
#include <string>

#include "build_settings.h"
#include "commands/common.h"
#include "commands/registry.h"
#include "core/self_update.h"

namespace orv::commands {
namespace {

std::string long_text() {
  std::string base = build::kDownloadURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return "Download and install the latest version of orvcli.\n"
         "\n"
         "  Windows: replaces the current binary (may need admin if in Program Files)\n"
         "  macOS:   replaces the current binary\n"
         "  Linux:   replaces the current binary\n"
         "\n"
         "The binary is downloaded from " +
         base + "/downloads/.";
}

// Talks only to the download server, whose address is fixed in the build;
// no login, no configured URL.
Status run_update(Context& ctx, const Invocation&) {
  SelfUpdateOptions options;
  options.download_base_url = build::kDownloadURL;
  options.target_path = ctx.build.program_path;
  options.current_version = ctx.build.version;
  options.system_temp_dir = ctx.io.env_or("TMPDIR");
  options.progress = &ctx.io.out;
  SelfUpdateReport report = self_update(options);
  if (report.failure) return update_command_error(*report.failure);
  return Ok{};
}

}  // namespace

CommandRows update_commands() {
  Command c;
  c.use = "update";
  c.short_text = "Update orvcli to the latest version";
  c.long_text = long_text();
  c.run = run_update;
  c.paged = false;  // reports its progress as it goes
  return {c};
}

}  // namespace orv::commands
