// A local stand-in for everything orvcli talks to: the web app (CLI proxy and
// /api routes), the deployment (function endpoints and site routes), the agent
// host services, ERPNext and the download server. It keeps a journal of every
// request it receives and can be told to misbehave.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orv::sandbox {

// The surfaces, each served on its own port.
enum class Service {
  WebApp,        // base_url: /api/cli, /api/auth/login, /api/...
  Deployment,    // convex_url: /api/query, /api/mutation, /api/action
  Site,          // site_url: /mobile/..., /bot/...
  Agent,         // agent_url (8319 when the default ports are used)
  LeadFinder,    // agent port + 1 (8320)
  ERPNextAgent,  // agent port + 2 (8321)
  Service8322,
  Service8323,
  Service8324,
  ERPNext,   // ERPNext REST API
  Download,  // download server: /downloads/...
};
const char* service_name(Service s);

struct Credentials {
  std::string token_hash_key;  // 64 lower-case hex characters, used as 64 key bytes
  std::string default_agent_secret;
  std::string lead_finder_token;
  std::string pokayoke_sync_secret;
  std::string customer_reports_secret;

  static Credentials random();                            // fresh values of the right shapes
  static Credentials from_file(const std::string& path);  // the installation's JSON file
  std::string to_json() const;                            // the same file format
};

struct Options {
  std::string host = "127.0.0.1";
  // Agent-host services listen on agent_host:agent_port .. agent_port+5. With
  // agent_port 0 each picks a free port of its own (then the ":8319" rule of
  // the client cannot be exercised; tests that need it use 8319 on a private
  // loopback address such as 127.83.19.1).
  std::string agent_host = "127.0.0.1";
  int agent_port = 0;
  Credentials credentials;
  std::string demo_email = "demo@orvik.example";
  std::string demo_password = "demo-password";
  std::string erpnext_api_key = "sandbox-key";
  std::string erpnext_api_secret = "sandbox-secret";
  std::string erpnext_agent_secret = "sandbox-erpnext-agent-secret";
  int generated_materials = 0;  // extra generated material rows (benchmarks)
  // The records `orvcli examples` names (a cable, an order of a German
  // customer, a box label, the user jane.doe@example.com with the demo
  // password ...), so that every example works as printed. The orvsandbox
  // program has them; tests that compare whole tables leave them out.
  bool usage_examples = false;
};

struct JournalEntry {
  Service service;
  std::string method;
  std::string path;                            // with the query text, as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// How a surface misbehaves until cleared. Applies to requests whose path
// starts with path_prefix on that service.
struct Fault {
  enum class Kind {
    Status,    // answer `status` with `body`
    Html,      // answer 200 with an HTML page
    Slow,      // wait delay_ms, then answer normally
    Drop,      // close the connection without an answer
    Truncate,  // announce the full length, send half the body, close
  };
  Kind kind = Kind::Status;
  int status = 500;
  std::string body;
  int delay_ms = 0;
  // When set, only requests whose body contains this text misbehave (one
  // backend function among the many that share the CLI proxy's path).
  std::string body_contains = {};
};

class Sandbox {
 public:
  explicit Sandbox(Options options = {});
  ~Sandbox();  // stops all listeners
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Binds every service (free ports unless agent_port says otherwise) and
  // serves on background threads. Returns once all listeners accept.
  void start();
  void stop();

  std::string url(Service s) const;  // "http://127.0.0.1:PORT"
  int port(Service s) const;
  const Options& options() const;

  // Session tokens: login through /api/auth/login, or mint one directly.
  std::string issue_token(const std::string& email);
  std::string token_hash(const std::string& token) const;

  std::vector<JournalEntry> journal() const;
  std::vector<JournalEntry> journal(Service s) const;
  void clear_journal();

  void set_fault(Service s, const std::string& path_prefix, Fault f);
  void clear_faults();

  // The most requests any surface was serving at one moment since the last
  // reset (control requests not counted).
  int max_concurrent_requests() const;
  void reset_concurrency();

  // Download server content: files under /downloads/<name>.
  void put_download(const std::string& name, std::string bytes);

  // The user a session token belongs to ({_id, email, fullName, isAdmin}), or
  // null for an unknown token.
  nlohmann::json token_user(const std::string& token) const;
  // A copy of one backend table ("materials", "recipes", "salesOrders", ...),
  // for tests that check what a mutation changed. An unknown name gives [].
  nlohmann::json table(const std::string& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace orv::sandbox
