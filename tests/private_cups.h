// A throwaway print spooler (cupsd on a socket in a folder of its own, with
// raw queues whose device is a file) and the process helpers around it, for
// tests that check what reaches a printer queue through lp.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

extern char** environ;

namespace orv::test {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_old)
      ::setenv(m_name, m_old->c_str(), 1);
    else
      ::unsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

struct Captured {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs a program with no input and collects what it writes.
inline Captured capture(const std::vector<std::string>& argv) {
  Captured c;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return c;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, p[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) c.output.append(buf, static_cast<size_t>(n));
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    c.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  }
  ::close(p[0]);
  return c;
}

// The program's path on PATH or in the administrators' folders, empty if absent.
inline std::string find_program(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

inline void make_executable(const std::string& path, const std::string& text) {
  test::write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// ---- a private print spooler ------------------------------------------------------

// A throwaway cupsd on a socket in its own folder, with raw queues whose
// device is a file: what a queue receives lands in that file unchanged.
class PrivateCups {
 public:
  // Why the spooler cannot run here, or nothing.
  static std::optional<std::string> missing() {
    for (const char* tool : {"cupsd", "lp", "lpadmin", "lpstat"})
      if (find_program(tool).empty())
        return std::string(tool) + " is not installed (packages cups-daemon, cups-client)";
    return std::nullopt;
  }

  PrivateCups() {
    char tmpl[] = "/tmp/orvcups-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    m_dir = tmpl;
    // Filters run as user lp and must reach the folder.
    ::chmod(m_dir.c_str(), 0755);
    for (const char* sub : {"etc", "spool", "spool/tmp", "run", "cache", "log", "out", "bin"})
      std::filesystem::create_directories(m_dir + "/" + sub);
    ::chmod((m_dir + "/out").c_str(), 0777);
    write_config();
    m_server = std::make_unique<ScopedEnv>("CUPS_SERVER", m_dir + "/cups.sock");
    start();
  }

  ~PrivateCups() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int ws;
      ::waitpid(m_pid, &ws, 0);
    }
    m_server.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  // Adds an enabled raw queue; returns the file its jobs are written to.
  std::string add_queue(const std::string& name) {
    std::string out = m_dir + "/out/" + name + ".prn";
    Captured c = capture({find_program("lpadmin"), "-p", name, "-E", "-v", "file://" + out, "-P",
                          m_dir + "/etc/rawcopy.ppd"});
    if (c.status != 0) throw std::runtime_error("lpadmin failed: " + c.output);
    return out;
  }

  // Waits until the job shows among the completed ones.
  bool wait_completed(const std::string& queue, const std::string& job,
                      std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      Captured c = capture({"lpstat", "-W", "completed", "-o", queue});
      std::stringstream lines(c.output);
      for (std::string line; std::getline(lines, line);)
        if (line.rfind(job + " ", 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string error_log() const {
    std::error_code ec;
    std::string path = m_dir + "/log/error_log";
    return std::filesystem::exists(path, ec) ? test::read_file(path) : "";
  }

 private:
  void write_config() {
    const std::string& d = m_dir;
    test::write_file(d + "/etc/cups-files.conf",
                     "ServerRoot " + d + "/etc\nRequestRoot " + d + "/spool\nTempDir " + d +
                         "/spool/tmp\nStateDir " + d + "/run\nCacheDir " + d +
                         "/cache\nAccessLog " + d + "/log/access_log\nErrorLog " + d +
                         "/log/error_log\nPageLog " + d + "/log/page_log\nPrintcap " + d +
                         "/run/printcap\nFileDevice Yes\n");
    test::write_file(d + "/etc/cupsd.conf",
                     "Listen " + d +
                         "/cups.sock\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                         "LogLevel warn\n"
                         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                         "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                         "</Policy>\n");
    // Copies the job (a file argument or standard input) unchanged.
    make_executable(d + "/bin/rawcopy",
                    "#!/bin/sh\nif [ -n \"$6\" ]; then exec cat \"$6\"; else exec cat; fi\n");
    test::write_file(d + "/etc/rawcopy.ppd",
                     "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                     "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
                     "*PCFileName: \"RAWCOPY.PPD\"\n*Manufacturer: \"Test\"\n"
                     "*Product: \"(Raw Copy)\"\n*ModelName: \"Raw Copy\"\n"
                     "*ShortNickName: \"Raw Copy\"\n*NickName: \"Raw Copy\"\n"
                     "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
                     "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
                     "*cupsFilter: \"application/vnd.cups-raw 0 " +
                         d +
                         "/bin/rawcopy\"\n"
                         "*OpenUI *PageSize: PickOne\n*DefaultPageSize: Letter\n"
                         "*PageSize Letter: \"\"\n*CloseUI: *PageSize\n"
                         "*DefaultImageableArea: Letter\n*ImageableArea Letter: \"0 0 612 792\"\n"
                         "*DefaultPaperDimension: Letter\n*PaperDimension Letter: \"612 792\"\n");
  }

  void start() {
    std::string cupsd = find_program("cupsd");
    std::vector<std::string> argv = {
        cupsd, "-f", "-c", m_dir + "/etc/cupsd.conf", "-s", m_dir + "/etc/cups-files.conf"};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    int rc = ::posix_spawn(&m_pid, cupsd.c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start cupsd");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      // lpstat -r exits 0 either way; only its text tells.
      if (capture({"lpstat", "-r"}).output.find("scheduler is running") != std::string::npos)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("cupsd did not start: " + error_log());
  }

  std::string m_dir;
  pid_t m_pid = -1;
  std::unique_ptr<ScopedEnv> m_server;
};

// The job id from lp's "request id is QUEUE-N (0 file(s))".
inline std::string job_id(const std::string& status) {
  std::smatch m;
  static const std::regex re("request id is (\\S+) ");
  return std::regex_search(status, m, re) ? m[1].str() : "";
}

}  // namespace orv::test
