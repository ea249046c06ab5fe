// Large buffers whose pages are mapped before they are written.
#pragma once

#include <string>

namespace orv {

// Reserves room for `size` bytes in `s`. When that adds a megabyte or more,
// the new pages are mapped in one system call: writing several megabytes
// into fresh memory otherwise takes a page fault every 4 KiB, which costs
// milliseconds on a virtual machine.
void reserve_mapped(std::string& s, std::size_t size);

}  // namespace orv
