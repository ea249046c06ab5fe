// The server's description of itself for rpc.discover: an OpenRPC 1.3
// document written from the method table, so it lists what is dispatched
// and nothing else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rpc/methods.h"

namespace orv::rpc {

inline constexpr const char* kOpenRPCVersion = "1.3.2";

// The document as compact JSON text. version: the program's version text.
std::string openrpcDocument(const std::vector<Method>& methods, std::string_view version);

}  // namespace orv::rpc
