// Commodity prices, documents and stored files, leads and the inbox
// (commercial_backend.cpp); registered ahead of the stand-ins.
#pragma once

#include "internal.h"

namespace orv::sandbox {

void add_commercial_backend(State& st, std::array<Router, kServiceCount>& routers);

}  // namespace orv::sandbox
