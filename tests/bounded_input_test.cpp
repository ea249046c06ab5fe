// Files the user names for orvcli to read are read only when they are small
// regular files: a device, a FIFO or a folder is refused at once, naming it.
#include <sys/stat.h>

#include "command_fixture.h"
#include "core/secret.h"

namespace orv {
namespace {

using test::Ran;

class BoundedInput : public test::CommandTest {};

TEST_F(BoundedInput, EveryOptionNamingASecretFileTakesOnlyASmallRegularFile) {
  test::TempDir scratch;
  const std::string fifo = scratch.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = scratch.file("big");
  test::write_file(big, std::string(kSecretFileLimit + 1, 's'));
  const std::string refused = "not a regular file";
  const struct {
    std::string path;
    std::string reason;
  } files[] = {
      {scratch.path(), refused},
      {fifo, refused},
      {"/dev/zero", refused},
      {big, "larger than " + std::to_string(kSecretFileLimit) + " bytes"},
  };
  const std::vector<std::vector<std::string>> options = {
      {"mcp", "serve", "--http", "127.0.0.1:0", "--secret-file"},
      {"mcp", "serve", "--http", "127.0.0.1:0", "--oauth-client-secret-file"},
      {"rpc", "serve", "--port", "0", "--secret-file"},
  };
  for (const auto& option : options) {
    for (const auto& f : files) {
      std::vector<std::string> args = option;
      args.push_back(f.path);
      SCOPED_TRACE(args[0] + " " + args[4] + " " + f.path);
      Ran r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string error = "Error: cannot read secret file " + f.path + ": " + f.reason + "\n";
      EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    }
  }
}

// The label file is written, not read: a device takes it as it is, without
// being replaced, and a folder is refused before the lookup.
TEST_F(BoundedInput, TheLabelFileMayBeADeviceButNotAFolder) {
  Ran zero = run({"labels", "quick", "--material", "KBL-0003", "--file", "/dev/zero"});
  EXPECT_EQ(zero.status, 0) << zero.err;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/zero", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  test::TempDir scratch;
  box.clear_journal();
  Ran folder = run({"labels", "quick", "--material", "KBL-0003", "--file", scratch.path()});
  EXPECT_EQ(folder.status, 1);
  {
    const std::string error_line = "Error: cannot write " + scratch.path() + ": Is a directory\n";
    EXPECT_EQ(folder.err.substr(0, error_line.size()), error_line);
  }
  EXPECT_TRUE(box.journal().empty());
}

}  // namespace
}  // namespace orv
