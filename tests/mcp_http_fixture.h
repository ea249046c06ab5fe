// The MCP HTTP transport in process, on a free loopback port, in front of
// the sandbox, with a clock the test moves by hand.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "mcp/http_transport.h"
#include "mcp_fixture.h"
#include "net/http_server.h"

namespace orv::mcp::testing {

// An OAuth client's redirect URI, and the PKCE pair of RFC 7636's example.
inline constexpr const char* kRedirect = "https://chat.example.com/api/mcp/auth_callback";
inline constexpr const char* kVerifier = "dBjftJeZ4CVP-mJ0kXrxatG0hU_eVGjYCQQQ5gqk3ZTexB1U";
inline constexpr const char* kChallenge = "0ANf0Xup4UgaGa-I2JVbYks4Dz3haqKqJd6Y78jOzHI";

class McpHttpFixture : public McpFixture {
 protected:
  void TearDown() override {
    stopServer();
    McpFixture::TearDown();
  }

  // Starts the transport with these settings (address unused: always a free
  // loopback port).
  void startServer(HttpServeSettings settings, const Catalogue* tools = nullptr) {
    mcpEnv = std::make_unique<McpEnv>(env(tools));
    mcpEnv->toolsets = sessionStart;
    McpHttpOptions options;
    options.maxSessions = maxSessions;
    options.maxSessionsPerLogin = maxSessionsPerLogin;
    options.settings = std::move(settings);
    options.clock = [this] { return start + std::chrono::seconds(offset.load()); };
    options.maxPendingCodes = maxPendingCodes;
    net::HttpServer::Limits limits;
    limits.max_body_bytes = 16 * 1024 * 1024;
    server = std::make_unique<net::HttpServer>(limits);
    service = std::make_unique<McpHttpService>(*mcpEnv, std::move(options));
    service->install(*server);
    ASSERT_TRUE(server->bind("127.0.0.1", 0).ok());
    thread = std::thread([this] { (void)server->serve(); });
  }

  void stopServer() {
    if (!server) return;
    server->stop();
    if (thread.joinable()) thread.join();
    server.reset();
  }

  int port() const { return server->port(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
  httplib::Client http() const {
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(60, 0);
    return c;
  }
  void advance(std::chrono::seconds by) { offset += by.count(); }

  // A raw connection to the server, for requests a library would not send.
  int connectFd() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }

  std::unique_ptr<McpEnv> mcpEnv;
  std::unique_ptr<net::HttpServer> server;
  std::unique_ptr<McpHttpService> service;
  std::thread thread;
  OAuthTime start = std::chrono::system_clock::now();
  std::atomic<long long> offset{0};
  size_t maxPendingCodes = kMaxPendingCodes;
  // Set before startServer: the toolsets each session starts from (the
  // server then serves sessions), and the caps on sessions.
  DynamicToolsets* sessionStart = nullptr;
  size_t maxSessions = kMaxSessions;
  size_t maxSessionsPerLogin = kMaxSessionsPerLogin;
};

}  // namespace orv::mcp::testing
