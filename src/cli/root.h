// The program's root command: the tree of every command row, the pre-run hook
// that loads the configuration and builds the client, and the entry to run it.
#pragma once

#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "cli/context.h"

namespace orv::cli {

const CommandTree& command_tree();

// Loads the configuration, applies --output, and builds the one client.
Status prepare_context(Context& ctx, const std::string& output_flag);

// Runs the command line (without the program name); returns the exit status.
int run_root(const std::vector<std::string>& args, Io& io, const BuildInfo& build);

}  // namespace orv::cli
