/*
 * Polls a descriptor without blocking until it reports something or a process-wide time budget
 * runs out.
 */
#include "core/ready_wait.h"

#include <poll.h>
#include <sched.h>

#include <atomic>

namespace orv {
namespace {
std::atomic<long long> g_spin_us{0};
}  // namespace

void set_ready_spin(std::chrono::microseconds budget) {
  g_spin_us = budget.count();
}

bool readable_soon(int fd) {
  const long long spin = g_spin_us.load(std::memory_order_relaxed);
  if (spin <= 0) return false;
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::microseconds(spin);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) return true;
    // Tested after the poll, so even the smallest budget gets one look; a failed poll counts as
    // not ready.
    if (Clock::now() >= until) return false;
    sched_yield();
  }
}

}  // namespace orv
