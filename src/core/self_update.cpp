#include "core/self_update.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/child_process.h"
#include "core/http.h"
#include "core/json_decode.h"
#include "core/url.h"
#include "util/fs.h"

namespace orv {
namespace {

#if defined(_WIN32)
constexpr const char* kProgramSuffix = ".exe";
#else
constexpr const char* kProgramSuffix = "";
#endif

constexpr const char* kDigestSuffix = ".sha256";
constexpr size_t kDigestHexLength = 64;

std::string without_v(const std::string& version) {
  return !version.empty() && version[0] == 'v' ? version.substr(1) : version;
}

UpdateFailure fail(UpdateStep step, Error cause) {
  return UpdateFailure{step, std::move(cause)};
}

UpdateFailure fail_status(UpdateStep step, int status, std::string url = "") {
  return UpdateFailure{step, Error{}, status, std::move(url)};
}

Result<HttpResponse> get(const std::string& url, std::chrono::milliseconds timeout) {
  return http_send(HttpRequest{"GET", url, {}, std::nullopt}, timeout);
}

// The manifest's "version", which must be a non-empty text fit for printing.
Result<std::string> parse_manifest(const std::string& body) {
  json::Value doc;
  try {
    doc = json::Value::parse(body);
  } catch (const std::exception& e) {
    return make_error(json::clean_error(e.what()));
  }
  if (!doc.is_object()) {
    return make_error(std::string("cannot decode ") + doc.type_name() +
                      " into the version manifest");
  }
  const json::Value& version = json::field(doc, "version");
  if (version.is_null()) return make_error("the manifest has no version");
  if (!version.is_string()) {
    return make_error(std::string("the manifest's version is a ") + version.type_name() +
                      ", not a text");
  }
  std::string text = version.get<std::string>();
  if (without_v(text).empty()) return make_error("the manifest's version is empty");
  for (unsigned char c : text) {
    // It is printed as is; a terminal control sequence has no place in it.
    if (c < 0x20 || c == 0x7f) return make_error("the manifest's version holds control characters");
  }
  return text;
}

std::string to_hex(const unsigned char* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

Result<std::string> sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &md_size, EVP_sha256(), nullptr) != 1) {
    return make_error("cannot compute the SHA-256 digest");
  }
  return to_hex(md, md_size);
}

// A digest file as digest tools write it: 64 hexadecimal digits, optionally
// followed by white space and a file name. Returns the digits in lower case.
std::optional<std::string> parse_digest(const std::string& text) {
  if (text.size() < kDigestHexLength) return std::nullopt;
  std::string hex;
  for (size_t i = 0; i < kDigestHexLength; ++i) {
    unsigned char c = text[i];
    if (!std::isxdigit(c)) return std::nullopt;
    hex += static_cast<char>(std::tolower(c));
  }
  if (text.size() > kDigestHexLength &&
      !std::isspace(static_cast<unsigned char>(text[kDigestHexLength]))) {
    return std::nullopt;
  }
  return hex;
}

// Checks the downloaded bytes against the published digest; the error says
// whether the digest could not be fetched, was malformed, or differs.
Status verify_digest(const std::string& digest_url, const std::string& bytes,
                     std::chrono::milliseconds timeout) {
  auto answer = get(digest_url, timeout);
  if (!answer) return wrap_error("cannot fetch digest file", answer.error());
  if (answer->status != 200) {
    return make_error("cannot fetch digest file: HTTP " + std::to_string(answer->status));
  }
  if (answer->read_error) {
    return make_error("cannot fetch digest file: " + *answer->read_error);
  }
  auto published = parse_digest(answer->body);
  if (!published) {
    return make_error("malformed digest file: it does not begin with 64 hexadecimal digits");
  }
  auto actual = sha256_hex(bytes);
  if (!actual) return actual.error();
  if (*actual != *published) {
    return make_error("digest mismatch: published " + *published + ", downloaded " + *actual);
  }
  return Ok{};
}

// What updates a package: apt when one of its sources offers the package,
// otherwise the package file it came from, installed over it.
std::string package_advice(const InstalledPackage& p, const SelfUpdateOptions& o) {
  if (p.from_repository) {
    return "Update it through the package manager: sudo apt update && sudo apt install "
           "--only-upgrade " +
           p.name;
  }
  return "It was installed from a package file: install the new one over it with "
         "sudo apt install ./" +
         p.name + "_<version>_" + o.arch_name + ".deb";
}

constexpr const char* kTempPrefix = "orvcli-update-";

std::string system_temp_dir(const SelfUpdateOptions& o) {
  if (!o.system_temp_dir.empty()) return o.system_temp_dir;
  const char* env = std::getenv("TMPDIR");
  return env && *env ? env : "/tmp";
}

// Writes everything and flushes it to disk, so that a crash right after the
// rename cannot leave an empty program behind.
Status write_and_sync(int fd, const std::string& path, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_message("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return make_error(errno_message("sync", path, errno));
  return Ok{};
}

std::mutex& update_mutex() {
  static std::mutex mu;
  return mu;
}

// Exclusive hold on the target's folder for the download and replacement;
// see the header for why the folder.
// Without the folder (it cannot be opened) the mutex still keeps this
// process's updates apart.
class UpdateLock {
 public:
  explicit UpdateLock(const std::string& dir) : m_guard(update_mutex()), m_dir(dir) {}
  bool held() const { return m_dir.held(); }

 private:
  std::lock_guard<std::mutex> m_guard;
  DirLock m_dir;
};

std::string rename_message(const std::string& from, const std::string& to, int err) {
  return errno_message("rename", from + " " + to, err);
}

}  // namespace

std::optional<std::string> dpkg_owner(std::string_view output, const std::string& path) {
  // "orvcli: /usr/bin/orvcli", "orvcli:amd64: /usr/bin/orvcli" or
  // "a, b: /usr/share/x" for a file several packages share; diversion lines
  // ("diversion by ...") name no owner.
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    const size_t sep = line.rfind(": ");
    if (sep == std::string_view::npos || line.substr(sep + 2) != path) continue;
    if (line.rfind("diversion by ", 0) == 0) continue;
    std::string_view owners = line.substr(0, sep);
    std::string_view first = owners.substr(0, owners.find_first_of(",:"));
    if (!first.empty()) return std::string(first);
  }
  return std::nullopt;
}

bool apt_offers(std::string_view policy_output) {
  // The version table's source lines, a priority and a source:
  // "        500 http://deb.example bookworm/main amd64 Packages", or
  // "        100 /var/lib/dpkg/status" for the installed copy alone.
  for (size_t start = 0; start < policy_output.size();) {
    size_t end = policy_output.find('\n', start);
    if (end == std::string_view::npos) end = policy_output.size();
    std::string_view line = policy_output.substr(start, end - start);
    start = end + 1;
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t digits = i;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (i < 2 || digits == i || digits + 1 >= line.size() || line[digits] != ' ') continue;
    // dpkg's status file is a path; every apt source is a URI (http:, file:...).
    if (line[digits + 1] != '/') return true;
  }
  return false;
}

PackageQuery dpkg_package_query(std::string admindir) {
  return
      [admindir = std::move(admindir)](const std::string& path) -> std::optional<InstalledPackage> {
        std::vector<std::string> argv = {"dpkg-query", "-S", path};
        if (!admindir.empty()) argv.insert(argv.begin() + 1, "--admindir=" + admindir);
        auto owned = run_child(argv);
        if (!owned || !owned->failure.empty()) return std::nullopt;
        auto name = dpkg_owner(owned->output, path);
        if (!name) return std::nullopt;
        InstalledPackage p{*name};
        auto policy = run_child({"apt-cache", "policy", *name});
        p.from_repository = policy && policy->failure.empty() && apt_offers(policy->output);
        return p;
      };
}

const char* host_os_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* host_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#else
  return "unknown";
#endif
}

Result<std::string> download_file_url(const std::string& base, const std::string& name) {
  return url::join(base, "/downloads/" + url::segment(name));
}

std::string program_file_name(const std::string& os, const std::string& arch) {
  return "orvcli_" + os + "_" + arch + (os == "windows" ? ".exe" : "");
}

SelfUpdateReport self_update(const SelfUpdateOptions& o) {
  SelfUpdateReport report;
  auto stop = [&](UpdateFailure f) {
    report.failure = std::move(f);
    return report;
  };
  auto say = [&](const std::string& line) {
    if (o.progress) *o.progress << line << std::flush;
  };
  auto step = [&](std::string_view name) {
    if (o.at_step) o.at_step(name);
  };

  if (o.target_path.empty()) {
    return stop(
        fail(UpdateStep::ExecutablePath, make_error("the path of the running program is unknown")));
  }
  char resolved[PATH_MAX];
  if (!::realpath(o.target_path.c_str(), resolved)) {
    return stop(fail(UpdateStep::ResolveSymlinks,
                     make_error(errno_message("realpath", o.target_path, errno))));
  }
  const std::string target = resolved;
  report.outcome.target_path = target;
  // Replacing a packaged file would leave the package database describing a
  // program that is no longer there; the package manager updates it instead.
  if (auto package = o.package_of ? o.package_of(target) : std::nullopt) {
    UpdateFailure f = fail(UpdateStep::PackageManaged,
                           make_error(target + " was installed by the system's package manager"));
    f.package_advice = package_advice(*package, o);
    return stop(std::move(f));
  }

  say("Checking for updates...\n");
  auto manifest_url = download_file_url(o.download_base_url, kManifestName);
  if (!manifest_url) return stop(fail(UpdateStep::ManifestTransport, manifest_url.error()));
  auto manifest = get(*manifest_url, o.manifest_timeout);
  if (!manifest) return stop(fail(UpdateStep::ManifestTransport, manifest.error()));
  if (manifest->status != 200) {
    return stop(fail_status(UpdateStep::ManifestStatus, manifest->status));
  }
  if (manifest->read_error) {
    return stop(fail(UpdateStep::ManifestTransport, make_error(*manifest->read_error)));
  }
  auto latest = parse_manifest(manifest->body);
  if (!latest) return stop(fail(UpdateStep::ManifestParse, latest.error()));

  const std::string current = without_v(o.current_version);
  const std::string newest = without_v(*latest);
  report.outcome.current_version = current;
  report.outcome.latest_version = newest;
  // An unstamped build cannot know what it is, so it always takes the
  // published one; any other difference, older included, is an update.
  if (current == newest && o.current_version != "dev") {
    say("Already up to date (v" + current + ")\n");
    return report;
  }

  say("Current: v" + current + " \u2192 Latest: v" + newest + "\n");
  auto program_file_url =
      download_file_url(o.download_base_url, program_file_name(o.os_name, o.arch_name));
  if (!program_file_url) return stop(fail(UpdateStep::DownloadTransport, program_file_url.error()));
  const std::string program_url = std::move(*program_file_url);
  say("Downloading from " + url::redacted(program_url) + "...\n");

  UpdateLock lock(dir_name(target));

  auto download = get(program_url, o.download_timeout);
  if (!download) return stop(fail(UpdateStep::DownloadTransport, download.error()));
  if (download->status != 200) {
    return stop(fail_status(UpdateStep::DownloadStatus, download->status, program_url));
  }
  // A body cut off on the way is never written, let alone installed.
  if (download->read_error) {
    return stop(fail(UpdateStep::Interrupted, make_error(*download->read_error)));
  }

  // Under the lock no other update is running: anything its temporary
  // names match was left by one that died (killed, or the machine stopped).
  const std::string dir = dir_name(target);
  const std::string old = target + ".old";
  if (lock.held()) remove_leftovers(dir, kTempPrefix, kProgramSuffix);
  ::unlink(old.c_str());  // left by an earlier update; a failure shows at the link
  step("locked");

  // The new program has no name until it is whole, checked and executable,
  // so that a kill before then leaves nothing behind.
  std::string temp_dir = dir;
  auto temp = create_new_file(dir, kTempPrefix, kProgramSuffix, 0700);
  if (!temp) {
    temp_dir = system_temp_dir(o);
    temp = create_new_file(temp_dir, kTempPrefix, kProgramSuffix, 0700);
  }
  if (!temp) return stop(fail(UpdateStep::CreateTemp, temp.error()));
  NewFile file = std::move(temp.value());
  const std::string shown_path = file.path.empty() ? temp_dir + "/" + kTempPrefix + "*" : file.path;
  auto discard = [&] {
    if (file.fd >= 0) ::close(file.fd);
    if (!file.path.empty()) ::unlink(file.path.c_str());
  };
  step("created");

  if (Status s = write_and_sync(file.fd, shown_path, download->body); !s) {
    discard();
    return stop(fail(UpdateStep::Interrupted, s.error()));
  }
  step("written");

  if (Status s = verify_digest(program_url + kDigestSuffix, download->body, o.digest_timeout); !s) {
    discard();
    return stop(fail(UpdateStep::Verify, s.error()));
  }
  step("verified");

  if (::fchmod(file.fd, 0755) != 0 && o.permissions_failure_is_fatal) {
    int err = errno;
    discard();
    return stop(fail(UpdateStep::Permissions, make_error(errno_message("chmod", shown_path, err))));
  }
  if (Status s = name_new_file(file, temp_dir, kTempPrefix, kProgramSuffix); !s) {
    discard();
    return stop(fail(UpdateStep::CreateTemp, s.error()));
  }
  ::close(file.fd);
  file.fd = -1;
  step("linked");

  // The old program keeps a second name while the new one is renamed over
  // the path, so that the path names a whole program at every moment and
  // the old one stays at hand until the new one is in place.
  if (::link(target.c_str(), old.c_str()) != 0) {
    int err = errno;
    discard();
    return stop(
        fail(UpdateStep::RenameOld, make_error(errno_message("link", target + " " + old, err))));
  }
  step("kept");
  if (::rename(file.path.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(old.c_str());
    discard();
    return stop(fail(UpdateStep::InstallNew, make_error(rename_message(file.path, target, err))));
  }
  step("installed");
  // Fails only where the old program's file cannot be deleted; the next
  // update removes it under its lock.
  ::unlink(old.c_str());
  step("done");

  report.outcome.updated = true;
  say("Updated to v" + newest + "\n");
  say("Restart Claude Desktop to use the new version.\n");
  return report;
}

Error update_command_error(const UpdateFailure& f) {
  const std::string admin = "\nTry running as administrator.";
  switch (f.step) {
    case UpdateStep::ExecutablePath:
      return wrap_error("cannot determine executable path", f.cause);
    case UpdateStep::ResolveSymlinks:
      return wrap_error("cannot resolve symlinks", f.cause);
    case UpdateStep::PackageManaged:
      return make_error(f.cause.message + "; nothing was changed\n" + f.package_advice);
    case UpdateStep::ManifestTransport:
      return wrap_error("cannot check for updates", f.cause);
    case UpdateStep::ManifestStatus:
      return make_error("version check failed: HTTP " + std::to_string(f.status));
    case UpdateStep::ManifestParse:
      return wrap_error("cannot parse version info", f.cause);
    case UpdateStep::DownloadTransport:
    case UpdateStep::Verify:
      return wrap_error("download failed", f.cause);
    case UpdateStep::DownloadStatus:
      return make_error("download failed: HTTP " + std::to_string(f.status));
    case UpdateStep::CreateTemp:
      return wrap_error("cannot create temp file", f.cause);
    case UpdateStep::Interrupted:
      return wrap_error("download interrupted", f.cause);
    case UpdateStep::Permissions:
      return wrap_error("cannot set permissions", f.cause);
    case UpdateStep::RenameOld:
      return make_error("cannot rename old binary: " + f.cause.message + admin);
    case UpdateStep::InstallNew:
      return make_error("cannot install new binary: " + f.cause.message + admin);
  }
  return make_error("update failed: " + f.cause.message);
}

UpdateToolText update_tool_text(const SelfUpdateReport& report) {
  if (!report.failure) {
    const UpdateOutcome& o = report.outcome;
    if (!o.updated) return {"Already up to date (v" + o.current_version + ")", false};
    return {"Updated orvcli from v" + o.current_version + " to v" + o.latest_version +
                ".\n\n\u26a0\ufe0f User MUST restart Claude Desktop for the update to take effect.",
            false};
  }
  const UpdateFailure& f = *report.failure;
  const std::string& cause = f.cause.message;
  const std::string admin = "\nTry running Claude Desktop as administrator.";
  std::string text;
  switch (f.step) {
    case UpdateStep::ExecutablePath:
    case UpdateStep::ResolveSymlinks:
      text = "Cannot determine executable path: " + cause;
      break;
    case UpdateStep::PackageManaged:
      text = "Not updated: " + cause + ".\n" + f.package_advice;
      break;
    case UpdateStep::ManifestTransport:
      text = "Cannot check for updates: " + cause;
      break;
    case UpdateStep::ManifestStatus:
      text = "Update server returned HTTP " + std::to_string(f.status);
      break;
    case UpdateStep::ManifestParse:
      text = "Cannot parse version info: " + cause;
      break;
    case UpdateStep::DownloadTransport:
    case UpdateStep::Verify:
      text = "Download failed: " + cause;
      break;
    case UpdateStep::DownloadStatus:
      text = "Download failed: HTTP " + std::to_string(f.status) + " from " + f.url;
      break;
    case UpdateStep::CreateTemp:
      text = "Cannot create temp file: " + cause;
      break;
    case UpdateStep::Interrupted:
      text = "Download interrupted: " + cause;
      break;
    case UpdateStep::Permissions:
      text = "Cannot set permissions: " + cause;
      break;
    case UpdateStep::RenameOld:
      text = "Cannot rename old binary: " + cause + admin;
      break;
    case UpdateStep::InstallNew:
      text = "Cannot install new binary: " + cause + admin;
      break;
  }
  return {text, true};
}

}  // namespace orv
