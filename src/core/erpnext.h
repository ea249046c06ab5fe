// Where ERPNext documents live on an instance's REST API, and whether the
// configuration names an instance at all. Shared by the erpnext commands and
// the ERPNext tools, so that every request to ERPNext is built the same way:
// document types and names are always one encoded path segment each, list
// parameters always encoded query values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "util/result.h"

namespace orv::erpnext {

// "/api/resource/<doctype>" ("Sales Order" becomes "Sales%20Order").
std::string resource_path(std::string_view doctype);

// "/api/resource/<doctype>/<name>": whatever the name holds ("a/b", "..",
// "x?y=1") stays inside its one segment.
std::string document_path(std::string_view doctype, std::string_view name);

// A list query of every document (limit 0) or of the first `limit`, with the
// named fields: "?fields=<JSON array>&limit_page_length=<n>", both encoded.
std::string list_path(std::string_view doctype, const std::vector<std::string>& fields,
                      long long limit = 0);

// The configured instance URL followed by path, refused when the result would
// leave the instance's origin.
Result<std::string> resource_url(const Config& cfg, std::string_view path);

// URL, API key and API secret are all set.
bool configured(const Config& cfg);

// The error of a command that needs the instance but finds it unconfigured.
Status require_configured(const Config& cfg);

}  // namespace orv::erpnext
