// files: the company's SMB file server, read only, through the web app's
// relay: folder listings, a one-level tree, a connectivity test, and a local
// copy of one file.
#include "commands/fileserver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "cli/context.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"
#include "core/download_file.h"
#include "core/output_file.h"
#include "core/url.h"
#include "util/strings.h"
#include "util/visible.h"

namespace orv::commands {
namespace {

const char* const kFilesLong =
    "Browse and download files from the company file server (SMB).\n"
    "\n"
    "All access is strictly read-only: there are no write, delete or modify\n"
    "operations. Files are reached through the agent host's SMB proxy.";

struct Entry {
  std::string name;
  bool is_dir = false;
  std::int64_t size = 0;
};

// A size as a whole byte count; numbers beyond the 64-bit range are held at
// its ends, anything else is 0.
std::int64_t size_of(const json::Value& entry) {
  auto n = toFloat(Field(entry, "size"));
  if (!n || std::isnan(*n)) return 0;
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  if (*n >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (*n < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*n);
}

// The entries of a listing answer in the order received; none when the
// answer is no listing.
std::vector<Entry> listing_entries(std::string_view raw) {
  std::vector<Entry> out;
  auto listing = json::decode(raw);
  if (!listing) return out;
  const json::Value& entries = Field(*listing, "entries");
  if (!IsRowList(entries)) return out;
  for (const auto& e : entries) {
    const json::Value& dir = Field(e, "isDir");
    out.push_back({Str(e, "name"), dir.is_boolean() && dir.get<bool>(), size_of(e)});
  }
  return out;
}

std::string folder_arg(const Invocation& inv) {
  return inv.args.empty() ? "/" : inv.args[0];
}

Result<Bytes> list_folder(Context& ctx, const std::string& path) {
  return ctx.client->APIGet("/api/file-server/ls", {{"path", path}});
}

Status run_ls(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = list_folder(ctx, folder_arg(inv));
  if (!answer) return answer.error();
  Format fmt = ParseFormat(ctx.cfg.OutputFmt);
  if (fmt == Format::Json) {
    PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
    return Ok{};
  }
  Rows rows;
  for (const auto& e : listing_entries(*answer))
    rows.push_back({e.is_dir ? "DIR" : "FILE", e.name, formatSize(e.size)});
  Render(ctx.io.out, ctx.io.err, fmt, {"TYPE", "NAME", "SIZE"}, rows, *answer);
  return Ok{};
}

// One level only, whatever the output format.
Status run_tree(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  const std::string path = folder_arg(inv);
  auto answer = list_folder(ctx, path);
  if (!answer) return answer.error();
  std::vector<Entry> entries = listing_entries(*answer);
  ctx.io.out << visible(path) << "\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    ctx.io.out << (i + 1 < entries.size() ? "├── " : "└── ") << visible(e.name);
    if (e.is_dir) {
      ctx.io.out << "/\n";
    } else {
      ctx.io.out << " (" << formatSize(e.size) << ")\n";
    }
  }
  return Ok{};
}

// The name a download gets in the current folder when the user names no
// local path: the last non-empty element of the remote path, so that a
// folder-like "/Drawings/HRN-1001/" gives "HRN-1001". An element that names
// no file there ("." or "..") or no element at all is refused, so a remote
// path can never make the program write outside the current folder.
Result<std::string> default_local_name(const std::string& remote) {
  const std::string name = last_path_element(remote);
  if (name.empty() || name == "." || name == "..") {
    return make_error("remote path " + quote_go(remote) +
                      " does not end in a file name: give the local path as the second "
                      "argument");
  }
  return name;
}

// The whole file is fetched before anything is written; it replaces the
// local file only once complete.
Status run_file_download(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  const std::string& remote = inv.args[0];
  std::string local;
  if (inv.args.size() > 1) {
    local = inv.args[1];
  } else {
    auto name = default_local_name(remote);
    if (!name) return name.error();
    // A remote file named "-" is a file here too, not standard output.
    local = is_standard_output(*name) ? "./" + *name : *name;
  }
  auto route = url::join(ctx.cfg.BaseURL, "/api/file-server/download");
  if (!route) return route.error();
  auto url = build_url_with_query(*route, {{"path", remote}});
  if (!url) return url.error();
  auto file = download_to_file({*url, ctx.cfg.Token, Client::kTimeout, DownloadErrors::AsClient},
                               local, ProgressDisplay::of(ctx.io), &ctx.io.out);
  if (!file) return file.error();
  const auto bytes = static_cast<std::int64_t>(
      std::min<std::uint64_t>(file->bytes, std::numeric_limits<std::int64_t>::max()));
  // With the file on standard output the summary must not join it.
  (is_standard_output(local) ? ctx.io.err : ctx.io.out)
      << "Downloaded " << visible(remote) << " → " << visible(local) << " (" << formatSize(bytes)
      << ")\n";
  return Ok{};
}

Command command(std::string use, std::string short_text, ArgsRule args,
                Status (*run)(Context&, const Invocation&)) {
  Command c;
  c.parent = "files";
  c.use = std::move(use);
  c.short_text = std::move(short_text);
  c.args = args;
  c.run = run;
  return c;
}

}  // namespace

std::string formatSize(std::int64_t bytes) {
  if (bytes == 0) return "-";
  if (bytes < 1024) return std::to_string(bytes) + " B";
  int divisions = 0;
  // Dividing by a power of two is exact: no rounding before the printing.
  double scaled = static_cast<double>(bytes) / 1024;
  for (std::int64_t q = bytes / 1024; q >= 1024; q /= 1024) {
    ++divisions;
    scaled /= 1024;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %cB", scaled, "KMGTPE"[divisions]);
  return buf;
}

CommandRows fileserver_commands() {
  return {
      group("", "files", {"fs", "smb"}, "File server (SMB): browse and download files (READ-ONLY)",
            kFilesLong),
      command("ls [path]", "List directory contents on file server", ArgsRule::at_most(1), run_ls),
      command("download <remote-path> [local-path]", "Download a file from file server",
              ArgsRule::range(1, 2), run_file_download),
      command("tree [path]", "Show directory tree (1 level deep)", ArgsRule::at_most(1), run_tree),
      to_command({.parent = "files",
                  .use = "test",
                  .short_text = "Test file server connectivity",
                  .call = Call::APIGet,
                  .target = "/api/file-server/test"}),
  };
}

}  // namespace orv::commands
