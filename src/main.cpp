/*
 * Passes the command line and the build details to the command runner and returns its status as
 * the exit code of the process.
 */
#include <unistd.h>

#include <climits>
#include <iostream>
#include <string>
#include <vector>

#include "cli/root.h"

namespace orv {
extern const char* const kBuildVersion;
}

namespace {

// The running program with symbolic links resolved; empty when unknown.
std::string program_path() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  orv::Io io = orv::process_io();
  orv::BuildInfo build;
  build.version = orv::kBuildVersion;
  build.program_path = program_path();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = orv::cli::run_root(args, io, build);
  std::cout.flush();
  return status;
}
