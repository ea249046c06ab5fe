/*
 * Each call reads the variable anew, so later changes, such as COLS after a resize, show.
 */
#include "labels/curses_globals.h"

namespace orv::labels::curses_globals {

WINDOW* standard_screen() {
  return stdscr;
}
int screen_columns() {
  return COLS;
}
int screen_lines() {
  return LINES;
}
int colours() {
  return COLORS;
}
int colour_pairs() {
  return COLOR_PAIRS;
}

}  // namespace orv::labels::curses_globals
