/*
 * Wraps dlopen and dlsym so that a failure prints one line on standard error and ends the process
 * with status 1; a returned handle is therefore never null and callers need no error path.
 */
#include "core/lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace orv::lazy {
namespace {

[[noreturn]] void exit_with(const std::string& why) {
  const std::string line = "orvcli: " + why + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(1);
}

}  // namespace

void* open_or_exit(const char* soname, const char* what) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror() may itself return null, and adding a null char pointer to a string is undefined.
    const char* why = ::dlerror();
    exit_with(std::string("cannot load ") + what + " (" + soname + "): " + (why ? why : "unknown"));
  }
  return handle;
}

void* symbol_or_exit(void* handle, const char* name, const char* what) {
  void* f = ::dlsym(handle, name);
  if (!f) exit_with(std::string(what) + " has no symbol " + name);
  return f;
}

}  // namespace orv::lazy
