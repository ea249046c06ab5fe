// A file the user names for the program to write, where "-" stands for
// standard output (see write_output_file() in util/fs.h for the rest).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orv {

inline bool is_standard_output(const std::string& path) {
  return path == "-";
}

// Refuses what write_output() would refuse, before any work is done.
Status check_output(const std::string& path);

// The text at path, or on standard_output for "-".
Status write_output(const std::string& path, std::string_view text, std::ostream& standard_output);

}  // namespace orv
