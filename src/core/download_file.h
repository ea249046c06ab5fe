// Downloading a URL: the bytes of a file, or the file put at a path. The
// answer is read whole, then written through a temporary file beside the
// target and renamed over it, so the path holds either what stood there
// before or the complete new file: a failed or cut-off download writes
// nothing and leaves no temporary file. A long download shows a progress
// line (see core/progress.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "core/client.h"
#include "core/http.h"
#include "core/progress.h"
#include "util/result.h"

namespace orv {

// One GET of a file with the bearer token when it is non-empty. Transport
// and read failures are returned as they stand; any status but 200 fails
// with "download failed %d: %s" and the first 200 bytes of the body.
// progress (optional) watches the body while it arrives.
Result<DownloadResult> fetch_file(const std::string& url, const std::string& bearer,
                                  std::chrono::milliseconds timeout,
                                  const BodyProgress& progress = nullptr);

// What to fetch: the URL, the session token to send along, the time limit.
struct DownloadSource {
  std::string url;
  std::string bearer;
  std::chrono::milliseconds timeout = Client::kTimeout;
};

struct DownloadedFile {
  std::uint64_t bytes = 0;
  std::string content_type;
};

inline constexpr mode_t kDownloadFileMode = 0644;

// fetch_file, then the body at path with mode 0644.
Result<DownloadedFile> download_to_file(const DownloadSource& source, const std::string& path,
                                        ProgressDisplay display);

}  // namespace orv
