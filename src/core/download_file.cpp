#include "core/download_file.h"

#include "util/fs.h"

namespace orv {

Result<DownloadedFile> download_to_file(const Client& client, const std::string& url,
                                        const std::string& path, ProgressDisplay display) {
  Result<DownloadResult> got = [&] {
    TransferProgress progress(std::move(display));
    return client.Download(url, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      progress.update(received, total);
    });
  }();
  if (!got) return got.error();
  if (Status s = write_file_atomic(path, got->body, kDownloadFileMode); !s) return s.error();
  return DownloadedFile{got->body.size(), std::move(got->content_type)};
}

}  // namespace orv
