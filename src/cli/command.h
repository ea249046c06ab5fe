// A command is one row of data: where it hangs in the tree, its usage line,
// aliases, texts, positional-argument rule, flags and handler. Groups are rows
// without a handler; they print their help.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "util/result.h"

namespace orv {
struct Context;
}

namespace orv::cli {

enum class FlagType { Text, Int, Float, Bool, TextList };

// What a value names, so that shell completion can offer the ones the
// backend (or the machine) knows.
enum class ValueKind {
  None,
  MaterialCode,
  SalesOrder,
  ProductionOrder,
  PurchaseOrder,
  SupplierCode,
  EmployeeId,
  TodoId,
  WikiPageId,
  Toolset,
  ConfigKey,
};

struct Flag {
  std::string name;  // long name, without dashes
  char shorthand = 0;
  FlagType type = FlagType::Text;
  std::string default_value;  // as it would be typed; shown in help when non-empty
  std::string usage;
  bool required = false;
  ValueKind values = ValueKind::None;  // what the flag's value names
};

struct ArgsRule {
  enum class Kind { Any, Exact, AtMost, AtLeast, Range };
  Kind kind = Kind::Any;
  int min = 0;
  int max = 0;

  static ArgsRule any() { return {}; }
  static ArgsRule exact(int n) { return {Kind::Exact, n, n}; }
  static ArgsRule at_most(int n) { return {Kind::AtMost, 0, n}; }
  static ArgsRule at_least(int n) { return {Kind::AtLeast, n, 0}; }
  static ArgsRule range(int lo, int hi) { return {Kind::Range, lo, hi}; }

  // The parser's message for a wrong count, or empty when the count fits.
  std::string check(int received) const;
};

// Flag values after parsing, by long name. Every declared flag has a value
// (its default when not given); changed() tells whether it was given.
class FlagValues {
 public:
  void set(const std::string& name, FlagType type, std::vector<std::string> values, bool given);

  const std::string& text(const std::string& name) const;
  long long integer(const std::string& name) const;
  double number(const std::string& name) const;
  bool flag(const std::string& name) const;
  const std::vector<std::string>& list(const std::string& name) const;
  bool changed(const std::string& name) const;

 private:
  struct Entry {
    FlagType type;
    std::vector<std::string> values;
    bool given;
  };
  const Entry& entry(const std::string& name) const;
  std::map<std::string, Entry> m_entries;
};

struct Invocation {
  std::vector<std::string> args;
  FlagValues flags;
};

using Handler = std::function<Status(Context&, const Invocation&)>;

struct Command {
  std::string parent;  // command words from the root ("" for a top-level command)
  std::string use;     // first word is the name: "get <code>"
  std::vector<std::string> aliases;
  std::string short_text;
  std::string long_text;
  ArgsRule args;
  std::vector<Flag> flags;
  Handler run;  // empty for a group
  // Whether the handler needs the configuration and the backend client; a
  // command that does not runs whatever the configuration file holds.
  bool needs_config = true;
  // The words the first argument takes, for shell completion (the keys of
  // `config set`); empty when it is free.
  std::vector<std::string> arg_words = {};
  // What each positional argument names, in order; the last kind stands
  // for any further arguments.
  std::vector<ValueKind> arg_values = {};
  // Whether long output at a terminal may go through the pager: not for a
  // command that talks with the person there (prompts, a full-screen view)
  // or runs until it is stopped.
  bool paged = true;

  std::string name() const { return use.substr(0, use.find(' ')); }
};

}  // namespace orv::cli
