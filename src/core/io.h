// The process's surroundings, passed in so that commands can run in-process in
// tests: streams, environment, clock and terminal facts.
#pragma once

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "util/result.h"

namespace orv {

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;
// Reads one line from the terminal without echo; an error when there is no
// terminal to read from.
using PasswordReader = std::function<Result<std::string>()>;

// A terminal window's size in characters; zero when unknown.
struct WindowSize {
  int rows = 0;
  int cols = 0;
};

struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  EnvLookup env;
  Clock now;
  // The descriptor behind `in` when it is the process's own standard input
  // (servers read it directly); -1 for in-process streams.
  int in_fd = -1;
  bool in_is_terminal = false;
  bool out_is_terminal = false;
  PasswordReader read_password = [] { return Result<std::string>(make_error("not a terminal")); };
  // The size of the window standard output shows in, asked when needed.
  std::function<WindowSize()> out_window = [] { return WindowSize{}; };

  std::string env_or(const std::string& name, const std::string& fallback = "") const {
    if (!env) return fallback;
    auto v = env(name);
    return v ? *v : fallback;
  }
};

// The real process: std streams, getenv, system clock, isatty.
Io process_io();

// An environment backed by a map, for tests and for child processes.
EnvLookup map_env(std::map<std::string, std::string> values);

}  // namespace orv
