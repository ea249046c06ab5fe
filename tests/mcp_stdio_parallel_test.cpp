// The stdio loop runs requests side by side and still answers in request order.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "mcp_fixture.h"

namespace orv::mcp::testing {
namespace {

using sandbox::Fault;

// The arguments are pasted in as they are and must already be valid JSON. The two braces close
// params and the request, and the newline is needed for the loop to handle the line.
std::string call(int id, const std::string& tool, const std::string& args) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + args +
         "}}\n";
}

// The code is not escaped, so it may not hold a quote or a backslash.
std::string getMaterial(int id, const std::string& code) {
  return call(id, "orvik_materials_get", R"({"code":")" + code + R"("})");
}

// Runs the stdio loop with a chosen bound on parallel requests. The sandbox delays picked calls
// and counts how many are in progress, which makes the overlap visible to the tests.
class McpStdioParallel : public McpFixture {
 protected:
  std::vector<nlohmann::json> serve(const std::string& input, int parallel) {
    std::istringstream in(input);
    std::ostringstream out;
    auto e = env();
    Status s = runMCPServer(e, in, out, parallel);
    EXPECT_TRUE(s.ok()) << s.error().message;
    std::vector<nlohmann::json> replies;
    std::istringstream text(out.str());
    // Parsing throws on a line that is not whole JSON, so replies mixed together in the output
    // fail the test.
    for (std::string l; std::getline(text, l);) replies.push_back(nlohmann::json::parse(l));
    return replies;
  }

  // Calls of one backend function wait before they are answered.
  void slow(const std::string& body_text, int ms) {
    // The tool calls share one path, so the text of the body decides which ones are held; the
    // others are answered at once.
    Fault f;
    f.kind = Fault::Kind::Slow;
    f.delay_ms = ms;
    f.body_contains = body_text;
    box.set_fault(Service::WebApp, "/api/cli", f);
  }
};

TEST_F(McpStdioParallel, RepliesKeepRequestOrderWhenLaterCallsFinishFirst) {
  login();
  // The first call takes 1.5 seconds, so the replies behind it are ready long before they may be
  // written.
  slow("getMaterialByCode", 1500);
  std::string input = getMaterial(1, "KBL-0001");
  input += R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
           "\n";
  input += R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
           "\n";
  input += call(3, "orvik_materials_search", R"({"query":"KBL"})");
  input += R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})"
           "\n";
  box.reset_concurrency();
  box.clear_journal();
  auto replies = serve(input, 16);
  // Five lines give four replies: the notification in the middle gets none and must not leave a
  // gap.
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_NE(replies[0]["result"]["content"][0]["text"].get<std::string>().find("KBL-0001"),
            std::string::npos);
  EXPECT_EQ(replies[1]["id"], 2);
  EXPECT_EQ(replies[2]["id"], 3);
  EXPECT_FALSE(replies[2]["result"].contains("isError"));
  EXPECT_EQ(replies[3]["id"], 4);
  // The search did not wait for the first call: it reached the backend while
  // that call was held there, or even before it.
  int first = -1, search = -1, i = 0;
  // Notes each call's place in the order of arrival. The -1 set beforehand tells a call that never
  // came from one that came first.
  for (const auto& e : box.journal(Service::WebApp)) {
    if (e.body.find("getMaterialByCode") != std::string::npos) first = i;
    if (e.body.find("searchMaterials") != std::string::npos) search = i;
    ++i;
  }
  ASSERT_GE(first, 0);
  ASSERT_GE(search, 0);
  EXPECT_TRUE(box.max_concurrent_requests() >= 2 || search < first)
      << "the search waited for the first call";
}

TEST_F(McpStdioParallel, TheBoundCapsCallsInFlight) {
  login();
  slow("getMaterialByCode", 400);
  std::string input;
  for (int id = 1; id <= 6; ++id) input += getMaterial(id, "KBL-0001");
  box.reset_concurrency();
  auto replies = serve(input, 2);
  // Six calls held for 400 ms each, with room for two at a time.
  ASSERT_EQ(replies.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(replies[i]["id"], i + 1);
  // Equality checks both sides: more than 2 would break the bound, and 1 would mean that nothing
  // ran in parallel.
  EXPECT_EQ(box.max_concurrent_requests(), 2);
}

TEST_F(McpStdioParallel, OneAtATimeWhenTheBoundIsOne) {
  login();
  slow("getMaterialByCode", 50);
  std::string input;
  for (int id = 1; id <= 4; ++id) input += getMaterial(id, "KBL-0001");
  box.reset_concurrency();
  ASSERT_EQ(serve(input, 1).size(), 4u);
  // With a bound of 1 the loop must still answer all the calls, one after another.
  EXPECT_EQ(box.max_concurrent_requests(), 1);
}

TEST_F(McpStdioParallel, EndOfInputWaitsForEveryCallInFlight) {
  login();
  slow("getMaterialByCode", 200);
  std::string input;
  for (int id = 1; id <= 5; ++id) input += getMaterial(id, "KBL-0001");
  // The last line has no newline: it is not a request.
  input += R"({"jsonrpc":"2.0","id":99,"method":"ping"})";
  // The bound of 16 is above the five calls, so the input can end while they are still held at the
  // backend. Five complete replies show that the loop waited for them.
  auto replies = serve(input, 16);
  ASSERT_EQ(replies.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(replies[i]["id"], i + 1);
    EXPECT_FALSE(replies[i]["result"].contains("isError")) << replies[i].dump();
  }
}

// Pipelined writes reach the backend in the order they were sent, even when
// the first is held up; reads before and after them still run side by side,
// but never across a write.
TEST_F(McpStdioParallel, WritesLandInTheOrderSentAndReadsStillOverlap) {
  login();
  // Holds the reads, whose codes start with "slow-", and of the writes only step 1. Were writes
  // sent side by side, step 2 would overtake it.
  slow("slow-", 300);
  auto read = [](int id, const std::string& code) { return getMaterial(id, "slow-" + code); };
  auto update = [](int id, int step) {
    char text[16];
    // Step 1 gives "slow-step-01", 12 characters and the end mark, which fits in 16. Later steps
    // give texts such as "step-02".
    std::snprintf(text, sizeof text, "%sstep-%02d", step == 1 ? "slow-" : "", step);
    return call(id, "orvik_todo_update",
                std::string(R"({"todoId":"t1","text":")") + text + R"("})");
  };
  // A wrong order depends on timing and may not show in a single run.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string input;
    // Ids run on across the groups: reads take 1 to 4, writes 5 to 24 and reads again 25 to 28.
    int id = 1;
    for (const char* code : {"A", "B", "C", "D"}) input += read(id++, code);
    for (int step = 1; step <= 20; ++step) input += update(id++, step);
    for (const char* code : {"E", "F", "G", "H"}) input += read(id++, code);
    box.reset_concurrency();
    box.clear_journal();
    auto replies = serve(input, 16);
    ASSERT_EQ(replies.size(), 28u);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(replies[i]["id"], i + 1);

    // What the backend saw, in arrival order: R for a read, the step number
    // for a write.
    std::vector<std::string> seen;
    for (const auto& e : box.journal(Service::WebApp)) {
      if (e.body.find("getMaterialByCode") != std::string::npos) seen.push_back("R");
      auto at = e.body.find("step-");
      // "step-" has five characters, so the two digits start at at + 5: "step-07" is noted as
      // "07".
      if (e.body.find("updateTodo") != std::string::npos && at != std::string::npos)
        seen.push_back(e.body.substr(at + 5, 2));
    }
    // Reads are all noted as "R", which leaves their order within a group open. Their place before
    // or after the 20 writes is fixed.
    std::vector<std::string> want(4, "R");
    for (int step = 1; step <= 20; ++step) {
      char n[3];
      std::snprintf(n, sizeof n, "%02d", step);
      want.push_back(n);
    }
    want.insert(want.end(), 4, "R");
    EXPECT_EQ(seen, want);
    // The writes must go one by one, so an overlap can come only from the reads.
    EXPECT_GE(box.max_concurrent_requests(), 2) << "the reads ran one after another";
  }
}

TEST_F(McpStdioParallel, AFailingCallAffectsOnlyItsOwnReply) {
  login();
  Fault f;
  f.kind = Fault::Kind::Status;
  f.status = 500;
  f.body = "boom";
  // Matches the second request alone, by the code in its body.
  f.body_contains = "NOPE-404";
  box.set_fault(Service::WebApp, "/api/cli", f);
  // The line that is not JSON makes no backend call but still takes its turn: its parse error
  // comes fourth.
  std::string input = getMaterial(1, "KBL-0001") + getMaterial(2, "NOPE-404") +
                      getMaterial(3, "KBL-0001") + "not json\n";
  auto replies = serve(input, 16);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_FALSE(replies[0]["result"].contains("isError"));
  EXPECT_EQ(replies[1]["result"]["isError"], true);
  EXPECT_EQ(replies[1]["result"]["content"][0]["text"], "HTTP 500: boom");
  EXPECT_FALSE(replies[2]["result"].contains("isError"));
  EXPECT_EQ(replies[3]["error"]["code"], -32700);
}

}  // namespace
}  // namespace orv::mcp::testing
