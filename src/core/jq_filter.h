// A jq expression applied to a command's JSON output. The jq library is
// loaded when the first filter is compiled, so a run without --jq never maps
// it.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orv {

class JqFilter {
 public:
  // Fails with "invalid jq expression %q: <jq's message>", or when the
  // library cannot be loaded.
  static Result<JqFilter> compile(const std::string& expression);

  // Runs the expression over every JSON value in `text` (one or several, as
  // jq reads its input). Strings come out raw, one per line; other results as
  // compact JSON in the program's encoding. Fails when the text is not JSON
  // or the expression fails on it.
  Status apply(std::string_view text, std::ostream& out) const;

  JqFilter(JqFilter&&) noexcept;
  JqFilter& operator=(JqFilter&&) noexcept;
  ~JqFilter();

 private:
  struct State;
  explicit JqFilter(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace orv
