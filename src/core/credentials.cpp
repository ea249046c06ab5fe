#include "core/credentials.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/environment.h"
#include "core/json_decode.h"
#include "util/fs.h"

namespace orv {
namespace {

constexpr const char* kFileName = "orvcli-credentials.json";
constexpr const char* kEnvName = environment::kCredentials;

bool all_of_chars(const std::string& s, bool (*ok)(char)) {
  for (char c : s) {
    if (!ok(c)) return false;
  }
  return true;
}

bool lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool any_hex(char c) {
  return lower_hex(c) || (c >= 'A' && c <= 'F');
}

bool is_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash_pos = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_pos ? s[i] != '-' : !any_hex(s[i])) return false;
  }
  return true;
}

// What a well-formed value looks like, or nullptr when it has that shape.
const char* shape_problem(Credential c, const std::string& v) {
  switch (c) {
    case Credential::TokenHashKey:
      if (v.size() != 64 || !all_of_chars(v, lower_hex)) {
        return "64 lower-case hexadecimal characters";
      }
      return nullptr;
    case Credential::DefaultAgentSecret:
      return is_uuid(v) ? nullptr : "a UUID (8-4-4-4-12 hexadecimal groups with hyphens)";
    case Credential::LeadFinderToken:
    case Credential::PokayokeSyncSecret:
      return v.size() == 24 ? nullptr : "24 characters long";
    case Credential::CustomerReportsSecret:
      return v.size() == 27 ? nullptr : "27 characters long";
  }
  return nullptr;
}

// The folders Debian's packages install programs into; /usr/local and the
// user's own folders are not among them.
bool package_folder(const std::string& dir) {
  for (const char* d : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/games"})
    if (dir == d) return true;
  return false;
}

}  // namespace

const char* credential_key(Credential c) {
  switch (c) {
    case Credential::TokenHashKey:
      return "token_hash_key";
    case Credential::DefaultAgentSecret:
      return "default_agent_secret";
    case Credential::LeadFinderToken:
      return "lead_finder_token";
    case Credential::PokayokeSyncSecret:
      return "pokayoke_sync_secret";
    case Credential::CustomerReportsSecret:
      return "customer_reports_secret";
  }
  return "";
}

Credentials::Credentials(EnvLookup env, std::string program_dir, std::ostream* warnings,
                         std::string system_file)
    : m_env(std::move(env)),
      m_program_dir(std::move(program_dir)),
      m_system_file(std::move(system_file)),
      m_warnings(warnings) {}

// Read afresh on each use: the file is small, and nothing secret stays in
// memory longer than the call that needs it.
Result<std::string> Credentials::get(Credential c) const {
  // The named file alone, else the first of the installed ones that exists.
  std::vector<std::string> places;
  if (m_env) {
    if (auto named = m_env(kEnvName); named && !named->empty()) places.push_back(*named);
  }
  if (places.empty()) {
    places.push_back(m_program_dir.empty() ? std::string(kFileName)
                                           : m_program_dir + "/" + kFileName);
    if (!m_system_file.empty()) places.push_back(m_system_file);
  }
  const std::string key = credential_key(c);
  std::string path;
  std::optional<std::string> contents;
  for (const auto& place : places) {
    auto read = read_small_file(place, kSettingsFileLimit, "credentials file");
    if (!read) return read.error();
    if (read.value()) {
      path = place;
      contents = std::move(*read.value());
      break;
    }
  }
  const auto missing = [&] {
    std::string where = path;
    std::vector<std::string> named = places;
    // A program the package manager installed has its folder managed too:
    // the installation's file belongs in /etc, so that is the one named.
    if (named.size() > 1 && package_folder(m_program_dir)) named.erase(named.begin());
    if (where.empty()) {
      for (size_t i = 0; i < named.size(); ++i) {
        where += (i == 0 ? "" : i + 1 == named.size() ? " or " : ", ") + named[i];
      }
    }
    return make_error("missing service credential \"" + key + "\": set it in " + where +
                      (named.size() > 1 && path.empty() ? "," : "") +
                      " or name a credentials file with " + kEnvName);
  };

  // Reading by the file's group is how an administrator shares one file
  // among the users who may run the program (mode 0640); anything wider is
  // warned about.
  struct stat st {};
  if (m_warnings && !m_warned && contents && ::stat(path.c_str(), &st) == 0) {
    if (const std::string may = others_may(st.st_mode, false); !may.empty()) {
      m_warned = true;
      *m_warnings << "Warning: credentials file " << path << " can be " << may
                  << " by other users of this machine; run: chmod 600 " << path << "\n";
    }
  }
  if (!contents) return missing();
  const std::string& text = *contents;

  // The parser's own message quotes the text around a syntax error, which
  // may be part of a secret: report only where it went wrong.
  nlohmann::json doc;
  if (auto place = json::parse_quietly(text, doc)) {
    return make_error("credentials file " + path + ": invalid JSON at " + *place);
  }
  if (!doc.is_object()) {
    return make_error("credentials file " + path + " is not a JSON object");
  }
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return missing();
  if (!it->is_string()) {
    return make_error("service credential \"" + key + "\" in " + path + " must be a text");
  }
  std::string value = it->get<std::string>();
  if (value.empty()) return missing();
  if (const char* want = shape_problem(c, value)) {
    return make_error("service credential \"" + key + "\" in " + path + " must be " + want);
  }
  return value;
}

}  // namespace orv
