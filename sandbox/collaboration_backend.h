// The wiki, chat, survey and file-server test entries that the collaboration
// commands reach beyond the rest of the sandbox (collaboration_backend.cpp).
#pragma once

#include "internal.h"

namespace orv::sandbox {

// Each gives way to a function or route already registered.
void add_collaboration_backend(State& st, std::array<Router, kServiceCount>& routers);

}  // namespace orv::sandbox
