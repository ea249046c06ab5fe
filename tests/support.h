// Shared test helpers: temporary folders, a running sandbox with a matching
// credentials file, and running the built orvcli binary as a child process.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/client.h"
#include "core/config.h"
#include "core/credentials.h"
#include "sandbox.h"

namespace orv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `orvcli args...` with exactly the given environment (plus PATH) and
// standard input, waiting at most timeout_s seconds.
RunResult run_orvcli(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     const std::string& stdin_text = "", int timeout_s = 60);
// The same for any program, named by its path.
RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env,
                      const std::string& stdin_text = "", int timeout_s = 60);

// The full path of a program found on PATH, or "" when there is none.
std::string find_on_path(const std::string& name);

// A sandbox on free ports, a HOME holding a config.json pointing at it, and a
// credentials file with the sandbox's secrets.
struct SandboxHome {
  explicit SandboxHome(sandbox::Options options = {});

  sandbox::Sandbox box;
  TempDir home;
  std::string credentials_path;

  // base_url/convex_url/site_url/agent_url of the sandbox, plus extra keys.
  void write_config(const std::string& token = "", const std::string& extra_json_fields = "");
  void login();  // writes a config holding a valid demo session token
  std::string token;

  std::map<std::string, std::string> env() const;  // HOME, ORVIK_CREDENTIALS, TZ=UTC
  RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "") const;

  // Holds the credentials file, apart from HOME like an installation's.
  TempDir install;
  // The extra fields of the last write_config, kept by login().
  std::string config_extra;
  std::string config_path() const;  // HOME/.config/orvcli/config.json
  // Extra config fields pointing the ERPNext settings at the sandbox:
  // erpnext_url, erpnext_api_key/secret, erpnext_agent_url/secret.
  std::string erpnext_fields() const;
};

// Runs a script of the MCP SDK client tests (tests/mcp_client) with node,
// with home's environment and ORVCLI_BINARY naming the built program. When
// node or the SDK is missing, the run fails with a message saying so.
RunResult run_mcp_sdk_script(const SandboxHome& home, const std::string& script, int timeout_s);

// How many calls of the web app's function (a "dashboard:getMaterialByCode")
// reached home's sandbox.
int backend_calls(const SandboxHome& home, std::string_view function);

// An in-process client of a started sandbox, logged in as the demo user: a
// credentials file with the sandbox's secrets and a Config naming every
// service. Fixtures derive from it to share the members.
struct SandboxClient {
  void connect(sandbox::Sandbox& box);

  TempDir dir;
  std::string creds_path;
  std::unique_ptr<Credentials> creds;
  std::string token;
  Config cfg;
  std::unique_ptr<Client> client;
};

// Command-line words joined by spaces, as a person would type them.
inline std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// The interactive mode's banner and prompt.
inline const std::string kInteractiveBanner = "Orvik Interactive Mode — type 'help' or 'quit'\n\n";
inline const std::string kInteractivePrompt = "orvik> ";

}  // namespace orv::test
