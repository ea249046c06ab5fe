// The data command pattern as a row: check the login, build the arguments
// from positionals and flags, make one client call, print the answer raw or
// as a list of columns.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "core/output.h"

namespace orv::commands {

enum class Call { AuthQuery, AuthMutation, SiteGet, SitePost, APIGet, APIPost };

// One backend argument: from a positional argument (as text) or from a flag
// (with the flag's own type), sent always or only when the user gave the flag.
struct Param {
  enum class From { Positional, Flag };
  enum class When { Always, Given };

  std::string key;
  From from = From::Positional;
  int index = 0;     // positional
  std::string flag;  // flag name
  When when = When::Always;
};

inline Param positional(std::string key, int index = 0) {
  return {std::move(key), Param::From::Positional, index, "", Param::When::Always};
}
inline Param flag_param(std::string key, std::string flag) {
  return {std::move(key), Param::From::Flag, 0, std::move(flag), Param::When::Always};
}
inline Param flag_if_given(std::string key, std::string flag) {
  return {std::move(key), Param::From::Flag, 0, std::move(flag), Param::When::Given};
}

struct DataCommand {
  std::string parent;
  std::string use;
  std::string short_text;
  std::vector<cli::Flag> flags;
  Call call = Call::AuthQuery;
  std::string target;  // backend function ("dashboard:listMaterials") or route path
  std::vector<Param> params;
  std::vector<Column> columns;  // empty: print the answer raw
  std::string limit_flag;       // a flag that caps the number of rows shown (0 = all)
  std::vector<std::string> aliases = {};
  std::string long_text = {};
};

// Positional rule: one argument per angle-bracketed word of the usage; a
// usage without one accepts any arguments.
cli::Command to_command(DataCommand row);

}  // namespace orv::commands
