// The program's own HTTP server, driven by a real client over loopback.
#include "net/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace orv::net {
namespace {

// Drives a real server over loopback and checks what a client gets back: routing, decoding, body
// framing, header limits and the end of event streams. SetUp registers the routes and binds before
// it starts the serving thread, so tests can read the port at once; TearDown stops the server
// first, since the join waits for serve() to return. The stream route raises streams_open and the
// stream's close callback lowers it, which lets a test watch departures from outside. The last two
// tests call the address and form parsers directly, with no server.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("POST", "/echo", [](const HttpServerRequest& r) {
      HttpServerResponse res;
      res.set_header("Content-Type", "text/plain");
      res.body = r.method + " " + r.path + " " + r.body +
                 " q=" + (r.query.count("x") ? r.query.at("x") : "-") + " h=" + r.header("x-test");
      return res;
    });
    server.route("GET", "/stream", [this](const HttpServerRequest&) {
      HttpServerResponse res;
      res.set_header("Content-Type", "text/event-stream");
      res.stream = [this](std::shared_ptr<EventStream> s) {
        // Raised before the close callback is registered, so a stream that closes at once cannot
        // take the count below zero.
        ++streams_open;
        s->on_close([this] { --streams_open; });
        s->push("event: ping\ndata: {}\n\n");
      };
      return res;
    });
    // Port 0 lets the system pick a free port; the tests ask server.port() for it.
    ASSERT_TRUE(server.bind("127.0.0.1", 0).ok());
    thread = std::thread([this] { (void)server.serve(); });
  }
  void TearDown() override {
    server.stop();
    thread.join();
  }

  HttpServer server;
  std::thread thread;
  std::atomic<int> streams_open{0};
};

TEST_F(ServerFixture, RoutesBodiesQueriesAndHeaders) {
  httplib::Client cli("127.0.0.1", server.port());
  // The handler must see decoded text: %20 becomes a blank and %21 becomes "!". It reads the
  // header by its lower-case name.
  auto res = cli.Post("/echo?x=a%20b%21", {{"X-Test", "yes"}}, "hello", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "POST /echo hello q=a b! h=yes");

  auto missing = cli.Get("/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto wrong_method = cli.Get("/echo");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 404) << "routes match method and exact path";
}

TEST_F(ServerFixture, KeepAliveLargeAndChunkedBodies) {
  httplib::Client cli("127.0.0.1", server.port());
  cli.set_keep_alive(true);
  std::string big(5 * 1024 * 1024, 'x');
  for (int i = 0; i < 3; ++i) {
    auto res = cli.Post("/echo", big, "text/plain");
    ASSERT_TRUE(res);
    // The echoed 5,242,880 bytes plus the 18 characters the handler puts around an empty body.
    EXPECT_EQ(res->body.size(), big.size() + std::string("POST /echo  q=- h=").size());
  }
  auto chunked = cli.Post(
      "/echo",
      [](size_t offset, httplib::DataSink& sink) {
        // At offset 0 this writes "abc" and goes on; at offset 3 it writes "def" and, as 3 + 3
        // reaches 6, ends the body.
        if (offset < 6) sink.write(offset == 0 ? "abc" : "def", 3);
        if (offset + 3 >= 6) sink.done();
        return true;
      },
      "text/plain");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "POST /echo abcdef q=- h=");
}

TEST_F(ServerFixture, MalformedRequestsGetErrorsNotCrashes) {
  httplib::Client cli("127.0.0.1", server.port());
  auto too_big_header =
      cli.Post("/echo", {{"X-Big", std::string(100 * 1024, 'a')}}, "", "text/plain");
  ASSERT_TRUE(too_big_header);
  EXPECT_EQ(too_big_header->status, 431);
  // The same client asks again, so refusing one request must not stop the server from answering
  // the next.
  auto again = cli.Post("/echo", "ok", "text/plain");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(ServerFixture, StreamsEndWhenTheClientLeaves) {
  std::vector<std::unique_ptr<httplib::Client>> clients;
  std::vector<std::thread> readers;
  std::atomic<int> got_ping{0};
  for (int i = 0; i < 20; ++i) {
    readers.emplace_back([&, port = server.port()] {
      httplib::Client c("127.0.0.1", port);
      c.Get("/stream", [&](const char* data, size_t len) {
        if (std::string(data, len).find("event: ping") != std::string::npos) ++got_ping;
        return false;  // leave after the first piece
      });
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(got_ping, 20);
  // Closing is noticed some time after the client has gone, so poll for up to 100 × 20 ms, two
  // seconds.
  for (int i = 0; i < 100 && streams_open > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(streams_open, 0) << "every stream noticed its client leaving";
  httplib::Client cli("127.0.0.1", server.port());
  auto res = cli.Post("/echo", "still", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(HttpServerAddresses, SplitHostPort) {
  EXPECT_EQ(split_host_port(":8322"), std::make_pair(std::string(""), 8322));
  EXPECT_EQ(split_host_port("127.0.0.1:80"), std::make_pair(std::string("127.0.0.1"), 80));
  EXPECT_EQ(split_host_port("[::1]:9"), std::make_pair(std::string("::1"), 9));
  // In turn: no colon, no port, a port above 65535, a letter in the port, and no colon after the
  // bracket.
  for (const char* bad : {"8322", "host:", "host:99999", "h:12a", "[::1]9"}) {
    EXPECT_FALSE(split_host_port(bad).has_value()) << bad;
  }
}

TEST(HttpServerForms, ParseForm) {
  auto f = parse_form("a=1&b=x+y%2Fz&c&=d&a=2");
  EXPECT_EQ(f["a"], "2");
  EXPECT_EQ(f["b"], "x y/z");
  EXPECT_EQ(f["c"], "");
}

}  // namespace
}  // namespace orv::net
