// Secrets that guard the local servers: compared in constant time, read from
// a file so that they stay out of the process list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orv {

// Equality that takes the same time wherever the texts differ, and whatever
// their lengths (both sides are hashed first).
bool sameSecret(std::string_view a, std::string_view b);

// A secret kept in a file: its text without the line break an editor or
// `echo` leaves at the end. Only a regular file of at most kSecretFileLimit
// bytes is read. An empty file is an error: it would otherwise turn the
// guard off without a word.
Result<std::string> readSecretFile(const std::string& path);
inline constexpr std::size_t kSecretFileLimit = std::size_t{64} << 10;

// The one-line warning for a secret given on the command line, where every
// user of the machine can read it.
std::string secretFlagWarning(std::string_view flag, std::string_view env_var);

}  // namespace orv
