// The curses variables the wizard reads, as functions: the program loads
// ncursesw only when the wizard opens (labels/curses_lazy.cpp), so it cannot
// refer to the library's variables directly. Programs that link ncursesw get
// the plain reads (curses_globals.cpp); the program's own definitions take
// their place, so that archive member is never linked into it.
#pragma once

#include <curses.h>

namespace orv::labels::curses_globals {

WINDOW* standard_screen();  // stdscr
int screen_columns();       // COLS
int screen_lines();         // LINES
int colours();              // COLORS
int colour_pairs();         // COLOR_PAIRS

}  // namespace orv::labels::curses_globals
