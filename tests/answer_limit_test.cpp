// Answers of the backend's routes are read up to a limit, 256 MiB unless
// ORVIK_MAX_ANSWER_MB says otherwise; downloads are not answers in this sense.
#include "command_fixture.h"

namespace orv {
namespace {

using test::Ran;

using sandbox::Service;

class AnswerLimit : public test::CommandTest {};

// A listing answer of exactly `size` bytes.
std::string listing_of_size(std::size_t size) {
  // The fixed parts take 21 and 2 bytes, so size must be at least 23 or the subtraction wraps
  // around. For 1 MiB the padding is 1048576 - 23 = 1048553 bytes.
  const std::string head = R"({"entries":[],"pad":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(AnswerLimit, AnAnswerOverTheLimitFailsNamingTheURL) {
  env["ORVIK_MAX_ANSWER_MB"] = "1";
  // One byte over the limit, paired with an answer of exactly 1 MiB below: together they pin the
  // limit as inclusive.
  route_answers(Service::WebApp, "/api/file-server/ls", listing_of_size((1u << 20) + 1));
  Ran over = run({"files", "ls"});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "");
  const std::string error = "Error: request failed: Get \"" + box.url(Service::WebApp) +
                            "/api/file-server/ls?path=%2F\": answer larger than 1 MiB "
                            "(ORVIK_MAX_ANSWER_MB sets the limit)\n";
  // Only the start is compared, so further text may follow the message.
  EXPECT_EQ(over.err.substr(0, error.size()), error);

  route_answers(Service::WebApp, "/api/file-server/ls", listing_of_size(1u << 20));
  Ran at_limit = run({"files", "ls"});
  EXPECT_EQ(at_limit.status, 0) << at_limit.err;
}

TEST_F(AnswerLimit, DownloadsAreNotLimited) {
  env["ORVIK_MAX_ANSWER_MB"] = "1";
  // Three times the limit set above, so a download counted as an answer would fail here.
  const std::string big(3u << 20, 'd');
  route_answers(Service::WebApp, "/api/storage/", big);
  test::TempDir out;
  Ran r = run({"documents", "download", "kg2big", out.file("big.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing the whole content also catches a file that was cut short although the command
  // succeeded.
  EXPECT_EQ(test::read_file(out.file("big.bin")), big);
}

TEST_F(AnswerLimit, TheDefaultIs256MiBAndOnlyWholeMiBAreAccepted) {
  EXPECT_EQ(answer_limit(map_env({})).value(), std::uint64_t{256} << 20);
  EXPECT_EQ(answer_limit(map_env({{"ORVIK_MAX_ANSWER_MB", "1024"}})).value(),
            std::uint64_t{1} << 30);
  // The first and last values lie just outside the accepted range of 1 to 999999999; " 2" shows
  // that leading space is not skipped.
  for (const std::string bad : {"0", "abc", "-1", "1.5", " 2", "1000000000"}) {
    SCOPED_TRACE(bad);
    env["ORVIK_MAX_ANSWER_MB"] = bad;
    Ran r = run({"files", "ls"});
    EXPECT_EQ(r.status, 1);
    const std::string error = "Error: invalid ORVIK_MAX_ANSWER_MB \"" + bad +
                              "\": want a whole number of MiB from 1 to 999999999\n";
    EXPECT_EQ(r.err.substr(0, error.size()), error);
    // The setting must be refused before any request goes out.
    EXPECT_TRUE(box.journal().empty());
  }
}

}  // namespace
}  // namespace orv
