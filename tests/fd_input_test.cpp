// Reading standard input directly: lines that arrive in pieces, the end of
// input, a read error, and the short wait on the CPU before sleeping.
#include "core/fd_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <istream>
#include <string>
#include <thread>

#include "core/ready_wait.h"

namespace orv {
namespace {

struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void write(const std::string& s) {
    ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size()));
  }
  void close_writer() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

class FdInput : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { set_ready_spin(std::chrono::microseconds(GetParam())); }
  void TearDown() override { set_ready_spin(std::chrono::microseconds(0)); }
};

TEST_P(FdInput, LinesArrivingInPiecesAreReadWhole) {
  Pipe p;
  // A small buffer makes a line span several refills.
  FdInputBuf buf(p.fds[0], 4);
  std::istream in(&buf);
  std::thread writer([&] {
    p.write("{\"id\":1,");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p.write("\"x\":\"é\"}\nsecond line\nunterminated");
    p.close_writer();
  });
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "{\"id\":1,\"x\":\"é\"}");
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "second line");
  // The last piece has no newline: it is read, and the stream reports the end.
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "unterminated");
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.bad());
  EXPECT_FALSE(std::getline(in, line));
  writer.join();
}

INSTANTIATE_TEST_SUITE_P(SpinOffAndOn, FdInput, ::testing::Values(0, 100, 5000));

TEST(FdInputError, AReadErrorIsBadbitWithErrnoKept) {
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  FdInputBuf buf(dir);
  std::istream in(&buf);
  std::string line;
  errno = 0;
  EXPECT_FALSE(std::getline(in, line));
  EXPECT_TRUE(in.bad());
  EXPECT_EQ(errno, EISDIR);
  ::close(dir);
}

TEST(ReadySpin, WatchesOnlyWhenTurnedOnAndOnlyForItsBudget) {
  Pipe p;
  set_ready_spin(std::chrono::microseconds(0));
  p.write("x");
  EXPECT_FALSE(readable_soon(p.fds[0])) << "off: the caller sleeps in the kernel instead";

  set_ready_spin(std::chrono::microseconds(2000));
  EXPECT_TRUE(readable_soon(p.fds[0]));
  char c;
  ASSERT_EQ(::read(p.fds[0], &c, 1), 1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(readable_soon(p.fds[0]));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(2000));

  // Input that comes while it watches is seen.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    p.write("y");
  });
  set_ready_spin(std::chrono::seconds(5));
  EXPECT_TRUE(readable_soon(p.fds[0]));
  late.join();
  set_ready_spin(std::chrono::microseconds(0));
}

}  // namespace
}  // namespace orv
