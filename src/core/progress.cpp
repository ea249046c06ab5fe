#include "core/progress.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace orv {

ProgressDisplay ProgressDisplay::of(const Io& io) {
  const bool terminal = &io.err == &std::cerr && isatty(STDERR_FILENO) == 1;
  return {io.err, terminal, io.now};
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

std::string format_bytes(double bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(static_cast<std::uint64_t>(bytes)) + " B";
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
