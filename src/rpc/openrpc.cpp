/*
 * Writes the OpenRPC document that rpc.discover returns. openrpcDocument walks the method table in
 * order, method_entry describes each row and content_descriptor each of its parameters, and the
 * shared error codes follow under "components". The JSON type keeps members in the order they are
 * added, so the order of the assignments is the order of the output.
 */
#include "rpc/openrpc.h"

#include <nlohmann/json.hpp>

#include "rpc/dispatch.h"

namespace orv::rpc {
namespace {

using Doc = nlohmann::ordered_json;

Doc content_descriptor(const Param& p) {
  Doc d = Doc::object();
  d["name"] = p.name;
  d["description"] = p.description;
  d["required"] = p.required;
  // Parsed so that the schema is embedded as an object, not as a quoted string. Malformed text
  // throws, which the dispatcher's processRPC turns into an "internal error" reply.
  d["schema"] = Doc::parse(p.schema);
  return d;
}

Doc method_entry(const Method& m) {
  Doc d = Doc::object();
  d["name"] = m.name;
  d["summary"] = m.summary;
  // Matches toRequest, which refuses "params" given as an array.
  d["paramStructure"] = "by-name";
  Doc params = Doc::array();
  for (const auto& p : m.params) params.push_back(content_descriptor(p));
  d["params"] = std::move(params);
  if (m.name == kDiscoverMethod) {
    // Answered by the server itself, from this table; it cannot fail.
    d["result"] = {{"name", "OpenRPC document"},
                   {"description",
                    "This document: the server's methods, their parameters and "
                    "results, and its error codes"},
                   {"schema",
                    {{"type", "object"},
                     {"required", {"openrpc", "info", "methods"}},
                     {"properties",
                      {{"openrpc", {{"type", "string"}}},
                       {"info", {{"type", "object"}}},
                       {"servers", {{"type", "array"}}},
                       {"methods", {{"type", "array"}}},
                       {"components", {{"type", "object"}}}}}}}};
    // Returning early leaves out "errors", which the other methods get below.
    return d;
  }
  // Every other method makes one backend call and answers with the
  // backend's JSON unchanged, or fails with the backend error.
  d["result"] = {{"name", "result"},
                 {"description", "The backend's answer, unchanged"},
                 {"schema", Doc::object()}};
  // The braces make an array with one object in it. The last part of the reference must equal the
  // "BackendError" key under components/errors in openrpcDocument, or it points at nothing.
  d["errors"] = {{{"$ref", "#/components/errors/BackendError"}}};
  return d;
}

// The explanation of when an error occurs goes into "data", as the message holds the text a client
// will see.
Doc error_entry(int code, const char* message, const char* when) {
  return {{"code", code}, {"message", message}, {"data", when}};
}

}  // namespace

std::string openrpcDocument(const std::vector<Method>& methods, std::string_view version,
                            std::string_view endpoint) {
  Doc doc = Doc::object();
  doc["openrpc"] = kOpenRPCVersion;
  doc["info"] = {
      {"title", "orvcli JSON-RPC"},
      {"description", "Programmatic access to the platform through the logged-in user's session."},
      {"version", version.empty() ? std::string("dev") : std::string(version)}};
  // With no endpoint the "servers" member is left out altogether instead of being written as an
  // empty list.
  if (!endpoint.empty())
    doc["servers"] = {{{"name", "orvcli rpc serve"}, {"url", std::string(endpoint)}}};
  Doc list = Doc::array();
  for (const auto& m : methods) list.push_back(method_entry(m));
  doc["methods"] = std::move(list);
  // Every code the server answers with. The first two concern the request
  // rather than any one method.
  doc["components"] = {
      {"errors",
       {{"ParseError", error_entry(kParseError, "parse error",
                                   "The body is not JSON, or not a request or a batch of them")},
        {"MethodNotFound",
         error_entry(kMethodNotFound, "method not found: <name>", "No method has this exact name")},
        {"BackendError",
         error_entry(kBackendError, "the backend's error text",
                     "The backend call failed, its parameters were invalid, or the request "
                     "lacked the server's bearer secret (message \"Unauthorized\")")}}}};
  // dump() without an indent gives one compact line; it throws if a text, such as the version, is
  // not valid UTF-8.
  return doc.dump();
}

}  // namespace orv::rpc
