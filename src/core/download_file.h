// Downloading a URL into a file. The answer is read whole, then written
// through a temporary file beside the target and renamed over it, so the
// path holds either what stood there before or the complete new file: a
// failed or cut-off download writes nothing and leaves no temporary file.
// A long download shows a progress line (see core/progress.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/client.h"
#include "core/progress.h"
#include "util/result.h"

namespace orv {

struct DownloadedFile {
  std::uint64_t bytes = 0;
  std::string content_type;
};

inline constexpr mode_t kDownloadFileMode = 0644;

// GETs url with Client::Download (the session's bearer token, its errors
// unchanged) and puts the body at path with mode 0644.
Result<DownloadedFile> download_to_file(const Client& client, const std::string& url,
                                        const std::string& path, ProgressDisplay display);

}  // namespace orv
