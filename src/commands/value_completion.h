// Completion of values: what `orvcli __complete WORDS...` prints for the
// shells' completion scripts. The kind of value each argument and flag takes
// is declared on the command rows; the values come from the backend (cached
// for a minute per deployment and account), from the catalogue or from the
// rows themselves.
#pragma once

#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "cli/context.h"

namespace orv::commands {

// The hidden command's word; never listed in help or completion.
inline constexpr const char* kCompleteWord = "__complete";

// How long cached values stay fresh, and how long completion waits for the
// backend before it offers nothing.
inline constexpr int kCompletionCacheSeconds = 60;
inline constexpr int kCompletionWaitMillis = 1000;

// words: the command line after the program's name, the last one the word
// being completed (possibly empty). Prints the matching values one per line
// and returns 0, none when the backend is slow, away or refuses (a Tab never
// shows an error); returns 1 when the word takes no declared kind of value,
// so that the shell completes file names instead.
int complete_values(const cli::CommandTree& tree, const std::vector<std::string>& words, Io& io,
                    const BuildInfo& build);

}  // namespace orv::commands
