#include "mcp/protocol.h"

#include <ostream>

#include "mcp/catalogue.h"
#include "mcp/dynamic_toolsets.h"
#include "mcp/erpnext_mcp.h"
#include "mcp/file_resources.h"
#include "mcp/prompts.h"
#include "util/strings.h"
#include "util/visible.h"

namespace orv::mcp {
namespace {

const json::Value* member(const std::optional<json::Value>& params, std::string_view key) {
  if (!params || !params->is_object()) return nullptr;
  auto it = params->find(key);
  return it == params->end() ? nullptr : &*it;
}

// A text member of the params; empty when absent or of another type, the way
// a failed decode leaves it.
std::string textMember(const std::optional<json::Value>& params, std::string_view key) {
  const json::Value* v = member(params, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::string negotiatedVersion(const std::optional<json::Value>& params) {
  std::string asked = textMember(params, "protocolVersion");
  if (asked.empty()) return kDefaultProtocolVersion;
  for (const char* v : kProtocolVersions)
    if (asked == v) return asked;
  // A version we do not know (a newer one, most likely): offer our newest and
  // let the client decide whether it can live with it.
  return kLatestProtocolVersion;
}

json::Record initializeResult(const McpEnv& env, const mcpRequest& req) {
  json::Value result = {
      {"protocolVersion", negotiatedVersion(req.Params)},
      {"capabilities",
       {{"tools", env.toolsets ? json::Value{{"listChanged", true}} : json::Value::object()},
        {"prompts", json::Value::object()},
        {"resources", json::Value::object()}}},
      {"serverInfo", {{"name", "orvik"}, {"version", env.version}}}};
  return json::Record(result);
}

json::Record toolsListResult(const McpEnv& env) {
  json::Record result;
  result["tools"] = json::make_raw_record(env.catalogue().listing());
  return result;
}

json::Record toolsCallResult(const McpEnv& env, const mcpRequest& req) {
  if (!env.cfg.RequireAuth())
    return toRecord(textResult("Not authenticated. Run `orvcli login` first.", true));
  std::string name = textMember(req.Params, "name");
  const json::Value* args = member(req.Params, "arguments");
  static const json::Value empty = json::Value::object();
  return toRecord(callMCPTool(env, name, args && args->is_object() ? *args : empty));
}

json::Record promptsListResult() {
  json::Record list = json::Record::array();
  for (const auto& p : getMCPPrompts()) list.push_back(toRecord(p));
  json::Record result;
  result["prompts"] = std::move(list);
  return result;
}

mcpResponse errorReply(json::Value id, int code, std::string message) {
  mcpResponse r;
  r.ID = std::move(id);
  r.Error = mcpError{code, std::move(message)};
  return r;
}

}  // namespace

mcpToolResult textResult(std::string text, bool is_error) {
  mcpToolResult r;
  r.Content.push_back(mcpContent{"text", std::move(text)});
  r.IsError = is_error;
  return r;
}

json::Record toRecord(const mcpToolResult& r) {
  json::Record content = json::Record::array();
  for (const auto& c : r.Content) {
    json::Record item;
    item["type"] = c.Type;
    if (c.Type == "resource_link") {
      item["uri"] = c.URI;
      item["name"] = c.Name;
      if (!c.MimeType.empty()) item["mimeType"] = c.MimeType;
      if (c.Size) item["size"] = *c.Size;
    } else if (c.Type == "resource") {
      json::Record resource;
      resource["uri"] = c.URI;
      resource["mimeType"] = c.MimeType;
      resource["blob"] = c.Blob;
      item["resource"] = std::move(resource);
    } else {
      item["text"] = c.Text;
    }
    content.push_back(std::move(item));
  }
  json::Record out;
  out["content"] = std::move(content);
  if (r.Structured) out["structuredContent"] = json::Record(*r.Structured);
  if (r.IsError) out["isError"] = true;
  return out;
}

json::Record toRecord(const mcpTool& t) {
  json::Record out;
  out["name"] = t.Name;
  out["description"] = t.Description;
  out["inputSchema"] = json::make_raw_record(t.InputSchema);
  if (!t.OutputSchema.empty()) out["outputSchema"] = json::make_raw_record(t.OutputSchema);
  if (!t.Annotations.empty()) out["annotations"] = json::make_raw_record(t.Annotations);
  return out;
}

json::Record toRecord(const mcpPromptDef& p) {
  json::Record out;
  out["name"] = p.Name;
  if (!p.Description.empty()) out["description"] = p.Description;
  return out;
}

json::Record toRecord(const mcpResponse& r) {
  json::Record out;
  out["jsonrpc"] = r.JSONRPC;
  out["id"] = json::Record(r.ID);
  if (r.Result) out["result"] = *r.Result;
  if (r.Error) {
    json::Record e;
    e["code"] = r.Error->Code;
    e["message"] = r.Error->Message;
    out["error"] = std::move(e);
  }
  return out;
}

void LogSink::write(std::string_view text) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
  m_out.flush();
}

void mcpLog(LogSink& sink, std::string_view level, std::string_view message) {
  std::string line = "[orvcli-mcp] ";
  // Messages can carry a backend's text: no control of it reaches a terminal.
  line.append(level).append(": ").append(visible(message)).push_back('\n');
  sink.write(line);
}

const Catalogue& McpEnv::catalogue() const {
  if (toolsets) return toolsets->current();
  return tools ? *tools : programCatalogue();
}

ErpTypeCache& McpEnv::erpTypeCache() const {
  return erpType ? *erpType : processErpTypeCache();
}

std::optional<mcpRequest> decodeMCPRequest(std::string_view text) {
  auto doc = json::decode_keeping_integers(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  mcpRequest req;
  // A text field may also be null (it then stays empty); any other type
  // means the message does not fit.
  auto text_field = [&](const char* key, std::string& out) {
    auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_field("jsonrpc", req.JSONRPC) || !text_field("method", req.Method)) return std::nullopt;
  if (auto it = doc->find("id"); it != doc->end()) {
    req.HasID = true;
    if (!it->is_null()) req.ID = std::move(*it);
  }
  if (auto it = doc->find("params"); it != doc->end()) req.Params = std::move(*it);
  req.IsResponse = !doc->contains("method") && (doc->contains("result") || doc->contains("error"));
  return req;
}

mcpResponse handleMCPRequest(const McpEnv& env, const mcpRequest& req) {
  mcpResponse r;
  r.ID = req.ID.value_or(nullptr);
  // A message without an id is a notification, and a response from the
  // client answers nothing of ours: neither ever gets a reply, not
  // even an error, whatever its method. None of the notifications clients
  // send asks for work, and a call sent as one (a client's mistake) is not
  // run, since nobody would learn its outcome.
  if (!req.HasID || req.IsResponse) {
    r.skip = true;
    return r;
  }
  const std::string& m = req.Method;
  if (m == "initialize") {
    r.Result = initializeResult(env, req);
  } else if (m == "tools/list") {
    r.Result = toolsListResult(env);
  } else if (m == "tools/call") {
    r.Result = toolsCallResult(env, req);
  } else if (m == "prompts/list") {
    r.Result = promptsListResult();
  } else if (m == "prompts/get") {
    std::string name = textMember(req.Params, "name");
    auto prompt = getMCPPrompt(name);
    if (!prompt) return errorReply(r.ID, kInvalidParams, "prompt not found: " + name);
    if (env.toolsets) {
      // The tools it names may not be offered yet: say which toolsets to enable.
      json::Value& text = (*prompt)["messages"][0]["content"]["text"];
      const std::string first = toolsetsToEnable(*env.toolsets, text.get<std::string>());
      if (!first.empty()) text = first + "\n\n" + text.get<std::string>();
    }
    r.Result = json::Record(*prompt);
  } else if (m == "resources/list") {
    // Files are reached through the links tools give and the uri template.
    r.Result = json::Record(json::Value{{"resources", json::Value::array()}});
  } else if (m == "resources/templates/list") {
    r.Result = json::Record(resourceTemplates(env));
  } else if (m == "resources/read") {
    if (!env.cfg.RequireAuth())
      return errorReply(r.ID, kInternalError, "Not authenticated. Run `orvcli login` first.");
    const std::string uri = textMember(req.Params, "uri");
    if (!pathOfFileURI(uri))
      return errorReply(r.ID, kInvalidParams,
                        "not a file uri: " + quote_go(uri) + " (expected orvik-files:///PATH)");
    auto read = readFileResource(env, uri);
    if (!read) return errorReply(r.ID, kInternalError, read.error().message);
    r.Result = json::Record(*read);
  } else if (m == "ping") {
    // Clients use it as a keep-alive; an error would read as a broken server.
    r.Result = json::Record::object();
  } else if (m == "notifications/initialized" || m == "notifications/cancelled") {
    r.skip = true;
  } else {
    return errorReply(r.ID, kMethodNotFound, "method not found: " + m);
  }
  return r;
}

mcpResponse parseErrorReply() {
  return errorReply(nullptr, kParseError, "parse error");
}

mcpResponse internalErrorReply(const json::Value& id, std::string_view what) {
  return errorReply(id, kInternalError, "internal error: " + std::string(what));
}

void writeJSON(std::ostream& out, const json::Record& value) {
  std::string text = json::encode(value);
  text.push_back('\n');
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace orv::mcp
