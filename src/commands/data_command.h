// The data command pattern as a row: check the login, build the arguments
// from positionals and flags, make one client call, print the answer raw or
// as a list of columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "core/output.h"

namespace orv::commands {

enum class Call { AuthQuery, AuthMutation, SiteGet, SitePost, APIGet, APIPost };

// One backend argument: from a positional argument (as text), from a flag
// (with the flag's own type), or the session's token hash (for the site
// routes that name the session in their body); a flag's value is sent
// always, only when the user gave the flag, or only when its text is
// non-empty.
struct Param {
  enum class From { Positional, Flag, TokenHash };
  enum class When { Always, Given, NonEmpty };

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

inline Param flag_if_non_empty(std::string key, std::string flag) {
  return {std::move(key), Param::From::Flag, 0, std::move(flag), Param::When::NonEmpty};
}
// `tokenHash`: the stored token_hash, or else the hash the client computes
// for direct calls (the stored text when no hash key is installed).
inline Param token_hash_param() {
  return {"tokenHash", Param::From::TokenHash, 0, "", Param::When::Always};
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
  // A list answer that is an object holding its rows under this key: table
  // and CSV take the rows from there (none when the key is absent), JSON
  // prints the whole object.
  std::string list_key = {};
  // A line printed after the answer, only when the call succeeded.
  std::string confirmation = {};
  // For a lookup by key: what a null answer did not find ("material"), which
  // then fails as "material not found: <key>" instead of printing null.
  std::string not_found = {};
  // What each positional argument names, for completion (cli::Command).
  std::vector<cli::ValueKind> arg_values = {};
};

// Whether a change the backend answered with status 200 took place: an
// object answer with "ok": false reports a failure in its "error" or
// "message" member. Every command that prints a confirmation asks this first,
// so that no failure is confirmed as done.
Status answer_succeeded(std::string_view answer);

// Positional rule: one argument per angle-bracketed word of the usage; a
// usage without one accepts any arguments.
cli::Command to_command(DataCommand row);

// A command with logic of its own under parent, with the same positional
// rule as the rows.
cli::Command own_command(std::string parent, std::string use, std::string short_text,
                         std::vector<cli::Flag> flags, cli::Handler run);

}  // namespace orv::commands
