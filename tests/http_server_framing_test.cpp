// The server's HTTP framing and its limits, driven over raw sockets: these
// are requests no client library would send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/http_server.h"
#include "raw_socket_client.h"

namespace orv::net {
namespace {

using namespace std::chrono_literals;

using RawClient = test::RawSocketClient;

// Takes everything before the first CRLF. When there is no CRLF, find gives npos and substr
// returns the whole text, so an empty answer compares as "" and fails the check instead of
// throwing.
std::string status_of(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

// Each search resumes one character past the last hit, and npos ends the loop. Overlapping hits
// would count separately, but a status line cannot overlap itself.
int count_of(const std::string& text, std::string_view what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs a real server on a thread of its own for each test. A test picks its limits by calling
// start() first, since the helpers read the port from the server made there.
class FramingFixture : public ::testing::Test {
 protected:
  void start(HttpLimits limits) {
    server = std::make_unique<HttpServer>(limits);
    // Echoes the body in brackets and the Host it was given, so an answer shows where the server
    // thought the body ended and which request it belonged to.
    server->route("POST", "/echo", [](const HttpServerRequest& r) {
      HttpServerResponse res;
      res.body = "[" + r.body + "] host=" + r.header("host");
      return res;
    });
    server->route("*", "/health", [](const HttpServerRequest&) {
      HttpServerResponse res;
      res.body = "healthy";
      return res;
    });
    // Port 0 lets the kernel choose a free port, which the clients then get from server->port().
    // The bind comes before the thread starts, so the port is known by the time start() returns.
    ASSERT_TRUE(server->bind("127.0.0.1", 0).ok());
    // serve() holds its thread until stop() is called, so it cannot run on the test's own thread.
    thread = std::thread([this] { (void)server->serve(); });
  }
  void TearDown() override {
    // A test that never called start() has neither a server to stop nor a thread to join.
    if (!server) return;
    // The order matters: join() waits for serve() to return, and stop() is what makes it return.
    server->stop();
    thread.join();
  }
  // Uses a new connection for each call, so bytes left over from a refused request cannot reach
  // the next case. The result of send is ignored because a server may refuse and close before it
  // has taken the whole request. EXPECT is used since a fatal gtest assertion cannot stand in a
  // function that returns a value.
  std::string exchange(const std::string& request) {
    RawClient c(server->port());
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.read_all();
  }
  std::string get(const std::string& path) {
    return exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }

  // Declared before the thread, so it is destroyed after it. The thread must already be joined by
  // then, because destroying a joinable std::thread ends the process.
  std::unique_ptr<HttpServer> server;
  std::thread thread;
};

// The last field changes its meaning with the test: the expected status line in the first table, a
// piece of the echoed body in the second, and empty where every case expects the same 413.
struct FramingCase {
  const char* name;
  std::string request;
  const char* status;
};

// Each request here is malformed, oversized or readable in more than one way. With lengths 3 and 4
// over "abcd", one reader would take "d" as the start of the next request and another as body, so
// the server must refuse and not choose.
TEST_F(FramingFixture, AmbiguousFramingIsRefused) {
  start({});
  // Stops after a header line without the blank line, so that cases can add headers of their own.
  // The chunked variant below does end the head, and its cases add only chunk data.
  const std::string post = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  // In the missing CRLF case the size 3 covers "abc", and "XY" stands where the CRLF is due. The
  // big header is 70 * 1024 = 71680 bytes against a limit of 65536. Two encoding headers give 501
  // and not 400.
  const FramingCase cases[] = {
      {"two different lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       "HTTP/1.1 400 Bad Request"},
      {"a list of different lengths", post + "Content-Length: 3, 4\r\n\r\nabcd",
       "HTTP/1.1 400 Bad Request"},
      {"a signed length", post + "Content-Length: +3\r\n\r\nabc", "HTTP/1.1 400 Bad Request"},
      {"two hosts",
       "POST /echo HTTP/1.1\r\nHost: evil\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"blank before a colon", "POST /echo HTTP/1.1\r\nHost : evil\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"folded header line", post + "X-A: 1\r\n  continued\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"bare LF inside a value", post + "X-A: 1\nHost: evil\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"length and chunked together",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked hidden behind a second encoding header",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"no CRLF after chunk data", chunked + "3\r\nabcXY0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"negative chunk size", chunked + "-3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"0x prefix on a chunk size", chunked + "0x3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"blank before a chunk size", chunked + " 3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"junk after a chunk size", chunked + "3z\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a trailer that is no header", chunked + "3\r\nabc\r\n0\r\nnot a field\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"header block over 64 KiB in one piece",
       post + "X-Big: " + std::string(70 * 1024, 'a') + "\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"two spaces in the request line", "POST  /echo HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(c.request);
    EXPECT_EQ(status_of(answer), c.status) << c.name;
    // The prefix matches both "[abc]" and "[abcd]", whichever length was believed. It searches the
    // whole answer, so a request served after the refusal is caught too, which the status line
    // alone would not show.
    EXPECT_EQ(answer.find("[abc"), std::string::npos) << c.name << ": no request was served";
  }
}

// The counterpart of the refusals: unusual spellings that still have a single meaning, so refusing
// them would turn away valid clients.
TEST_F(FramingFixture, WellFormedVariantsAreServed) {
  start({});
  const std::string post = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  // The size "A" is hex for the ten digits that follow, and ";name=v" is skipped. The zero-padded
  // size has more digits than the sixteen a 64-bit number needs yet is worth 3, so a limit on the
  // digit count alone would refuse it wrongly.
  const FramingCase cases[] = {
      {"the same length twice", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
       "[abc] host=127.0.0.1"},
      {"chunk extensions and upper-case hex",
       post + "Transfer-Encoding: chunked\r\n\r\nA;name=v\r\n0123456789\r\n0\r\n\r\n",
       "[0123456789] host=127.0.0.1"},
      {"leading zeros in a chunk size",
       post + "Transfer-Encoding: chunked\r\n\r\n00000000000000000003\r\nabc\r\n0\r\n\r\n",
       "[abc] host=127.0.0.1"},
      {"an empty line before the request", "\r\n" + post + "Content-Length: 3\r\n\r\nabc",
       "[abc] host=127.0.0.1"},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(c.request);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK") << c.name;
    // Here the status field holds the expected body and host, which proves that the framing was
    // read correctly and not merely accepted.
    EXPECT_NE(answer.find(c.status), std::string::npos) << c.name << ": " << answer;
  }
}

// The first body is 3 + 2 bytes, "abcde". The server must read the trailer lines up to their blank
// line, or the second request would seem to begin at "X-Checksum". Only the second request asks to
// close, since the first must leave the connection open.
TEST_F(FramingFixture, TrailersDoNotBreakThePipelinedRequest) {
  start({});
  const std::string answer = exchange(
      "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\nX-Checksum: 12\r\nX-Other: z\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: b\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
  EXPECT_EQ(count_of(answer, "HTTP/1.1 200 OK"), 2) << answer;
  EXPECT_NE(answer.find("[abcde] host=a"), std::string::npos) << answer;
  EXPECT_NE(answer.find("[hi] host=b"), std::string::npos) << answer;
}

TEST_F(FramingFixture, OversizedBodiesGet413WhateverTheirFraming) {
  HttpLimits limits;
  // A small cap lets each case pass it by a few bytes or by a huge declared size. The first case
  // sends no body at all, so its refusal has to come from the head.
  limits.max_body_bytes = 1024;
  start(limits);
  // Ends with the blank line that closes the head. The last request of this test cuts off those
  // two bytes to fit in one more header.
  const std::string chunked =
      "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string filler(64 * 1024, 'x');
  // 0xfffffffffffffffd is 2^64 - 3, so adding the 3 bytes already read wraps to 0 and would slip
  // under a plain sum check. The size of many digits, cut to its low 64 bits, would be 3 and fit
  // "abc". Two chunks of 0x200 make 1024, exactly the cap, and the last byte makes 1025.
  const FramingCase cases[] = {
      {"declared length", "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1025\r\n\r\n", ""},
      {"a chunk size near 2^64 after a first chunk",
       chunked + "3\r\nabc\r\nfffffffffffffffd\r\n" + filler, ""},
      {"a chunk size of many digits", chunked + "100000000000000000000003\r\nabc\r\n0\r\n\r\n", ""},
      {"chunks that together pass the cap",
       chunked + "200\r\n" + std::string(512, 'y') + "\r\n200\r\n" + std::string(512, 'y') +
           "\r\n1\r\nz\r\n0\r\n\r\n",
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_of(exchange(c.request)), "HTTP/1.1 413 Payload Too Large") << c.name;
  }
  // Exactly at the cap is still fine.
  const std::string at_cap =
      exchange(chunked.substr(0, chunked.size() - 2) + "Connection: close\r\n\r\n400\r\n" +
               std::string(1024, 'y') + "\r\n0\r\n\r\n");
  // The chunk size 400 is hex for 1024, so the cap is inclusive: 1024 bytes pass and 1025 do not.
  EXPECT_EQ(status_of(at_cap), "HTTP/1.1 200 OK");
}

// A client that sends "Expect: 100-continue" holds its body back until the
// server says to go on (curl does so for uploads over 1 MB, waiting a second
// when nothing comes). A head the server refuses gets the final answer and
// no invitation.
TEST_F(FramingFixture, ExpectContinueIsAnsweredBeforeTheBody) {
  HttpLimits limits;
  // Lies between the 5 byte bodies that are invited and the declared 5000 that is refused from the
  // head.
  limits.max_body_bytes = 1000;
  start(limits);
  const std::string head = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  struct Case {
    const char* name;
    std::string head;
    const char* first;  // the first line the client reads before sending its body
  };
  const Case cases[] = {
      {"accepted", head + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 100 Continue"},
      {"accepted, any case", head + "Expect: 100-Continue\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 100 Continue"},
      {"chunked", head + "Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 100 Continue"},
      {"too large", head + "Expect: 100-continue\r\nContent-Length: 5000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    RawClient c(server->port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(k.head));
    // The connection stays open while the server waits for the body, so this read needs a short
    // limit of its own.
    const std::string first = c.read_all(500ms);
    EXPECT_EQ(status_of(first), k.first) << first;
    // A refused head ends its case here, because the client must not send a body that was never
    // invited.
    if (std::string_view(k.first).find("100") == std::string_view::npos) continue;
    // An interim answer is a status line and a blank line. Comparing the whole text shows that the
    // final answer did not come before the body.
    EXPECT_EQ(first, std::string(k.first) + "\r\n\r\n") << "nothing but the interim answer";
    const bool chunked = k.head.find("chunked") != std::string::npos;
    // Both forms carry the same five bytes. The chunked one also needs its size line and the
    // closing zero chunk, or the server would go on waiting.
    ASSERT_TRUE(c.send(chunked ? "5\r\nhello\r\n0\r\n\r\n" : "hello"));
    const std::string answer = c.read_all();
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("[hello]"), std::string::npos) << answer;
  }
  // Without the expectation, or from an HTTP/1.0 client, no interim answer.
  for (const std::string& request :
       {head + "Content-Length: 5\r\n\r\nhello",
        std::string(
            "POST /echo HTTP/1.0\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: "
            "5\r\n\r\nhello")}) {
    const std::string answer = exchange(request);
    // Looks through the whole answer, since an interim answer would come ahead of the final status
    // line.
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
    EXPECT_NE(answer.find("[hello]"), std::string::npos) << answer;
  }
}

TEST_F(FramingFixture, SlowHeadsAndBodiesMeetTheirDeadlines) {
  HttpLimits limits;
  // The client sends something every 50 ms, so a timer restarted by each arrival would never reach
  // 300 ms. A deadline for the whole head ends it after about six lines.
  limits.head_timeout_ms = 300;
  limits.body_timeout_ms = 300;
  start(limits);

  // One header line at a time, each well within the idle limit: only a
  // deadline for the whole head ends this.
  RawClient slow_head(server->port());
  ASSERT_TRUE(slow_head.send("POST /echo HTTP/1.1\r\n"));
  bool cut_off = false;
  for (int i = 0; i < 100 && !cut_off; ++i) {
    std::this_thread::sleep_for(50ms);
    // The cut-off can show up either as a failed send or as a close seen by the client, depending
    // on timing, so both count.
    cut_off = !slow_head.send("X-Line-" + std::to_string(i) + ": 1\r\n") ||
              slow_head.closed_by_server(0ms);
  }
  EXPECT_TRUE(cut_off) << "the server waited 5 s for a head";
  EXPECT_EQ(status_of(slow_head.read_all()), "HTTP/1.1 408 Request Timeout");

  RawClient slow_body(server->port());
  // At one byte per round the 1000 byte body cannot be completed in 100 rounds, so only the
  // deadline can end the loop early.
  ASSERT_TRUE(slow_body.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n"));
  cut_off = false;
  for (int i = 0; i < 100 && !cut_off; ++i) {
    std::this_thread::sleep_for(50ms);
    cut_off = !slow_body.send("x") || slow_body.closed_by_server(0ms);
  }
  EXPECT_TRUE(cut_off) << "the server waited 5 s for a body";
  EXPECT_EQ(status_of(slow_body.read_all()), "HTTP/1.1 408 Request Timeout");

  // Timing out two clients must leave the server able to serve a third.
  EXPECT_NE(get("/health").find("healthy"), std::string::npos);
}

TEST_F(FramingFixture, ConnectionsPastTheCapGet503ButHealthAnswers) {
  HttpLimits limits;
  // Three held connections fill the cap. Later ones get one of two overflow places, where the
  // server reads just the head, for at most 500 ms, to see whether it asks for health.
  limits.max_connections = 3;
  limits.max_overflow_connections = 2;
  limits.overflow_head_timeout_ms = 500;
  start(limits);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < limits.max_connections; ++i) {
    held.push_back(std::make_unique<RawClient>(server->port()));
    // The text stops inside a header line, so the head never completes and the connection keeps
    // its place.
    ASSERT_TRUE(held.back()->send("POST /echo HTTP/1.1\r\nX-Slow: "));
  }
  // Shares its beginning with "/health", so the exception for health must compare the whole path.
  const std::string busy = get("/health-not");
  EXPECT_EQ(status_of(busy), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(busy.find("Retry-After: 1\r\n"), std::string::npos);
  const std::string health = get("/health");
  EXPECT_EQ(status_of(health), "HTTP/1.1 200 OK");
  EXPECT_NE(health.find("healthy"), std::string::npos);

  // Clients past the cap that say nothing are not kept waiting for.
  RawClient silent(server->port());
  RawClient also_silent(server->port());
  RawClient third(server->port());
  // With two overflow places, three silent clients can meet both outcomes: waiting out the head
  // deadline and finding no place left. Either way the answer is 503.
  for (RawClient* c : {&silent, &also_silent, &third}) {
    EXPECT_EQ(status_of(c->read_all()), "HTTP/1.1 503 Service Unavailable");
  }

  // Once the held connections go, requests are served again.
  held.clear();
  std::string served;
  // The server learns of the closed connections in its own time, so a 503 at first is no failure.
  // The test tries up to 50 times, 20 ms apart.
  for (int i = 0; i < 50 && status_of(served) != "HTTP/1.1 200 OK"; ++i) {
    std::this_thread::sleep_for(20ms);
    served = exchange(
        "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nConnection: "
        "close\r\n\r\nok");
  }
  EXPECT_NE(served.find("[ok]"), std::string::npos) << served;
}

// Runs the parser over a string, without sockets or a server. Each request must end exactly where
// the next begins, or the later entries come out wrong.
TEST(HttpRequestParsing, PipelinedRequestsFromMemory) {
  const auto reads = read_requests(
      "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /b HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi"
      "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n"
      "GET / HTTP/1.1\r\nContent-Length: 1, 2\r\n\r\n",
      HttpLimits{});
  // A refused request has an entry as well, so three good ones and one refusal make four. This is
  // an ASSERT because the lines below index into the result.
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[0].request.path, "/a");
  EXPECT_EQ(reads[0].request.query.at("x"), "1");
  EXPECT_TRUE(reads[1].http10);
  EXPECT_EQ(reads[1].request.body, "hi");
  EXPECT_EQ(reads[2].request.body, "z");
  // The lengths 1 and 2 disagree, the same ambiguity that gets a 400 over a socket.
  EXPECT_EQ(reads[3].kind, RequestRead::Kind::Refused);
  EXPECT_EQ(reads[3].status, 400);
}

}  // namespace
}  // namespace orv::net
