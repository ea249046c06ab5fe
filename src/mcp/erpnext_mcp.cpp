/*
 * Looks up the organisation's ERP type, sends requests with the configured key and secret to an
 * ERPNext instance, and has changed records copied to the platform on detached threads. The
 * request functions share one path: no ERPNextURL means an error worded after the cached ERP type,
 * otherwise the URL is resolved first and then handed to the client. A dual write owns its
 * configuration, client and log, and a counter under a mutex lets waitForBackgroundTasks hold up
 * an exit until the writes have ended.
 */
#include "mcp/erpnext_mcp.h"

#include <condition_variable>
#include <thread>

#include "core/erpnext.h"

namespace orv::mcp {
namespace {

// Dual writes still running, so that a server about to exit can let them end.
struct Background {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
};

Background& background() {
  static Background* b = new Background;  // never destroyed: tasks may outlive main
  return *b;
}

// What one dual write owns: nothing of the caller's is used after it returns.
struct SyncTask {
  SyncTask(const Config& c, const Credentials& cr, std::shared_ptr<LogSink> l)
      : cfg(c), creds(cr), log(std::move(l)), client(cfg, creds) {}
  // client is built from these members, not from the constructor's arguments, and members are
  // initialised in declaration order: cfg and creds have to stay above client.
  Config cfg;
  Credentials creds;
  std::shared_ptr<LogSink> log;
  Client client;
};

}  // namespace

const std::string& ErpTypeCache::get(const Client& client, LogSink& log) {
  // The failed branch returns normally as well, which completes the once flag and makes the
  // failure stick; only an exception would leave the flag open for the next caller.
  std::call_once(m_once, [&] {
    auto answer = client.AuthQuery("dashboard:getOrgConfig");
    if (!answer) {
      mcpLog(log, "warn", "failed to fetch org config for erpType: " + answer.error().message);
      m_value = "none";
      return;
    }
    auto doc = json::decode(answer.value());
    const json::Value* type = nullptr;
    if (doc && doc->is_object()) {
      auto it = doc->find("erpType");
      // An empty text counts as no type, so the value becomes "none" rather than "".
      if (it != doc->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        type = &*it;
    }
    m_value = type ? type->get<std::string>() : "none";
    mcpLog(log, "info", "detected erpType: " + m_value);
  });
  // Read without a lock: call_once makes the finished write visible to whoever returns from it,
  // and m_value is not written again.
  return m_value;
}

ErpTypeCache& processErpTypeCache() {
  static ErpTypeCache cache;
  return cache;
}

std::string getErpType(const McpEnv& env) {
  return env.erpTypeCache().get(env.client, *env.log);
}

Error erpnextNotConfiguredErr(const McpEnv& env) {
  // The first use of the cache sends a request, so building this error can take a network round
  // trip.
  const std::string type = getErpType(env);
  const std::string how = "orvcli erpnext config --url <url> --key <key> --secret <secret>";
  if (type == "nexterp")
    return make_error(
        "ERPNext is the active ERP (erpType=nexterp) but local ERPNext credentials are not "
        "configured. Run: " +
        how);
  return make_error("ERPNext not configured. Organization erpType is '" + type +
                    "'. To use ERPNext tools, set ERP type to ERPNext in Settings \u2192 ERP, then "
                    "configure: " +
                    how);
}

Result<Bytes> erpnextGetMCP(const McpEnv& env, const std::string& path) {
  if (env.cfg.ERPNextURL.empty()) return erpnextNotConfiguredErr(env);
  auto url = erpnext::resource_url(env.cfg, path);
  if (!url) return url.error();
  return env.client.ERPNextGet(url.value(), env.cfg.ERPNextAPIKey, env.cfg.ERPNextAPISecret);
}

Result<Bytes> erpnextPostMCP(const McpEnv& env, const std::string& path, const json::Value& body) {
  if (env.cfg.ERPNextURL.empty()) return erpnextNotConfiguredErr(env);
  auto url = erpnext::resource_url(env.cfg, path);
  if (!url) return url.error();
  return env.client.ERPNextPost(url.value(), env.cfg.ERPNextAPIKey, env.cfg.ERPNextAPISecret, body);
}

Result<Bytes> erpnextPutMCP(const McpEnv& env, const std::string& path, const json::Value& body) {
  if (env.cfg.ERPNextURL.empty()) return erpnextNotConfiguredErr(env);
  auto url = erpnext::resource_url(env.cfg, path);
  if (!url) return url.error();
  return env.client.ERPNextPut(url.value(), env.cfg.ERPNextAPIKey, env.cfg.ERPNextAPISecret, body);
}

Result<Bytes> erpnextDeleteMCP(const McpEnv& env, const std::string& path) {
  if (env.cfg.ERPNextURL.empty()) return erpnextNotConfiguredErr(env);
  auto url = erpnext::resource_url(env.cfg, path);
  if (!url) return url.error();
  return env.client.ERPNextDelete(url.value(), env.cfg.ERPNextAPIKey, env.cfg.ERPNextAPISecret);
}

std::string extractNameFromResponse(std::string_view response) {
  // Each level is checked before the next is opened: {"data":{"name":"SO-1"}} gives "SO-1", while
  // a data array or a numeric name gives "".
  auto doc = json::decode(response);
  if (!doc || !doc->is_object()) return "";
  auto data = doc->find("data");
  if (data == doc->end() || !data->is_object()) return "";
  auto name = data->find("name");
  if (name == data->end() || !name->is_string()) return "";
  return name->get<std::string>();
}

void syncRecordToOrvik(const McpEnv& env, const std::string& doctype, const std::string& name) {
  if (name.empty()) return;
  auto task = std::make_shared<SyncTask>(env.cfg, env.creds, env.log);
  Background& bg = background();
  {
    std::lock_guard<std::mutex> lock(bg.mu);
    // Counted before the thread starts; counted inside it, a wait could see zero while a write was
    // about to begin.
    ++bg.running;
  }
  try {
    std::thread([task, doctype, name] {
      auto answer = task->client.ERPNextAgentPost(
          "/sync-record", json::Value{{"doctype", doctype}, {"name", name}});
      if (answer)
        mcpLog(*task->log, "debug", "synced " + doctype + "/" + name + " to Orvik");
      else
        mcpLog(*task->log, "warn",
               "dual-write to Orvik failed for " + doctype + "/" + name + ": " +
                   answer.error().message);
      Background& b = background();
      std::lock_guard<std::mutex> lock(b.mu);
      // Counted down after the outcome is logged, so a waiter that sees zero knows the write has
      // reported.
      if (--b.running == 0) b.idle.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the tool's answer stands, the copy is skipped.
    mcpLog(*env.log, "warn",
           "dual-write to Orvik failed for " + doctype + "/" + name + ": " + e.what());
    std::lock_guard<std::mutex> lock(bg.mu);
    // Takes back the increment above, as no thread will; otherwise later waits would run to their
    // limit.
    if (--bg.running == 0) bg.idle.notify_all();
  }
}

bool waitForBackgroundTasks(std::chrono::milliseconds limit) {
  Background& bg = background();
  std::unique_lock<std::mutex> lock(bg.mu);
  // The predicate is tested before sleeping, so with nothing running this returns true at once;
  // after a timeout its last value is returned.
  return bg.idle.wait_for(lock, limit, [&] { return bg.running == 0; });
}

}  // namespace orv::mcp
