// File-system helpers with error texts that name the path.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "util/result.h"

namespace orv {

// The file's bytes, nullopt when it does not exist, an error otherwise.
Result<std::optional<std::string>> read_file_if_exists(const std::string& path);

// Creates the folder and its missing parents with the given mode.
Status make_dirs(const std::string& path, mode_t mode);

// Writes through a temporary file in the same folder, flushed to disk, then
// renamed over the target: readers see the old or the new text, never a mix.
Status write_file_atomic(const std::string& path, const std::string& text, mode_t mode);

std::string dir_name(const std::string& path);
std::string errno_message(const std::string& op, const std::string& path, int err);

}  // namespace orv
