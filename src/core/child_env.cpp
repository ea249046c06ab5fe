/*
 * Copies an environment without its secret entries and keeps a null-terminated pointer array into
 * those copies for starting a child.
 */
#include "core/child_env.h"

#include "core/environment.h"
#include "core/secret.h"

namespace orv {

bool is_secret_variable(std::string_view entry) {
  const auto eq = entry.find('=');
  const std::string_view name = entry.substr(0, eq);
  const std::string_view value = eq == std::string_view::npos ? "" : entry.substr(eq + 1);
  if (name.substr(0, 6) != "ORVIK_") return false;
  // The store's URL may carry its password as "redis://PASSWORD@host" too.
  if (name == environment::kMcpStore) return true;
  // A password in a URL is detected by masking the value and seeing whether it changed.
  return is_secret_name(name.substr(6)) || mask_url_passwords(value) != value;
}

std::vector<std::string> child_environment(const char* const* env) {
  std::vector<std::string> out;
  for (; env && *env; ++env)
    if (!is_secret_variable(*env)) out.emplace_back(*env);
  return out;
}

// The entries are complete before a pointer is taken: growing m_entries later could leave
// m_pointers dangling.
ChildEnvironment::ChildEnvironment(const char* const* env) : m_entries(child_environment(env)) {
  for (auto& e : m_entries) m_pointers.push_back(e.data());
  m_pointers.push_back(nullptr);
}

}  // namespace orv
