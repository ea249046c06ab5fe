// login, logout, whoami and config: the session and the settings in force.
#include <string>

#include "commands/common.h"
#include "commands/registry.h"
#include "core/json_decode.h"
#include "core/output.h"
#include "core/url.h"
#include "util/strings.h"
#include "util/visible.h"

namespace orv::commands {
namespace {

// Collects the email and password from flags, standard input or prompts, posts them to the login
// route, and stores the session from the answer. It does not call requireAuth, as it is the
// command that creates the session.
Status run_login(Context& ctx, const Invocation& inv) {
  std::string email = inv.flags.text("email");
  const bool from_stdin = inv.flags.flag("password-stdin");
  if (from_stdin) {
    // Standard input holds the password: nothing else may be read from it.
    if (!inv.flags.text("password").empty())
      return make_error("--password and --password-stdin cannot be used together");
    if (email.empty()) return make_error("--password-stdin needs --email");
  }
  std::string password = inv.flags.text("password");
  // Prompts go to the error stream, which stays on the terminal when the
  // output is redirected.
  auto read_hidden = [&]() -> Result<std::string> {
    // The prompt has no newline, so it is flushed to be visible before the read waits.
    ctx.io.err << "Password: " << std::flush;
    auto typed = ctx.io.read_password();
    if (!typed) return typed.error();
    ctx.io.err << "\n";
    return typed;
  };
  if (from_stdin && ctx.io.in_is_terminal) {
    // Typed at the terminal after all: not shown as it is typed.
    auto typed = read_hidden();
    if (!typed) return wrap_error("failed to read password", typed.error());
    if (typed->empty()) return make_error("no password on standard input");
    password = std::move(typed.value());
  } else if (from_stdin) {
    // Only the first line is the password. A trailing "\r" from a CRLF file is dropped, so
    // "abc\r\n" gives "abc", but spaces are kept, as they may be part of it. End of input leaves
    // the line empty and is refused.
    std::string line;
    std::getline(ctx.io.in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return make_error("no password on standard input");
    password = std::move(line);
  }
  // Not reached with --password-stdin, which has already refused an empty email, so this read
  // cannot swallow the password line.
  if (email.empty()) {
    ctx.io.err << "Email: " << std::flush;
    std::string line;
    std::getline(ctx.io.in, line);
    email = trim(line);
  }
  // Both --password-stdin branches return on an empty password, so this prompt serves only a run
  // without that flag.
  if (password.empty()) {
    auto typed = read_hidden();
    if (!typed)
      return make_error("failed to read password: " + typed.error().message +
                        " (without a terminal, give it on standard input with --password-stdin)");
    password = std::move(typed.value());
  }

  json::Value body = {{"email", email}, {"password", password}};
  auto answer = ctx.client->APIPost("/api/auth/login", body);
  if (!answer) return wrap_error("login failed", answer.error());

  json::Value resp;
  try {
    // This form of parse throws on malformed text; the catch turns that into an ordinary command
    // error.
    resp = json::Value::parse(answer.value());
  } catch (const std::exception& e) {
    return make_error("invalid response: " + json::clean_error(e.what()));
  }
  // Valid JSON can still be a list or null, so the shape is checked before members are looked up.
  if (!resp.is_object()) {
    return make_error(std::string("invalid response: cannot decode ") + resp.type_name() +
                      " into the login response");
  }
  const auto& ok = json::field(resp, "ok");
  // Only the boolean true counts as success; 1 or "true" is a failed login. The type is tested
  // first because get<bool>() throws on another type.
  if (!ok.is_boolean() || !ok.get<bool>()) {
    return make_error("login failed: " + Str(json::field(resp, "error")));
  }
  const auto& user = json::field(resp, "user");
  const auto& is_admin = json::field(user, "isAdmin");

  // Kept in locals because the same values are written twice, to the stored configuration and to
  // this run's copy.
  const std::string token = Str(json::field(resp, "token"));
  const std::string user_id = Str(json::field(user, "id"));
  // As strict as "ok" above: a missing or non-boolean isAdmin means not an admin.
  const bool admin = is_admin.is_boolean() && is_admin.get<bool>();
  // The change is made on the Config that update_config hands over, not by saving ctx.cfg, which
  // can carry this run's --output. Only the session's members are touched, so the other settings
  // stay as they are.
  auto saved = update_config(ctx.io.env, [&](Config& c) -> Status {
    c.Token = token;
    // A hash left from an earlier session must not stand beside the new token.
    c.TokenHash.clear();
    c.Email = email;
    c.UserID = user_id;
    c.IsAdmin = admin;
    return Ok{};
  });
  // Leaves before ctx.cfg changes, so a failed save is not followed by "Logged in".
  if (!saved) return saved.error();
  ctx.cfg.Token = token;
  ctx.cfg.TokenHash.clear();
  ctx.cfg.Email = email;
  ctx.cfg.UserID = user_id;
  ctx.cfg.IsAdmin = admin;
  ctx.io.out << "Logged in as " << visible(email) << (ctx.cfg.IsAdmin ? " (admin)" : "") << "\n";
  return Ok{};
}

// Needs no session and makes no client call, so it also works when the session is no longer
// accepted. The stored configuration is cleared first and this run's copy only once that has
// succeeded.
Status run_logout(Context& ctx, const Invocation&) {
  auto saved = update_config(ctx.io.env, [](Config& c) -> Status {
    c.Clear();
    return Ok{};
  });
  if (!saved) return saved.error();
  ctx.cfg.Clear();
  ctx.io.out << "Logged out.\n";
  return Ok{};
}

// Asks the backend who the session belongs to instead of trusting the email saved at login.
Status run_whoami(Context& ctx, const Invocation&) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->AuthQuery("auth:getSessionByTokenHash");
  if (!answer) return wrap_error("session check failed", answer.error());
  // JSON output passes the answer on whole, before any of it is picked apart for the table below.
  if (ParseFormat(ctx.cfg.OutputFmt) == Format::Json) {
    PrintRawJSON(ctx.io.out, ctx.io.err, answer.value());
    return Ok{};
  }
  // With exceptions off, malformed text gives a discarded value. It is replaced by null so that
  // the lookups below simply find nothing.
  json::Value session = json::Value::parse(answer.value(), nullptr, false);
  if (session.is_discarded()) session = json::Value();
  const auto& user = json::field(session, "user");
  const auto& org = json::field(session, "org");
  auto& out = ctx.io.out;
  // The labels are padded by hand to the width of "User ID: ", the longest; a longer one means
  // padding them all again. The values come from the backend and so pass through visible().
  out << "Email:   " << visible(Str(user, "email")) << "\n";
  out << "Name:    " << visible(StrDef(user, "fullName", "-")) << "\n";
  out << "Admin:   " << visible(FormatValue(json::field(user, "isAdmin"))) << "\n";
  out << "Org:     " << visible(StrDef(org, "name", "-")) << "\n";
  out << "User ID: " << visible(Str(user, "_id")) << "\n";
  return Ok{};
}

// Shows ctx.cfg, the settings in force for this run, while "config get" reads the stored ones;
// with --output the two can differ. URLs are redacted because they may hold a password.
Status run_config(Context& ctx, const Invocation&) {
  const Config& c = ctx.cfg;
  auto& out = ctx.io.out;
  out << "Config file: " << config_path(ctx.io.env) << "\n";
  out << "Base URL:    " << url::redacted(c.BaseURL) << "\n";
  out << "Convex URL:  " << url::redacted(c.ConvexURL) << "\n";
  out << "Site URL:    " << url::redacted(c.SiteURL) << "\n";
  out << "Agent URL:   " << url::redacted(c.AgentURL) << "\n";
  out << "Output:      " << c.OutputFmt << "\n";
  // A token from the environment is the one every command sends.
  const std::string env_token = ctx.io.env_or("ORVIK_TOKEN");
  // The saved email is shown only when the variable is empty, since the token there may belong to
  // another account.
  out << "Logged in:   "
      << (!env_token.empty() ? "(session token from ORVIK_TOKEN)"
          : c.Email.empty()  ? "(not authenticated)"
                             : visible(c.Email))
      << "\n";
  return Ok{};
}

// The settings `config set/get/unset` reach, by their key in the file. The
// session and the secrets are not among them: login and erpnext config own those.
struct Setting {
  // Both the word the user types and the name shown in messages.
  const char* key;
  // A pointer to member, so that set, get and unset reach the right string of any Config with
  // c.*s.field and need no branch for each key.
  std::string Config::*field;
  // Decides whether a value is checked and redacted as a URL, and what unset stores.
  bool url;
};
// Adding a row is enough for set, get, unset and the list of valid keys, but the long text of
// config names the keys by hand.
constexpr Setting kSettings[] = {
    {"base_url", &Config::BaseURL, true},         {"convex_url", &Config::ConvexURL, true},
    {"site_url", &Config::SiteURL, true},         {"agent_url", &Config::AgentURL, true},
    {"output_format", &Config::OutputFmt, false},
};

// The match is exact, so "Base_URL" is unknown. The pointer returned leads into the constant table
// and stays valid for the whole run.
Result<const Setting*> find_setting(const std::string& key) {
  for (const auto& s : kSettings)
    if (key == s.key) return &s;
  std::string valid;
  for (const auto& s : kSettings) valid += std::string(valid.empty() ? "" : ", ") + s.key;
  // Keys owned by other commands get a message naming the right command, so these tests come
  // before the general "unknown config key".
  if (key == "token" || key == "token_hash")
    return make_error("the session token is not a setting: use orvcli login and orvcli logout");
  if (starts_with(key, "erpnext_"))
    return make_error(quote_go(key) +
                      " belongs to the ERPNext connection: use orvcli erpnext config");
  return make_error("unknown config key " + quote_go(key) + "; valid keys: " + valid);
}

// The file's settings as saved, without this run's flags or environment.
Result<Config> stored_config(Context& ctx) {
  auto cfg = load_config(ctx.io.env);
  if (!cfg) return wrap_error("failed to load config", cfg.error());
  return cfg;
}

// The value as it is stored, or why it cannot be: every URL must be one the
// client will send requests to, and the output format takes the forms -o
// takes. A password in a URL is kept, with a warning, as the user asked.
Result<std::string> setting_value(const Setting& s, std::string value, std::ostream& err) {
  // The name that comes back is what gets stored, and an unknown format returns its error the same
  // way.
  if (!s.url) return OutputFormatName(value);
  if (Status st = url::check_base(value); !st)
    return make_error("invalid URL " + quote_go(url::redacted(value)) + " for " + s.key + ": " +
                      st.error().message);
  // Trailing slashes are dropped so that paths join cleanly: a path "/base//" is stored as
  // "/base". The length test keeps the loop from cutting into the origin.
  const std::string origin = url::origin(value);
  while (value.size() > origin.size() && value.back() == '/') value.pop_back();
  // Redacting changes the text only when there is something to hide, so the comparison serves as
  // the test for a password.
  if (url::redacted(value) != value)
    err << "Warning: the password in " << s.key
        << " is stored in the clear in the configuration file; keep secrets in the "
           "credentials file (ORVIK_CREDENTIALS) instead\n";
  return value;
}

// Key and value are both checked before update_config runs, so a refused one leaves the stored
// configuration as it was.
Status run_config_set(Context& ctx, const Invocation& inv) {
  auto setting = find_setting(inv.args[0]);
  if (!setting) return setting.error();
  const Setting& s = *setting.value();
  auto checked = setting_value(s, inv.args[1], ctx.io.err);
  if (!checked) return checked.error();
  const std::string& value = checked.value();
  auto saved = update_config(ctx.io.env, [&](Config& c) -> Status {
    c.*s.field = value;
    return Ok{};
  });
  if (!saved) return saved.error();
  // Echoes the value as stored, which may differ from what was typed, for instance by a dropped
  // slash.
  ctx.io.out << "Set " << s.key << " to " << url::redacted(value) << "\n";
  return Ok{};
}

Status run_config_get(Context& ctx, const Invocation& inv) {
  auto setting = find_setting(inv.args[0]);
  if (!setting) return setting.error();
  auto cfg = stored_config(ctx);
  if (!cfg) return cfg.error();
  const Setting& s = *setting.value();
  const std::string& value = cfg.value().*s.field;
  // A URL that holds a password is printed redacted, so this output cannot always be given back to
  // "config set".
  ctx.io.out << (s.url ? url::redacted(value) : value) << "\n";
  return Ok{};
}

Status run_config_unset(Context& ctx, const Invocation& inv) {
  auto setting = find_setting(inv.args[0]);
  if (!setting) return setting.error();
  const Setting& s = *setting.value();
  // The file keeps the default, so a later default of a new build applies.
  const Config defaults = Config::defaults();
  auto saved = update_config(ctx.io.env, [&](Config& c) -> Status {
    // A URL is cleared to an empty string, while the output format gets its default text written.
    c.*s.field = s.url ? std::string() : defaults.*s.field;
    return Ok{};
  });
  if (!saved) return saved.error();
  ctx.io.out << "Unset " << s.key << " (now " << defaults.*s.field << ")\n";
  return Ok{};
}

}  // namespace

CommandRows auth_commands() {
  Command login;
  login.use = "login";
  login.short_text = "Authenticate with Orvik";
  login.long_text =
      "Log in with your email and password. Credentials are stored in "
      "~/.config/orvcli/config.json";
  login.flags = {
      {"email", 'e', FlagType::Text, "", "Email address"},
      {"password", 'p', FlagType::Text, "", "Password (insecure — prefer interactive prompt)"},
      {"password-stdin", 0, FlagType::Bool, "", "Read the password from standard input"},
  };
  login.run = run_login;
  login.paged = false;  // prompts for the email and password

  Command logout;
  logout.use = "logout";
  logout.short_text = "Clear stored credentials";
  logout.run = run_logout;

  Command whoami;
  whoami.use = "whoami";
  whoami.short_text = "Show current authenticated user";
  whoami.run = run_whoami;

  Command config;
  config.use = "config";
  config.short_text = "Show or modify CLI configuration";
  config.long_text =
      "Without a sub-command, shows the configuration in force.\n"
      "Keys: base_url, convex_url, site_url, agent_url, output_format.\n"
      "\n"
      "Examples:\n"
      "  orvcli config set base_url https://app.example.com\n"
      "  orvcli config get convex_url\n"
      "  orvcli config unset agent_url";
  // A mistyped sub-command such as "config sett" stays behind as an argument of config; exact(0)
  // refuses it instead of showing the settings.
  config.args = cli::ArgsRule::exact(0);
  config.run = run_config;

  std::vector<std::string> keys;
  for (const auto& setting : kSettings) keys.push_back(setting.key);
  // Builds the rows under config, which differ only in their words, argument count and handler.
  // The count must cover every args index the handler reads: two for set, one for get and unset.
  auto sub = [&](std::string use, std::string short_text, int args, cli::Handler run) {
    Command c;
    c.parent = "config";
    c.use = std::move(use);
    c.short_text = std::move(short_text);
    c.args = cli::ArgsRule::exact(args);
    c.run = std::move(run);
    c.arg_words = keys;
    // The first argument is a key and the second is free text; get and unset share the list though
    // they take only the key.
    c.arg_values = {ValueKind::ConfigKey, ValueKind::None};
    return c;
  };
  return {login,
          logout,
          whoami,
          config,
          sub("set <key> <value>", "Set a configuration value", 2, run_config_set),
          sub("get <key>", "Print a configuration value", 1, run_config_get),
          sub("unset <key>", "Restore a configuration value's default", 1, run_config_unset)};
}

}  // namespace orv::commands
