#define NCURSES_WIDECHAR 1
#include "labels/wizard_terminal.h"

#include <curses.h>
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

namespace orv::labels::wizard {
namespace {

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

// The curses screen for as long as it lives, with the signal handlers that
// restore the terminal when the process ends some other way.
class CursesScreen {
 public:
  CursesScreen() {
    if (const char* old = std::setlocale(LC_CTYPE, nullptr)) m_old_locale = old;
    // Characters are read and drawn as UTF-8 whatever the environment says.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  }

  Status start() {
    m_screen = newterm(nullptr, stdout, stdin);
    if (!m_screen) {
      const char* term = std::getenv("TERM");
      return make_error(std::string("cannot start the terminal UI for terminal type \"") +
                        (term ? term : "") + "\"");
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
    keypad(stdscr, TRUE);
    set_escdelay(25);
    wtimeout(stdscr, 100);
    curs_set(0);
    if (has_colors()) {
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
    if (s.fg < 0 || !has_colors()) return a;
    int fg = s.fg;
    if (COLORS < 256) {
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
      if (pair >= COLOR_PAIRS) return a;
      init_pair(pair, static_cast<short>(fg), -1);
      it = m_pairs.emplace(fg, pair).first;
    }
    return a | COLOR_PAIR(it->second);
  }

 private:
  SCREEN* m_screen = nullptr;
  std::string m_old_locale;
  struct sigaction m_old_actions[std::size(kRestoreSignals)]{};
  std::map<int, short> m_pairs;
};

// ---- background queries ----

// One thread runs the queries in the order asked; their messages wait in a
// queue for the drawing loop.
class Worker {
 public:
  explicit Worker(const Client& client) : m_client(client), m_thread([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(m_mu);
      m_stop = true;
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

  std::deque<Msg> take() {
    std::lock_guard<std::mutex> lock(m_mu);
    return std::exchange(m_done, {});
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(m_mu);
    for (;;) {
      m_cv.wait(lock, [this] { return m_stop || !m_todo.empty(); });
      if (m_stop) return;
      Cmd cmd = std::move(m_todo.front());
      m_todo.pop_front();
      lock.unlock();
      Msg msg = runCmd(m_client, cmd);
      lock.lock();
      m_done.push_back(std::move(msg));
    }
  }

  const Client& m_client;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::deque<Cmd> m_todo;
  std::deque<Msg> m_done;
  bool m_stop = false;
  std::thread m_thread;
};

// ---- keys and drawing ----

std::string utf8(wint_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::optional<Msg> decodeKey(int kind, wint_t ch) {
  if (kind == KEY_CODE_YES) {
    switch (ch) {
      case KEY_RESIZE:
        return WindowSizeMsg{COLS, LINES};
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
      if (ch < 0x20 || (ch >= 0xD800 && ch < 0xE000) || ch > 0x10FFFF) return std::nullopt;
      return KeyMsg{utf8(ch)};
  }
}

// The first n characters of a UTF-8 text.
std::string firstChars(const std::string& text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

void draw(CursesScreen& screen, const std::vector<Line>& lines) {
  werase(stdscr);
  const size_t cols = COLS > 0 ? static_cast<size_t>(COLS) : 0;
  for (size_t y = 0; y < lines.size() && y < static_cast<size_t>(LINES); ++y) {
    wmove(stdscr, static_cast<int>(y), 0);
    size_t col = 0;
    for (const auto& span : lines[y].spans) {
      if (col >= cols) break;
      const std::string text = firstChars(span.text, cols - col);
      wattrset(stdscr, screen.attributes(span.style));
      waddstr(stdscr, text.c_str());
      col += displayWidth(text);
    }
  }
  wattrset(stdscr, A_NORMAL);
  wrefresh(stdscr);
}

}  // namespace

Result<LabelModel> runOnTerminal(const Client& client) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return make_error(kNeedsTerminal);

  // Declared before the screen, so that on the way out the terminal is given
  // back first and a query still running is waited for afterwards.
  Worker worker(client);
  CursesScreen screen;
  if (Status s = screen.start(); !s) return s.error();

  LabelModel model = initialModel();
  auto dispatch = [&](const Msg& msg) {
    auto [next, cmd] = update(std::move(model), msg);
    model = std::move(next);
    if (cmd) worker.post(std::move(*cmd));
  };

  dispatch(WindowSizeMsg{COLS, LINES});
  while (!finished(model)) {
    draw(screen, view(model));
    wint_t ch = 0;
    const int kind = wget_wch(stdscr, &ch);
    if (kind == ERR) {
      if (model.loading) dispatch(TickMsg{});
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
