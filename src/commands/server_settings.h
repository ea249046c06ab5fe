// Settings shared by the commands that start a local server: secrets, which
// can come from a flag, a file or the environment, and listed values such as
// allowed origins.
#pragma once

#include <string>
#include <vector>

#include "commands/common.h"

namespace orv::commands {

// The secret of --<flag>, else of the file named by --<flag>-file ("-":
// standard input), else of the environment variable (none when env is
// null); empty when none is set. A secret typed as a flag shows in the
// process list, so it gets a warning on standard error.
Result<std::string> secretSetting(Context& ctx, const Invocation& inv, const std::string& flag,
                                  const char* env);

// The --<flag>-file flag that goes with a secret flag.
Flag secretFileFlag(const std::string& flag);

// The values of a repeatable flag, else the environment variable's list;
// both may separate values by commas, with blanks around them.
std::vector<std::string> listSetting(const Context& ctx, const Invocation& inv, const char* flag,
                                     const char* env);

// A switch: on when the flag is given, else as the environment variable
// says (off when unset or empty). A value parse_bool does not know is an
// error naming the variable: a switch that guards something must not fail
// open.
Result<bool> boolSetting(const Context& ctx, const Invocation& inv, const char* flag,
                         const char* env);

}  // namespace orv::commands
