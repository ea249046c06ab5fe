// Replacing the installed program with the newest published build: version
// manifest, program file, digest check and the replacement. Shared by the
// `update` command and the MCP update tool, which word their messages
// differently; everything it needs from its surroundings comes in through
// SelfUpdateOptions so it can run against a local server and a scratch file.
//
// Locking: two updates must not work on the same program's files at once
// (two processes, or two MCP calls on request threads). While one downloads
// and replaces, it holds an exclusive flock() on the target's directory,
// opened for this purpose alone, and a process-wide mutex. The directory
// rather than a lock file beside the program: nothing is left behind, and it
// works even where no file can be created. flock() locks held through
// different open descriptions conflict even inside one process; the mutex
// covers the case where the directory cannot be opened. Another program that
// wants to keep orvcli from updating can take the same flock().
//
// Replacement: the new program is written to a file without a name
// (O_TMPFILE), named "orvcli-update-XXXXXX" beside the target only once it is
// whole, checked and executable; the old program gets a second name
// (<target>.old, a hard link) and the new file is renamed over the target, so
// the path names a whole program at every moment. A kill can leave only a
// named new file or the .old link; the next update removes both under the
// lock before it starts.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "util/fs.h"
#include "util/result.h"

namespace orv {

// Names of the compile target as the download server spells them.
const char* host_os_name();    // "linux", "darwin", "windows"
const char* host_arch_name();  // "amd64", "arm64"

// "orvcli_<os>_<arch>" plus ".exe" on Windows.
std::string program_file_name(const std::string& os, const std::string& arch);

// The URL of one file of the download server: "/downloads/" and the name as
// one path segment, on the server's own origin.
Result<std::string> download_file_url(const std::string& base, const std::string& name);

// The package that installed a program, as the package manager records it.
struct InstalledPackage {
  std::string name;              // "orvcli"
  bool from_repository = false;  // an apt source offers it, so apt can upgrade it
};
// Which package owns the file at a resolved path; none when no package does
// or the package manager cannot be asked.
using PackageQuery = std::function<std::optional<InstalledPackage>(const std::string& path)>;

// Asks dpkg-query -S, in the database at `admindir` or, when empty, dpkg's
// own (DPKG_ADMINDIR, else /var/lib/dpkg), then apt-cache policy.
PackageQuery dpkg_package_query(std::string admindir = "");

// Parses dpkg-query -S output: the package that owns exactly `path`.
std::optional<std::string> dpkg_owner(std::string_view output, const std::string& path);
// Whether apt-cache policy output names a source other than dpkg's status file.
bool apt_offers(std::string_view policy_output);

// The name of the published version manifest.
inline constexpr const char* kManifestName = "orvcli-version.json";

struct SelfUpdateOptions {
  // Origin of the download server; files live under "/downloads/".
  std::string download_base_url;
  // The installed program as the caller found it; symbolic links are resolved
  // here. Empty when the caller could not determine it.
  std::string target_path;
  // The version text of the running build, with or without a leading "v";
  // "dev" for an unstamped build.
  std::string current_version;
  std::string os_name = host_os_name();
  std::string arch_name = host_arch_name();
  // Where the temporary file goes when the target's folder refuses it;
  // empty means $TMPDIR, else /tmp.
  std::string system_temp_dir;
  // The command's lines, from "Checking for updates..." to the closing
  // ones; null prints nothing.
  std::ostream* progress = nullptr;
  // Time limits of the three requests; zero means none.
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(10)};
  std::chrono::milliseconds digest_timeout{std::chrono::seconds(30)};
  // A program some package installed is the package manager's to replace;
  // null: no program is.
  PackageQuery package_of = dpkg_package_query();
  // The command stops when the mode cannot be set; the MCP tool carries on.
  bool permissions_failure_is_fatal = true;
  // Called between the steps of the replacement ("locked", "created",
  // "written", "verified", "linked", "kept", "installed", "done"); tests
  // stop the process there.
  StepHook at_step;
};

// Where an update stopped.
enum class UpdateStep {
  ExecutablePath,     // no target path
  ResolveSymlinks,    // the target path cannot be resolved
  PackageManaged,     // the target belongs to the package manager; nothing is fetched
  ManifestTransport,  // the manifest request got no answer
  ManifestStatus,     // the manifest was answered with a status other than 200
  ManifestParse,      // the manifest is not an object with a version text
  DownloadTransport,  // the program file request got no answer
  DownloadStatus,     // the program file was answered with a status other than 200
  CreateTemp,         // no temporary file beside the target nor in the temp folder
  Interrupted,        // the program file arrived cut off
  Verify,             // digest file unavailable, malformed or different
  Permissions,        // the temporary file's mode could not be set
  RenameOld,          // the installed program could not be kept by a second name
  InstallNew,         // the new file could not be moved in (the old one stays)
};

struct UpdateFailure {
  UpdateStep step;
  Error cause;      // the underlying error; empty for the status steps
  int status = 0;   // HTTP status of ManifestStatus and DownloadStatus
  std::string url;  // the program file URL of DownloadStatus
  // PackageManaged: how to update the package instead.
  std::string package_advice;
};

struct UpdateOutcome {
  bool updated = false;         // false: already up to date, nothing fetched but the manifest
  std::string current_version;  // without its leading "v"
  std::string latest_version;   // without its leading "v"
  std::string target_path;      // the file that was replaced (symbolic links resolved)
};

struct SelfUpdateReport {
  std::optional<UpdateFailure> failure;  // set when the update stopped
  UpdateOutcome outcome;                 // meaningful when failure is empty
};

// Runs the whole update. At every failure the target is untouched or put
// back, and the temporary file is gone.
SelfUpdateReport self_update(const SelfUpdateOptions& options);

// The `update` command's error for a failure. Its other lines, up to and
// including the closing ones, are the progress lines.
Error update_command_error(const UpdateFailure& failure);

// The MCP update tool's one result text, and whether it reports a failure.
struct UpdateToolText {
  std::string text;
  bool is_error = false;
};
UpdateToolText update_tool_text(const SelfUpdateReport& report);

}  // namespace orv
