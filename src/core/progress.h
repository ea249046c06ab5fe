// A one-line progress report of a transfer on the error stream: bytes so far,
// the total when known, and the rate. Drawn only on a terminal and only once
// the transfer has run longer than a short delay, so quick transfers and
// piped runs print nothing extra.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "core/io.h"

namespace orv {

// Where a progress line may go: the error stream, whether it is a terminal,
// and the clock that measures the transfer.
struct ProgressDisplay {
  std::ostream& err;
  bool is_terminal = false;
  Clock now;

  // The process's error stream when it is a terminal; streams of in-process
  // runs are not.
  static ProgressDisplay of(const Io& io);
};

class TransferProgress {
 public:
  static constexpr std::chrono::milliseconds kDelay{500};
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  // The transfer starts now (by the display's clock).
  explicit TransferProgress(ProgressDisplay display);
  ~TransferProgress();  // clears a drawn line
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  void update(std::uint64_t received, std::optional<std::uint64_t> total);
  // Clears the line, if one was drawn, so that what follows starts clean.
  void finish();
  bool drawn() const { return m_drawn; }

 private:
  ProgressDisplay m_display;
  std::chrono::system_clock::time_point m_start;
  std::optional<std::chrono::system_clock::time_point> m_last_draw;
  bool m_drawn = false;
};

// "812 B", "1.5 KiB", "40.0 MiB": binary units, one decimal above bytes.
std::string format_bytes(double bytes);

// The text of a progress line: "1.5 MiB / 4.0 MiB  750.0 KiB/s", without the
// total when it is unknown.
std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                          double seconds);

}  // namespace orv
