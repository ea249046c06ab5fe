// Long output at a terminal goes through a pager, as git and gh do.
#pragma once

#include <string>
#include <string_view>

#include "core/io.h"
#include "util/result.h"

namespace orv {

// The pager's shell command: ORVCLI_PAGER when set (set and empty: none),
// else PAGER when non-empty, else "less -FRX" when less is on PATH, else
// none ("").
std::string pager_command(const Io& io);

// The lines text fills in a window cols characters wide (0: no wrapping).
size_t display_lines(std::string_view text, int cols);

// Runs the command with /bin/sh, text on its standard input and the
// terminal for its output, and waits for it. A pager quit before reading
// everything is no error; one that cannot be started is.
Status run_pager(const std::string& command, std::string_view text);

}  // namespace orv
