// A tmux server of our own on a private socket, for tests that drive the
// built program in a real terminal; the server is stopped when done.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace orv::test {

class Tmux {
 public:
  // session: the name of the one session the test starts.
  Tmux(std::string program, std::string socket, std::map<std::string, std::string> env,
       std::string session)
      : m_program(std::move(program)),
        m_socket(std::move(socket)),
        m_env(std::move(env)),
        m_session(std::move(session)) {}
  ~Tmux() { run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-S", m_socket, "-f", "/dev/null"});
    return run_program(m_program, args, m_env, "", 60);
  }
  // Starts the session running command (its first word a program), in a
  // pane that stays after the program exits.
  void start(const std::vector<std::string>& options,
             const std::vector<std::string>& command) const {
    std::vector<std::string> args = {"new-session", "-d", "-s", m_session};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), command.begin(), command.end());
    RunResult started = run(args);
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_EQ(run({"set-option", "-t", m_session, "remain-on-exit", "on"}).status, 0);
  }
  std::string screen(bool with_styles = false) const {
    // From the start of the scroll-back, not only what fits on the screen.
    std::vector<std::string> args = {"capture-pane", "-p", "-S", "-", "-t", m_session};
    if (with_styles) args.push_back("-e");
    return run(args).out;
  }
  void keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", m_session};
    args.insert(args.end(), keys.begin(), keys.end());
    ASSERT_EQ(run(args).status, 0);
  }
  void text(const std::string& literal) const {
    ASSERT_EQ(run({"send-keys", "-t", m_session, "-l", "--", literal}).status, 0);
  }
  bool exited() const {
    return run({"display-message", "-p", "-t", m_session, "#{pane_dead}"}).out == "1\n";
  }

 private:
  std::string m_program, m_socket;
  std::map<std::string, std::string> m_env;
  std::string m_session;
};

// Waits (bounded, generously: the machine may be busy) until done() holds;
// false when it never did.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace orv::test
