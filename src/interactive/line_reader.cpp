#include "interactive/line_reader.h"

#include <dlfcn.h>
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <mutex>

namespace orv::interactive {
namespace {

class StreamLineReader : public LineReader {
 public:
  StreamLineReader(Io& io, size_t max_bytes) : m_io(io), m_max(max_bytes) {}

  std::optional<std::string> read(std::string_view prompt, std::string_view sgr) override {
    if (sgr.empty())
      m_io.out << prompt;
    else
      m_io.out << "\x1b[" << sgr << 'm' << prompt << "\x1b[0m";
    m_io.out.flush();

    std::streambuf* in = m_io.in.rdbuf();
    if (!in) return std::nullopt;
    std::string line;
    bool any = false;
    for (;;) {
      const int c = in->sbumpc();
      if (c == std::char_traits<char>::eof()) break;
      any = true;
      if (c == '\n') break;
      // Whatever follows an over-long line is not read: the session ends here.
      if (line.size() == m_max) return std::nullopt;
      line.push_back(static_cast<char>(c));
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  Io& m_io;
  size_t m_max;
};

// ---- libedit, loaded on first use ----

volatile sig_atomic_t g_interrupted = 0;

void note_interrupt(int) {
  g_interrupted = 1;
}

struct EditApi {
  char* (*readline)(const char*) = nullptr;
  int (*add_history)(const char*) = nullptr;
  void (*using_history)() = nullptr;
  void (*clear_history)() = nullptr;
  const char** readline_name = nullptr;  // may be absent
  bool usable = false;
};

const EditApi& edit_api() {
  static EditApi api;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: its history and terminal state live until the process ends.
    void* lib = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    api.readline = reinterpret_cast<char* (*)(const char*)>(dlsym(lib, "readline"));
    api.add_history = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "add_history"));
    api.using_history = reinterpret_cast<void (*)()>(dlsym(lib, "using_history"));
    api.clear_history = reinterpret_cast<void (*)()>(dlsym(lib, "clear_history"));
    api.readline_name = reinterpret_cast<const char**>(dlsym(lib, "rl_readline_name"));
    api.usable = api.readline && api.add_history;
  });
  return api;
}

class EditLineReader : public LineReader {
 public:
  EditLineReader(const EditApi& api, size_t max_bytes) : m_api(api), m_max(max_bytes) {
    // Multi-byte characters (Turkish letters) are edited as characters only
    // under the user's character set.
    if (const char* old = std::setlocale(LC_CTYPE, nullptr)) m_old_locale = old;
    std::setlocale(LC_CTYPE, "");
    if (m_api.readline_name) *m_api.readline_name = "orvcli";
    if (m_api.using_history) m_api.using_history();
  }

  ~EditLineReader() override {
    // The session's lines are not kept anywhere after it ends.
    if (m_api.clear_history) m_api.clear_history();
    if (!m_old_locale.empty()) std::setlocale(LC_CTYPE, m_old_locale.c_str());
  }

  std::optional<std::string> read(std::string_view prompt, std::string_view sgr) override {
    // Escape sequences sit between \1 and \2 so that libedit does not count
    // them as columns. libedit drops such a sequence when it ends the prompt,
    // so the reset goes before the prompt's trailing blanks.
    std::string shown;
    if (sgr.empty()) {
      shown = std::string(prompt);
    } else {
      const size_t end = prompt.find_last_not_of(' ') + 1;
      shown = "\001\x1b[" + std::string(sgr) + "m\002" + std::string(prompt.substr(0, end)) +
              "\001\x1b[0m\002" + std::string(prompt.substr(end));
    }
    // Ctrl-C at the prompt drops the line typed so far, as in a shell,
    // instead of ending the session (Ctrl-D or "exit" end it). The signal
    // interrupts libedit's read, which then gives no line.
    g_interrupted = 0;
    struct sigaction on_int {
    }, old_int{};
    on_int.sa_handler = note_interrupt;
    sigemptyset(&on_int.sa_mask);
    sigaction(SIGINT, &on_int, &old_int);
    char* raw = m_api.readline(shown.c_str());
    sigaction(SIGINT, &old_int, nullptr);
    if (!raw && g_interrupted) {
      std::fputs("\n", stdout);
      std::fflush(stdout);
      return std::string();
    }
    if (!raw) return std::nullopt;
    const size_t n = std::strlen(raw);
    if (n > m_max) {
      std::free(raw);
      return std::nullopt;
    }
    std::string line(raw, n);
    std::free(raw);
    if (line.find_first_not_of(" \t") != std::string::npos) m_api.add_history(line.c_str());
    return line;
  }

 private:
  const EditApi& m_api;
  size_t m_max;
  std::string m_old_locale;
};

}  // namespace

std::unique_ptr<LineReader> stream_line_reader(Io& io, size_t max_bytes) {
  return std::make_unique<StreamLineReader>(io, max_bytes);
}

std::unique_ptr<LineReader> terminal_line_reader(size_t max_bytes) {
  const EditApi& api = edit_api();
  if (!api.usable) return nullptr;
  return std::make_unique<EditLineReader>(api, max_bytes);
}

}  // namespace orv::interactive
