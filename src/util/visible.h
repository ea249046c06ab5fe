// Text from elsewhere (the backend, a file, a peer) made safe to show on a
// terminal: control characters become visible escapes instead of moving the
// cursor, changing the title or colours, or splitting a line.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// Line breaks and tabs in a text meant to span lines (a wiki page, an answer
// that is not JSON): shown as they are, or escaped like any other control.
enum class Breaks { Escape, Keep };

// The text with every C0 control, DEL and C1 control (U+0080 to U+009F)
// written as an escape: "\e" for ESC, "\n", "\r", "\t", and "\xNN" or
// "\u00NN" for the rest. Bytes that are not UTF-8 become "\xNN" as well, so
// the result is valid UTF-8. Backslashes are left alone: a path or a regular
// expression reads as it was written. Escaping twice changes nothing more.
std::string visible(std::string_view text, Breaks breaks = Breaks::Escape);

// Whether visible() would change the text (a quick test for long tables).
bool needs_escape(std::string_view text, Breaks breaks = Breaks::Escape);

}  // namespace orv
