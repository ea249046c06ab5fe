// Where the interactive mode's lines come from: a plain stream, or the
// terminal through libedit (loaded only when a session needs it).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/io.h"

namespace orv::interactive {

class LineReader {
 public:
  virtual ~LineReader() = default;
  // Shows the prompt (painted with the SGR parameters `sgr`, none when
  // empty) and reads one line without its line break. Nothing at the end of
  // input, on a read error, or when the line is longer than max_bytes; an
  // empty line when Ctrl-C dropped what was typed at the terminal.
  virtual std::optional<std::string> read(std::string_view prompt, std::string_view sgr) = 0;
};

// Lines of io.in; the prompt goes to io.out.
std::unique_ptr<LineReader> stream_line_reader(Io& io, size_t max_bytes);

// Line editing with the arrow keys and the session's history on the
// process's terminal. Nothing when libedit cannot be loaded. The caller
// flushes io.out before each read (libedit writes through stdio).
std::unique_ptr<LineReader> terminal_line_reader(size_t max_bytes);

}  // namespace orv::interactive
