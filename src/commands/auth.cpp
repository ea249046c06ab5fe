// login, logout, whoami and config: the session and the settings in force.
#include <string>

#include "commands/common.h"
#include "commands/registry.h"
#include "core/json_decode.h"
#include "core/output.h"
#include "util/strings.h"

namespace orv::commands {
namespace {

Status run_login(Context& ctx, const Invocation& inv) {
  std::string email = inv.flags.text("email");
  if (email.empty()) {
    ctx.io.out << "Email: " << std::flush;
    std::string line;
    std::getline(ctx.io.in, line);
    email = trim(line);
  }
  std::string password = inv.flags.text("password");
  if (password.empty()) {
    ctx.io.out << "Password: " << std::flush;
    auto typed = ctx.io.read_password();
    if (!typed) return wrap_error("failed to read password", typed.error());
    ctx.io.out << "\n";
    password = std::move(typed.value());
  }

  json::Value body = {{"email", email}, {"password", password}};
  auto answer = ctx.client->APIPost("/api/auth/login", body);
  if (!answer) return wrap_error("login failed", answer.error());

  json::Value resp;
  try {
    resp = json::Value::parse(answer.value());
  } catch (const std::exception& e) {
    return make_error("invalid response: " + json::clean_error(e.what()));
  }
  if (!resp.is_object()) {
    return make_error(std::string("invalid response: cannot decode ") + resp.type_name() +
                      " into the login response");
  }
  const auto& ok = json::field(resp, "ok");
  if (!ok.is_boolean() || !ok.get<bool>()) {
    return make_error("login failed: " + Str(json::field(resp, "error")));
  }
  const auto& user = json::field(resp, "user");
  const auto& is_admin = json::field(user, "isAdmin");

  Config updated = ctx.cfg;
  updated.Token = Str(json::field(resp, "token"));
  updated.TokenHash.clear();
  updated.Email = email;
  updated.UserID = Str(json::field(user, "id"));
  updated.IsAdmin = is_admin.is_boolean() && is_admin.get<bool>();
  if (Status s = save_config(updated, ctx.io.env); !s) {
    return wrap_error("failed to save config", s.error());
  }
  ctx.cfg = updated;
  ctx.io.out << "Logged in as " << email << (ctx.cfg.IsAdmin ? " (admin)" : "") << "\n";
  return Ok{};
}

Status run_logout(Context& ctx, const Invocation&) {
  Config cleared = ctx.cfg;
  cleared.Clear();
  if (Status s = save_config(cleared, ctx.io.env); !s) return s;
  ctx.cfg = cleared;
  ctx.io.out << "Logged out.\n";
  return Ok{};
}

Status run_whoami(Context& ctx, const Invocation&) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->AuthQuery("auth:getSessionByTokenHash");
  if (!answer) return wrap_error("session check failed", answer.error());
  if (ParseFormat(ctx.cfg.OutputFmt) == Format::Json) {
    PrintRawJSON(ctx.io.out, ctx.io.err, answer.value());
    return Ok{};
  }
  json::Value session = json::Value::parse(answer.value(), nullptr, false);
  if (session.is_discarded()) session = json::Value();
  const auto& user = json::field(session, "user");
  const auto& org = json::field(session, "org");
  auto& out = ctx.io.out;
  out << "Email:   " << Str(user, "email") << "\n";
  out << "Name:    " << StrDef(user, "fullName", "-") << "\n";
  out << "Admin:   " << FormatValue(json::field(user, "isAdmin")) << "\n";
  out << "Org:     " << StrDef(org, "name", "-") << "\n";
  out << "User ID: " << Str(user, "_id") << "\n";
  return Ok{};
}

Status run_config(Context& ctx, const Invocation&) {
  const Config& c = ctx.cfg;
  auto& out = ctx.io.out;
  out << "Config file: " << config_path(ctx.io.env) << "\n";
  out << "Base URL:    " << c.BaseURL << "\n";
  out << "Convex URL:  " << c.ConvexURL << "\n";
  out << "Site URL:    " << c.SiteURL << "\n";
  out << "Agent URL:   " << c.AgentURL << "\n";
  out << "Output:      " << c.OutputFmt << "\n";
  out << "Logged in:   " << (c.Email.empty() ? "(not authenticated)" : c.Email) << "\n";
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
  };
  login.run = run_login;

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
  config.run = run_config;

  return {login, logout, whoami, config};
}

}  // namespace orv::commands
