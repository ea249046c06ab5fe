// Building blocks shared by the command files.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/context.h"

namespace orv::commands {

using cli::ArgsRule;
using cli::Command;
using cli::Flag;
using cli::FlagType;
using cli::Invocation;
using cli::ValueKind;

// A text flag's value under key, only when it is non-empty.
inline void put_if_set(json::Value& args, const char* key, const Invocation& inv,
                       const char* flag) {
  if (const std::string& v = inv.flags.text(flag); !v.empty()) args[key] = v;
}

// A row that only holds sub-commands; running it prints its help.
inline Command group(std::string parent, std::string name, std::vector<std::string> aliases,
                     std::string short_text, std::string long_text = "") {
  Command c;
  c.parent = std::move(parent);
  c.use = std::move(name);
  c.aliases = std::move(aliases);
  c.short_text = std::move(short_text);
  c.long_text = std::move(long_text);
  return c;
}

}  // namespace orv::commands
