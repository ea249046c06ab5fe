#include "commands/common.h"
#include "commands/registry.h"

namespace orv::commands {

CommandRows fileserver_commands() {
  return {
      group("", "files", {"fs", "smb"}, "File server (SMB): browse and download files (READ-ONLY)"),
  };
}

}  // namespace orv::commands
