// Driver of bench/mcp_stdio.sh. Times, against a running sandbox:
//   direct  N POSTs of dashboard:getMaterialByCode to the CLI proxy over one
//           keep-alive connection;
//   mcp     the same N backend requests as sequential tools/call round trips
//           of orvik_materials_get through `orvcli mcp serve` on a pipe;
//   list    M tools/list round trips through the same server.
// Prints one line per measurement and the ratios.
//
//   mcp_bench ORVCLI BASE_URL TOKEN N M   (HOME/ORVIK_CREDENTIALS from the environment)
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "mcp_child.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

using bench::die;

// A keep-alive HTTP/1.1 client on one socket. The sandbox writes an answer's
// head and body separately without TCP_NODELAY, so a client that delays its
// ACKs would wait up to 40 ms for every body; quick ACKs keep the measure on
// the backend's own time.
class KeepAliveClient {
 public:
  KeepAliveClient(const std::string& host, int port) : m_host(host), m_port(port) { open(); }
  ~KeepAliveClient() { ::close(m_fd); }

  // Connections opened; the server ends a keep-alive connection after a few
  // requests (httplib: 5), as HTTP allows.
  int connections() const { return m_opened; }

  // One request; the answer's status and body.
  std::pair<int, std::string> send(const std::string& request) {
    if (m_reopen) {
      ::close(m_fd);
      open();
    }
    for (size_t done = 0; done < request.size();) {
      ssize_t n = ::write(m_fd, request.data() + done, request.size() - done);
      if (n <= 0) die("write failed");
      done += static_cast<size_t>(n);
    }
    std::string buf;
    size_t head_end = std::string::npos, length = 0;
    char chunk[65536];
    for (;;) {
      int yes = 1;
      ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &yes, sizeof yes);
      ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (n <= 0) die("connection closed after: " + buf.substr(0, 300));
      buf.append(chunk, static_cast<size_t>(n));
      if (head_end == std::string::npos) {
        head_end = buf.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        std::string head = buf.substr(0, head_end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = head.find("content-length:");
        if (at == std::string::npos) die("answer without Content-Length");
        length = std::stoul(head.substr(at + 15));
        m_reopen = head.find("connection: close") != std::string::npos;
        head_end += 4;
      }
      if (buf.size() >= head_end + length) {
        int status = std::stoi(buf.substr(9, 3));
        return {status, buf.substr(head_end, length)};
      }
    }
  }

 private:
  void open() {
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(m_host.c_str(), std::to_string(m_port).c_str(), &hints, &res) != 0 || !res)
      die("cannot resolve " + m_host);
    m_fd = ::socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    if (m_fd < 0 || ::connect(m_fd, res->ai_addr, res->ai_addrlen) != 0) die("cannot connect");
    freeaddrinfo(res);
    int yes = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    m_reopen = false;
    ++m_opened;
  }

  std::string m_host;
  int m_port;
  int m_fd = -1;
  bool m_reopen = false;
  int m_opened = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) die("usage: mcp_bench ORVCLI BASE_URL TOKEN N M");
  const std::string orvcli = argv[1], base = argv[2], token = argv[3];
  const int n = std::stoi(argv[4]), m = std::stoi(argv[5]);
  const int warmup = 50;
  ::signal(SIGPIPE, SIG_IGN);

  const std::string body =
      R"({"type":"query","fn":"dashboard:getMaterialByCode","args":{"code":"KBL-0001"}})";
  // The direct client also offers compressed answers, as general HTTP clients
  // do; the sandbox answers uncompressed either way (the program's client
  // asks for none), and the "no compression" run below shows the difference.
  const std::string encodings = "deflate, gzip, br, zstd";
  auto check = [](int status, const std::string& answer) {
    if (status != 200 || answer.empty())
      die("direct request failed: " + std::to_string(status) + " " + answer.substr(0, 200));
  };

  // direct, one keep-alive connection
  const std::string hostport = base.substr(base.find("://") + 3);
  const std::string host = hostport.substr(0, hostport.rfind(':'));
  const int port = std::stoi(hostport.substr(hostport.rfind(':') + 1));
  KeepAliveClient keep(host, port);
  const std::string request =
      "POST /api/cli HTTP/1.1\r\nHost: " + hostport + "\r\nAuthorization: Bearer " + token +
      "\r\nAccept-Encoding: " + encodings +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  auto direct_once = [&] {
    auto [status, answer] = keep.send(request);
    check(status, answer);
  };
  for (int i = 0; i < warmup; ++i) direct_once();

  // direct, keep-alive, no compression offered: the backend's own pace
  const std::string plain_request =
      "POST /api/cli HTTP/1.1\r\nHost: " + hostport + "\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  auto plain_once = [&] {
    auto [status, answer] = keep.send(plain_request);
    check(status, answer);
    if (answer.find("KBL-0001") == std::string::npos) die("unexpected answer: " + answer);
  };
  for (int i = 0; i < warmup; ++i) plain_once();

  // direct, a new connection per request (what the program's client does)
  httplib::Client fresh(base);
  fresh.set_keep_alive(false);
  fresh.set_tcp_nodelay(true);
  fresh.set_decompress(false);
  httplib::Headers headers = {{"Authorization", "Bearer " + token}, {"Accept-Encoding", encodings}};
  auto fresh_once = [&] {
    auto r = fresh.Post("/api/cli", headers, body, "application/json");
    if (!r) die("direct request failed");
    check(r->status, r->body);
  };
  for (int i = 0; i < warmup; ++i) fresh_once();

  // mcp
  bench::McpChild server(orvcli);
  server.roundTrip(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_materials_get","arguments":{"code":"KBL-0001"}}})";
  auto mcp_once = [&] {
    std::string reply = server.roundTrip(call);
    if (reply.find("KBL-0001") == std::string::npos || reply.find("isError") != std::string::npos)
      die("tools/call failed: " + reply.substr(0, 300));
  };
  for (int i = 0; i < warmup; ++i) mcp_once();
  // The machine is shared: the four ways take turns in rounds, so that a
  // busy spell weighs on all of them alike.
  double direct = 0, direct_plain = 0, direct_fresh = 0, mcp = 0;
  const int rounds = 20;
  for (int r = 0; r < rounds; ++r) {
    const int k = n / rounds + (r < n % rounds ? 1 : 0);
    auto timed = [k](auto&& once) {
      auto t = Clock::now();
      for (int i = 0; i < k; ++i) once();
      return seconds_since(t);
    };
    direct += timed(direct_once);
    direct_plain += timed(plain_once);
    direct_fresh += timed(fresh_once);
    mcp += timed(mcp_once);
  }

  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  size_t list_bytes = 0;
  for (int i = 0; i < warmup; ++i) list_bytes = server.roundTrip(list).size();
  auto t0 = Clock::now();
  for (int i = 0; i < m; ++i) server.roundTrip(list);
  const double listing = seconds_since(t0);

  std::printf("direct keep-alive HTTP   %d requests  %.3f s  %.1f us/request  (%d connections)\n",
              n, direct, direct / n * 1e6, keep.connections());
  std::printf("  same, no compression  %d requests  %.3f s  %.1f us/request\n", n, direct_plain,
              direct_plain / n * 1e6);
  std::printf("direct, new connections  %d requests  %.3f s  %.1f us/request\n", n, direct_fresh,
              direct_fresh / n * 1e6);
  std::printf("MCP stdio tools/call     %d requests  %.3f s  %.1f us/request\n", n, mcp,
              mcp / n * 1e6);
  std::printf("ratio MCP/direct keep-alive        %.2fx (bar: 1.30x)\n", mcp / direct);
  std::printf("ratio MCP/direct new connections  %.2fx (the MCP layer's own share)\n",
              mcp / direct_fresh);
  std::printf(
      "tools/list               %d replies of %zu bytes  %.3f s  %.0f per second (bar: 1000)\n", m,
      list_bytes, listing, m / listing);
  return 0;
}
