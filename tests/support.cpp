/*
 * Gives the tests their child processes, throwaway folders and a sandboxed home with its settings
 * files. Building a sandbox home starts its servers, then writes the credentials file and a config
 * holding the URLs those servers report; logging in rewrites that config with a fresh token.
 * Commands run through one function that spawns the program with an explicit environment, feeds
 * and drains its pipes under a deadline, and reaps it. Setup failures throw, while a child that
 * fails or runs too long is reported in its result.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/io.h"

namespace orv::test {

namespace {

// Reads errno, so it must be called before any other call can change it.
std::runtime_error sys_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Writes text to path with the given permission bits, replacing any file.
void write_with_mode(const std::string& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw sys_error("cannot create " + path);
  size_t done = 0;
  // The mode given to open applies only to a new file and is cut by the umask. With umask 077 a
  // requested 0644 would come out as 0600; fchmod sets the exact bits, on an existing file too.
  bool ok = ::fchmod(fd, mode) == 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, since retrying it could loop without end.
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || !ok) throw sys_error("cannot write " + path);
}

// A JSON string literal for the few texts the config holds.
std::string json_text(const std::string& s) {
  // Escapes only quotes and backslashes, so a"b becomes "a\"b". Control characters pass through
  // unchanged and would make the JSON invalid, so callers must not pass them.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Creates each missing folder from the top down. For /a//b the first empty piece sets part to "/",
// then /a and /a/b are made; the second empty piece is skipped. Existing folders are accepted and
// keep their mode.
void make_dirs(const std::string& path, mode_t mode) {
  std::string part;
  std::stringstream in(path);
  std::string piece;
  while (std::getline(in, piece, '/')) {
    if (piece.empty()) {
      if (part.empty()) part = "/";
      continue;
    }
    part += (part.empty() || part.back() == '/' ? "" : "/") + piece;
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
      throw sys_error("cannot create " + part);
  }
}

// Adds the flag to those already set. run_program reads until EAGAIN, and on a blocking descriptor
// that last read would hang.
void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters inside this same
  // string, so afterwards pattern holds the real path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvcli-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw sys_error("mkdtemp " + pattern);
  m_path = pattern;
}

TempDir::~TempDir() {
  // Errors go into ec instead of being thrown, because an exception leaving a destructor would end
  // the test program.
  std::error_code ec;
  // A test may leave read-only folders behind; open them up so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Permissions are added before the iterator steps into the folder, so a locked folder can be
    // listed next. Links are left out because changing permissions through one would alter its
    // target, possibly outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(m_path, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  // For an empty file this sets the fail state of text, which is not checked, so the result is
  // simply an empty string.
  text << in.rdbuf();
  return text.str();
}

// A new file is private to the user, as an installer makes a credentials
// file: fixtures write secrets with it. An existing file keeps its mode.
void write_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    // A write may take only part of the text: if 4 of 10 bytes were accepted, the next round sends
    // the remaining 6 from offset 4.
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path);
}

// Returns once the child has ended and its output is collected. Only a failure to set up or start
// it throws; a timeout kills the child and adds a note to err. The child sees env and nothing else
// of the test's environment, except PATH when env lacks it.
RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& stdin_text,
                      int timeout_s) {
  // Writing to a child that has already exited must not end the test run.
  ::signal(SIGPIPE, SIG_IGN);

  // Close-on-exec keeps the parent's pipe ends out of the child. A child holding in[1] itself
  // would never see the end of its input. The copies made by dup2 below lack the flag and stay
  // open.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw sys_error("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) throw sys_error("pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) throw sys_error("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv_text = {path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers refer into argv_text, which must not grow or go away before the spawn; env_text
  // and envp follow the same rule.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> full_env = env;
  if (!full_env.count("PATH")) {
    const char* p = std::getenv("PATH");
    full_env["PATH"] = p && *p ? p : "/usr/local/bin:/usr/bin:/bin";
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : full_env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent must drop the child's ends as well: while it held out[1] or err[1] open, reading
  // would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    // posix_spawn returns its error code, while sys_error looks at errno. It is set after the
    // closes, which could overwrite it.
    errno = rc;
    throw sys_error("cannot start " + path);
  }

  int in_fd = in[1], out_fd = out[0], err_fd = err[0];
  set_nonblocking(in_fd);
  set_nonblocking(out_fd);
  set_nonblocking(err_fd);
  size_t written = 0;
  // With nothing to feed, closing at once gives the child an immediate end of input.
  if (stdin_text.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }

  RunResult result;
  // The steady clock keeps the timeout right when the system time is changed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool killed = false;
  char buf[65536];
  // Both pipes are drained while standard input is fed, so a child that
  // writes a lot before reading never blocks against us.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    // An index of -1 marks a stream that is not polled this round. Once out_fd is closed, for
    // example, err_i is 0 and in_i is 1.
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_fd >= 0) fds[out_i = n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[err_i = n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[in_i = n++] = {in_fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      if (killed) break;  // something else holds the pipes open
      ::kill(pid, SIGKILL);
      killed = true;
      // After the kill, output still in the pipes gets five more seconds. With a timeout of 10 the
      // loop therefore gives up about 15 seconds after the start, even if a grandchild keeps a
      // pipe open.
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      continue;
    }
    int ready =
        ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    // A poll that timed out or was interrupted goes round again to check the deadline; one wait
    // lasts at most a second.
    if (ready <= 0) continue;

    auto drain = [&](int idx, int& fd, std::string& into) {
      // POLLHUP is checked too, since a pipe closed by its writer with no data left can report
      // that alone. Without it the end of output would be missed and the loop would spin.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
          into.append(buf, static_cast<size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return;
        ::close(fd);  // end of output, or a read error
        fd = -1;
        return;
      }
    };
    drain(out_i, out_fd, result.out);
    drain(err_i, err_fd, result.err);

    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // One write per round is enough; a partial write moves written on, and the next poll tells
      // when there is room again.
      ssize_t put = ::write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // Because SIGPIPE is ignored, a child that closed its input shows up here as a failed write.
      // That stops the feeding but not the reading of its output.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_text.size()) {
        ::close(in_fd);  // all fed, or the child stopped reading
        in_fd = -1;
      }
    }
  }
  // Input can still be open here when the child ended without reading it all, and output when the
  // loop gave up.
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd >= 0) ::close(fd);
  if (!killed && std::chrono::steady_clock::now() >= deadline) {
    ::kill(pid, SIGKILL);
    killed = true;
  }

  int status = 0;
  // The pipes closed, so the child is gone or about to be; wait no longer
  // than the deadline before forcing it.
  for (;;) {
    // Waiting without blocking lets the deadline be checked between tries. Until this call reaps
    // the child its pid cannot be reused, so the kills hit no other process.
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    ::usleep(1000);
  }
  // An exit with code 3 gives 3; death by a signal, the timeout's SIGKILL included, gives -1. A
  // child that had already exited while something else held its pipes keeps its own code, although
  // err carries the note.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (killed) result.err += "\n[killed after " + std::to_string(timeout_s) + " s]\n";
  return result;
}

RunResult run_orvcli(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& stdin_text,
                     int timeout_s) {
  return run_program(ORVCLI_BINARY, args, env, stdin_text, timeout_s);
}

SandboxHome::SandboxHome(sandbox::Options options) : box(std::move(options)) {
  // The config records URLs taken from box, so the start comes before write_config. Credentials
  // are read back through box because options has been moved from.
  box.start();
  credentials_path = install.file("orvcli-credentials.json");
  write_with_mode(credentials_path, box.options().credentials.to_json(), 0600);
  write_config();
}

std::string SandboxHome::config_path() const {
  // write_config creates the folder from its own copy of this path, so both must change together.
  return home.path() + "/.config/orvcli/config.json";
}

void SandboxHome::write_config(const std::string& session_token,
                               const std::string& extra_json_fields) {
  using sandbox::Service;
  // Kept so that login can rewrite the file without losing these fields.
  config_extra = extra_json_fields;
  // Without a token user is null, and the email, user id and admin flag keep their blank defaults.
  nlohmann::json user = session_token.empty() ? nlohmann::json() : box.token_user(session_token);
  std::string email, user_id;
  bool admin = false;
  if (user.is_object()) {
    email = user.value("email", "");
    user_id = user.value("_id", "");
    admin = user.value("isAdmin", false);
  }
  std::string text = "{\n";
  text += "  \"base_url\": " + json_text(box.url(Service::WebApp)) + ",\n";
  text += "  \"convex_url\": " + json_text(box.url(Service::Deployment)) + ",\n";
  text += "  \"site_url\": " + json_text(box.url(Service::Site)) + ",\n";
  text += "  \"agent_url\": " + json_text(box.url(Service::Agent)) + ",\n";
  text += "  \"token\": " + json_text(session_token) + ",\n";
  text += "  \"token_hash\": \"\",\n";
  text += "  \"email\": " + json_text(email) + ",\n";
  text += "  \"org_slug\": \"\",\n";
  text += "  \"user_id\": " + json_text(user_id) + ",\n";
  text += std::string("  \"is_admin\": ") + (admin ? "true" : "false") + ",\n";
  text += "  \"output_format\": \"table\"";
  // The extra fields are pasted in unescaped, so they must be complete JSON members without a
  // comma at either end. The comma is added only when something follows, as JSON allows no
  // trailing one.
  if (!extra_json_fields.empty()) text += ",\n  " + extra_json_fields;
  text += "\n}\n";
  make_dirs(home.path() + "/.config/orvcli", 0700);
  write_with_mode(config_path(), text, 0600);
}

void SandboxHome::login() {
  // Stores the token in the member as well, so a test can compare against what the config holds.
  token = box.issue_token(box.options().demo_email);
  write_config(token, config_extra);
}

std::string SandboxHome::erpnext_fields() const {
  using sandbox::Service;
  const auto& o = box.options();
  // Members without braces or outer commas, the form write_config takes as extra fields.
  return "\"erpnext_url\": " + json_text(box.url(Service::ERPNext)) +
         ", \"erpnext_api_key\": " + json_text(o.erpnext_api_key) +
         ", \"erpnext_api_secret\": " + json_text(o.erpnext_api_secret) +
         ", \"erpnext_agent_url\": " + json_text(box.url(Service::ERPNextAgent)) +
         ", \"erpnext_agent_secret\": " + json_text(o.erpnext_agent_secret);
}

std::map<std::string, std::string> SandboxHome::env() const {
  const char* path = std::getenv("PATH");
  // The fixed TZ keeps local times in the output independent of the machine.
  return {{"HOME", home.path()},
          {"ORVIK_CREDENTIALS", credentials_path},
          {"TZ", "UTC"},
          {"PATH", path && *path ? path : "/usr/local/bin:/usr/bin:/bin"}};
}

RunResult SandboxHome::run(const std::vector<std::string>& args,
                           const std::string& stdin_text) const {
  return run_orvcli(args, env(), stdin_text);
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry in PATH means the current folder, so "/a::/b" tries /a, then ".", then /b.
    // The first match wins, and no match gives an empty string.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int backend_calls(const SandboxHome& home, std::string_view function) {
  int calls = 0;
  for (const auto& e : home.box.journal(sandbox::Service::WebApp))
    if (e.path == "/api/cli" && e.body.find(function) != std::string::npos) ++calls;
  return calls;
}

RunResult run_mcp_sdk_script(const SandboxHome& home, const std::string& script, int timeout_s) {
  const std::string dir = std::string(ORVCLI_SOURCE_DIR) + "/tests/mcp_client";
  const std::string node = find_on_path("node");
  // A missing tool is reported through err rather than thrown, so the calling test can show what
  // to install.
  RunResult missing;
  if (node.empty()) {
    missing.err = "node is not installed; run scripts/install-deps.sh";
    return missing;
  }
  if (::access((dir + "/node_modules/@modelcontextprotocol/sdk/package.json").c_str(), R_OK) != 0) {
    missing.err = "the MCP SDK is not installed in " + dir + "; run scripts/install-deps.sh";
    return missing;
  }
  auto env = home.env();
  // The script gets only this environment, so the path of the binary has to be added to it.
  env["ORVCLI_BINARY"] = ORVCLI_BINARY;
  return run_program(node, {dir + "/" + script}, env, "", timeout_s);
}

void SandboxClient::connect(sandbox::Sandbox& box) {
  using sandbox::Service;
  creds_path = dir.file("creds.json");
  write_file(creds_path, box.options().credentials.to_json());
  // The lookup map holds only the credentials path, so variables set on the machine do not reach
  // this object. The folder passed second is not created here.
  creds = std::make_unique<Credentials>(map_env({{"ORVIK_CREDENTIALS", creds_path}}),
                                        dir.path() + "/nowhere");
  token = box.issue_token(box.options().demo_email);
  cfg.BaseURL = box.url(Service::WebApp);
  cfg.ConvexURL = box.url(Service::Deployment);
  cfg.SiteURL = box.url(Service::Site);
  cfg.AgentURL = box.url(Service::Agent);
  cfg.Token = token;
  // Built last because it takes the filled cfg and dereferences creds.
  client = std::make_unique<Client>(cfg, *creds);
}

}  // namespace orv::test
