// Running another program (the print spooler's lp, dpkg-query) with the
// environment of core/child_env.h, feeding it input and collecting what it
// writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orv {

struct ChildRun {
  std::string output;   // standard output and error, interleaved as written
  std::string failure;  // empty when the program exited with status 0
};

// Runs argv (argv[0] looked up on PATH) with `input` on its standard input.
// An error only when the program could not be started or waited for.
Result<ChildRun> run_child(const std::vector<std::string>& argv, std::string_view input = {});

}  // namespace orv
