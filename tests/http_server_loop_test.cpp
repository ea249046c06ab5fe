// The server's event loop under clients that misbehave: heads refused before
// their bodies, clients that never read, streams past their caps or idle,
// floods of slow and idle connections, and a stop with work in flight.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/http_server.h"
#include "raw_socket_client.h"

namespace orv::net {
namespace {

using namespace std::chrono_literals;

using LoopClient = test::RawSocketClient;

// Without a CRLF the whole text comes back, so a cut-off or empty answer never passes for a status
// line.
std::string loop_status(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

// Linux keeps one directory per thread of the process under /proc/self/task, named by its number.
// Skipping names that begin with a dot leaves out "." and "..". The count covers the test's own
// threads as well as the server's.
size_t loop_threads() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// The routes stand for the kinds of work the loop must handle: checked heads, a huge answer, slow
// and blocked handlers, an answer given on the loop, and streams. Handlers run on the server's
// threads while the test looks on, so the counters are atomic and mu guards the handles and the
// released flag.
class LoopFixture : public ::testing::Test {
 protected:
  void start(HttpLimits limits) {
    server = std::make_unique<HttpServer>(limits);
    RouteOptions guarded;
    // Returning nullopt lets the request go on, and a response refuses it. Only the head is there
    // to judge by, as this runs before the body is read.
    guarded.check_head = [this](const HttpServerRequest& r) -> std::optional<HttpServerResponse> {
      ++heads_checked;
      if (r.header("authorization") == "Bearer ok") return std::nullopt;
      HttpServerResponse res;
      res.status = 401;
      res.body = "who are you\n";
      return res;
    };
    server->route(
        "POST", "/guarded",
        [](const HttpServerRequest& r) {
          HttpServerResponse res;
          res.body = "got " + std::to_string(r.body.size());
          return res;
        },
        guarded);
    server->route("GET", "/big", [](const HttpServerRequest&) {
      HttpServerResponse res;
      // 16 << 20 is 16 MiB, or 16777216 bytes.
      res.body = std::string(16 << 20, 'b');
      return res;
    });
    server->route("GET", "/slow", [](const HttpServerRequest&) {
      // Long enough that a test can stop the server 100 ms into the call and still find it
      // running.
      std::this_thread::sleep_for(400ms);
      HttpServerResponse res;
      res.body = "slow done";
      return res;
    });
    // Runs on the event loop itself, so it answers even when no worker is free. A handler marked
    // this way must not block, because the loop serves the other connections too.
    server->route(
        "*", "/health",
        [](const HttpServerRequest&) {
          HttpServerResponse res;
          res.body = "healthy";
          return res;
        },
        RouteOptions{.on_loop = true});
    server->route("GET", "/hold", [this](const HttpServerRequest&) {
      // Counted before the wait, so a test can tell when the handlers have really taken their
      // workers.
      ++holding;
      std::unique_lock<std::mutex> lock(mu);
      // The predicate covers spurious wakeups and a release that came before the wait began.
      hold_cv.wait(lock, [this] { return released; });
      HttpServerResponse res;
      res.body = "released";
      return res;
    });
    server->route(
        "GET", "/stream",
        [this](const HttpServerRequest& r) {
          HttpServerResponse res;
          res.set_header("Content-Type", "text/event-stream");
          // Streams with the same X-Key count together against the cap per key, so the tests
          // choose the key through a header.
          res.stream_key = r.header("x-key");
          res.stream = [this](std::shared_ptr<EventStream> s) {
            ++streams_open;
            // Pairs with the increment above, so the counter returns to zero once every stream has
            // been closed.
            s->on_close([this] { --streams_open; });
            // The text the client gets last when the server ends the stream, whether for idleness
            // or at a stop.
            s->set_farewell("event: bye\ndata: {}\n\n");
            s->push("event: hello\ndata: {}\n\n");
            std::lock_guard<std::mutex> lock(mu);
            // Keeping the handle lets a test push to the stream later from a thread of its own.
            // The lock is needed because this callback does not run on the test's thread.
            handles.push_back(s);
          };
          return res;
        },
        guarded);
    ASSERT_TRUE(server->bind("127.0.0.1", 0).ok());
    thread = std::thread([this] { (void)server->serve(); });
  }
  void TearDown() override {
    // Must come first: a handler still waiting in /hold would keep its worker busy, and the join
    // below could then wait forever.
    release();
    // A test that has stopped and joined the server itself resets the pointer, which keeps this
    // from joining a second time.
    if (!server) return;
    server->stop();
    thread.join();
  }
  std::string health() {
    LoopClient c(server->port());
    c.send("GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    return c.read_until();
  }
  // Sends the request but does not read the answer, so the caller can check either the head or the
  // events. The stream lasts as long as the returned client is kept.
  std::unique_ptr<LoopClient> open_stream(const std::string& key) {
    auto c = std::make_unique<LoopClient>(server->port());
    c->send("GET /stream HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer ok\r\nX-Key: " + key +
            "\r\n\r\n");
    return c;
  }

  std::unique_ptr<HttpServer> server;
  std::thread thread;
  std::atomic<int> heads_checked{0};
  std::atomic<int> streams_open{0};
  std::mutex mu;
  std::vector<std::shared_ptr<EventStream>> handles;
  std::condition_variable hold_cv;
  bool released = false;
  std::atomic<int> holding{0};
  // The flag is set under the lock so that no handler can test it, miss the notification and then
  // sleep for good. Calling this twice does no harm, which TearDown relies on.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      released = true;
    }
    hold_cv.notify_all();
  }
};

// A client without credentials announces a large body: it hears its refusal
// at once, its body is never read, and the connection ends.
TEST_F(LoopFixture, HeadsAreCheckedBeforeTheBodyIsRead) {
  start({});
  struct Case {
    const char* name;
    std::string head;
    const char* first;  // the first line the client hears before sending a byte of body
    bool closed;        // the server ends the connection
  };
  const std::string post = "POST /guarded HTTP/1.1\r\nHost: a\r\n";
  // With good credentials 70000000 bytes get a 413, while the large body without credentials gets
  // a 401, so a stranger hears about credentials and not about sizes. Only the case invited to
  // continue keeps its connection.
  const Case cases[] = {
      {"no credentials, large length", post + "Content-Length: 50000000\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", true},
      {"no credentials, chunked", post + "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", true},
      {"wrong credentials, waiting to continue",
       post + "Authorization: Bearer no\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", true},
      {"credentials, waiting to continue",
       post + "Authorization: Bearer ok\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 100 Continue", false},
      {"credentials but too large",
       post + "Authorization: Bearer ok\r\nContent-Length: 70000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LoopClient c(server->port());
    ASSERT_TRUE(c.send(k.head));
    bool closed = false;
    const std::string answer = c.read_until("\r\n\r\n", 3s, &closed);
    EXPECT_EQ(loop_status(answer), k.first) << answer;
    if (k.closed) {
      // An empty marker means reading on until the connection ends or the time is up. The first
      // read may have stopped at the blank line, before the close could be seen.
      c.read_until({}, 3s, &closed);
      EXPECT_TRUE(closed) << "the connection ends with the refusal";
    } else {
      // The five bytes match the announced length, and "got 5" shows that the whole body reached
      // the handler.
      ASSERT_TRUE(c.send("hello"));
      EXPECT_NE(c.read_until("got 5").find("got 5"), std::string::npos);
    }
  }
}

// A client that asks for a large answer and never reads it is cut off by
// the write deadline, and the server goes on answering others meanwhile.
TEST_F(LoopFixture, ClientsThatStopReadingAreCutOff) {
  HttpLimits limits;
  limits.write_timeout_ms = 300;
  start(limits);
  LoopClient slow(server->port(), 4096);
  ASSERT_TRUE(slow.send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
  // Five times the write deadline, during which this client reads nothing.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(loop_status(health()), "HTTP/1.1 200 OK");
  bool closed = false;
  // Collects what had already been sent before the cut-off, then meets the end of the connection.
  const std::string got = slow.read_until({}, 3s, &closed);
  EXPECT_TRUE(closed);
  // A complete answer would be 16 MiB of body plus its head, so anything shorter proves that it
  // was cut off.
  EXPECT_LT(got.size(), size_t{16} << 20)
      << "the whole answer was sent to a client that never read";
}

TEST_F(LoopFixture, StreamsAreCappedPerKeyAndInTotalButNotAsConnections) {
  HttpLimits limits;
  limits.max_connections = 2;
  limits.max_streams = 3;
  limits.max_streams_per_key = 2;
  start(limits);
  struct Case {
    const char* key;
    const char* status;
  };
  // The third "a" meets the cap of 2 per key while the total is still 2 of 3, hence 429. Then "b"
  // fills the total, and "c" has no stream of its own yet but finds no place left, hence 503.
  const Case cases[] = {
      {"a", "HTTP/1.1 200 OK"},
      {"a", "HTTP/1.1 200 OK"},
      {"a", "HTTP/1.1 429 Too Many Requests"},
      {"b", "HTTP/1.1 200 OK"},
      {"c", "HTTP/1.1 503 Service Unavailable"},
  };
  std::vector<std::unique_ptr<LoopClient>> open;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key);
    auto c = open_stream(k.key);
    const std::string answer = c->read_until("\r\n\r\n", 3s);
    EXPECT_EQ(loop_status(answer), k.status) << answer;
    // Only accepted streams are kept. A refused client is destroyed at the end of its round and
    // holds no connection.
    if (loop_status(answer) == "HTTP/1.1 200 OK") open.push_back(std::move(c));
  }
  EXPECT_EQ(streams_open, 3);
  // Three streams are open against a cap of two connections: requests on
  // two more connections are still served, and kept alive.
  {
    LoopClient one(server->port());
    LoopClient two(server->port());
    // The second round uses the same two connections, which shows that they were kept alive after
    // the first answer.
    for (int round = 0; round < 2; ++round) {
      for (LoopClient* c : {&one, &two}) {
        ASSERT_TRUE(
            c->send("POST /guarded HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer "
                    "ok\r\nContent-Length: 2\r\n\r\nhi"));
        EXPECT_NE(c->read_until("got 2").find("got 2"), std::string::npos);
      }
    }
  }
  // A stream that ends makes room for another of its key (once the two
  // connections above, which fill the cap, are gone).
  open[0].reset();
  std::string again;
  // The server notices the departures in its own time, so early refusals are allowed. The client
  // made in each try is gone at the end of its statement and takes no place from the next.
  for (int i = 0; i < 50 && loop_status(again) != "HTTP/1.1 200 OK"; ++i) {
    std::this_thread::sleep_for(20ms);
    again = open_stream("a")->read_until("\r\n\r\n", 3s);
  }
  EXPECT_EQ(loop_status(again), "HTTP/1.1 200 OK");
}

TEST_F(LoopFixture, QuietStreamsHearKeepAlivesAndEndWhenIdleTooLong) {
  HttpLimits limits;
  // About seven keep-alives fit into the 800 ms before the idle limit. They must not count as
  // activity, or a quiet stream would never end.
  limits.stream_keepalive_ms = 100;
  limits.stream_idle_timeout_ms = 800;
  start(limits);
  auto c = open_stream("k");
  bool closed = false;
  // The zero-size chunk closes a chunked body, so reading up to it collects the whole stream,
  // including the farewell.
  const std::string got = c->read_until("0\r\n\r\n", 5s, &closed);
  EXPECT_NE(got.find("event: hello"), std::string::npos) << got;
  EXPECT_NE(got.find(": keep-alive\n\n"), std::string::npos) << got;
  EXPECT_NE(got.find("event: bye\ndata: {}\n\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\n0\r\n\r\n"), std::string::npos) << "the chunked body ends";
  c->read_until({}, 3s, &closed);
  EXPECT_TRUE(closed);
  // The close callback runs on the server's side and may come shortly after the client sees the
  // end, so the test waits up to a second.
  for (int i = 0; i < 100 && streams_open > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(streams_open, 0);
}

TEST_F(LoopFixture, StreamsCarryWhatIsPushedFromOtherThreads) {
  start({});
  auto c = open_stream("k");
  ASSERT_NE(c->read_until("event: hello").find("event: hello"), std::string::npos);
  std::shared_ptr<EventStream> s;
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(handles.size(), 1u);
    // Copies the shared pointer so that the stream can be used after the lock is given up.
    s = handles[0];
  }
  // Joined at once, so all three pushes have been accepted before the client reads. The thread
  // belongs to neither the loop nor its workers.
  std::thread([s] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(s->push("data: " + std::to_string(i) + "\n\n"));
  }).join();
  const std::string got = c->read_until("data: 2\n\n");
  EXPECT_NE(got.find("data: 0\n\n"), std::string::npos) << got;
  EXPECT_NE(got.find("data: 2\n\n"), std::string::npos) << got;
  c.reset();  // the client leaves: the owner hears of it
  // The loop has to notice the client's departure first, so this waits up to a second for it.
  for (int i = 0; i < 100 && !s->closed(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(s->closed());
  // A push to a closed stream reports false, which is how the owner learns that nobody is
  // listening.
  EXPECT_FALSE(s->push("data: late\n\n"));
}

// Connections that never pass a head check get half the cap. Past it a new
// connection must show its credentials (or ask for health) quickly; the
// authenticated one is served as before.
TEST_F(LoopFixture, UnauthenticatedConnectionsGetHalfTheCap) {
  HttpLimits limits;
  // Half of 6 is 3. The first client has passed a head check and does not count against the share,
  // so the three slow heads fill it exactly.
  limits.max_connections = 6;
  limits.overflow_head_timeout_ms = 300;
  start(limits);
  const std::string call =
      "POST /guarded HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer ok\r\nContent-Length: "
      "1\r\n\r\nx";
  LoopClient authed(server->port());
  ASSERT_TRUE(authed.send(call));
  ASSERT_NE(authed.read_until("got 1").find("got 1"), std::string::npos);
  std::vector<std::unique_ptr<LoopClient>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<LoopClient>(server->port()));
    ASSERT_TRUE(slow.back()->send("POST /guarded HTTP/1.1\r\nX-Slow: "));
  }
  // Gives the loop time to take in the slow heads, so that the cases below really arrive past the
  // share.
  std::this_thread::sleep_for(100ms);
  struct Case {
    const char* name;
    std::string request;  // empty: says nothing
    const char* answer;   // in the answer, or "" for a connection cut off
    bool stays;           // kept alive: it showed credentials
  };
  // The path /slow has no head check, so a request for it cannot show credentials and gets a 503.
  // Health is answered, but its connection is closed even though the client did not ask for that.
  const Case cases[] = {
      {"credentials", call, "got 1", true},
      {"health", "GET /health HTTP/1.1\r\nHost: a\r\n\r\n", "healthy", false},
      {"no credentials", "POST /guarded HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\nx",
       "401 Unauthorized", false},
      {"another path", "GET /slow HTTP/1.1\r\nHost: a\r\n\r\n", "503 Service Unavailable", false},
      {"silent", "", "", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LoopClient c(server->port());
    if (!k.request.empty()) {
      ASSERT_TRUE(c.send(k.request));
    }
    bool closed = false;
    // A connection that stays is watched for 1 s, well past the 300 ms head deadline, to show that
    // it is not cut off later. For the others 3 s is just an upper bound.
    const std::string got = c.read_until({}, k.stays ? 1s : 3s, &closed);
    EXPECT_EQ(closed, !k.stays);
    // For the silent client the expected text is empty, and find matches that at position 0, so
    // its case rests on the close alone.
    EXPECT_NE(got.find(k.answer), std::string::npos) << got;
  }
  // The slow heads inside the share are still waiting; the authenticated
  // connection is still served.
  for (auto& c : slow) EXPECT_TRUE(c->send("1"));
  // Starts as true so that the check below passes only if the read reports the connection as open.
  bool closed = true;
  slow[0]->read_until({}, 100ms, &closed);
  EXPECT_FALSE(closed);
  ASSERT_TRUE(authed.send(call));
  EXPECT_NE(authed.read_until("got 1").find("got 1"), std::string::npos);
}

// The flood of the old thread-per-connection server, smaller: slow heads,
// idle keep-alive connections and open streams at once. Health and an
// authorised call still answer, and the server holds no thread per client.
TEST_F(LoopFixture, FloodsOfSlowIdleAndStreamingClientsHoldNoThreads) {
  HttpLimits limits;
  limits.worker_threads = 4;
  // Half of 2000 is 1000, above the 300 slow and idle connections below that never show
  // credentials.
  limits.max_connections = 2000;
  start(limits);
  EXPECT_EQ(loop_status(health()), "HTTP/1.1 200 OK");  // the loop and its workers run
  // Taken after a first answer, so the server's standing threads are already part of the count.
  const size_t before = loop_threads();
  std::vector<std::unique_ptr<LoopClient>> flood;
  for (int i = 0; i < 150; ++i) {
    flood.push_back(std::make_unique<LoopClient>(server->port()));
    ASSERT_TRUE(flood.back()->connected());
    flood.back()->send("POST /guarded HTTP/1.1\r\nX-Slow: ");
  }
  for (int i = 0; i < 150; ++i) {
    flood.push_back(std::make_unique<LoopClient>(server->port()));
    flood.back()->send("GET /health HTTP/1.1\r\nHost: a\r\n\r\n");
    // Waiting for each answer makes sure the connection has been served and now sits idle, kept
    // alive.
    ASSERT_NE(flood.back()->read_until("healthy").find("healthy"), std::string::npos);
  }
  for (int i = 0; i < 50; ++i) {
    flood.push_back(open_stream("k"));
    ASSERT_NE(flood.back()->read_until("event: hello").find("event: hello"), std::string::npos);
  }
  // The first 150 entries are the slow heads, so indexes 0 to 99 touch no idle connection or
  // stream.
  for (size_t i = 0; i < 100; ++i) flood[i]->send("a");  // a byte more of a slow head
  EXPECT_EQ(loop_status(health()), "HTTP/1.1 200 OK");
  LoopClient call(server->port());
  call.send(
      "POST /guarded HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer ok\r\nContent-Length: "
      "3\r\n\r\nabc");
  EXPECT_NE(call.read_until("got 3").find("got 3"), std::string::npos);
  // 150 slow, 150 idle and 50 streaming clients make 350. The margin of 2 is far below what even
  // one kind of them would need with a thread each.
  EXPECT_LE(loop_threads(), before + 2) << "350 clients, no thread of their own";
}

// Every worker busy: health still answers (on the loop), and the other
// requests wait their turn rather than being refused.
TEST_F(LoopFixture, HealthAnswersWhileEveryWorkerIsBusy) {
  HttpLimits limits;
  limits.worker_threads = 2;
  start(limits);
  LoopClient first(server->port());
  LoopClient second(server->port());
  ASSERT_TRUE(first.send("GET /hold HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(second.send("GET /hold HTTP/1.1\r\nHost: a\r\n\r\n"));
  // Waits up to 5 s for both handlers to be inside /hold. Without that, a worker might still be
  // free and the silence checked below would prove nothing.
  for (int i = 0; i < 500 && holding < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holding, 2);
  EXPECT_NE(health().find("healthy"), std::string::npos);
  LoopClient queued(server->port());
  ASSERT_TRUE(
      queued.send("POST /guarded HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer "
                  "ok\r\nContent-Length: 1\r\n\r\nx"));
  // Empty means neither an answer nor a refusal came in 300 ms, so the request is waiting in line.
  EXPECT_EQ(queued.read_until({}, 300ms), "") << "no worker was free";
  release();
  EXPECT_NE(queued.read_until("got 1").find("got 1"), std::string::npos);
  EXPECT_NE(first.read_until("released").find("released"), std::string::npos);
  EXPECT_NE(second.read_until("released").find("released"), std::string::npos);
}

TEST_F(LoopFixture, StopLetsCallsInFlightFinishAndEndsStreams) {
  start({});
  auto stream = open_stream("k");
  ASSERT_NE(stream->read_until("event: hello").find("event: hello"), std::string::npos);
  LoopClient call(server->port());
  ASSERT_TRUE(call.send("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n"));
  // The handler sleeps for 400 ms, so the stop arrives while the call is under way.
  std::this_thread::sleep_for(100ms);
  // Read before the stop, for the connection attempt at the end.
  const int port = server->port();
  server->stop();
  thread.join();
  // The server's thread has already ended here. The answer was sent before that and is waiting in
  // the client's socket.
  const std::string answer = call.read_until("slow done");
  EXPECT_EQ(loop_status(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(stream->read_until("event: bye").find("event: bye\ndata: {}\n\n"), std::string::npos);
  LoopClient late(port);
  EXPECT_FALSE(late.connected()) << "a stopped server refuses new connections";
  // The thread has been joined above, and a null server tells TearDown to leave it alone.
  server.reset();
}

TEST_F(LoopFixture, TheOpenFileLimitIsRaisedAndTheCapFollowsIt) {
  start({});
  EXPECT_EQ(loop_status(health()), "HTTP/1.1 200 OK");
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  // The server runs in this process, so the limit it raised can be read here: the soft limit now
  // equals the hard one.
  EXPECT_EQ(rl.rlim_cur, rl.rlim_max);
  EXPECT_GT(server->connection_cap(), 0);
  // Strictly below the limit, since the process also needs descriptors for things other than
  // client connections, such as the listening socket.
  EXPECT_LT(static_cast<rlim_t>(server->connection_cap()), rl.rlim_cur);
}

}  // namespace
}  // namespace orv::net
