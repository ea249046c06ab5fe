// The user's configuration file ~/.config/orvcli/config.json.
#pragma once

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

// The file's text and its parsing, apart from the file system.
std::string encode_config(const Config& cfg);
Result<Config> decode_config(const std::string& text);

}  // namespace orv
