#include "commands/server_settings.h"

#include <ostream>

#include "core/secret.h"
#include "net/origin_policy.h"
#include "util/strings.h"

namespace orv::commands {

Result<std::string> secretSetting(Context& ctx, const Invocation& inv, const std::string& flag,
                                  const char* env) {
  const std::string file_flag = flag + "-file";
  const std::string& given = inv.flags.text(flag);
  const std::string& file = inv.flags.text(file_flag);
  if (!given.empty() && !file.empty())
    return make_error("use only one of --" + flag + " and --" + file_flag);
  if (!given.empty()) {
    ctx.io.err << secretFlagWarning(flag, env) << std::flush;
    return given;
  }
  if (!file.empty()) return readSecretFile(file);
  return ctx.io.env_or(env);
}

std::vector<std::string> listSetting(const Context& ctx, const Invocation& inv, const char* flag,
                                     const char* env) {
  std::vector<std::string> out;
  for (const auto& v : inv.flags.list(flag))
    for (auto& item : net::splitList(v)) out.push_back(std::move(item));
  if (!out.empty()) return out;
  return net::splitList(ctx.io.env_or(env));
}

Result<bool> boolSetting(const Context& ctx, const Invocation& inv, const char* flag,
                         const char* env) {
  if (inv.flags.changed(flag)) return inv.flags.flag(flag);
  const std::string value = ctx.io.env_or(env);
  if (value.empty()) return false;
  if (auto b = parse_bool(value)) return *b;
  return make_error("invalid value " + quote_go(value) + " for " + env +
                    ": use true or false (or 1/0, yes/no, on/off)");
}

}  // namespace orv::commands
