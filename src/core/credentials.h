// Service credentials come with the installation, never from config.json.
// The file named by ORVIK_CREDENTIALS is used alone when set; otherwise the
// first of "orvcli-credentials.json" beside the program and
// /etc/orvcli/credentials.json (the fixed place of a packaged install) that
// exists. Values are read when first needed and never printed.
#pragma once

#include <ostream>
#include <string>

#include "core/io.h"
#include "util/result.h"

namespace orv {

enum class Credential {
  TokenHashKey,           // token_hash_key
  DefaultAgentSecret,     // default_agent_secret
  LeadFinderToken,        // lead_finder_token
  PokayokeSyncSecret,     // pokayoke_sync_secret
  CustomerReportsSecret,  // customer_reports_secret
};

const char* credential_key(Credential c);

inline constexpr const char* kSystemCredentialsFile = "/etc/orvcli/credentials.json";

class Credentials {
 public:
  // program_dir: the folder of the running program. A file that other users
  // may read gets one warning line on `warnings`, when given. system_file:
  // the last place looked in; tests point it elsewhere.
  Credentials(EnvLookup env, std::string program_dir, std::ostream* warnings = nullptr,
              std::string system_file = kSystemCredentialsFile);

  // The value, or an error naming the missing setting and where it is looked for.
  Result<std::string> get(Credential c) const;

 private:
  EnvLookup m_env;
  std::string m_program_dir;
  std::string m_system_file;
  std::ostream* m_warnings = nullptr;
  mutable bool m_warned = false;
};

}  // namespace orv
