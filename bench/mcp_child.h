// `orvcli mcp serve` as a child process on two pipes, for the stdio benches.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

// Handed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace bench {

// Being noreturn lets readLine() end in a call to it without returning a value.
[[noreturn]] inline void die(const std::string& what) {
  std::cerr << "mcp bench: " << what << "\n";
  std::exit(1);
}

// Owns the process and the parent's two pipe ends, from the spawn in the constructor to the wait
// in the destructor.
class McpChild {
 public:
  // Runs `orvcli mcp serve` with the extra arguments.
  explicit McpChild(const std::string& orvcli, const std::vector<std::string>& extra = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) die("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // If the child kept the write end of its own input, it would never see end of file there.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // These pointers borrow from orvcli and extra, which outlive the spawn; the list must end in a
    // null pointer.
    std::vector<const char*> argv = {orvcli.c_str(), "mcp", "serve"};
    for (const auto& a : extra) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, orvcli.c_str(), &fa, nullptr, const_cast<char**>(argv.data()),
                    environ) != 0)
      die("cannot start " + orvcli);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    m_to = ::fdopen(in[1], "w");
    m_from = ::fdopen(out[0], "r");
  }
  // Closing the child's input first gives it end of file; waitpid then blocks until it exits.
  ~McpChild() {
    std::fclose(m_to);
    std::fclose(m_from);
    int st;
    ::waitpid(m_pid, &st, 0);
  }
  McpChild(const McpChild&) = delete;
  McpChild& operator=(const McpChild&) = delete;

  // Writes the lines in one go.
  void send(const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
      std::fputs(l.c_str(), m_to);
      std::fputc('\n', m_to);
    }
    // Without the flush a request could stay in the stdio buffer while readLine() waits for its
    // answer.
    std::fflush(m_to);
  }
  // fgets takes at most 65535 characters at a time, so longer replies are joined until the
  // newline, which stays in the result.
  std::string readLine() {
    std::string reply;
    char buf[65536];
    while (std::fgets(buf, sizeof buf, m_from)) {
      reply += buf;
      if (!reply.empty() && reply.back() == '\n') return reply;
    }
    die("the server closed its output");
  }
  // Sends one line and reads the one reply line.
  std::string roundTrip(const std::string& line) {
    send({line});
    return readLine();
  }

 private:
  pid_t m_pid = 0;
  FILE* m_to = nullptr;
  FILE* m_from = nullptr;
};

}  // namespace bench
