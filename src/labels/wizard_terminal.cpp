#define NCURSES_WIDECHAR 1
#include "labels/wizard_terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/http.h"
#include "labels/curses_globals.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace orv::labels::wizard {
namespace {

// The window curses draws the whole screen in.
WINDOW* main_window() {
  return curses_globals::standard_screen();
}

// ---- giving the terminal back ----

std::atomic<bool> g_screen_up{false};

constexpr int kRestoreSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                   SIGABRT, SIGBUS,  SIGFPE, SIGILL};

// Leaves the alternate screen and the raw mode, then lets the signal do what
// it would have done (the handler was installed with SA_RESETHAND).
void restoreAndRaise(int sig) {
  if (g_screen_up.exchange(false)) endwin();
  std::raise(sig);
}

// The curses screen on the controlling terminal for as long as it lives,
// with the signal handlers that restore the terminal when the process ends
// some other way.
class CursesScreen {
 public:
  explicit CursesScreen(const TerminalOptions& options) : m_options(options) {
    if (const char* old = std::setlocale(LC_CTYPE, nullptr)) m_old_locale = old;
    // Characters are read and drawn as UTF-8 whatever the environment says.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  }

  Status start() {
    // The terminal itself, as fzf and git add -p use it: standard output may
    // be a pipe to the printer, standard input a file.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return make_error(kNeedsTerminal);
    m_out = ::fdopen(fd, "w");
    const int in_fd = m_out ? ::dup(fd) : -1;
    m_in = in_fd >= 0 ? ::fdopen(in_fd, "r") : nullptr;
    if (!m_out || !m_in) {
      if (in_fd >= 0 && !m_in) ::close(in_fd);
      if (!m_out) ::close(fd);
      return make_error(kNeedsTerminal);
    }
    const std::string& term = m_options.term;
    const Error cannot_draw = make_error(
        "labels print needs a terminal that can move the cursor, and TERM=" + quote_go(term) +
        " cannot (use \"orvcli labels quick\" in scripts)");
    if (term.empty() || term == "dumb") return cannot_draw;
    m_screen = newterm(term.c_str(), m_out, m_in);
    if (!m_screen)
      return make_error("cannot start the terminal UI for terminal type " + quote_go(term));
    // Without cursor addressing every screen would be drawn on one line.
    if (char* cup = tigetstr("cup"); cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
      endwin();
      delscreen(std::exchange(m_screen, nullptr));
      return cannot_draw;
    }
    struct sigaction sa {};
    sa.sa_handler = restoreAndRaise;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kRestoreSignals); ++i)
      sigaction(kRestoreSignals[i], &sa, &m_old_actions[i]);
    g_screen_up = true;
    raw();
    noecho();
    nonl();
    keypad(main_window(), TRUE);
    set_escdelay(25);
    wtimeout(main_window(), 100);
    curs_set(0);
    m_colour = m_options.colour && has_colors();
    if (m_colour) {
      start_color();
      use_default_colors();
    }
    return Ok{};
  }

  ~CursesScreen() {
    if (m_screen) {
      if (g_screen_up.exchange(false)) endwin();
      for (size_t i = 0; i < std::size(kRestoreSignals); ++i)
        sigaction(kRestoreSignals[i], &m_old_actions[i], nullptr);
      delscreen(m_screen);
    }
    if (m_in) std::fclose(m_in);
    if (m_out) std::fclose(m_out);
    if (!m_old_locale.empty()) std::setlocale(LC_CTYPE, m_old_locale.c_str());
  }

  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  // The attribute for a style; colours map onto the 8 basic ones when the
  // terminal has fewer than 256.
  attr_t attributes(const Style& s) {
    attr_t a = A_NORMAL;
    if (s.bold) a |= A_BOLD;
    if (s.reverse) a |= A_REVERSE;
    if (s.fg < 0 || !m_colour) return a;
    int fg = s.fg;
    if (curses_globals::colours() < 256) {
      switch (fg) {
        case 63:
          fg = COLOR_BLUE;
          break;
        case 196:
          fg = COLOR_RED;
          break;
        case 170:
          fg = COLOR_MAGENTA;
          break;
        default:
          return a | A_DIM;
      }
    }
    auto it = m_pairs.find(fg);
    if (it == m_pairs.end()) {
      const short pair = static_cast<short>(m_pairs.size() + 1);
      if (pair >= curses_globals::colour_pairs()) return a;
      init_pair(pair, static_cast<short>(fg), -1);
      it = m_pairs.emplace(fg, pair).first;
    }
    return a | COLOR_PAIR(it->second);
  }

 private:
  TerminalOptions m_options;
  FILE* m_out = nullptr;
  FILE* m_in = nullptr;
  SCREEN* m_screen = nullptr;
  bool m_colour = false;
  std::string m_old_locale;
  struct sigaction m_old_actions[std::size(kRestoreSignals)]{};
  std::map<int, short> m_pairs;
};

// ---- background queries ----

// One thread runs the queries in the order asked; their messages wait in a
// queue for the drawing loop. A query nobody waits for any more is
// abandoned: its connection is dropped within a tenth of a second and its
// answer never delivered, so that leaving the wizard (or the step) while the
// backend is slow is immediate.
class Worker {
 public:
  explicit Worker(const Client& client) : m_client(client), m_thread([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      m_stop = true;
      m_abandon = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void post(Cmd cmd) {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      m_todo.push_back(std::move(cmd));
    }
    m_cv.notify_all();
  }

  // True while a query is queued or running.
  bool busy() {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_running || !m_todo.empty();
  }

  // Drops the queued queries and gives up the running one.
  void abandon() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_todo.clear();
    if (m_running) m_abandon = true;
  }

  std::deque<Msg> take() {
    std::lock_guard<std::mutex> lock(m_mu);
    return std::exchange(m_done, {});
  }

 private:
  void loop() {
    AbandonScope scope(m_abandon);
    std::unique_lock<std::mutex> lock(m_mu);
    for (;;) {
      m_cv.wait(lock, [this] { return m_stop || !m_todo.empty(); });
      if (m_stop) return;
      Cmd cmd = std::move(m_todo.front());
      m_todo.pop_front();
      m_abandon = false;
      m_running = true;
      lock.unlock();
      Msg msg = runCmd(m_client, cmd);
      lock.lock();
      m_running = false;
      if (!m_abandon) m_done.push_back(std::move(msg));
    }
  }

  const Client& m_client;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::deque<Cmd> m_todo;
  std::deque<Msg> m_done;
  std::atomic<bool> m_abandon{false};
  bool m_running = false;
  bool m_stop = false;
  std::thread m_thread;
};

// ---- keys and drawing ----

std::string utf8(wint_t cp) {
  std::string out;
  utf8::append(out, static_cast<char32_t>(cp));
  return out;
}

std::optional<Msg> decodeKey(int kind, wint_t ch) {
  if (kind == KEY_CODE_YES) {
    switch (ch) {
      case KEY_RESIZE:
        return WindowSizeMsg{curses_globals::screen_columns(), curses_globals::screen_lines()};
      case KEY_UP:
        return KeyMsg{"up"};
      case KEY_DOWN:
        return KeyMsg{"down"};
      case KEY_LEFT:
        return KeyMsg{"left"};
      case KEY_RIGHT:
        return KeyMsg{"right"};
      case KEY_HOME:
        return KeyMsg{"home"};
      case KEY_END:
        return KeyMsg{"end"};
      case KEY_PPAGE:
        return KeyMsg{"pgup"};
      case KEY_NPAGE:
        return KeyMsg{"pgdown"};
      case KEY_BTAB:
        return KeyMsg{"shift+tab"};
      case KEY_ENTER:
        return KeyMsg{"enter"};
      case KEY_BACKSPACE:
        return KeyMsg{"backspace"};
      case KEY_DC:
        return KeyMsg{"delete"};
      default:
        return std::nullopt;
    }
  }
  switch (ch) {
    case 27:
      return KeyMsg{"esc"};
    case 3:
      return KeyMsg{"ctrl+c"};
    case '\t':
      return KeyMsg{"tab"};
    case '\r':
    case '\n':
      return KeyMsg{"enter"};
    case 127:
    case 8:
      return KeyMsg{"backspace"};
    default:
      // Control characters (C0, DEL, C1) type nothing.
      if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0) || (ch >= 0xD800 && ch < 0xE000) || ch > 0x10FFFF)
        return std::nullopt;
      return KeyMsg{utf8(ch)};
  }
}

// After an ESC, what else the terminal sent at once: nothing for the Esc
// key itself; the rest of the sequence for Alt+key and for escape sequences
// curses does not know (keys of other terminals, focus and paste reports).
// Those are read and dropped, so that they never act as Esc and send the
// wizard a step back.
bool escapeSequenceFollows() {
  wtimeout(main_window(), 0);
  wint_t ch = 0;
  int kind = wget_wch(main_window(), &ch);
  // Esc pressed twice in quick succession is two Escs, not Alt+Esc.
  if (kind == OK && ch == 27) {
    unget_wch(static_cast<wchar_t>(ch));
    kind = ERR;
  }
  const bool follows = kind != ERR;
  if (kind == OK && (ch == '[' || ch == 'O')) {
    const bool csi = ch == '[';
    // CSI: parameters and intermediates up to a final byte 0x40-0x7E; SS3:
    // one more character.
    for (int n = 0; n < 64 && (kind = wget_wch(main_window(), &ch)) == OK; ++n) {
      if (!csi || (ch >= 0x40 && ch <= 0x7E)) break;
    }
  }
  wtimeout(main_window(), 100);
  return follows;
}

void draw(CursesScreen& screen, const std::vector<Line>& lines) {
  werase(main_window());
  const size_t cols = curses_globals::screen_columns() > 0
                          ? static_cast<size_t>(curses_globals::screen_columns())
                          : 0;
  for (size_t y = 0; y < lines.size() && y < static_cast<size_t>(curses_globals::screen_lines());
       ++y) {
    wmove(main_window(), static_cast<int>(y), 0);
    size_t col = 0;
    for (const auto& span : lines[y].spans) {
      if (col >= cols) break;
      const std::string text = span.text.substr(0, utf8::cut_columns(span.text, cols - col));
      wattrset(main_window(), screen.attributes(span.style));
      waddstr(main_window(), text.c_str());
      col += utf8::width(text);
    }
  }
  wattrset(main_window(), A_NORMAL);
  wrefresh(main_window());
}

}  // namespace

Result<LabelModel> runOnTerminal(const Client& client, const TerminalOptions& options) {
  // Declared before the screen, so that on the way out the terminal is given
  // back first and a query still running is abandoned afterwards.
  Worker worker(client);
  CursesScreen screen(options);
  if (Status s = screen.start(); !s) return s.error();

  LabelModel model = initialModel();
  auto dispatch = [&](const Msg& msg) {
    auto [next, cmd] = update(std::move(model), msg);
    model = std::move(next);
    if (cmd) worker.post(std::move(*cmd));
    // The model no longer waits for an answer (the user left the step or
    // the wizard): the query still running is not worth waiting for.
    if (!model.loading && !cmd && worker.busy()) worker.abandon();
  };

  dispatch(WindowSizeMsg{curses_globals::screen_columns(), curses_globals::screen_lines()});
  while (!finished(model)) {
    draw(screen, view(model));
    wint_t ch = 0;
    const int kind = wget_wch(main_window(), &ch);
    if (kind == ERR) {
      if (model.loading) dispatch(TickMsg{});
    } else if (kind == OK && ch == 27 && escapeSequenceFollows()) {
      // Alt+key or an unknown sequence: ignored.
    } else if (auto msg = decodeKey(kind, ch)) {
      dispatch(*msg);
    }
    for (auto& msg : worker.take()) {
      if (finished(model)) break;
      dispatch(msg);
    }
  }
  return model;
}

}  // namespace orv::labels::wizard
