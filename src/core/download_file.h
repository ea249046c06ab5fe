// Downloading a URL: the bytes of a file, or the file put at a path. The
// answer is read whole, then written through a temporary file beside the
// target and renamed over it, so the path holds either what stood there
// before or the complete new file: a failed or cut-off download writes
// nothing and leaves no temporary file. A long download shows a progress
// line (see core/progress.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/client.h"
#include "core/http.h"
#include "core/progress.h"
#include "util/result.h"

namespace orv {

// How a download judges the answer and words its failures.
enum class DownloadErrors {
  // A plain download: any status but 200 fails with "download failed %d: %s"
  // and the first 200 bytes of the body; other failures stand as they are.
  AsDownload,
  // A web-app route read as Client::APIGet reads it: any status below 400 is
  // the file, 400 and up fail with the client's "HTTP %d: %s", a transport
  // failure reads "request failed: %w" and a failed write "failed to write
  // file: %w".
  AsClient,
};

// One GET of a file with the bearer token when it is non-empty. Read
// failures are returned as they stand; statuses and transport failures as
// `errors` says. progress (optional) watches the body while it arrives.
Result<DownloadResult> fetch_file(const std::string& url, const std::string& bearer,
                                  std::chrono::milliseconds timeout,
                                  const BodyProgress& progress = nullptr,
                                  DownloadErrors errors = DownloadErrors::AsDownload);

// What to fetch: the URL, the session token to send along, the time limit,
// and how failures read.
struct DownloadSource {
  std::string url;
  std::string bearer;
  std::chrono::milliseconds timeout = Client::kTimeout;
  DownloadErrors errors = DownloadErrors::AsDownload;
};

struct DownloadedFile {
  std::uint64_t bytes = 0;
  std::string content_type;
};

// fetch_file, then the body at path; a path that cannot be written is
// refused before anything is fetched. With standard_output, the path "-"
// stands for it.
Result<DownloadedFile> download_to_file(const DownloadSource& source, const std::string& path,
                                        ProgressDisplay display,
                                        std::ostream* standard_output = nullptr);

}  // namespace orv
