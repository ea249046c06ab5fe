// The JSON-RPC server's handling of one POST body, as the server hands it
// over: single requests, batches and anything else. The reply is always
// JSON-RPC: one object (or one array of as many objects as the batch held)
// with "jsonrpc":"2.0", an id, and a result or an error; notifications (no
// id) get nothing, a body of them only no reply at all. A backend call goes
// to the configured hosts only, whatever path a caller names.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "fuzz_services.h"
#include "fuzz_support.h"
#include "rpc/dispatch.h"

using namespace orv;

namespace {

void check_reply(const nlohmann::json& r, const fuzz::Services& services) {
  fuzz::check(r.is_object(), "a reply that is not an object: " + r.dump());
  fuzz::check(r.value("jsonrpc", "") == "2.0", "a reply without jsonrpc 2.0: " + r.dump());
  fuzz::check(r.contains("id"), "a reply without an id: " + r.dump());
  fuzz::check(r.contains("result") != r.contains("error"),
              "a reply needs a result or an error, not both: " + r.dump());
  if (!r.contains("error")) return;
  const auto& e = r["error"];
  fuzz::check(e.is_object() && e["code"].is_number_integer() && e["message"].is_string(),
              "a malformed error: " + r.dump());
  const int code = e["code"];
  fuzz::check(code == -32700 || code == -32601 || code == -32000,
              "an error code the server does not use: " + r.dump());
  fuzz::check(services.stayedHome(e["message"].get<std::string>()),
              "a request left the configured hosts: " + r.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::Services services;
  static const rpc::Dispatcher dispatcher(*services.client, *services.creds);
  const std::string reply = dispatcher.handleBody(fuzz::as_text(data, size));

  // The server's own reader: it takes bytes that are not UTF-8 (as U+FFFD),
  // which nlohmann's parser refuses. A notification is an object without an
  // id: it is run and never answered.
  const auto body = json::decode(fuzz::as_text(data, size));
  auto notification = [](const json::Value& v) { return v.is_object() && !v.contains("id"); };
  if (reply.empty()) {
    const bool all_notifications =
        body && (notification(*body) || (body->is_array() && !body->empty() &&
                                         std::all_of(body->begin(), body->end(), notification)));
    fuzz::check(all_notifications, "no reply to a request that needs one");
    return 0;
  }
  fuzz::check(reply.back() == '\n', "a reply must end with a line break");
  auto doc = nlohmann::json::parse(reply, nullptr, false);
  fuzz::check(!doc.is_discarded(), "a reply that is not JSON: " + reply);
  if (doc.is_array()) {
    fuzz::check(body && body->is_array() &&
                    static_cast<size_t>(std::count_if(
                        body->begin(), body->end(),
                        [&](const auto& v) { return !notification(v); })) == doc.size(),
                "a batch reply must answer each request but the notifications: " + reply);
    for (const auto& r : doc) check_reply(r, services);
  } else {
    check_reply(doc, services);
  }
  return 0;
}
