/*
 * Builds the surroundings a command runs in: process_io wires up the real streams, environment,
 * clock and terminal, while map_env answers environment lookups from a fixed map.
 */
#include "core/io.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/terminal.h"

namespace orv {

Io process_io() {
  Io io{std::cin, std::cout, std::cerr,
        [](const std::string& name) -> std::optional<std::string> {
          const char* v = std::getenv(name.c_str());
          // An unset variable gives nullopt, while one set to nothing gives an empty string.
          if (!v) return std::nullopt;
          return std::string(v);
        },
        [] { return std::chrono::system_clock::now(); }};
  io.in_fd = STDIN_FILENO;
  io.in_is_terminal = isatty(STDIN_FILENO) == 1;
  io.out_is_terminal = isatty(STDOUT_FILENO) == 1;
  io.read_password = [] { return read_password_from_terminal(STDIN_FILENO); };
  io.out_window = [] {
    winsize ws{};
    // This fails when standard output is a file or pipe, and the size is then 0 by 0.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return WindowSize{};
    return WindowSize{ws.ws_row, ws.ws_col};
  };
  return io;
}

EnvLookup map_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace orv
