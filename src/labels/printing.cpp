#include "labels/printing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/child_env.h"
#include "labels/label_formats.h"
#include "util/strings.h"

extern char** environ;

namespace orv::labels {
namespace {

constexpr int kMaxReplicas = 100;

struct Ran {
  std::string output;   // standard output and error, interleaved as written
  std::string failure;  // empty when the program exited with status 0
};

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

std::string exit_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal: " + to_lower(strsignal(WTERMSIG(wait_status)));
  return "unknown wait status " + std::to_string(wait_status);
}

// Feeds input to the program and collects what it writes, both at once so
// that neither side can fill a buffer and stall the other. Standard input is
// a socket: sending with MSG_NOSIGNAL turns a program that stops reading into
// EPIPE instead of a SIGPIPE for this process.
Result<Ran> run_with_input(const std::vector<std::string>& argv, std::string_view input) {
  int in_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0)
    return make_error(std::string("socketpair: ") + std::strerror(errno));
  Fd in_parent(in_pair[0]), in_child(in_pair[1]);
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return make_error(std::string("pipe: ") + std::strerror(errno));
  Fd out_parent(out_pipe[0]), out_child(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_child.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_child.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, out_child.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling and nothing blocked, even
  // when this process ignores SIGPIPE (servers do).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  ChildEnvironment env(environ);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), env.get());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  in_child.reset();
  out_child.reset();
  if (rc != 0) {
    if (rc == ENOENT)
      return make_error("exec: \"" + argv[0] + "\": executable file not found in $PATH");
    return make_error("exec: \"" + argv[0] + "\": " + std::strerror(rc));
  }

  Ran ran;
  size_t sent = 0;
  if (input.empty()) in_parent.reset();
  bool reading = true;
  while (reading) {
    pollfd fds[2] = {{out_parent.get(), POLLIN, 0}, {in_parent.get(), POLLOUT, 0}};
    nfds_t n = in_parent.get() >= 0 ? 2 : 1;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::send(in_parent.get(), input.data() + sent, input.size() - sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<size_t>(w);
      // A program that stops reading early gets no more; what it says and
      // how it exits tell the rest.
      if (sent == input.size() || (w < 0 && errno != EINTR && errno != EAGAIN)) in_parent.reset();
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      char buf[4096];
      ssize_t r = ::read(out_parent.get(), buf, sizeof buf);
      if (r > 0) {
        ran.output.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        reading = false;
      }
    }
  }
  in_parent.reset();
  out_parent.reset();

  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return make_error(std::string("wait: ") + std::strerror(errno));
  }
  if (!(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0))
    ran.failure = exit_text(wait_status);
  return ran;
}

double number_or(const json::Value& args, const char* key, double def) {
  if (!args.is_object()) return def;
  auto it = args.find(key);
  return it != args.end() && it->is_number() ? it->get<double>() : def;
}

int replicas_of(const json::Value& args) {
  double r = number_or(args, "replicas", 0);
  if (!(r > 0)) return 1;
  if (r >= kMaxReplicas) return kMaxReplicas;
  return std::max(1, static_cast<int>(r));  // fraction dropped; never fewer than one
}

json::Value registration_request(const json::Value& args, LabelType type,
                                 const std::vector<std::string>& uuids, double quantity,
                                 const std::string& unit) {
  json::Value body = {{"uuids", uuids},
                      {"quantityPerBox", quantity},
                      {"unit", unit},
                      {"dnoteId", strOr(args, "dnoteId", "")}};
  const std::vector<const char*> keys =
      type == LabelType::RawMaterial
          ? std::vector<const char*>{"materialCode", "seller", "manufacturer", "manufacturerLotId"}
          : std::vector<const char*>{"productId", "lotId"};
  for (const char* k : keys) body[k] = strOr(args, k, "");
  return body;
}

const char* registration_route(LabelType type) {
  return type == LabelType::RawMaterial ? "/api/inventory/labels/printed/raw-material"
                                        : "/api/inventory/labels/printed/product";
}

}  // namespace

const char* labelTypeName(LabelType type) {
  return type == LabelType::RawMaterial ? "raw_material" : "product";
}

std::optional<std::string> printerNameProblem(const std::string& printer) {
  if (printer.empty()) return "printer name is empty";
  if (printer[0] == '-') return "printer name " + quote_go(printer) + " must not start with \"-\"";
  for (unsigned char c : printer) {
    if (c < 0x20 || c == 0x7f)
      return "printer name " + quote_go(printer) + " must not contain control characters";
  }
  return std::nullopt;
}

std::string sendToPrinter(const std::string& printer, const std::string& text) {
  if (auto problem = printerNameProblem(printer)) return "print failed: " + *problem + " — ";
  auto ran = run_with_input({"lp", "-d", printer, "-o", "raw"}, text);
  if (!ran) return "print failed: " + ran.error().message + " — ";
  if (!ran->failure.empty()) return "print failed: " + ran->failure + " — " + ran->output;
  return "sent to printer '" + printer + "': " + ran->output;
}

json::Value handleLabelPrint(const Client& client, const json::Value& args, LabelType type) {
  const int replicas = replicas_of(args);
  const double quantity = number_or(args, "quantityPerBox", 0);
  const std::string unit = strOr(args, "unit", "pcs");
  const std::string format = strOr(args, "format", "zpl");
  const std::string printer = strOr(args, "printer", "");

  using Generator =
      std::string (*)(const std::string&, const json::Value&, const std::string&, double);
  const bool cpcl = format == "cpcl";
  Generator generate = type == LabelType::RawMaterial
                           ? (cpcl ? generateRawMaterialCPCL : generateRawMaterialZPL)
                           : (cpcl ? generateProductCPCL : generateProductZPL);

  std::vector<std::string> uuids, commands;
  for (int i = 0; i < replicas; ++i) {
    uuids.push_back(generateUUID());
    commands.push_back(generate(uuids.back(), args, unit, quantity));
  }

  std::string registration = "registered";
  std::string registration_raw;
  auto answer = client.APIPost(registration_route(type),
                               registration_request(args, type, uuids, quantity, unit));
  if (answer)
    registration_raw = std::move(answer.value());
  else
    registration = "registration failed: " + answer.error().message;

  std::string print_status = "not sent (no printer specified)";
  if (!printer.empty()) {
    std::string job;
    for (const auto& c : commands) job += c + "\n";
    print_status = sendToPrinter(printer, job);
  }

  return json::Value{{"commands", commands},
                     {"format", format},
                     {"labelType", labelTypeName(type)},
                     {"ok", true},
                     {"printStatus", print_status},
                     {"registration", registration},
                     {"registrationRaw", registration_raw},
                     {"replicas", replicas},
                     {"uuids", uuids}};
}

}  // namespace orv::labels
