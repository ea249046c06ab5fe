// HTTP/1.1 parsing by hand (the program's own readers) against Boost.Beast's
// http::parser, on the same in-memory messages: a JSON-RPC request as
// `rpc serve` gets it, a chunked MCP request, and a backend answer with a
// length and with chunks. Prints ns per message for each; every parser must
// read the same body, or the run fails.
//
//   bench/http_parse_bench.sh   (builds this with the release flags, needs libboost-dev)
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/http.h"
#include "net/http_server.h"

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// Runs f n/10 times untimed, then n times against the clock, and returns the mean in nanoseconds.
// With n = 200000 that is 20000 warm-up calls. n is the divisor, so it has to be positive.
template <typename F>
double ns_per(int n, F&& f) {
  for (int i = 0; i < n / 10; ++i) f();  // warm-up
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

// Ends the run with status 1 at the first mismatch, before later rows are measured.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::exit(1);
  }
}

// Returns the parsed body, or a text starting with "error: " that matches none of the expected
// bodies, so a parse failure surfaces through check(). Passing head as true makes a response
// parser expect no body after the header.
template <bool Request>
std::string beast_body(const std::string& bytes, bool head = false) {
  http::parser<Request, http::string_body> p;
  p.body_limit(64 * 1024 * 1024);
  p.header_limit(64 * 1024);
  if constexpr (!Request) p.skip(head);
  boost::beast::error_code ec;
  size_t used = p.put(boost::asio::buffer(bytes), ec);
  // need_more only says that the parser wants further input, so it is cleared and the conditions
  // below decide how to go on.
  if (ec == http::error::need_more) ec = {};
  // Without the eager option put() can return after the header or one piece of the body, so the
  // unread rest is offered again from offset used.
  while (!ec && !p.is_done() && used < bytes.size()) {
    used += p.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
  }
  // Signals the end of input, which turns a message that is still incomplete into an error instead
  // of a short body.
  if (!p.is_done() && !ec) p.put_eof(ec);
  if (ec) return "error: " + ec.message();
  return p.get().body();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200000;
  const std::string rpc_body =
      R"({"jsonrpc":"2.0","id":1,"method":"materials.get","params":{"code":"KBL-0001"}})";
  const std::string rpc =
      "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:8322\r\nUser-Agent: wrk\r\n"
      "Accept: */*\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(rpc_body.size()) + "\r\n\r\n" + rpc_body;
  const std::string mcp =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nAccept: application/json, "
      "text/event-stream\r\nContent-Type: application/json\r\n"
      "Mcp-Session-Id: 5f1c0d2a\r\nTransfer-Encoding: chunked\r\n\r\n" +
      [&] {
        // Chunk sizes are hexadecimal: the 78 bytes of rpc_body are announced as "4e".
        char size[16];
        std::snprintf(size, sizeof size, "%zx", rpc_body.size());
        return std::string(size) + "\r\n" + rpc_body + "\r\n0\r\n\r\n";
      }();
  const std::string answer_body(2000, 'x');
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nDate: Tue, 15 "
      "Dec 2026 12:00:00 GMT\r\nContent-Length: 2000\r\n\r\n" +
      answer_body;
  std::string chunked_answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Four chunks of 0x1f4 = 500 bytes add up to the 2000 of answer_body, so both answers are
  // checked against the same string.
  for (int i = 0; i < 4; ++i) chunked_answer += "1f4\r\n" + std::string(500, 'x') + "\r\n";
  chunked_answer += "0\r\n\r\n";

  orv::net::HttpLimits limits;
  const size_t whole = static_cast<size_t>(-1);
  // Each benchmark text holds a single request, so the first entry is the one wanted.
  auto ours_request = [&](const std::string& bytes) {
    return orv::net::read_requests(bytes, limits, whole).front().request.body;
  };
  auto ours_answer = [&](const std::string& bytes) {
    return orv::parse_answer(bytes, "GET", whole).response.body;
  };
  // Both parsers have to agree on all four messages before any timing starts.
  check(ours_request(rpc) == rpc_body && beast_body<true>(rpc) == rpc_body, "rpc request");
  check(ours_request(mcp) == rpc_body && beast_body<true>(mcp) == rpc_body, "mcp request");
  check(ours_answer(answer) == answer_body && beast_body<false>(answer) == answer_body, "answer");
  check(ours_answer(chunked_answer) == answer_body &&
            beast_body<false>(chunked_answer) == answer_body,
        "chunked answer");

  // Points at the strings above instead of copying them; request selects which pair of readers a
  // row runs.
  struct Row {
    const char* name;
    const std::string* bytes;
    bool request;
  };
  const Row rows[] = {{"rpc request (length)", &rpc, true},
                      {"mcp request (chunked)", &mcp, true},
                      {"answer (length, 2 kB)", &answer, false},
                      {"answer (chunked, 2 kB)", &chunked_answer, false}};
  std::printf("%-24s %12s %12s\n", "message", "ours ns", "beast ns");
  for (const auto& r : rows) {
    // Being volatile, the sum keeps the optimizer from dropping the parses as unused work.
    volatile size_t sink = 0;
    // Parser setup and handing back the body as a string count towards the time on both sides.
    const double ours = ns_per(n, [&] {
      sink = sink + (r.request ? ours_request(*r.bytes) : ours_answer(*r.bytes)).size();
    });
    const double beast = ns_per(n, [&] {
      sink = sink + (r.request ? beast_body<true>(*r.bytes) : beast_body<false>(*r.bytes)).size();
    });
    std::printf("%-24s %12.0f %12.0f\n", r.name, ours, beast);
  }
  return 0;
}
