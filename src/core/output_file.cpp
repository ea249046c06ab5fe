/*
 * Sends text to a named file or, for "-", to the given stream, which is flushed so that a failed
 * write is reported here and not lost later.
 */
#include "core/output_file.h"

#include "util/fs.h"

namespace orv {

Status check_output(const std::string& path) {
  if (is_standard_output(path)) return Ok{};
  return check_output_file(path);
}

Status write_output(const std::string& path, std::string_view text, std::ostream& standard_output) {
  if (!is_standard_output(path)) return write_output_file(path, text);
  standard_output.write(text.data(), static_cast<std::streamsize>(text.size()));
  standard_output.flush();
  if (!standard_output) return make_error("cannot write standard output");
  return Ok{};
}

}  // namespace orv
