/*
 * Fetches a URL with one GET and returns the body, or puts it at a path or on standard output.
 * download_to_file checks a file target first, then calls fetch_file, and writes only once the
 * whole body is in memory. The DownloadErrors value decides both which statuses count as success
 * and how failures read.
 */
#include "core/download_file.h"

#include "core/output_file.h"
#include "util/fs.h"

namespace orv {
namespace {

constexpr size_t kDownloadErrorBytes = 200;

}  // namespace

Result<DownloadResult> fetch_file(const std::string& url, const std::string& bearer,
                                  std::chrono::milliseconds timeout, const BodyProgress& progress,
                                  DownloadErrors errors) {
  const bool as_client = errors == DownloadErrors::AsClient;
  auto checked = normalize_url(url);
  if (!checked) return checked.error();
  HttpRequest req;
  req.method = "GET";
  req.url = std::move(checked.value());
  if (!bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + bearer);
  req.on_body = progress;
  auto sent = http_send(req, timeout);
  if (!sent) return as_client ? wrap_error("request failed", sent.error()) : sent.error();
  HttpResponse& r = sent.value();
  // Checked before the status, so a body that could not be read to its end is never returned as a
  // file, even with status 200.
  if (r.read_error) return make_error(*r.read_error);
  if (as_client && r.status >= 400) return answer_status_error(r.status, r.body);
  // Stricter than the client's rule: a 204 fails here, but is an empty file under AsClient.
  if (!as_client && r.status != 200) {
    return make_error("download failed " + std::to_string(r.status) + ": " +
                      r.body.substr(0, kDownloadErrorBytes));
  }
  return DownloadResult{std::move(r.body), std::move(r.content_type)};
}

Result<DownloadedFile> download_to_file(const DownloadSource& source, const std::string& path,
                                        ProgressDisplay display, std::ostream* standard_output) {
  const bool to_output = standard_output && is_standard_output(path);
  // Shared by the check before the transfer and the write after it, so both read alike.
  const auto write_failed = [&](const Error& e) -> Error {
    if (source.errors == DownloadErrors::AsClient) return wrap_error("failed to write file", e);
    return e;
  };
  // A target that cannot be written is known before the transfer, which may
  // be long.
  if (!to_output) {
    if (Status s = check_output_file(path); !s) return write_failed(s.error());
  }
  // The lambda bounds the life of progress: it outlasts fetch_file, whose callback refers to it,
  // and is gone before the body is written or an error returned.
  Result<DownloadResult> got = [&] {
    TransferProgress progress(std::move(display));
    return fetch_file(
        source.url, source.bearer, source.timeout,
        [&](std::uint64_t received, std::optional<std::uint64_t> total) {
          progress.update(received, total);
        },
        source.errors);
  }();
  if (!got) return got.error();
  Status s = to_output ? write_output(path, got->body, *standard_output)
                       : write_output_file(path, got->body);
  if (!s) return write_failed(s.error());
  return DownloadedFile{got->body.size(), std::move(got->content_type)};
}

}  // namespace orv
