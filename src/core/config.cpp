/*
 * Turns the settings into JSON text and back, and keeps them in a file under HOME. Two tables pair
 * JSON keys with Config members; encode_config and decode_config both walk them, so one new row is
 * enough for a text setting to be written and read. load_config and save_config take no lock
 * themselves: update_config takes it, then runs load, change and save in that order. Reading
 * starts from the defaults, so a missing file or key still yields the built-in URLs.
 */
#include "core/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "build_settings.h"
#include "core/json_decode.h"
#include "core/json_encode.h"
#include "util/fs.h"
#include "util/strings.h"

namespace orv {
namespace {

struct TextField {
  const char* key;
  std::string Config::*field;
  // Looked at only when writing: an empty value then leaves its key out of the file. Reading
  // treats both kinds of row alike.
  bool omit_empty;
};

// File order of the keys. is_admin sits between user_id and output_format.
const TextField kBeforeAdmin[] = {
    {"base_url", &Config::BaseURL, false}, {"convex_url", &Config::ConvexURL, false},
    {"site_url", &Config::SiteURL, false}, {"agent_url", &Config::AgentURL, false},
    {"token", &Config::Token, false},      {"token_hash", &Config::TokenHash, false},
    {"email", &Config::Email, false},      {"org_slug", &Config::OrgSlug, false},
    {"user_id", &Config::UserID, false},
};
// An empty output_format is still written, while the ERPNext keys appear only once they hold
// something.
const TextField kAfterAdmin[] = {
    {"output_format", &Config::OutputFmt, false},
    {"erpnext_url", &Config::ERPNextURL, true},
    {"erpnext_api_key", &Config::ERPNextAPIKey, true},
    {"erpnext_api_secret", &Config::ERPNextAPISecret, true},
    {"erpnext_agent_url", &Config::ERPNextAgentURL, true},
    {"erpnext_agent_secret", &Config::ERPNextAgentSecret, true},
};

}  // namespace

Config Config::defaults() {
  Config c;
  c.BaseURL = build::kDefaultBaseURL;
  c.ConvexURL = build::kDefaultConvexURL;
  c.SiteURL = build::kDefaultSiteURL;
  c.AgentURL = build::kDefaultAgentURL;
  return c;
}

Status Config::RequireAuth() const {
  if (Token.empty()) return make_error("not logged in — run: orvcli login");
  return Ok{};
}

void Config::Clear() {
  Token.clear();
  TokenHash.clear();
  Email.clear();
  OrgSlug.clear();
  UserID.clear();
  IsAdmin = false;
}

// An empty HOME counts as an unset one. With HOME=/home/u the result is /home/u/.config/orvcli.
std::string config_dir(const EnvLookup& env) {
  std::string home;
  if (env) {
    if (auto h = env("HOME")) home = *h;
  }
  std::string rel = ".config/orvcli";
  return home.empty() ? rel : home + "/" + rel;
}

std::string config_path(const EnvLookup& env) {
  return config_dir(env) + "/config.json";
}

std::string encode_config(const Config& cfg) {
  json::Record r = json::Record::object();
  for (const auto& f : kBeforeAdmin) r[f.key] = cfg.*f.field;
  r["is_admin"] = cfg.IsAdmin;
  for (const auto& f : kAfterAdmin) {
    if (f.omit_empty && (cfg.*f.field).empty()) continue;
    r[f.key] = cfg.*f.field;
  }
  return json::encode(r, json::Style::Indented);
}

Result<Config> decode_config(const std::string& text) {
  // Keys absent from the text keep what is set here, so output_format stays "table" unless the
  // file names it.
  Config cfg = Config::defaults();
  json::Record doc;
  // The parser's own message quotes the text it stopped in, which may be the
  // session token or the ERPNext secret: say only where.
  if (auto place = json::parse_quietly(text, doc)) return make_error("invalid JSON at " + *place);
  if (!doc.is_object()) {
    return make_error(std::string("cannot decode ") + doc.type_name() +
                      " into the configuration: expected a JSON object");
  }
  // Keys match without regard to case; later keys win, like the decoder the
  // file format comes from.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // Only the file's key is folded, so the keys in the tables must be lower-case or they would
    // never match.
    const std::string key = to_lower(it.key());
    const auto& v = it.value();
    // A null leaves the value as it stands instead of clearing it or failing on its type.
    if (v.is_null()) continue;
    auto wrong_type = [&](const char* want) {
      return make_error("cannot decode " + std::string(v.type_name()) + " into key " +
                        quote_go(it.key()) + " of type " + want);
    };
    if (key == "is_admin") {
      if (!v.is_boolean()) return wrong_type("boolean");
      cfg.IsAdmin = v.get<bool>();
      continue;
    }
    // Returns Ok for a row that does not match, so a key found in neither table passes silently.
    // encode_config writes known keys only, so the next save drops it.
    auto assign = [&](const TextField& f) -> Status {
      if (key != f.key) return Ok{};
      if (!v.is_string()) return wrong_type("string");
      cfg.*f.field = v.get<std::string>();
      return Ok{};
    };
    for (const auto& f : kBeforeAdmin)
      if (Status s = assign(f); !s) return s.error();
    for (const auto& f : kAfterAdmin)
      if (Status s = assign(f); !s) return s.error();
  }
  // An empty URL in the file means the built-in one. Other empty texts stay empty:
  // "output_format": "" does not become "table".
  Config d = Config::defaults();
  if (cfg.BaseURL.empty()) cfg.BaseURL = d.BaseURL;
  if (cfg.ConvexURL.empty()) cfg.ConvexURL = d.ConvexURL;
  if (cfg.SiteURL.empty()) cfg.SiteURL = d.SiteURL;
  if (cfg.AgentURL.empty()) cfg.AgentURL = d.AgentURL;
  return cfg;
}

Result<Config> load_config(const EnvLookup& env) {
  const std::string path = config_path(env);
  auto text = read_small_file(path, kSettingsFileLimit, "config file");
  if (!text) return text.error();
  // Success without a text is the case of no file: the defaults are returned and nothing is
  // created on disk.
  if (!text.value()) return Config::defaults();
  auto cfg = decode_config(*text.value());
  if (!cfg) return wrap_error("config file " + path, cfg.error());
  return cfg;
}

Status save_config(const Config& cfg, const EnvLookup& env) {
  const std::string dir = config_dir(env);
  // The folder must exist before the write, since the temporary file is made inside it. Modes 0700
  // and 0600 keep the token and ERPNext secrets to the owner.
  if (Status s = make_dirs(dir, 0700); !s) return s;
  // A temporary file in the same folder, then rename: a crash or a full disk
  // never leaves a truncated configuration behind.
  return write_file_atomic(config_path(env), encode_config(cfg), 0600);
}

Result<Config> update_config(const EnvLookup& env, const std::function<Status(Config&)>& change) {
  if (Status s = make_dirs(config_dir(env), 0700); !s)
    return wrap_error("failed to save config", s.error());
  // A file of its own to lock: the settings file itself is replaced by each
  // save, so a lock on it would not be seen by the next writer.
  const std::string lock_path = config_path(env) + ".lock";
  // O_NOFOLLOW refuses a symbolic link at this name, and O_CLOEXEC keeps a started program from
  // inheriting the descriptor and with it the lock. The lock file is left in place afterwards.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return make_error("cannot lock config file " + lock_path + ": " + std::strerror(errno));
  // Declared only after open succeeded, so it never closes -1; from here every return, failures
  // included, frees the lock.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }  // releases the flock
  } unlock{fd};
  // Waits without a time limit while another holder has the lock; a signal that interrupts the
  // wait just starts it again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR)
      return make_error("cannot lock config file " + lock_path + ": " + std::strerror(errno));
  }
  // Must come after the lock: a configuration read earlier could miss another command's save, and
  // writing it back would undo that save.
  auto cfg = load_config(env);
  if (!cfg) return wrap_error("failed to load config", cfg.error());
  // Runs with the lock held, so a change that calls update_config itself would wait for ever. Its
  // error goes back unwrapped, before anything is saved.
  if (Status s = change(cfg.value()); !s) return s.error();
  if (Status s = save_config(cfg.value(), env); !s)
    return wrap_error("failed to save config", s.error());
  return cfg;
}

}  // namespace orv
