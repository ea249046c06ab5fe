// The curses functions the label wizard calls, loaded from the system's
// shared ncursesw (and the terminfo library it brings) when the wizard opens
// its screen.
//
// Only the wizard draws with curses; linking the libraries made every start
// map and relocate them. The definitions forward to the real functions (see
// core/lazy_library.h). Only the program links this file; tests link ncursesw
// itself. A new curses call in the library needs a row here, or the program
// fails to link.
#define NCURSES_NOMACROS 1
#include <curses.h>

#include "core/lazy_library.h"
#include "labels/curses_globals.h"

namespace {

#define ORV_STR2(x) #x
#define ORV_STR(x) ORV_STR2(x)
// The terminfo functions live in libtinfo, which ncursesw loads: a lookup in
// ncursesw's handle finds them there.
constinit orv::lazy::Library kCurses("libncursesw.so." ORV_STR(NCURSES_VERSION_MAJOR), "ncursesw");

}  // namespace

ORV_FORWARD(kCurses, SCREEN*, newterm, (const char* type, FILE* out, FILE* in), (type, out, in))
ORV_FORWARD_VOID(kCurses, delscreen, (SCREEN * screen), (screen))
ORV_FORWARD(kCurses, int, endwin, (void), ())
ORV_FORWARD(kCurses, int, raw, (void), ())
ORV_FORWARD(kCurses, int, noecho, (void), ())
ORV_FORWARD(kCurses, int, nonl, (void), ())
ORV_FORWARD(kCurses, int, curs_set, (int visibility), (visibility))
ORV_FORWARD(kCurses, int, set_escdelay, (int ms), (ms))
ORV_FORWARD(kCurses, int, keypad, (WINDOW * win, bool on), (win, on))
ORV_FORWARD(kCurses, char*, tigetstr, (const char* cap), (cap))
ORV_FORWARD(kCurses, bool, has_colors, (void), ())
ORV_FORWARD(kCurses, int, start_color, (void), ())
ORV_FORWARD(kCurses, int, use_default_colors, (void), ())
ORV_FORWARD(kCurses, int, init_pair, (NCURSES_PAIRS_T pair, NCURSES_COLOR_T fg, NCURSES_COLOR_T bg),
            (pair, fg, bg))
ORV_FORWARD(kCurses, int, wattrset, (WINDOW * win, int attrs), (win, attrs))
ORV_FORWARD(kCurses, int, werase, (WINDOW * win), (win))
ORV_FORWARD(kCurses, int, wmove, (WINDOW * win, int y, int x), (win, y, x))
ORV_FORWARD(kCurses, int, waddnstr, (WINDOW * win, const char* s, int n), (win, s, n))
ORV_FORWARD(kCurses, int, wrefresh, (WINDOW * win), (win))
ORV_FORWARD_VOID(kCurses, wtimeout, (WINDOW * win, int delay), (win, delay))
ORV_FORWARD(kCurses, int, wget_wch, (WINDOW * win, wint_t* ch), (win, ch))
ORV_FORWARD(kCurses, int, unget_wch, (const wchar_t ch), (ch))

// The variables, read through their addresses in the loaded libraries.
namespace orv::labels::curses_globals {
namespace {

template <typename T>
T read(const char* name) {
  return *static_cast<T*>(kCurses.symbol(name));
}

}  // namespace

WINDOW* standard_screen() {
  return read<WINDOW*>("stdscr");
}
int screen_columns() {
  return read<int>("COLS");
}
int screen_lines() {
  return read<int>("LINES");
}
int colours() {
  return read<int>("COLORS");
}
int colour_pairs() {
  return read<int>("COLOR_PAIRS");
}

}  // namespace orv::labels::curses_globals
