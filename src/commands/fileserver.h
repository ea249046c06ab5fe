// The file server commands' size text, shared with their tests.
#pragma once

#include <cstdint>
#include <string>

namespace orv::commands {

// A byte count as the listings show it: "-" for 0, "512 B" below 1024
// (negative counts included), else one decimal and a binary unit letter
// ("1.5 KB", "1.0 MB", up to "EB").
std::string formatSize(std::int64_t bytes);

}  // namespace orv::commands
