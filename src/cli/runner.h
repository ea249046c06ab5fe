// Runs one command line against the command tree: resolves the command path,
// parses flags, checks positional arguments, runs the pre-run hook and the
// handler. Failures print "Error: <message>" and the usage on standard error
// and give exit status 1.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "cli/context.h"

namespace orv::cli {

// Prepares the context (configuration, client) before a runnable command.
using PreRun = std::function<Status(Context&, const std::string& output_flag)>;

// The first word of a command line that names a command (skipping the
// global flags and their values); empty when there is none.
std::string first_command_word(const std::vector<std::string>& args);

int run_command_line(const CommandTree& tree, const std::vector<std::string>& args, Io& io,
                     const BuildInfo& build, const PreRun& pre_run);

}  // namespace orv::cli
