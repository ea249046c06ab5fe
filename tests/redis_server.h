// A redis-server of the test's own: a child process on a free loopback port,
// without persistence, stopped (and waited for) when the object goes.
#pragma once

#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

class RedisServer {
 public:
  RedisServer() : m_port(freePort()) {}
  ~RedisServer() { stop(); }
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // Starts it (again, on the same port) and waits until it answers PING;
  // false when it does not within a few seconds.
  bool start(const std::string& password = "") {
    // The free port may be taken by another test between its choice and
    // the server's bind: a first start moves to another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (start_once(password)) return m_answered = true;
      if (m_answered) return false;
      m_port = freePort();
    }
    return false;
  }

 private:
  bool start_once(const std::string& password) {
    if (m_pid > 0) return true;
    std::vector<std::string> args = {
        "redis-server", "--port", std::to_string(m_port), "--bind", "127.0.0.1",  "--save", "",
        "--appendonly", "no",     "--daemonize",          "no",     "--loglevel", "warning"};
    if (!password.empty()) {
      args.push_back("--requirepass");
      args.push_back(password);
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("redis-server", argv.data());
      ::_exit(127);
    }
    if (m_pid < 0) return false;
    for (int i = 0; i < 100; ++i) {
      if (answers(password)) return true;
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;  // could not start (not installed?)
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 public:
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

  int port() const { return m_port; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(m_port); }

  // One command on a connection of its own; the reply as text (an integer
  // in decimal, an array's elements joined by newlines, nil as "(nil)").
  std::string command(const std::vector<std::string>& args, const std::string& password = "") {
    redisContext* c = redisConnect("127.0.0.1", m_port);
    if (!c || c->err) {
      if (c) redisFree(c);
      return "(no connection)";
    }
    if (!password.empty()) freeReplyObject(redisCommand(c, "AUTH %s", password.c_str()));
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    auto* r = static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
    std::string out = r ? text(r) : "(no reply)";
    if (r) freeReplyObject(r);
    redisFree(c);
    return out;
  }

 private:
  static std::string text(const redisReply* r) {
    switch (r->type) {
      case REDIS_REPLY_INTEGER:
        return std::to_string(r->integer);
      case REDIS_REPLY_NIL:
        return "(nil)";
      case REDIS_REPLY_ARRAY: {
        std::string out;
        for (size_t i = 0; i < r->elements; ++i) out += (i ? "\n" : "") + text(r->element[i]);
        return out;
      }
      default:
        return std::string(r->str, r->len);
    }
  }

  bool answers(const std::string& password) {
    std::string pong = command({"PING"}, password);
    return pong == "PONG";
  }

  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  int m_port;
  bool m_answered = false;  // it ran once: restarts keep its port
  pid_t m_pid = -1;
};

}  // namespace orv::testing
