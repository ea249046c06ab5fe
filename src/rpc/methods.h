// The JSON-RPC method table: each method name stands for exactly one call of
// the shared backend client, with its arguments taken from the request's
// params object.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client.h"
#include "core/credentials.h"
#include "core/json_encode.h"
#include "util/result.h"

namespace orv::rpc {

// What one method call works with. params is always an object; version is
// the program's version text.
struct Call {
  const Client& client;
  const Credentials& creds;
  const json::Value& params;
  std::string_view version;
  std::string_view endpoint;  // the server's POST /rpc URL; empty outside a server
};

// One member of the params object a method reads, as the discovery document
// describes it.
struct Param {
  std::string_view name;
  std::string_view schema;  // JSON Schema, as JSON text
  std::string_view description;
  bool required = false;
};

struct Method {
  std::string_view name;
  std::string_view summary;
  std::vector<Param> params;
  std::function<Result<Bytes>(const Call&)> run;
};

// All methods, in the order the help lists them.
const std::vector<Method>& methodTable();
// The method with exactly this name (case matters), or null.
const Method* findMethod(std::string_view name);

// Every member of an object in its default text form (texts unchanged,
// numbers in shortest form, null as "<nil>"); nothing for any other value.
std::optional<QueryPairs> toStringMap(const json::Value& v);

}  // namespace orv::rpc
