// Waiting for input that is usually about to arrive.
#pragma once

#include <chrono>

namespace orv {

// How long a reader watches a descriptor on the CPU before it sleeps in the
// kernel. Off (zero) unless a conversation-style server turns it on: when a
// client sends its next request right after reading a reply, and the backend
// on the same machine answers within tens of microseconds, being put to
// sleep and woken again costs more than the wait itself on a virtual
// machine. Servers with many threads leave it off: their threads would take
// the CPU from each other.
void set_ready_spin(std::chrono::microseconds budget);

// True once `fd` has input (or an end or error to report) within the spin
// budget; false when the budget ran out first or spinning is off. Yields the
// CPU between looks so that whoever is about to write can run.
bool readable_soon(int fd);

}  // namespace orv
