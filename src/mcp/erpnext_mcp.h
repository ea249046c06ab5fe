// What the ERPNext tools share: the organisation's ERP type (looked up once
// per process), the requests to the configured ERPNext instance with their
// "not configured" answers, and the dual write that asks the platform to
// pull a record after it was created or changed in ERPNext.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "mcp/protocol.h"

namespace orv::mcp {

// The organisation's ERP type ("logo", "nexterp", ...), or "none" when the
// lookup failed or named none. Filled by the first caller; concurrent first
// callers wait for that one lookup and all see the same text. A failure is
// remembered too: it is not retried.
class ErpTypeCache {
 public:
  const std::string& get(const Client& client, LogSink& log);

 private:
  std::once_flag m_once;
  std::string m_value;
};

// The cache the program's tools use.
ErpTypeCache& processErpTypeCache();

std::string getErpType(const McpEnv& env);

// Why the ERPNext tools cannot run; worded after the ERP type.
Error erpnextNotConfiguredErr(const McpEnv& env);

// Requests to ERPNextURL + path (built with erpnext::resource_path and its
// siblings), with the configured key and secret. Without ERPNextURL: the "not
// configured" error, and no request; a path that would leave the instance's
// origin is refused the same way.
Result<Bytes> erpnextGetMCP(const McpEnv& env, const std::string& path);
Result<Bytes> erpnextPostMCP(const McpEnv& env, const std::string& path, const json::Value& body);
Result<Bytes> erpnextPutMCP(const McpEnv& env, const std::string& path, const json::Value& body);
Result<Bytes> erpnextDeleteMCP(const McpEnv& env, const std::string& path);

// data.name of an ERPNext create answer, or "" when there is none.
std::string extractNameFromResponse(std::string_view response);

// Asks the ERPNext sync agent to copy doctype/name into the platform, on a
// background task; returns at once and never fails. The task works on its own
// copies of the configuration and credentials and only logs its outcome.
// Nothing happens for an empty name.
void syncRecordToOrvik(const McpEnv& env, const std::string& doctype, const std::string& name);

// Waits until no dual write is running, at most `limit`; true when none is.
bool waitForBackgroundTasks(std::chrono::milliseconds limit);

}  // namespace orv::mcp
