// The interactive mode's read-and-answer loop.
#pragma once

#include "core/client.h"
#include "core/credentials.h"
#include "core/io.h"

namespace orv::interactive {

// A line is at most this many bytes; a longer one ends the session.
constexpr size_t kMaxLineBytes = 1 << 20;

// Reads lines from io.in (with line editing and history when both ends are a
// terminal), answers each through the client on io.out, and returns at a quit
// word or at the end of input. Backend failures are printed, never returned.
void runInteractive(Io& io, const Client& client, const Credentials& creds);

}  // namespace orv::interactive
