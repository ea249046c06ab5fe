#include "rpc/openrpc.h"

#include <nlohmann/json.hpp>

namespace orv::rpc {
namespace {

using Doc = nlohmann::ordered_json;

Doc content_descriptor(const Param& p) {
  Doc d = Doc::object();
  d["name"] = p.name;
  d["description"] = p.description;
  d["required"] = p.required;
  d["schema"] = Doc::parse(p.schema);
  return d;
}

Doc method_entry(const Method& m) {
  Doc d = Doc::object();
  d["name"] = m.name;
  d["summary"] = m.summary;
  d["paramStructure"] = "by-name";
  Doc params = Doc::array();
  for (const auto& p : m.params) params.push_back(content_descriptor(p));
  d["params"] = std::move(params);
  // Every method answers with the backend's JSON unchanged.
  d["result"] = {{"name", "result"},
                 {"description", "The backend's answer, unchanged"},
                 {"schema", Doc::object()}};
  return d;
}

}  // namespace

std::string openrpcDocument(const std::vector<Method>& methods, std::string_view version) {
  Doc doc = Doc::object();
  doc["openrpc"] = kOpenRPCVersion;
  doc["info"] = {
      {"title", "orvcli JSON-RPC"},
      {"description", "Programmatic access to the platform through the logged-in user's session."},
      {"version", version.empty() ? std::string("dev") : std::string(version)}};
  Doc list = Doc::array();
  for (const auto& m : methods) list.push_back(method_entry(m));
  doc["methods"] = std::move(list);
  return doc.dump();
}

}  // namespace orv::rpc
