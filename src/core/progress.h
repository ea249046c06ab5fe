// One line of feedback on the error stream while the user waits: the
// progress of a transfer (bytes so far, the total when known, the rate), or a
// spinner while a backend call is answered. Drawn only on a terminal and only
// once the wait has run longer than a short delay, so quick calls and piped
// runs print nothing extra; erased before anything else is printed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "core/io.h"

namespace orv {

// Where a progress line may go: the error stream, whether it is a terminal
// that can redraw a line, the clock that measures the transfer, and whether
// colour is welcome.
struct ProgressDisplay {
  std::ostream& err;
  bool is_terminal = false;
  Clock now;
  bool colour = false;

  // The process's error stream when it is a terminal whose TERM is not
  // "dumb"; streams of in-process runs are not. Colour unless NO_COLOR is set.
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

// A spinner with "Waiting for the server..." while a call is answered: drawn
// once the wait passes kDelay, turned every kFrame, erased when the object
// goes. It keeps real time on a thread of its own, since the caller is
// blocked in the call meanwhile.
class WaitSpinner {
 public:
  static constexpr std::chrono::milliseconds kDelay{300};
  static constexpr std::chrono::milliseconds kFrame{100};

  // Nothing is drawn unless the display is a terminal.
  explicit WaitSpinner(const ProgressDisplay& display);
  ~WaitSpinner();
  WaitSpinner(const WaitSpinner&) = delete;
  WaitSpinner& operator=(const WaitSpinner&) = delete;

 private:
  void spin();

  std::ostream& m_err;
  bool m_colour;
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_done = false;
  std::thread m_thread;
};

// The text of one spinner frame, without the line control.
std::string spinner_text(std::size_t frame, bool colour);

// "812 B", "1.5 KiB", "40.0 MiB": binary units, one decimal above bytes.
std::string format_bytes(double bytes);

// The text of a progress line: "1.5 MiB / 4.0 MiB  750.0 KiB/s", without the
// total when it is unknown.
std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total,
                          double seconds);

}  // namespace orv
