/*
 * Builds ERPNext request paths in layers, with document_path and list_path both extending
 * resource_path so that the doctype is encoded in one place, and checks the three configuration
 * values that resource_url and its callers depend on.
 */
#include "core/erpnext.h"

#include "core/json_encode.h"
#include "core/url.h"

namespace orv::erpnext {

std::string resource_path(std::string_view doctype) {
  return "/api/resource/" + url::segment(doctype);
}

std::string document_path(std::string_view doctype, std::string_view name) {
  return resource_path(doctype) + "/" + url::segment(name);
}

std::string list_path(std::string_view doctype, const std::vector<std::string>& fields,
                      long long limit) {
  json::Value names = json::Value::array();
  // The array goes out as a single query value, so its quotes, brackets and commas cannot split
  // the query.
  for (const auto& f : fields) names.push_back(f);
  return resource_path(doctype) + "?fields=" + url::query_value(json::encode(names)) +
         "&limit_page_length=" + url::query_value(std::to_string(limit));
}

Result<std::string> resource_url(const Config& cfg, std::string_view path) {
  return url::join(cfg.ERPNextURL, path);
}

bool configured(const Config& cfg) {
  return !cfg.ERPNextURL.empty() && !cfg.ERPNextAPIKey.empty() && !cfg.ERPNextAPISecret.empty();
}

Status require_configured(const Config& cfg) {
  if (configured(cfg)) return Ok{};
  return make_error(
      "ERPNext not configured. Run: orvcli erpnext config --url <url> --key <key> --secret "
      "<secret>");
}

}  // namespace orv::erpnext
