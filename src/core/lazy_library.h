// Shared libraries the program loads at the first call of one of their
// functions, for the few features that need them (TLS and digests, the label
// wizard's screen). Linking them made every start map and relocate them,
// including the many runs that never use them.
//
// A file of forwarding definitions (see ORV_FORWARD) stands in for the
// library's functions: each has the signature the library's header declares,
// so the compiler checks it, resolves the real function once and calls it.
// Only the program links such a file; tests and other programs link the
// libraries themselves.
#pragma once

#include <atomic>

namespace orv::lazy {

// Opens `soname` (RTLD_NOW, RTLD_LOCAL) or ends the program with a message
// naming `what`: the library is a dependency of the package, so a missing one
// is a broken installation, and the caller has no error value to return in
// the library's own terms.
void* open_or_exit(const char* soname, const char* what);
// The function or variable `name` of an opened library, or the program ends as above.
void* symbol_or_exit(void* handle, const char* name, const char* what);

// A library opened at its first use. Constant-initialised, so nothing runs
// before main; safe to use from several threads at once.
class Library {
 public:
  constexpr Library(const char* soname, const char* what) : m_soname(soname), m_what(what) {}
  void* symbol(const char* name) {
    void* handle = m_handle.load(std::memory_order_acquire);
    if (!handle) {
      // Two first calls at once both open it: the loader hands out the same
      // handle, counted twice, which is harmless.
      handle = open_or_exit(m_soname, m_what);
      m_handle.store(handle, std::memory_order_release);
    }
    return symbol_or_exit(handle, name, m_what);
  }

 private:
  const char* m_soname;
  const char* m_what;
  std::atomic<void*> m_handle{nullptr};
};

}  // namespace orv::lazy

// One forwarding definition: LIB is a lazy::Library; then the result type,
// the name, the parameters and the arguments.
#define ORV_FORWARD(LIB, RESULT, NAME, PARAMS, ARGS)                  \
  extern "C" RESULT NAME PARAMS {                                     \
    using Fn = RESULT(*) PARAMS;                                      \
    static const Fn real = reinterpret_cast<Fn>((LIB).symbol(#NAME)); \
    return real ARGS;                                                 \
  }
#define ORV_FORWARD_VOID(LIB, NAME, PARAMS, ARGS)                     \
  extern "C" void NAME PARAMS {                                       \
    using Fn = void(*) PARAMS;                                        \
    static const Fn real = reinterpret_cast<Fn>((LIB).symbol(#NAME)); \
    real ARGS;                                                        \
  }
