// Shell completion scripts generated from the command tree. Each script holds
// the tree as static tables (command words with their aliases, every command's
// flags, the values of --output), so commands added to the tree appear in the
// next generated script without further work.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_tree.h"
#include "util/result.h"

namespace orv::cli {

// The shells a script can be generated for, in the order help lists them.
const std::vector<std::string>& completion_shells();

// The completion script for `shell` ("bash", "zsh", "fish" or "powershell")
// over the tree below `root`. A `help` command and a `completion` group are
// completed even when the tree does not hold them as rows.
Result<std::string> completion_script(const Node& root, std::string_view shell);

}  // namespace orv::cli
