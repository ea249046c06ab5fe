// The usage-examples text shown by `orvcli examples`.
#pragma once

#include <string_view>

namespace orv::commands {

// The whole text, UTF-8, ending with a line break.
std::string_view examples_text();

}  // namespace orv::commands
