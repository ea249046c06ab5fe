// Self-update against the sandbox's download server, replacing a scratch file
// in a temporary folder (never the test binary).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "cli/root.h"
#include "core/self_update.h"
#include "support.h"

namespace orv {
namespace {

using sandbox::Fault;
using sandbox::Service;

// The same name program_file_name gives for "linux" and "amd64". The fixture's options() pins both
// values, so the tests ask for this file whatever machine they run on.
constexpr const char* kProgram = "orvcli_linux_amd64";
// These paths are as requests and faults name them, with the "/downloads/" prefix.
// box.put_download takes the bare file name instead, so "orvcli-version.json" there is this path
// here.
const std::string kManifestPath = "/downloads/orvcli-version.json";
const std::string kProgramPath = std::string("/downloads/") + kProgram;
// Built from kProgramPath, so it has to stay below it: constants of one source file are
// initialised from top to bottom.
const std::string kDigestPath = kProgramPath + ".sha256";
const std::string kOldBytes = "#!/bin/sh\necho old program\n";

// Each digest byte becomes two lowercase digits, high half first, so 0xa7 gives "a7" and the 32
// bytes of SHA-256 give 64 characters. The expected values come from OpenSSL, not from the
// updater's own code.
std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  return out;
}

// The cast to unsigned char matters because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Binary content, NUL bytes included, large enough to take a moment to copy.
std::string program_bytes(char tag, size_t size = 300 * 1024) {
  std::string s(size, '\0');
  // With tag 'a' (97) the bytes run 97, 128, 159 and so on, repeating after 256 bytes with every
  // byte value used once. Two different tags give files that differ at every position, so a mix of
  // two builds cannot equal either of them.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + tag) & 0xff);
  return s;
}

// Names starting with a dot are included, so hidden temporary files count as leftovers too. A
// folder that cannot be opened gives an empty set, just like an empty folder.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(d);
  return names;
}

// Uses lstat, so a symbolic link reports its own mode and not that of the file behind it. The mask
// keeps the set-id and sticky bits beside the permissions, and a path that cannot be examined
// gives 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Each test gets its own download server, a folder for the installed program and a separate temp
// folder, so whatever an update leaves behind can be found by listing the two folders. Tests
// usually publish a build, run self_update with options() and then compare the progress text, the
// requests and the files.
class UpdateTest : public ::testing::Test {
 protected:
  // The server is started before any test asks for its URL. The old program gets mode 0700 on
  // purpose: a successful update leaves 0755, so the mode alone tells whether the file was
  // replaced.
  void SetUp() override {
    box.start();
    target = dir.file("orvcli");
    test::write_file(target, kOldBytes);
    ::chmod(target.c_str(), 0700);
  }

  // A published build: manifest, program file and its digest file.
  void publish(const std::string& version, const std::string& bytes) {
    // The version is pasted into the JSON as it is, so it must not contain quotes or backslashes.
    box.put_download("orvcli-version.json", R"({"version":")" + version + R"(","notes":"x"})");
    box.put_download(kProgram, bytes);
    // The digest file has the form sha256sum writes: the hex digits, two spaces, the name and a
    // line break. A test that needs a broken or unusual one puts its own under the same name
    // afterwards.
    box.put_download(std::string(kProgram) + ".sha256", sha256_hex(bytes) + "  " + kProgram + "\n");
  }

  // The default current version differs from the "1.4.0" that most tests publish, so an update is
  // due unless a test passes another one.
  SelfUpdateOptions options(const std::string& current = "v1.3.0") {
    SelfUpdateOptions o;
    o.download_base_url = box.url(Service::Download);
    o.target_path = target;
    o.current_version = current;
    o.os_name = "linux";
    o.arch_name = "amd64";
    // Pointing the temp folder at tmp keeps the machine's real one out of the test and lets
    // leftovers there be seen.
    o.system_temp_dir = tmp.path();
    // All updates started with plain options() write to the one stream. A test that runs updates
    // on other threads gives each its own, because a string stream may not be written by several
    // threads at once.
    o.progress = &out;
    o.manifest_timeout = o.download_timeout = o.digest_timeout = std::chrono::seconds(20);
    return o;
  }

  // Turns the server's journal into strings such as "GET /downloads/orvcli-version.json", so a
  // test can compare which requests were made and in which order with a single list.
  std::vector<std::string> fetched() const {
    std::vector<std::string> paths;
    for (const auto& e : box.journal(Service::Download)) paths.push_back(e.method + " " + e.path);
    return paths;
  }

  // The installed program is the old one and nothing else is lying around.
  void expect_untouched() const {
    EXPECT_EQ(test::read_file(target), kOldBytes);
    EXPECT_EQ(mode_of(target), 0700u);
    // Comparing the whole listing also catches a temporary file or a ".old" copy left beside the
    // program, which reading the program alone would miss.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"orvcli"});
    EXPECT_TRUE(entries(tmp.path()).empty());
  }

  sandbox::Sandbox box;
  test::TempDir dir;  // holds the installed program
  test::TempDir tmp;  // stands in for the system temp folder
  std::string target;
  std::ostringstream out;
};

TEST_F(UpdateTest, AlreadyUpToDateFetchesOnlyTheManifest) {
  // Published without the "v" while the running version has one: the two still count as equal, so
  // the prefix plays no part in the comparison.
  publish("1.4.0", program_bytes('a'));
  SelfUpdateReport r = self_update(options("v1.4.0"));

  // The text after << is evaluated only when the assertion fails, which is when failure holds a
  // value, so the dereference is fine here and in the other tests that do the same.
  ASSERT_FALSE(r.failure) << update_command_error(*r.failure).message;
  EXPECT_FALSE(r.outcome.updated);
  EXPECT_EQ(out.str(), "Checking for updates...\nAlready up to date (v1.4.0)\n");
  EXPECT_EQ(fetched(), std::vector<std::string>{"GET " + kManifestPath});
  expect_untouched();
  UpdateToolText tool = update_tool_text(r);
  EXPECT_EQ(tool.text, "Already up to date (v1.4.0)");
  EXPECT_FALSE(tool.is_error);
}

TEST_F(UpdateTest, InstallsTheNewBuildWhenTheVersionsDiffer) {
  struct Case {
    std::string current, published, versions_line;
  };
  const std::vector<Case> cases = {
      {"1.3.0", "v1.4.0", "Current: v1.3.0 \u2192 Latest: v1.4.0\n"},
      // An unstamped build always takes the published one.
      {"dev", "dev", "Current: vdev \u2192 Latest: vdev\n"},
      // Older on the server is still an update.
      {"v1.5.0", "1.4.0", "Current: v1.5.0 \u2192 Latest: v1.4.0\n"},
  };
  char tag = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " -> " + c.published);
    test::write_file(target, kOldBytes);
    // The stream and the journal collect across cases, so both are emptied before each run;
    // otherwise the exact comparisons below would also see the earlier cases.
    out.str("");
    box.clear_journal();
    // Every case publishes different bytes, so a case cannot pass with the program of the one
    // before it.
    const std::string bytes = program_bytes(tag++);
    publish(c.published, bytes);

    SelfUpdateReport r = self_update(options(c.current));

    ASSERT_FALSE(r.failure) << update_command_error(*r.failure).message;
    EXPECT_TRUE(r.outcome.updated);
    // The messages put their own "v" in front, so a published "v1.4.0" is cut to "1.4.0" first,
    // while "dev" stays whole and is shown as "vdev".
    const std::string latest = c.published[0] == 'v' ? c.published.substr(1) : c.published;
    EXPECT_EQ(out.str(), "Checking for updates...\n" + c.versions_line + "Downloading from " +
                             box.url(Service::Download) + kProgramPath + "...\nUpdated to v" +
                             latest + "\nRestart Claude Desktop to use the new version.\n");
    // The digest is requested only after the program file, and each of the three files exactly
    // once.
    EXPECT_EQ(fetched(), (std::vector<std::string>{"GET " + kManifestPath, "GET " + kProgramPath,
                                                   "GET " + kDigestPath}));
    // Compared with == inside EXPECT_TRUE so that a failure does not print two binary files of 300
    // KB each.
    EXPECT_TRUE(test::read_file(target) == bytes);
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"orvcli"});
    EXPECT_TRUE(entries(tmp.path()).empty());
  }
}

TEST_F(UpdateTest, ToolTextNamesBothVersionsAfterAnUpdate) {
  publish("v2.0.0", program_bytes('t'));
  // The tool's text is made from the finished report alone, not from the progress lines, and needs
  // both version numbers to be in it.
  UpdateToolText tool = update_tool_text(self_update(options("v1.9.1")));
  EXPECT_EQ(
      tool.text,
      "Updated orvcli from v1.9.1 to v2.0.0.\n\n\u26a0\ufe0f User MUST restart Claude Desktop "
      "for the update to take effect.");
  EXPECT_FALSE(tool.is_error);
}

TEST_F(UpdateTest, AcceptsTheDigestFormsDigestToolsWrite) {
  const std::string bytes = program_bytes('d');
  const std::string hex = sha256_hex(bytes);
  // Covers a bare digest, a trailing line break, uppercase digits, the "*" that marks binary mode
  // and a tab as separator. The last form names another file and is still accepted: only the
  // digest counts, not the name after it.
  for (const std::string& digest_file :
       {hex, hex + "\n", upper(hex) + "  " + kProgram + "\n", hex + " *" + kProgram + "\n",
        hex + "\tsome/other/name\n"}) {
    SCOPED_TRACE(digest_file);
    test::write_file(target, kOldBytes);
    publish("1.4.0", bytes);
    // Replaces the regular digest file that publish has just put up, so this must come after it.
    box.put_download(std::string(kProgram) + ".sha256", digest_file);
    SelfUpdateReport r = self_update(options());
    ASSERT_FALSE(r.failure) << update_command_error(*r.failure).message;
    EXPECT_TRUE(test::read_file(target) == bytes);
  }
}

TEST_F(UpdateTest, ReplacesTheFileBehindASymbolicLink) {
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string bytes = program_bytes('s');
  publish("1.4.0", bytes);
  SelfUpdateOptions o = options();
  // The update is told the link, not the file. It has to resolve the link first, because a rename
  // onto the link's path would replace the link itself and leave the real program old.
  o.target_path = link;

  SelfUpdateReport r = self_update(o);

  ASSERT_FALSE(r.failure) << update_command_error(*r.failure).message;
  EXPECT_EQ(r.outcome.target_path, target);
  EXPECT_TRUE(test::read_file(target) == bytes);
  // lstat examines the link itself; stat would follow it and report a regular file even when the
  // link is intact.
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(UpdateTest, RemovesALeftoverOldFile) {
  // The update gives the old program a second name ending in ".old" through a hard link, and
  // making a link fails when the name is already taken. A leftover therefore has to be cleared
  // rather than stop the update.
  test::write_file(target + ".old", "left behind by an earlier update");
  const std::string bytes = program_bytes('o');
  publish("1.4.0", bytes);

  SelfUpdateReport r = self_update(options());

  ASSERT_FALSE(r.failure) << update_command_error(*r.failure).message;
  EXPECT_TRUE(test::read_file(target) == bytes);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"orvcli"});
}

// Every way the download server can fail us: the message, what was fetched,
// and an installed program left exactly as it was.
TEST_F(UpdateTest, FailuresLeaveTheInstalledProgramAlone) {
  const std::string bytes = program_bytes('f');
  // A well-formed digest of different content, so that case gets past the format check and fails
  // in the comparison.
  const std::string other = sha256_hex("another program");
  const std::string url = box.url(Service::Download);
  const std::vector<std::string> manifest_only = {"GET " + kManifestPath};
  const std::vector<std::string> up_to_program = {"GET " + kManifestPath, "GET " + kProgramPath};
  const std::vector<std::string> all_three = {"GET " + kManifestPath, "GET " + kProgramPath,
                                              "GET " + kDigestPath};
  const std::string malformed =
      "download failed: malformed digest file: it does not begin with 64 hexadecimal digits";

  struct Case {
    std::string name;
    std::function<void(sandbox::Sandbox&)> setup;  // after a complete, valid publication
    std::string message;                           // exact, or a prefix when it ends with "*"
    std::vector<std::string> fetched;
    std::string tool_text;  // exact, or a prefix when it ends with "*"
    // Empty unless a case sets it, so the loop tests it before calling; calling an empty
    // std::function would throw.
    std::function<void(SelfUpdateOptions&)> tweak = nullptr;
  };
  // The prefix and the fault are captured by value because the returned function runs later, in
  // the loop, when these parameters are gone.
  auto fault = [](const std::string& prefix, Fault f) {
    return [prefix, f](sandbox::Sandbox& b) { b.set_fault(Service::Download, prefix, f); };
  };
  auto put = [](const std::string& name, const std::string& body) {
    return [name, body](sandbox::Sandbox& b) { b.put_download(name, body); };
  };
  const std::string digest_name = std::string(kProgram) + ".sha256";
  // The cases follow the order of the update, and the requests show where it stopped: a bad
  // manifest means no download, and a truncated program means its digest is never asked for. The
  // digest cases sit around the 64-digit limit: 63 digits, 65 digits, and 64 characters whose
  // first is "g" are all malformed.
  const std::vector<Case> cases = {
      {"manifest 404", fault(kManifestPath, Fault{Fault::Kind::Status, 404, "not found"}),
       "version check failed: HTTP 404", manifest_only, "Update server returned HTTP 404"},
      {"manifest 503", fault(kManifestPath, Fault{Fault::Kind::Status, 503, "busy"}),
       "version check failed: HTTP 503", manifest_only, "Update server returned HTTP 503"},
      {"manifest dropped", fault(kManifestPath, Fault{Fault::Kind::Drop}),
       "cannot check for updates: Get *", manifest_only, "Cannot check for updates: Get *"},
      {"manifest too slow", fault(kManifestPath, Fault{Fault::Kind::Slow, 0, "", 3000}),
       "cannot check for updates: *", manifest_only, "Cannot check for updates: *",
       [](SelfUpdateOptions& o) { o.manifest_timeout = std::chrono::milliseconds(300); }},
      {"manifest not JSON", put("orvcli-version.json", "version=1.4.0"),
       "cannot parse version info: *", manifest_only, "Cannot parse version info: *"},
      {"manifest without version", put("orvcli-version.json", R"({"latest":"1.4.0"})"),
       "cannot parse version info: the manifest has no version", manifest_only,
       "Cannot parse version info: the manifest has no version"},
      {"manifest version not a text", put("orvcli-version.json", R"({"version":140})"),
       "cannot parse version info: the manifest's version is a number, not a text", manifest_only,
       "Cannot parse version info: *"},
      {"manifest not an object", put("orvcli-version.json", R"(["1.4.0"])"),
       "cannot parse version info: cannot decode array into the version manifest", manifest_only,
       "Cannot parse version info: *"},
      {"program 404", fault(kProgramPath, Fault{Fault::Kind::Status, 404, "404 page not found"}),
       "download failed: HTTP 404", up_to_program,
       "Download failed: HTTP 404 from " + url + kProgramPath},
      {"program dropped", fault(kProgramPath, Fault{Fault::Kind::Drop}), "download failed: Get *",
       up_to_program, "Download failed: Get *"},
      {"program truncated", fault(kProgramPath, Fault{Fault::Kind::Truncate}),
       "download interrupted: *", up_to_program, "Download interrupted: *"},
      {"digest missing", fault(kDigestPath, Fault{Fault::Kind::Status, 404, "404 page not found"}),
       "download failed: cannot fetch digest file: HTTP 404", all_three,
       "Download failed: cannot fetch digest file: HTTP 404"},
      {"digest dropped", fault(kDigestPath, Fault{Fault::Kind::Drop}),
       "download failed: cannot fetch digest file: Get *", all_three, "Download failed: *"},
      {"digest empty", put(digest_name, ""), malformed, all_three, "Download failed: malformed*"},
      {"digest short", put(digest_name, sha256_hex(bytes).substr(0, 63) + "  " + kProgram),
       malformed, all_three, "Download failed: malformed*"},
      {"digest not hex", put(digest_name, "g" + sha256_hex(bytes).substr(1) + "  " + kProgram),
       malformed, all_three, "Download failed: malformed*"},
      {"digest too long", put(digest_name, sha256_hex(bytes) + "0"), malformed, all_three,
       "Download failed: malformed*"},
      {"digest of another file", put(digest_name, other + "  " + kProgram + "\n"),
       "download failed: digest mismatch: published " + other + ", downloaded " + sha256_hex(bytes),
       all_three, "Download failed: digest mismatch: *"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the faults of the last case go first, then a complete publication, then
    // setup breaks one part of it. The journal is cleared last so that only requests of this
    // update are counted.
    box.clear_faults();
    publish("1.4.0", bytes);
    c.setup(box);
    box.clear_journal();
    SelfUpdateOptions o = options();
    if (c.tweak) c.tweak(o);

    SelfUpdateReport r = self_update(o);

    ASSERT_TRUE(r.failure);
    // A trailing "*" allows any ending, for texts that go on with a URL or a system error. So
    // "download failed: Get *" accepts whatever starts with "download failed: Get "; rfind with
    // position 0 looks only at the very start.
    auto matches = [](const std::string& got, const std::string& want) {
      if (!want.empty() && want.back() == '*') {
        return got.rfind(want.substr(0, want.size() - 1), 0) == 0;
      }
      return got == want;
    };
    const std::string message = update_command_error(*r.failure).message;
    EXPECT_TRUE(matches(message, c.message)) << message;
    UpdateToolText tool = update_tool_text(r);
    EXPECT_TRUE(matches(tool.text, c.tool_text)) << tool.text;
    EXPECT_TRUE(tool.is_error);
    // A GET dropped on a kept-alive connection is sent once more on a new
    // one, so a step may show twice in a row.
    auto steps = fetched();
    // std::unique drops only neighbours that are equal, so manifest, program, program becomes
    // manifest, program. A step repeated later, after another one, still makes the comparison
    // fail.
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    EXPECT_EQ(steps, c.fetched);
    EXPECT_EQ(out.str().find("Updated to"), std::string::npos);
    expect_untouched();
  }
}

TEST_F(UpdateTest, TargetThatCannotBeFoundFetchesNothing) {
  publish("1.4.0", program_bytes('n'));
  struct Case {
    std::string target, message, tool_text;
  };
  const std::string missing = dir.file("gone");
  // The command and the tool word the missing file differently: the command speaks of resolving
  // symlinks, the tool of the executable path. Both carry the same realpath error.
  const std::vector<Case> cases = {
      {"", "cannot determine executable path: the path of the running program is unknown",
       "Cannot determine executable path: the path of the running program is unknown"},
      {missing, "cannot resolve symlinks: realpath " + missing + ": No such file or directory",
       "Cannot determine executable path: realpath " + missing + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    SelfUpdateOptions o = options();
    o.target_path = c.target;
    SelfUpdateReport r = self_update(o);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(update_command_error(*r.failure).message, c.message);
    EXPECT_EQ(update_tool_text(r).text, c.tool_text);
    // Not even the manifest is requested, and "Checking for updates..." is not printed either, so
    // the path is settled before anything else. That is also why nothing needs clearing between
    // the cases.
    EXPECT_TRUE(fetched().empty());
    EXPECT_EQ(out.str(), "");
  }
}

// A program that dpkg says a package installed is left to the package
// manager: nothing is fetched and nothing changes, and the advice fits how
// the package came (a file, or a source apt upgrades from). The database is
// a scratch one that dpkg-query itself reads; a file beside the program that
// no package lists updates as usual.
TEST_F(UpdateTest, ProgramOfAPackageIsNotTouched) {
  publish("1.4.0", program_bytes('p'));
  // This dir hides the fixture's member of the same name, so the programs here are apart from the
  // fixture's target. admin plays the part of dpkg's database folder.
  test::TempDir dir, admin;
  ASSERT_EQ(::mkdir(admin.file("info").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(admin.file("updates").c_str(), 0755), 0);
  const std::string packaged = dir.file("orvcli"), loose = dir.file("orvcli-local");
  // dpkg takes a package as installed from the "install ok installed" line, and the blank line at
  // the end closes the entry.
  test::write_file(admin.file("status"),
                   "Package: orvcli\nStatus: install ok installed\nPriority: optional\n"
                   "Section: utils\nMaintainer: Test <test@example.com>\nArchitecture: amd64\n"
                   "Version: 1.3.0\nDescription: test package\n\n");
  // The list file names one installed path per line. The loose program is not in it although its
  // folder is, so owning the folder does not make a package the owner of every file inside.
  test::write_file(admin.file("info/orvcli.list"), dir.path() + "\n" + packaged + "\n");
  const std::string from_file =
      "It was installed from a package file: install the new one over it with sudo apt install "
      "./orvcli_<version>_amd64.deb";
  const std::string from_apt =
      "Update it through the package manager: sudo apt update && sudo apt install "
      "--only-upgrade orvcli";
  struct Case {
    std::string program;
    // The lookup is passed in through the options, so the third case can answer with a fixed
    // package whose flag is true. That flag switches the advice from installing a package file to
    // upgrading with apt.
    PackageQuery query;
    std::string advice;  // empty: updated
  };
  const std::vector<Case> cases = {
      {packaged, dpkg_package_query(admin.path()), from_file},
      {loose, dpkg_package_query(admin.path()), ""},
      {packaged,
       [](const std::string&) {
         return std::optional<InstalledPackage>({"orvcli", true});
       },
       from_apt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.advice);
    box.clear_journal();
    out.str("");
    test::write_file(c.program, kOldBytes);
    SelfUpdateOptions o = options();
    o.package_of = c.query;
    o.target_path = c.program;
    SelfUpdateReport r = self_update(o);
    // Empty advice marks the program no package owns: there the update must have gone through, and
    // the refusal checks below do not apply.
    if (c.advice.empty()) {
      ASSERT_FALSE(r.failure) << update_command_error(*r.failure).message;
      EXPECT_EQ(test::read_file(c.program), program_bytes('p'));
      continue;
    }
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(update_command_error(*r.failure).message,
              c.program + " was installed by the system's package manager; nothing was changed\n" +
                  c.advice);
    UpdateToolText tool = update_tool_text(r);
    EXPECT_TRUE(tool.is_error);
    EXPECT_EQ(tool.text, "Not updated: " + c.program +
                             " was installed by the system's package manager.\n" + c.advice);
    EXPECT_TRUE(fetched().empty());
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(test::read_file(c.program), kOldBytes);
  }
}

// How dpkg-query -S and apt-cache policy answers are read.
TEST(PackageQuery, OwnerAndSourcesAreReadFromTheToolsAnswers) {
  // Only a line for exactly the asked path counts, so lines for its folder or for "orvcli.old"
  // give no owner. An architecture after the name is dropped, the first of several packages is
  // taken, and diversion lines and error messages name nobody.
  const std::vector<std::pair<std::string, std::optional<std::string>>> owners = {
      {"orvcli: /usr/bin/orvcli\n", "orvcli"},
      {"orvcli:amd64: /usr/bin/orvcli\n", "orvcli"},
      {"orvcli, orvcli-extra: /usr/bin/orvcli\n", "orvcli"},
      {"orvcli: /usr/bin\norvcli: /usr/bin/orvcli.old\n", std::nullopt},
      {"diversion by other from: /usr/bin/orvcli\n", std::nullopt},
      {"dpkg-query: no path found matching pattern /usr/bin/orvcli\n", std::nullopt},
  };
  for (const auto& [output, owner] : owners)
    EXPECT_EQ(dpkg_owner(output, "/usr/bin/orvcli"), owner) << output;

  // The only origin listed is dpkg's own status file, which just records what is installed and is
  // no place to upgrade from.
  const std::string installed_only =
      "orvcli:\n  Installed: 1.3.0\n  Candidate: 1.3.0\n  Version table:\n"
      " *** 1.3.0 100\n        100 /var/lib/dpkg/status\n";
  EXPECT_FALSE(apt_offers(installed_only));
  EXPECT_FALSE(apt_offers(""));
  EXPECT_TRUE(apt_offers(installed_only +
                         "     1.4.0 500\n        500 https://deb.example stable/main amd64 "
                         "Packages\n"));
  // The installed version itself being available from a source is enough; no newer version has to
  // be on offer.
  EXPECT_TRUE(apt_offers(" *** 1.3.0 500\n        500 file:/srv/repo ./ Packages\n"));
}

// A program in a folder nobody may write to. Running as root, permission
// bits do not stop us, so the target is a file of /proc: nothing can be
// created there and nothing renamed.
TEST_F(UpdateTest, UnwritableFolderUsesTheSystemTempFolderThenFailsToRename) {
  const std::string target_in_proc = "/proc/version";
  if (::access(target_in_proc.c_str(), R_OK) != 0) GTEST_SKIP() << "no /proc here";
  const std::string before = test::read_file(target_in_proc);
  publish("1.4.0", program_bytes('r'));
  SelfUpdateOptions o = options();
  o.target_path = target_in_proc;

  SelfUpdateReport r = self_update(o);

  ASSERT_TRUE(r.failure);
  // Failing at the rename, not at creating the temporary file, means the
  // temporary file was made in the system temp folder; it is gone again.
  const std::string message = update_command_error(*r.failure).message;
  // Only the start is compared, since the reason after the colon comes from the system.
  EXPECT_EQ(message.rfind("cannot rename old binary: link /proc/version /proc/version.old: ", 0),
            0u)
      << message;
  // The ending is 30 characters long, line break included. The size is tested first because size()
  // - 30 would wrap around for a shorter message and make substr throw.
  EXPECT_TRUE(message.size() > 30 &&
              message.substr(message.size() - 30) == "\nTry running as administrator.")
      << message;
  // All three files were fetched, so the download was complete and its digest read before the
  // first attempt to change anything at the target.
  EXPECT_EQ(fetched(), (std::vector<std::string>{"GET " + kManifestPath, "GET " + kProgramPath,
                                                 "GET " + kDigestPath}));
  EXPECT_TRUE(entries(tmp.path()).empty());
  EXPECT_EQ(test::read_file(target_in_proc), before);

  // With the system temp folder unusable too, there is nowhere to download to.
  o.system_temp_dir = tmp.file("missing");
  r = self_update(o);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(update_command_error(*r.failure).message,
            "cannot create temp file: open " + tmp.file("missing") +
                "/orvcli-update-*: No such file or directory");
}

// Another process updating the same program holds the folder's lock: this
// update waits before downloading anything, then completes.
TEST_F(UpdateTest, WaitsForAnotherUpdateHoldingTheLock) {
  const std::string bytes = program_bytes('l');
  publish("1.4.0", bytes);
  // flock ties the lock to the open file description, not to the process. That is why this
  // descriptor can block the updater thread, which opens the folder for itself in the same
  // process.
  int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::atomic<bool> finished{false};
  SelfUpdateReport r;
  // The updater thread gets a stream of its own, apart from the fixture's.
  std::ostringstream progress;
  SelfUpdateOptions o = options();
  o.progress = &progress;
  std::thread updater([&] {
    r = self_update(o);
    finished = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The manifest request shows that the updater is running. The further pause gives an update that
  // ignored the lock time to go on to the download, which the checks after it would then see.
  while (fetched().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(finished);
  // The manifest is read before the lock is taken, so this one request is expected even while
  // waiting.
  EXPECT_EQ(fetched(), std::vector<std::string>{"GET " + kManifestPath});
  EXPECT_EQ(test::read_file(target), kOldBytes);

  ::close(held);
  // Closing the only descriptor released the lock, so the updater can finish. Its report is read
  // only after the join, since r is a plain object written by the other thread.
  updater.join();
  ASSERT_FALSE(r.failure) << update_command_error(*r.failure).message;
  EXPECT_TRUE(test::read_file(target) == bytes);
}

// A kill at any step of an update leaves the path naming a whole program
// (the old one up to the rename, the new one after it), and nothing that the
// next update does not clear away: before the new file has a name there is
// nothing at all to clear.
TEST_F(UpdateTest, AKillAtAnyStepLeavesNothingTheNextUpdateDoesNotRemove) {
  const std::string bytes = program_bytes('k');
  publish("1.4.0", bytes);
  // Listed in the order the update passes them, because the checks below compare positions:
  // "linked" is 4 and "installed" is 6.
  const std::vector<std::string> steps = {"locked", "created", "written",   "verified",
                                          "linked", "kept",    "installed", "done"};
  for (size_t k = 0; k < steps.size(); ++k) {
    const std::string& at = steps[k];
    SCOPED_TRACE(at);
    test::write_file(target, kOldBytes);
    ::chmod(target.c_str(), 0700);
    const std::string origin = box.url(Service::Download);
    // The update runs in a separate program that is told at which step to die, since a SIGKILL
    // cannot be caught and would end the tests as well. The list has to end with a null pointer.
    const char* argv[] = {ORVCLI_UPDATE_KILL_CHILD, origin.c_str(), target.c_str(),
                          tmp.path().c_str(),       at.c_str(),     nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit would mean the step was never reached, and then the checks below would prove
    // nothing about it.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // At "kept" (5) the path still names the old program, and from "installed" (6) on the new one:
    // the rename between them is the moment of change.
    const bool installed = k >= 6;
    EXPECT_TRUE(test::read_file(target) == (installed ? bytes : kOldBytes));
    std::set<std::string> left = entries(dir.path());
    left.erase("orvcli");
    // Up to "verified" (3) the new file has no name, so the kill leaves nothing. From "linked" (4)
    // on an extra name may remain, and the update below has to remove it.
    if (k < 4) {
      EXPECT_TRUE(left.empty()) << *left.begin();
    }
    EXPECT_TRUE(entries(tmp.path()).empty());

    // options() still claims version v1.3.0, so this update runs in full even when the killed one
    // had already installed the new bytes.
    SelfUpdateReport r = self_update(options());
    ASSERT_FALSE(r.failure) << update_command_error(*r.failure).message;
    EXPECT_TRUE(test::read_file(target) == bytes);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"orvcli"});
  }
}

// The program's path never goes missing: at each step of an update it names
// a whole program, and a concurrent stat() loop never sees it absent.
TEST_F(UpdateTest, ThePathAlwaysNamesAWholeProgram) {
  const std::string bytes = program_bytes('p', 64 * 1024);
  publish("1.4.0", bytes);
  std::vector<std::string> seen_at;
  SelfUpdateOptions o = options();
  // Called by the update at each of its steps, this reads the whole file at exactly the moments
  // when things change. Findings are collected and checked once at the end.
  o.at_step = [&](std::string_view step) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
      seen_at.push_back(std::string(step) + ": missing");
      return;
    }
    const std::string now = test::read_file(target);
    if (now != kOldBytes && now != bytes) seen_at.push_back(std::string(step) + ": partial");
  };
  std::atomic<bool> stop{false};
  std::atomic<long> checks{0};
  std::atomic<long> missing{0};
  // Covers the time between the steps, which the callback cannot see. It only asks whether the
  // path exists, not what it holds, so resetting the file in each round does not disturb it.
  std::thread watcher([&] {
    struct stat st {};
    while (!stop) {
      if (::stat(target.c_str(), &st) != 0) ++missing;
      ++checks;
    }
  });
  for (int round = 0; round < 20; ++round) {
    test::write_file(target, kOldBytes);
    SelfUpdateReport r = self_update(o);
    ASSERT_FALSE(r.failure) << update_command_error(*r.failure).message;
  }
  stop = true;
  watcher.join();
  EXPECT_TRUE(seen_at.empty()) << seen_at.front();
  EXPECT_EQ(missing.load(), 0) << "of " << checks.load() << " checks";
  // Without at least one check, a count of zero missing would mean nothing.
  EXPECT_GT(checks.load(), 0);
}

// Two updates at once in one process (the MCP tool called twice): both end
// well and the installed file is the whole new program.
TEST_F(UpdateTest, ConcurrentUpdatesBothFinishWithTheWholeNewProgram) {
  const std::string bytes = program_bytes('c', 64 * 1024);
  publish("1.4.0", bytes);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    test::write_file(target, kOldBytes);
    box.clear_journal();
    constexpr int kThreads = 8;
    // Both vectors have their full size before any thread starts, so each thread writes only to
    // its own element and none of them moves.
    std::vector<SelfUpdateReport> reports(kThreads);
    std::vector<std::ostringstream> progress(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop changes i while the threads are already
      // running.
      threads.emplace_back([&, i] {
        SelfUpdateOptions o = options();
        o.progress = &progress[i];
        // All start together, so that they reach the replacement together.
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        reports[i] = self_update(o);
      });
    }
    for (auto& t : threads) t.join();
    // One at a time from download to replacement: each program file request
    // is followed by its digest request before the next download starts.
    std::vector<std::string> downloads;
    for (const auto& path : fetched()) {
      // Manifest requests are left out: they are made before the lock, so those of different
      // threads may fall anywhere among the downloads.
      if (path != "GET " + kManifestPath) downloads.push_back(path);
    }
    // Eight updates make 16 requests. Each one downloads for itself, even when another thread has
    // installed the same build in the meantime.
    ASSERT_EQ(downloads.size(), 2u * kThreads);
    for (size_t i = 0; i < downloads.size(); ++i) {
      EXPECT_EQ(downloads[i], "GET " + (i % 2 == 0 ? kProgramPath : kDigestPath)) << i;
    }
    for (const auto& r : reports) {
      EXPECT_FALSE(r.failure) << update_command_error(*r.failure).message;
    }
    EXPECT_TRUE(test::read_file(target) == bytes);
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"orvcli"});
    EXPECT_TRUE(entries(tmp.path()).empty());
  }
}

TEST(UpdateNames, ProgramFileNamePerSystem) {
  EXPECT_EQ(program_file_name("linux", "amd64"), "orvcli_linux_amd64");
  EXPECT_EQ(program_file_name("darwin", "arm64"), "orvcli_darwin_arm64");
  EXPECT_EQ(program_file_name("windows", "amd64"), "orvcli_windows_amd64.exe");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_STREQ(host_os_name(), "linux");
  EXPECT_STREQ(host_arch_name(), "amd64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_STREQ(host_os_name(), "linux");
  EXPECT_STREQ(host_arch_name(), "arm64");
#endif
}

// Steps the sandbox cannot provoke: the texts of both callers.
TEST(UpdateMessages, FailuresOfTheLocalSteps) {
  // Reports are put together by hand, with "E" in place of the system's error, so the texts can be
  // checked without provoking the failure. The two steps that change names in the program's folder
  // also get advice about administrator rights, worded differently for the command and the tool.
  struct Case {
    UpdateStep step;
    std::string command, tool;
  };
  const std::vector<Case> cases = {
      {UpdateStep::Permissions, "cannot set permissions: E", "Cannot set permissions: E"},
      {UpdateStep::RenameOld, "cannot rename old binary: E\nTry running as administrator.",
       "Cannot rename old binary: E\nTry running Claude Desktop as administrator."},
      {UpdateStep::InstallNew, "cannot install new binary: E\nTry running as administrator.",
       "Cannot install new binary: E\nTry running Claude Desktop as administrator."},
      {UpdateStep::CreateTemp, "cannot create temp file: E", "Cannot create temp file: E"},
  };
  for (const auto& c : cases) {
    SelfUpdateReport r;
    r.failure = UpdateFailure{c.step, make_error("E")};
    EXPECT_EQ(update_command_error(*r.failure).message, c.command);
    UpdateToolText tool = update_tool_text(r);
    EXPECT_EQ(tool.text, c.tool);
    EXPECT_TRUE(tool.is_error);
  }
}

// The command itself: no login needed, and an unknown program path stops it
// before anything is fetched.
TEST(UpdateCommand, UnknownProgramPathFailsThroughTheRoot) {
  // An empty HOME holds no configuration and no session, so a command that needed a login could
  // not get as far as the path error.
  test::TempDir home;
  std::istringstream in;
  std::ostringstream cmd_out, cmd_err;
  Io io{in, cmd_out, cmd_err, map_env({{"HOME", home.path()}}),
        [] { return std::chrono::system_clock::now(); }};
  BuildInfo build;
  build.version = "abc1234";
  // An empty path also makes sure that the running test binary can never become the target.
  build.program_path = "";
  int status = cli::run_root({"update"}, io, build);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(cmd_out.str(), "");
  // Only the first line is compared; what may follow the error is left open.
  const std::string first_line = cmd_err.str().substr(0, cmd_err.str().find('\n'));
  EXPECT_EQ(first_line,
            "Error: cannot determine executable path: the path of the running program is unknown");
}

TEST(UpdateCommand, HelpDescribesTheCommand) {
  test::TempDir home;
  std::istringstream in;
  std::ostringstream cmd_out, cmd_err;
  Io io{in, cmd_out, cmd_err, map_env({{"HOME", home.path()}}),
        [] { return std::chrono::system_clock::now(); }};
  BuildInfo build;
  ASSERT_EQ(cli::run_root({"update", "--help"}, io, build), 0);
  const std::string help = cmd_out.str();
  // Searching backwards from position 0 can match only at the very start, so the help has to begin
  // with this sentence.
  EXPECT_EQ(help.rfind("Download and install the latest version of orvcli.\n\n", 0), 0u) << help;
  EXPECT_NE(help.find("(may need admin if in Program Files)"), std::string::npos);
  EXPECT_NE(help.find("/downloads/."), std::string::npos);
}

}  // namespace
}  // namespace orv
