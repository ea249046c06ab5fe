/*
 * Words the complaint for a wrong number of positional arguments and stores parsed flag values by
 * long name. Values stay text, and the typed getters convert them on each call. They all go
 * through one lookup that throws for a name that was not set, so set() has to run for each
 * declared flag first.
 */
#include "cli/command.h"

#include <stdexcept>

namespace orv::cli {

std::string ArgsRule::check(int n) const {
  auto s = [](int v) { return std::to_string(v); };
  switch (kind) {
    case Kind::Any:
      return "";
    case Kind::Exact:
      return n == min ? "" : "accepts " + s(min) + " arg(s), received " + s(n);
    case Kind::AtMost:
      return n <= max ? "" : "accepts at most " + s(max) + " arg(s), received " + s(n);
    case Kind::AtLeast:
      return n >= min ? "" : "requires at least " + s(min) + " arg(s), only received " + s(n);
    case Kind::Range:
      return n >= min && n <= max
                 ? ""
                 : "accepts between " + s(min) + " and " + s(max) + " arg(s), received " + s(n);
  }
  return "";
}

void FlagValues::set(const std::string& name, FlagType type, std::vector<std::string> values,
                     bool given) {
  m_entries[name] = Entry{type, std::move(values), given};
}

const FlagValues::Entry& FlagValues::entry(const std::string& name) const {
  auto it = m_entries.find(name);
  // Asking for an undeclared flag is a programming error in a command row.
  if (it == m_entries.end()) throw std::logic_error("undeclared flag: " + name);
  return it->second;
}

const std::string& FlagValues::text(const std::string& name) const {
  // Static because callers get a reference, which must outlive this call.
  static const std::string empty;
  const auto& e = entry(name);
  // The last value wins: a flag holding "10" and "20" reads as "20", while list() returns both.
  return e.values.empty() ? empty : e.values.back();
}

long long FlagValues::integer(const std::string& name) const {
  const auto& t = text(name);
  // No text reads as 0; text that does not begin with a number makes stoll throw.
  return t.empty() ? 0 : std::stoll(t);
}

double FlagValues::number(const std::string& name) const {
  const auto& t = text(name);
  return t.empty() ? 0 : std::stod(t);
}

bool FlagValues::flag(const std::string& name) const {
  return text(name) == "true";
}

const std::vector<std::string>& FlagValues::list(const std::string& name) const {
  return entry(name).values;
}

bool FlagValues::changed(const std::string& name) const {
  return entry(name).given;
}

}  // namespace orv::cli
