// Files the user names for orvcli to write: downloads and saved labels go
// through one writer, so each kind of target is tried through every command
// that writes one, under two umasks.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>

#include "command_fixture.h"

namespace orv {
namespace {

using test::Ran;

using sandbox::Service;

// The names come back sorted, so a test can compare them with a literal list whatever order
// readdir gives. Hidden files are kept, so a leftover temporary file with a leading dot still
// shows up. A folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a symbolic link reports its own type and not its target's. A missing path gives
// 0, which passes none of the S_IS checks.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Everything a FIFO receives, read on another thread while the command runs.
std::future<std::string> drain(const std::string& fifo) {
  // The async policy matters: a deferred task would open the FIFO only at get(), while the command
  // was still waiting for a reader. The path is captured by copy because the thread may outlive
  // the caller's string.
  return std::async(std::launch::async, [fifo] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    std::string got;
    char buf[4096];
    ssize_t n;
    // read returns 0 once the last writer has closed its end, which is what ends the loop.
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
      got.append(buf, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    return got;
  });
}

// One command that writes a file the user names, and what it writes.
struct Writer {
  std::string name;
  // Builds the whole argument list around a path, so one test body can drive each command.
  std::function<std::vector<std::string>(const std::string& path)> args;
  std::string content;
  std::string error_prefix;       // before the writer's own error text
  bool empty_means_none = false;  // an empty path writes no file at all
};

class OutputFiles : public test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    scratch = home.file("out");
    ASSERT_EQ(::mkdir(scratch.c_str(), 0755), 0);
    const std::string instruction =
        "1. Kablo ucunu 4 mm soy.\n2. Terminali yerleştir.\n3. Sık ve ölç.\n";
    // Run without --file, the label goes to standard output, and that text becomes the expected
    // file content below.
    Ran label = run({"labels", "quick", "--material", "KBL-0003"});
    ASSERT_EQ(label.status, 0) << label.err;
    ASSERT_GT(label.out.size(), 1u);
    // The label's expected content is the printed text less its last byte. The size check above
    // keeps the remainder from being empty, so comparing it means something.
    writers = {
        {"documents download",
         [](const std::string& p) {
           return std::vector<std::string>{"documents", "download", "kg2crimpinstruction3", p};
         },
         instruction, ""},
        {"files download",
         [](const std::string& p) {
           return std::vector<std::string>{"files", "download", "/Belgeler/okuma notu.txt", p};
         },
         "Kalite el kitabı: sıkma yüksekliği ±0,05 mm.\n", "failed to write file: "},
        {"labels quick --file",
         [](const std::string& p) {
           return std::vector<std::string>{"labels",   "quick",  "--material",
                                           "KBL-0003", "--file", p};
         },
         label.out.substr(0, label.out.size() - 1), "", true},
    };
    // The label run above may have left requests in the journal, and later tests read an empty
    // journal as "nothing was fetched".
    box.clear_journal();
  }

  std::string scratch;
  std::vector<Writer> writers;
};

// What the system's error text for err reads.
std::string reason(int err) {
  return std::strerror(err);
}

constexpr uid_t kNobody = 65534;

// A nonzero return stops the nftw walk and becomes its result, so one failed change fails the
// whole hand-over. lchown changes a link itself, not what it points to.
int give_to_nobody(const char* path, const struct stat*, int, struct FTW*) {
  return ::lchown(path, kNobody, kNobody);
}

// The built program as a user the permission bits apply to: as root, it
// runs as "nobody", who is given the fixture's HOME first.
Ran run_unprivileged(const std::string& home, const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& args) {
  const bool root = ::geteuid() == 0;
  // FTW_PHYS keeps the walk from following links out of the HOME tree. Owning the files does not
  // weaken the test, since modes such as 0444 and 0555 deny writing to the owner too.
  if (root && ::nftw(home.c_str(), give_to_nobody, 16, FTW_PHYS) != 0) return {-1, "", "chown"};
  int out[2], err[2];
  // Close-on-exec drops the original pipe ends at execve, while the copies dup2 makes on 1 and 2
  // lack the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {-1, "", "pipe"};
  std::vector<std::string> argv_text = {ORVCLI_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The loop takes references because the pointers must lead into argv_text itself. That vector
  // must not change from here until execve.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The program sees just this PATH and the entries of env; nothing is inherited from the test's
  // own environment.
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin"};
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Groups and gid go before the uid, since after setuid the process no longer has the right to
    // change them.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(126);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Reading stops at end of file, which comes only after the parent has closed its own copies of
  // the write ends, as done just above.
  auto slurp = [](int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
  };
  Ran r{-1, slurp(out[0]), slurp(err[0])};
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program killed by a signal gives -1, so it cannot pass for an exit status of 1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The umask belongs to the whole process, so the destructor puts the old one back even when an
// ASSERT leaves the test early.
struct UmaskScope {
  explicit UmaskScope(mode_t m) : old(::umask(m)) {}
  ~UmaskScope() { ::umask(old); }
  mode_t old;
};

TEST_F(OutputFiles, EachKindOfTargetUnderTwoUmasks) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    UmaskScope scoped(mask);
    for (const Writer& w : writers) {
      SCOPED_TRACE(w.name + ", umask " + std::to_string(mask));
      // The mask is printed in decimal, so 022 with "documents download" gives "18-docum". The
      // five-letter prefixes differ between writers, so each pair gets a fresh folder.
      const std::string dir = scratch + "/" + std::to_string(mask) + "-" + w.name.substr(0, 5);
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
      const std::string target = dir + "/doc.pdf";

      // A new file: 0666 less the umask.
      Ran fresh = run(w.args(target));
      ASSERT_EQ(fresh.status, 0) << fresh.err;
      EXPECT_EQ(test::read_file(target), w.content);
      // 0666 becomes 0644 under umask 022 and 0600 under 077.
      EXPECT_EQ(mode_of(target) & 07777, 0666u & ~mask);

      // A file of another mode keeps it; neighbours named like temporary
      // files are the user's and stay.
      test::write_file(target, "older and longer than what replaces it, by far and more");
      // 0640 is neither 0644 nor 0600, so a file recreated with default permissions would be
      // noticed under both umasks.
      ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
      for (const char* n : {"/doc.pdf.tmp-backup", "/.doc.pdf.tmp-backup", "/doc.pdf.tmp-abcdef"})
        test::write_file(dir + n, "mine");
      Ran replaced = run(w.args(target));
      ASSERT_EQ(replaced.status, 0) << replaced.err;
      EXPECT_EQ(test::read_file(target), w.content);
      EXPECT_EQ(mode_of(target) & 07777, 0640u);
      EXPECT_EQ(names_in(dir),
                (std::vector<std::string>{".doc.pdf.tmp-backup", "doc.pdf", "doc.pdf.tmp-abcdef",
                                          "doc.pdf.tmp-backup"}));

      // A symbolic link stays one; the file it points to gets the content.
      const std::string link = dir + "/link.pdf";
      // The link text is relative and counts from the link's folder, so resolving it against the
      // working directory would miss the target.
      ASSERT_EQ(::symlink("doc.pdf", link.c_str()), 0);
      // Resets the content, so the check below cannot pass on what the previous run left.
      test::write_file(target, "old");
      Ran through_link = run(w.args(link));
      ASSERT_EQ(through_link.status, 0) << through_link.err;
      EXPECT_TRUE(S_ISLNK(mode_of(link)));
      EXPECT_EQ(test::read_file(target), w.content);
      EXPECT_EQ(mode_of(target) & 07777, 0640u);

      // A FIFO is written straight through and stays a FIFO.
      const std::string fifo = dir + "/pipe";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      // The reader starts first because a blocking open of a FIFO for writing waits until someone
      // reads.
      auto received = drain(fifo);
      Ran piped = run(w.args(fifo));
      // Lets the reader go should the command never have opened the FIFO.
      if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
        ::close(fd);
      // Asserted only after the reader has been released: the future's destructor waits for its
      // thread, so an early return with the reader still blocked would hang.
      ASSERT_EQ(piped.status, 0) << piped.err;
      EXPECT_EQ(received.get(), w.content);
      EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));

      // A copy of /dev/null stays a device.
      const std::string null_copy = dir + "/null";
      // Creating a device node usually needs root; where it fails, this part is skipped. Major 1,
      // minor 3 is the null device on Linux.
      if (::mknod(null_copy.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        Ran to_device = run(w.args(null_copy));
        ASSERT_EQ(to_device.status, 0) << to_device.err;
        EXPECT_TRUE(S_ISCHR(mode_of(null_copy)));
      }
      std::vector<std::string> expected = {".doc.pdf.tmp-backup",
                                           "doc.pdf",
                                           "doc.pdf.tmp-abcdef",
                                           "doc.pdf.tmp-backup",
                                           "link.pdf",
                                           "null",
                                           "pipe"};
      // When mknod failed, mode_of gives 0 for the path and the name is dropped from the list.
      if (!S_ISCHR(mode_of(null_copy))) std::erase(expected, "null");
      EXPECT_EQ(names_in(dir), expected) << "no temporary file left, nothing of the user's gone";
    }
  }
}

TEST_F(OutputFiles, NamesThatCannotBeFilesAreRefusedBeforeAnythingIsFetched) {
  for (const Writer& w : writers) {
    for (const std::string& path :
         {std::string(), std::string("."), std::string(".."), std::string("/"), scratch + "/",
          scratch + "/..", scratch + "/."}) {
      // For the label command an empty path means no file was asked for, so there is no refusal to
      // check.
      if (path.empty() && w.empty_means_none) continue;
      SCOPED_TRACE(w.name + " " + path);
      box.clear_journal();
      Ran r = run(w.args(path));
      EXPECT_EQ(r.status, 1);
      const std::string error_line =
          "Error: " + w.error_prefix + "cannot write \"" + path + "\": not a file name\n";
      // Only the start of standard error is compared, so further text may follow the error line.
      EXPECT_EQ(r.err.substr(0, error_line.size()), error_line);
      EXPECT_TRUE(box.journal().empty());
    }
  }
  EXPECT_TRUE(names_in(scratch).empty());
}

TEST_F(OutputFiles, FoldersAndMissingFoldersAreRefusedNamingTheTarget) {
  const std::string missing = scratch + "/no such folder/doc.pdf";
  for (const Writer& w : writers) {
    struct Case {
      std::string path;
      // Without a trailing slash the existing folder passes as a name and is refused with EISDIR;
      // the same path ending in "/" is refused earlier, as not a file name.
      std::string reason;
    } cases[] = {{scratch, reason(EISDIR)}, {missing, reason(ENOENT)}};
    for (const auto& c : cases) {
      SCOPED_TRACE(w.name + " " + c.path);
      box.clear_journal();
      Ran r = run(w.args(c.path));
      EXPECT_EQ(r.status, 1);
      const std::string error_line =
          "Error: " + w.error_prefix + "cannot write " + c.path + ": " + c.reason + "\n";
      EXPECT_EQ(r.err.substr(0, error_line.size()), error_line);
      EXPECT_TRUE(box.journal().empty()) << "refused before anything is fetched";
    }
  }
}

TEST_F(OutputFiles, FilesAndFoldersTheUserMayNotWriteAreRefused) {
  const std::string locked_dir = scratch + "/locked";
  ASSERT_EQ(::mkdir(locked_dir.c_str(), 0755), 0);
  const std::string read_only = scratch + "/read-only.pdf";
  test::write_file(read_only, "keep me");
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  const std::string in_locked = locked_dir + "/doc.pdf";
  // Mode 0555 still lets the folder be entered and listed, but no file can be created in it.
  ASSERT_EQ(::chmod(locked_dir.c_str(), 0555), 0);
  for (const Writer& w : writers) {
    // The read-only file sits in a writable folder, where renaming a new file over it would be
    // permitted. Its refusal therefore has to come from the file's own mode.
    for (const std::string& path : {read_only, in_locked}) {
      SCOPED_TRACE(w.name + " " + path);
      box.clear_journal();
      Ran r = run_unprivileged(home.path(), env, w.args(path));
      EXPECT_EQ(r.status, 1);
      const std::string error_line =
          "Error: " + w.error_prefix + "cannot write " + path + ": " + reason(EACCES) + "\n";
      EXPECT_EQ(r.err.substr(0, error_line.size()), error_line);
      EXPECT_TRUE(box.journal().empty()) << "refused before anything is fetched";
    }
  }
  EXPECT_EQ(test::read_file(read_only), "keep me");
  EXPECT_EQ(names_in(locked_dir), std::vector<std::string>{});
}

TEST_F(OutputFiles, ADashIsStandardOutputAndTheSummaryGoesToStandardError) {
  const Writer& w = writers[0];
  Ran r = run(w.args("-"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, w.content);
  // The count is in bytes, not characters; the Turkish letters in this content take two bytes
  // each.
  EXPECT_EQ(r.err, "Downloaded " + std::to_string(w.content.size()) + " bytes to -\n");
  EXPECT_TRUE(names_in(scratch).empty());
}

}  // namespace
}  // namespace orv
