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

// The document as compact JSON text. version: the program's version text;
// endpoint: the server's POST /rpc URL, listed as its one server (none when
// empty).
std::string openrpcDocument(const std::vector<Method>& methods, std::string_view version,
                            std::string_view endpoint = {});

// The method that answers with the document itself.
inline constexpr std::string_view kDiscoverMethod = "rpc.discover";

}  // namespace orv::rpc
