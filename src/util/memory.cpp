#include "util/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace orv {

void reserve_mapped(std::string& s, std::size_t size) {
  const std::size_t old = s.size();
  s.reserve(size);
#ifdef MADV_POPULATE_WRITE
  if (size > old && size - old >= (std::size_t{1} << 20)) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(s.data() + old) + page - 1) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(s.data() + size) & ~(page - 1);
    // Only a hint: without it the pages are mapped as they are written.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
#endif
}

}  // namespace orv
