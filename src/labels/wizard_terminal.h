// The label wizard on the process's terminal (ncursesw): the alternate
// screen, keys and window sizes in, the model's view drawn out, backend
// queries on a worker thread so that keys keep being handled meanwhile.
#pragma once

#include "labels/wizard_model.h"
#include "util/result.h"

namespace orv::labels::wizard {

// Without a controlling terminal there is nowhere to draw the wizard.
inline constexpr const char* kNeedsTerminal =
    "labels print needs an interactive terminal: this process has no controlling terminal to "
    "draw the wizard on (use \"orvcli labels quick\" in scripts)";

struct TerminalOptions {
  std::string term;    // the terminal type (TERM)
  bool colour = true;  // false when NO_COLOR asks for none
};

// Runs the wizard on the controlling terminal (/dev/tty) until it ends and
// gives its final model; standard input and output are left alone, so that
// the label can go down a pipe to the printer. The terminal is given back as
// it was on every way out: the end of the wizard, an error, an exception,
// and the termination and crash signals. A query still running when the
// wizard ends is abandoned, not waited for. Fails without drawing anything
// when there is no controlling terminal or it cannot move the cursor.
Result<LabelModel> runOnTerminal(const Client& client, const TerminalOptions& options);

}  // namespace orv::labels::wizard
