// Terminal input without echo.
#pragma once

#include <string>

#include "util/result.h"

namespace orv {

// Reads one line from fd with echo off. Echo comes back on every way out,
// Ctrl-C and termination signals included. Fails when fd is not a terminal.
Result<std::string> read_password_from_terminal(int fd);

}  // namespace orv
