/*
 * Draws and erases a single status line on the error stream, driven either by the caller's
 * update() calls or by a timer thread. Both displays rewrite the line in place and draw nothing
 * when the display is not a terminal. The spinner also shares a drawn flag and the saved signal
 * actions with a signal handler. That state is process-wide, so one spinner must be gone before
 * another is built.
 */
#include "core/progress.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace orv {

ProgressDisplay ProgressDisplay::of(const Io& io) {
  const bool terminal =
      &io.err == &std::cerr && isatty(STDERR_FILENO) == 1 && io.env_or("TERM") != "dumb";
  const bool colour = io.env_or("NO_COLOR").empty();
  return {io.err, terminal, io.now, colour};
}

TransferProgress::TransferProgress(ProgressDisplay display)
    : m_display(std::move(display)), m_start(m_display.now()) {}

TransferProgress::~TransferProgress() {
  finish();
}

void TransferProgress::update(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!m_display.is_terminal) return;
  const auto now = m_display.now();
  const auto elapsed = now - m_start;
  if (elapsed <= kDelay) return;
  // With updates at 500, 501, 560 and 601 ms, only those at 501 and 601 draw: the delay must be
  // exceeded, and redraws are at least 100 ms apart.
  if (m_last_draw && now - *m_last_draw < kRedrawInterval) return;
  m_last_draw = now;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Back to the line's start and clear it, so a shorter text leaves no tail.
  m_display.err << "\r" << progress_text(received, total, seconds) << "\x1b[K" << std::flush;
  m_drawn = true;
}

void TransferProgress::finish() {
  if (!m_drawn) return;
  m_display.err << "\r\x1b[K" << std::flush;
  m_drawn = false;
}

namespace {

// Ctrl-C or a termination signal while the spinner shows: the line is
// cleared, so that the shell's prompt does not start after "Waiting for the
// server...", and the signal then does what it would have done.
std::atomic<bool> g_spinner_drawn{false};
constexpr int kSpinnerSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_spinner_old[std::size(kSpinnerSignals)];

void clear_spinner_and_raise(int sig) {
  // The exchange lets the line be cleared once only. Plain write() is used because stream output
  // is not allowed in a signal handler.
  if (g_spinner_drawn.exchange(false)) {
    const char clear[] = "\r\x1b[K";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, clear, sizeof clear - 1);
  }
  // The earlier action must be back before the raise, or this handler would run again. The raised
  // signal stays blocked until the handler returns.
  for (size_t i = 0; i < std::size(kSpinnerSignals); ++i)
    if (kSpinnerSignals[i] == sig) sigaction(sig, &g_spinner_old[i], nullptr);
  std::raise(sig);
}

}  // namespace

WaitSpinner::WaitSpinner(const ProgressDisplay& display)
    : m_err(display.err), m_colour(display.colour) {
  if (!display.is_terminal) return;
  struct sigaction sa {};
  sa.sa_handler = clear_spinner_and_raise;
  sigemptyset(&sa.sa_mask);
  // Installed before the thread starts, so no frame is ever drawn without the handler in place.
  for (size_t i = 0; i < std::size(kSpinnerSignals); ++i)
    sigaction(kSpinnerSignals[i], &sa, &g_spinner_old[i]);
  m_thread = std::thread([this] { spin(); });
}

WaitSpinner::~WaitSpinner() {
  // No thread means the constructor returned early and left no signal actions to restore.
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_done = true;
  }
  m_cv.notify_one();
  // Joining first means the last frame is erased before the old signal actions return and the
  // caller prints again.
  m_thread.join();
  for (size_t i = 0; i < std::size(kSpinnerSignals); ++i)
    sigaction(kSpinnerSignals[i], &g_spinner_old[i], nullptr);
}

void WaitSpinner::spin() {
  std::unique_lock<std::mutex> lock(m_mu);
  // True when the destructor set m_done within the delay: nothing was drawn, so nothing needs
  // erasing.
  if (m_cv.wait_for(lock, kDelay, [this] { return m_done; })) return;
  std::size_t frame = 0;
  do {
    m_err << "\r" << spinner_text(frame++, m_colour) << "\x1b[K" << std::flush;
    g_spinner_drawn = true;
  } while (!m_cv.wait_for(lock, kFrame, [this] { return m_done; }));
  g_spinner_drawn = false;
  m_err << "\r\x1b[K" << std::flush;
}

std::string spinner_text(std::size_t frame, bool colour) {
  static const char* const kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  const std::string mark = kFrames[frame % std::size(kFrames)];
  return (colour ? "\x1b[36m" + mark + "\x1b[0m" : mark) + " Waiting for the server...";
}

std::string format_bytes(double bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(static_cast<std::uint64_t>(bytes)) + " B";
  // The first division moves the index to 0: 1536 becomes 1.5 KiB. Index 3 is the last, so larger
  // values stay in TiB.
  int unit = -1;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f %s", bytes, kUnits[unit]);
  return buf;
}

std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                          double seconds) {
  std::string text = format_bytes(static_cast<double>(received));
  if (total) text += " / " + format_bytes(static_cast<double>(*total));
  if (seconds > 0) text += "  " + format_bytes(static_cast<double>(received) / seconds) + "/s";
  return text;
}

}  // namespace orv
