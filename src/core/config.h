// The user's configuration file ~/.config/orvcli/config.json.
#pragma once

#include <functional>
#include <string>

#include "core/io.h"
#include "util/result.h"

namespace orv {

struct Config {
  std::string BaseURL;
  std::string ConvexURL;
  std::string SiteURL;
  std::string AgentURL;
  std::string Token;
  std::string TokenHash;
  std::string Email;
  std::string OrgSlug;
  std::string UserID;
  bool IsAdmin = false;
  std::string OutputFmt = "table";
  std::string ERPNextURL;
  std::string ERPNextAPIKey;
  std::string ERPNextAPISecret;
  std::string ERPNextAgentURL;
  std::string ERPNextAgentSecret;

  static Config defaults();

  // nil-equivalent when logged in, else "not logged in — run: orvcli login".
  Status RequireAuth() const;
  // Forgets the session; keeps URLs, output format and ERPNext settings.
  void Clear();
};

// Locations follow HOME from the given environment; without one the same
// relative path is used from the current directory.
std::string config_dir(const EnvLookup& env);
std::string config_path(const EnvLookup& env);

Result<Config> load_config(const EnvLookup& env);
Status save_config(const Config& cfg, const EnvLookup& env);

// Reads the file, lets `change` alter what it holds and writes the result,
// all under one lock (flock on config.json.lock beside it), so that two
// commands changing the file at once both take effect. Nothing is written
// when change fails. Every command that changes the file goes through here.
// The configuration as written comes back.
Result<Config> update_config(const EnvLookup& env, const std::function<Status(Config&)>& change);

// The file's text and its parsing, apart from the file system.
std::string encode_config(const Config& cfg);
Result<Config> decode_config(const std::string& text);

}  // namespace orv
