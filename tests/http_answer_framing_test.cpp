// The HTTP client's reading of answers: framing a proxy in between could
// read differently is refused, through a real connection and from memory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "core/http.h"

namespace orv {
namespace {

// Answers one connection with `answer` once the request head has arrived,
// then closes it.
class OneAnswerServer {
 public:
  // Binding and listening finish in the constructor, before the thread starts, so a client may
  // connect as soon as the object exists: the kernel queues the connection until accept picks it
  // up.
  explicit OneAnswerServer(std::string answer) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname
    // then writes the chosen port back into the same struct.
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(m_listen, 1), 0);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // The thread owns its copy of the answer, so nothing it sends depends on the constructor's
    // argument staying alive.
    m_thread = std::thread([this, answer = std::move(answer)] {
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      // The head may arrive in pieces and its closing blank line may straddle two reads, so the
      // search covers everything gathered so far, not just the last piece.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    });
  }
  ~OneAnswerServer() {
    // The join comes before the close because the thread still uses the listening socket. It
    // returns only once accept has, so each server needs a client to connect.
    m_thread.join();
    ::close(m_listen);
  }
  int port = 0;

 private:
  int m_listen = -1;
  std::thread m_thread;
};

// The answer's framing is read strictly: what a proxy in between could read
// differently is refused rather than guessed at.
TEST(AnswerFraming, LaxFramingIsRefused) {
  // Each case fills exactly one of the two texts; the empty one tells the loop which outcome to
  // expect.
  struct Case {
    const char* name;
    std::string answer;
    std::string error;       // the request fails with this text, or
    std::string read_error;  // the head arrived but the body is refused
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string length = "HTTP/1.1 200 OK\r\nContent-Length: ";
  // The chunk size near 2^64 is 2^64 - 3: added to the 3 bytes already read, it wraps to 0 in
  // 64-bit arithmetic, so a plain sum would look small.
  const Case cases[] = {
      {"0x prefix on a chunk size", chunked + "0x3\r\nabc\r\n0\r\n\r\n", "",
       "malformed chunked encoding"},
      {"blank before a chunk size", chunked + " 3\r\nabc\r\n0\r\n\r\n", "",
       "malformed chunked encoding"},
      {"junk after a chunk size", chunked + "3z\r\nabc\r\n0\r\n\r\n", "",
       "malformed chunked encoding"},
      {"negative chunk size", chunked + "-3\r\nabc\r\n0\r\n\r\n", "", "malformed chunked encoding"},
      {"a chunk size near 2^64", chunked + "3\r\nabc\r\nfffffffffffffffd\r\nxyz\r\n0\r\n\r\n", "",
       "malformed chunked encoding"},
      {"no CRLF after chunk data", chunked + "3\r\nabcXY0\r\n\r\n", "",
       "malformed chunked encoding"},
      {"a signed length", length + "+3\r\n\r\nabc", "net/http: malformed Content-Length \"+3\"",
       ""},
      {"two different lengths", length + "3\r\nContent-Length: 4\r\n\r\nabcd",
       "net/http: conflicting Content-Length values \"3\" and \"4\"", ""},
      {"blank before a colon", "HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\nabc",
       "net/http: malformed HTTP response", ""},
      {"a status below 100", "HTTP/1.1 099 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
       "net/http: malformed HTTP response", ""},
      {"a four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n",
       "net/http: malformed HTTP response", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, since each answers a single connection; its destructor joins the
    // thread at the end of the iteration.
    OneAnswerServer srv(c.answer);
    auto r = http_send(
        HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(srv.port) + "/", {}, std::nullopt},
        std::chrono::seconds(20));
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    // A missing read error becomes an empty text, so a body accepted by mistake fails the
    // comparison.
    EXPECT_EQ(r->read_error.value_or(""), c.read_error);
  }
}

TEST(AnswerFraming, WellFormedVariantsAreRead) {
  struct Case {
    std::string answer;
    std::string body;
    bool reusable;
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Size "A" is hexadecimal for the ten digits that follow. Repeated lengths are accepted here
  // because they agree, and the interim 100 answer is skipped in favour of the 200. In the last
  // case bytes remain after the final chunk, so the body is read but the connection can't be
  // reused.
  const Case cases[] = {
      {chunked + "A;ext=1\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n", "0123456789", true},
      {chunked + "0003 \r\nabc\r\n0\r\n\r\n", "abc", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "abc", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc", "abc", true},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "ok", true},
      {chunked + "3\r\nabc\r\n0\r\n\r\nextra", "abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const ParsedAnswer a = parse_answer(c.answer, "GET");
    ASSERT_FALSE(a.error.has_value()) << *a.error;
    EXPECT_EQ(a.response.status, 200);
    EXPECT_EQ(a.response.body, c.body);
    EXPECT_FALSE(a.response.read_error.has_value()) << *a.response.read_error;
    EXPECT_EQ(a.reusable, c.reusable);
  }
}

// Every framing stops at the limit: a body of exactly the limit is read, one
// byte more is refused however the answer says where it ends.
TEST(AnswerFraming, BodiesBeyondTheLimitAreRefusedInEveryFraming) {
  constexpr std::uint64_t kLimit = 100000;
  const auto framings = [](const std::string& body) {
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += 30000) {
      const std::string piece = body.substr(at, 30000);
      char size[16];
      std::snprintf(size, sizeof size, "%zx", piece.size());
      chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    // The third form gives neither a length nor chunks, so its body ends where the input does.
    return std::vector<std::string>{
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        chunked,
        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body,
    };
  };
  const std::string at_limit(kLimit, 'a');
  for (const std::string& answer : framings(at_limit)) {
    const ParsedAnswer a = parse_answer(answer, "GET", 70000, kLimit);
    ASSERT_FALSE(a.error.has_value()) << *a.error;
    EXPECT_EQ(a.response.body, at_limit);
  }
  for (const std::string& answer : framings(at_limit + "b")) {
    // Only the start of the answer goes into the trace, enough to tell the framings apart without
    // printing 100000 bytes.
    SCOPED_TRACE(answer.substr(0, 60));
    const ParsedAnswer a = parse_answer(answer, "GET", 70000, kLimit);
    EXPECT_EQ(a.error.value_or(""),
              "answer larger than 100000 bytes (ORVIK_MAX_ANSWER_MB sets the limit)");
    EXPECT_FALSE(a.reusable);
  }
  // A lying length is refused before a byte of the body is read.
  const ParsedAnswer huge =
      parse_answer("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc", "GET", 61, kLimit);
  EXPECT_TRUE(huge.error.has_value());
}

}  // namespace
}  // namespace orv
