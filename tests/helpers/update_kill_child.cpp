// Runs one self-update and kills itself with SIGKILL when the update reaches
// the named step. The update tests start it as a fresh process: forking the
// test binary, whose sandbox threads may hold allocator locks, can leave the
// child waiting on a lock nobody will release.
//
// usage: orvcli_update_kill_child <download-origin> <target> <temp-dir> <step>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/self_update.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <download-origin> <target> <temp-dir> <step>\n", argv[0]);
    return 2;
  }
  orv::SelfUpdateOptions o;
  o.download_base_url = argv[1];
  o.target_path = argv[2];
  o.system_temp_dir = argv[3];
  o.current_version = "v1.3.0";
  o.os_name = "linux";
  o.arch_name = "amd64";
  o.manifest_timeout = o.download_timeout = o.digest_timeout = std::chrono::seconds(20);
  const std::string at = argv[4];
  o.at_step = [&at](std::string_view step) {
    if (step == at) ::raise(SIGKILL);
  };
  (void)orv::self_update(o);
  return 0;  // the step was never reached
}
