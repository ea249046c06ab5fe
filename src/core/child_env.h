// The environment of every program orvcli starts (the print spooler's lp and
// whatever comes after). A child needs the user's locale, PATH and spooler
// settings, never the secrets orvcli itself was given: those would be
// readable in /proc/<pid>/environ by the child's user and passed on to its
// own children.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Whether a variable (NAME=value) holds a secret of orvcli's: ORVIK_TOKEN,
// the MCP and RPC secrets, the store password, the credentials file's path,
// and any other ORVIK_ variable named like a secret or holding a URL with a
// password (ORVIK_MCP_STORE=redis://:pw@host).
bool is_secret_variable(std::string_view entry);

// The entries of env (NAME=value, null-terminated array) a child may have.
std::vector<std::string> child_environment(const char* const* env);

// Holds the entries and the null-terminated array posix_spawn takes.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const char* const* env);
  char* const* get() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_entries;
  std::vector<char*> m_pointers;
};

}  // namespace orv
