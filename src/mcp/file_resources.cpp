/*
 * Maps file server paths to URIs and back, and answers a resource read by downloading the file the
 * URI names. Both directions walk the text element by element, so slashes stay separators while
 * the names between them are encoded or decoded. A read decodes the URI, fetches the file under
 * the size limit of the environment and returns its bytes as base64, with the media type taken
 * from the download or, failing that, from the file's extension.
 */
#include "mcp/file_resources.h"

#include "core/url.h"
#include "mcp/catalogue.h"
#include "util/base64.h"
#include "util/strings.h"

namespace orv::mcp {
namespace {

constexpr std::string_view kScheme = "orvik-files://";

std::string_view extensionOf(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "/rev.2/plan" has no extension, while
  // "/a/plan.PDF" gives "PDF".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

std::string mimeTypeOf(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {"pdf", "application/pdf"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xls", "application/vnd.ms-excel"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"doc", "application/msword"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"zip", "application/zip"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"dwg", "image/vnd.dwg"},
      {"dxf", "image/vnd.dxf"},
  };
  // The table's keys are in lower case, so "PDF" has to be folded to match.
  const std::string ext = to_lower(extensionOf(path));
  for (const auto& [e, type] : types)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::string fileURI(std::string_view path) {
  std::string uri = "orvik-files://";
  size_t start = 0;
  // With <= the empty piece after a final slash is handled too, so "a/" keeps its slash. "/a/b"
  // splits into "", "a" and "b", and the empty first element yields the third slash of the URI.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (start > 0) uri += '/';
    uri += url::segment(path.substr(start, slash - start));
    start = slash + 1;
  }
  return uri;
}

std::optional<std::string> pathOfFileURI(std::string_view uri) {
  if (uri.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  // Unencoded, these two characters begin a query or a fragment, which a file URI of this form
  // does not have.
  if (uri.empty() || uri.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string path;
  size_t start = 0;
  while (start <= uri.size()) {
    size_t slash = uri.find('/', start);
    if (slash == std::string_view::npos) slash = uri.size();
    // The search set below states its length of 2 because a plain literal would end at the NUL.
    const auto element = percent_decode(uri.substr(start, slash - start), {.strict = true});
    // An element is one name: a decoded slash would move the path elsewhere.
    if (!element || element->find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      return std::nullopt;
    if (start > 0) path += '/';
    path += *element;
    start = slash + 1;
  }
  return path;
}

json::Value resourceTemplates(const McpEnv& env) {
  std::string description =
      "A file of the company file server by its path as orvik_files_ls lists it, e.g. ";
  description.append(fileURI("/Drawings/HRN-1001_revC.pdf"))
      .append(". resources/read returns it whole (base64), up to ")
      .append(limit_text(env.maxResourceBytes))
      .append(".");
  // The plus sign lets slashes through unencoded when the template is expanded (RFC 6570). The
  // third slash is the path's own first one, so a client fills in "Drawings/a.pdf".
  json::Value files = {{"uriTemplate", "orvik-files:///{+path}"},
                       {"name", "file-server-file"},
                       {"title", "File server file"},
                       {"description", std::move(description)}};
  return {{"resourceTemplates", json::Value::array({std::move(files)})}};
}

Result<json::Value> readFileResource(const McpEnv& env, std::string_view uri) {
  auto path = pathOfFileURI(uri);
  if (!path) return make_error("not a file uri: " + quote_go(uri));
  const std::string hint = "resources/read returns files up to " +
                           limit_text(env.maxResourceBytes) +
                           "; `orvcli files download` copies bigger ones";
  auto file = env.client.APIFile("/api/file-server/download", {{"path", *path}},
                                 env.maxResourceBytes, hint);
  if (!file) return file.error();
  const std::string& type = file->content_type;
  // Drops parameters: "text/plain; charset=utf-8" becomes "text/plain". Without a semicolon the
  // whole text is kept.
  std::string mime = trim(std::string_view(type).substr(0, type.find(';')));
  if (mime.empty()) mime = mimeTypeOf(*path);
  json::Value item = {
      {"uri", std::string(uri)}, {"mimeType", mime}, {"blob", base64::encode(file->body)}};
  return json::Value{{"contents", json::Value::array({std::move(item)})}};
}

}  // namespace orv::mcp
