/*
 * Turns a POST body into requests, runs them through the method table and encodes the answers.
 * handleBody decodes the JSON, toRequest checks the shape of each request, processRPC finds and
 * runs the method, and toRecord builds the reply object. Failures of a method become error
 * responses with the request's id, while a malformed body gets a single parse error with a null
 * id.
 */
#include "rpc/dispatch.h"

#include <exception>
#include <vector>

#include "rpc/methods.h"

namespace orv::rpc {
namespace {

// A member that must be a text when present; null counts as absent.
bool text_member(json::Value& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  // Takes the text out of the decoded value instead of copying it; obj is not to be read for this
  // key afterwards.
  out = std::move(it->get_ref<std::string&>());
  return true;
}

std::string parse_error_reply() {
  return encodeResponse(errorResponse(nullptr, kParseError, "parse error"));
}

}  // namespace

json::Record toRecord(const Response& r) {
  json::Record out = json::Record::object();
  out["jsonrpc"] = "2.0";
  out["id"] = json::Record(r.id);
  if (r.error) {
    json::Record err = json::Record::object();
    err["code"] = r.error->code;
    err["message"] = r.error->message;
    out["error"] = std::move(err);
  } else {
    // Either result or error must be there: an empty answer reads as null.
    out["result"] = r.result.empty() ? json::Record(nullptr) : json::make_raw_record(r.result);
  }
  return out;
}

std::string encodeResponse(const Response& r) {
  std::string text = json::encode(toRecord(r));
  text.push_back('\n');
  return text;
}

Response errorResponse(const json::Value& id, int code, std::string message) {
  Response r;
  r.id = id;
  r.error = RpcError{code, std::move(message)};
  return r;
}

std::optional<Request> toRequest(json::Value v) {
  Request r;
  // This empty request is not a notification, so the body "null" is answered: its method is "", no
  // row has that name, and the reply is "method not found" with a null id.
  if (v.is_null()) return r;
  if (!v.is_object()) return std::nullopt;
  if (!text_member(v, "jsonrpc", r.jsonrpc) || !text_member(v, "method", r.method))
    return std::nullopt;
  // Presence decides, not the value: "id": null still gets an answer, and only a missing member
  // makes a notification.
  if (auto it = v.find("id"); it != v.end()) {
    r.id = std::move(*it);
  } else {
    r.notification = true;
  }
  if (auto it = v.find("params"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    r.params = std::move(*it);
  }
  return r;
}

Response Dispatcher::processRPC(const std::string& /*jsonrpc*/, const json::Value& id,
                                const std::string& method, const json::Value& params) const {
  const Method* m = findMethod(method);
  if (!m) return errorResponse(id, kMethodNotFound, "method not found: " + method);
  // Call keeps a reference to its params, so the substitute must outlive this statement; being
  // static, it also serves later calls without a new object.
  static const json::Value kEmpty = json::Value::object();
  Call call{m_client, m_creds, params.is_object() ? params : kEmpty, m_version, m_endpoint};
  Result<Bytes> answer = make_error("");
  try {
    answer = m->run(call);
  } catch (const std::exception& e) {
    // Nothing below is expected to throw; if it does, the request still gets
    // an answer and the server keeps going.
    answer = make_error(std::string("internal error: ") + e.what());
  }
  if (!answer) return errorResponse(id, kBackendError, answer.error().message);
  Response r;
  r.id = id;
  r.result = std::move(answer.value());
  return r;
}

std::string Dispatcher::handleBody(std::string_view body) const {
  auto decoded = json::decode_keeping_integers(body);
  if (!decoded) return parse_error_reply();

  if (!body.empty() && body.front() == '[') {
    // An empty batch holds no request to answer: like a body that is not a
    // batch, it gets the one parse error.
    if (!decoded->is_array() || decoded->empty()) return parse_error_reply();
    // The whole batch is checked before anything runs. With a malformed third element, the first
    // two are not run either, so a parse error means no backend call was made.
    std::vector<Request> requests;
    requests.reserve(decoded->size());
    for (auto& element : *decoded) {
      auto req = toRequest(std::move(element));
      if (!req) return parse_error_reply();
      requests.push_back(std::move(*req));
    }
    // Frees the decoded tree, whose parts have been moved out, before the backend calls begin.
    decoded.reset();
    json::Record replies = json::Record::array();
    // Requests run one after another, and replies keep their order, with notifications leaving no
    // gap.
    for (const auto& req : requests) {
      Response r = processRPC(req.jsonrpc, req.id, req.method, req.params);
      if (!req.notification) replies.push_back(toRecord(r));
    }
    if (replies.empty()) return "";
    std::string text = json::encode(replies);
    text.push_back('\n');
    return text;
  }

  auto req = toRequest(std::move(*decoded));
  if (!req) return parse_error_reply();
  Response r = processRPC(req->jsonrpc, req->id, req->method, req->params);
  if (req->notification) return "";
  return encodeResponse(r);
}

}  // namespace orv::rpc
