// JSON-RPC 2.0 over the method table: decoding of single and batched
// requests, one backend call per request, and the replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/client.h"
#include "core/credentials.h"
#include "core/json_encode.h"

namespace orv::rpc {

// The only codes the server uses (rpc.discover lists them).
constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;
constexpr int kBackendError = -32000;  // also a POST without the server's bearer secret

struct RpcError {
  int code = 0;
  std::string message;
};

struct Response {
  json::Value id;      // null when the request had none
  std::string result;  // the backend's bytes, spliced in unchanged
  std::optional<RpcError> error;
};

// One request as received; params is always an object.
struct Request {
  std::string jsonrpc;  // read and ignored
  json::Value id;
  bool notification = false;  // no "id" member: run, but never answered
  std::string method;
  json::Value params = json::Value::object();
};

// The reply object of a response, ready for the encoder. A result that is not
// JSON goes out as a JSON string holding its bytes, an empty one as null, so
// the reply is always valid JSON-RPC.
json::Record toRecord(const Response& r);
// One reply line: the compact object and a line break.
std::string encodeResponse(const Response& r);
Response errorResponse(const json::Value& id, int code, std::string message);

// A decoded JSON value as one request: an object whose "jsonrpc" and
// "method" are texts and whose "params" is an object (each may be null or
// absent). A null value reads as an empty request. Nothing otherwise.
std::optional<Request> toRequest(json::Value v);

class Dispatcher {
 public:
  // version: the program's version text, which rpc.discover reports.
  Dispatcher(const Client& client, const Credentials& creds, std::string version = "dev")
      : m_client(client), m_creds(creds), m_version(std::move(version)) {}

  // Never fails: every outcome is a response carrying the request's id.
  Response processRPC(const std::string& jsonrpc, const json::Value& id, const std::string& method,
                      const json::Value& params) const;

  // The whole reply to a POST body: a batch when the very first byte is "[",
  // otherwise one request; a body that is neither gets one parse error.
  // Notifications are run and not answered: empty when nothing is.
  std::string handleBody(std::string_view body) const;

  // The URL of the server's POST /rpc, which rpc.discover names; set once the
  // server listens, before it serves.
  void setEndpoint(std::string url) { m_endpoint = std::move(url); }

 private:
  const Client& m_client;
  const Credentials& m_creds;
  std::string m_version;
  std::string m_endpoint;
};

}  // namespace orv::rpc
