// Help and usage texts of a command, laid out like the usual Go CLI tools.
#pragma once

#include <string>

#include "cli/command_tree.h"

namespace orv::cli {

std::string usage_text(const Node& node);  // "Usage:\n  ...", flags, sub-commands
std::string help_text(const Node& node);   // long text (or short), blank line, usage
// The word shown after a flag for its value ("string", "int"...); empty for a
// switch.
const char* flag_type_word(FlagType t);

}  // namespace orv::cli
