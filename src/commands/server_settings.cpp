/*
 * Resolves the settings of a server command, with a value given on the command line winning over
 * the environment. A secret may also come from a file or standard input, and naming two flag
 * sources at once is an error. An unset secret comes back as an empty string, not as an error, so
 * the caller must test for it. Lists and switches follow the same order, without the file step.
 */
#include "commands/server_settings.h"

#include <istream>
#include <ostream>

#include "core/secret.h"
#include "net/origin_policy.h"
#include "util/strings.h"

namespace orv::commands {

namespace {

// A secret piped in: its text without the final line break. Bounded, as a
// secret is short and standard input may be a device that never ends.
Result<std::string> readSecretInput(std::istream& in) {
  constexpr std::size_t kMaxSecretBytes = 64 * 1024;
  // The one extra byte tells an input of exactly 65536 bytes from a longer one. The size is tested
  // before line breaks are stripped, so they count too.
  std::string secret(kMaxSecretBytes + 1, '\0');
  in.read(secret.data(), static_cast<std::streamsize>(secret.size()));
  // A short read sets the stream's fail state, so gcount, not the stream, tells how much arrived.
  secret.resize(static_cast<std::size_t>(in.gcount()));
  if (secret.size() > kMaxSecretBytes)
    return make_error("the secret on standard input is longer than 64 KiB");
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  // Input of nothing but line breaks ends here, because an empty result would read as no secret
  // set.
  if (secret.empty()) return make_error("the secret on standard input is empty");
  return secret;
}

}  // namespace

Result<std::string> secretSetting(Context& ctx, const Invocation& inv, const std::string& flag,
                                  const char* env) {
  const std::string file_flag = flag + "-file";
  const std::string& given = inv.flags.text(flag);
  const std::string& file = inv.flags.text(file_flag);
  if (!given.empty() && !file.empty())
    return make_error("use only one of --" + flag + " and --" + file_flag);
  if (!given.empty()) {
    if (env) {
      ctx.io.err << secretFlagWarning(flag, env) << std::flush;
    } else {
      ctx.io.err << "Warning: --" << flag
                 << " is visible to every user of this machine in the process list; use --"
                 << file_flag << " instead (\"-\" reads it from standard input)\n"
                 << std::flush;
    }
    return given;
  }
  if (file == "-") return readSecretInput(ctx.io.in);
  if (!file.empty()) return readSecretFile(file);
  return env ? ctx.io.env_or(env) : std::string();
}

Flag secretFileFlag(const std::string& flag) {
  return {flag + "-file", 0, FlagType::Text, "",
          "Read --" + flag + " from this file (\"-\": standard input)"};
}

std::vector<std::string> listSetting(const Context& ctx, const Invocation& inv, const char* flag,
                                     const char* env) {
  std::vector<std::string> out;
  for (const auto& v : inv.flags.list(flag))
    for (auto& item : net::splitList(v)) out.push_back(std::move(item));
  // Flag values replace the environment's list; the two are not merged.
  if (!out.empty()) return out;
  return net::splitList(ctx.io.env_or(env));
}

Result<bool> boolSetting(const Context& ctx, const Invocation& inv, const char* flag,
                         const char* env) {
  // Asks whether the flag was given, not whether it is true, so an explicit false overrides a true
  // in the environment.
  if (inv.flags.changed(flag)) return inv.flags.flag(flag);
  const std::string value = ctx.io.env_or(env);
  if (value.empty()) return false;
  // The condition tests whether parsing succeeded, so a parsed false is returned too.
  if (auto b = parse_bool(value)) return *b;
  return make_error("invalid value " + quote_go(value) + " for " + env +
                    ": use true or false (or 1/0, yes/no, on/off)");
}

}  // namespace orv::commands
