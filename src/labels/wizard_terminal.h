// The label wizard on the process's terminal (ncursesw): the alternate
// screen, keys and window sizes in, the model's view drawn out, backend
// queries on a worker thread so that keys keep being handled meanwhile.
#pragma once

#include "labels/wizard_model.h"
#include "util/result.h"

namespace orv::labels::wizard {

// The error when standard input or output is not a terminal.
inline constexpr const char* kNeedsTerminal =
    "labels print needs an interactive terminal: standard input and output must both be a "
    "terminal (use \"orvcli labels quick\" in scripts)";

// Runs the wizard until it ends and gives its final model. The terminal is
// given back as it was on every way out: the end of the wizard, an error, an
// exception, and the termination and crash signals. Fails without writing a
// byte when standard input or output is not a terminal.
Result<LabelModel> runOnTerminal(const Client& client);

}  // namespace orv::labels::wizard
