// Manual pages generated from the command tree: orvcli(1) for the program and
// its top-level commands, and one page per top-level group
// (orvcli-materials(1) and so on) with every command below it, its flags,
// aliases and examples. Built at build time, so the pages always describe
// the commands the program has.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cli/command_tree.h"

namespace orv::cli {

// File name ("orvcli.1", "orvcli-materials.1") to the page's roff text.
std::map<std::string, std::string> man_pages(const Node& root, std::string_view version);

}  // namespace orv::cli
