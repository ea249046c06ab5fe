// The HTTP layer against small servers of its own: TLS with certificate and
// name checks, redirects, chunked answers and proxies from the environment.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "core/http.h"
#include "support.h"
#include "util/strings.h"

namespace orv {
namespace {

// A server on a free loopback port, served from a thread until destroyed.
template <typename Server>
struct Running {
  // Hands its arguments to the server's own constructor, so one template holds a plain server
  // built from nothing and a TLS server built from its certificate and key paths.
  template <typename... Args>
  explicit Running(Args&&... args) : server(std::forward<Args>(args)...) {}
  // Call once, after the routes and settings are in place. Binding happens before the thread
  // starts, so port is valid on return, and the wait for is_running() means a later stop() finds a
  // server that is listening. A failed assertion leaves this function without starting a thread,
  // which is why the destructor asks joinable().
  void start() {
    // One request per connection unless a test says otherwise: stop() would
    // wait for kept-alive connections to time out.
    if (!keep_alive) server.set_keep_alive_max_count(1);
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  // stop() makes the listening call return; joining first would wait forever.
  ~Running() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  Server server;
  // Read once by start(), so a test has to set it before that call.
  bool keep_alive = false;
  int port = 0;
  std::thread thread;
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (const char* old = getenv(name)) m_old = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again; one that was set but empty gets its empty value
    // back.
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  // Just the pointer is kept, so the name must outlive the object. The callers pass string
  // literals.
  const char* m_name;
  std::optional<std::string> m_old;
};

// For requests that should succeed. A failure is recorded but does not end the test: the caller
// goes on with a default response, and its own checks then fail too.
HttpResponse get(const std::string& url,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  auto r = http_send(HttpRequest{"GET", url, headers, std::nullopt}, std::chrono::seconds(20));
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : HttpResponse{};
}

// A self-signed certificate for `names` (subjectAltName entries).
struct Certificate {
  // Paths inside the temporary directory, not the contents of the files.
  std::string cert, key;
};
// The subject is the same for each certificate, so `names` alone decides which hosts it fits.
// -nodes leaves the key without a passphrase, so a server can load it unattended.
Certificate make_certificate(const test::TempDir& dir, const std::string& stem,
                             const std::string& names) {
  Certificate c{dir.file(stem + ".crt"), dir.file(stem + ".key")};
  auto r = test::run_program(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=orvcli test",
       "-addext", "subjectAltName=" + names, "-keyout", c.key, "-out", c.cert},
      {});
  EXPECT_EQ(r.status, 0) << r.err;
  return c;
}

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test meets the two
    // certificates while they are empty.
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
    // `good` covers both hosts the tests connect to. `other` covers neither, so it fails the name
    // check even when it is trusted.
    good = make_certificate(dir, "good", "DNS:localhost,IP:127.0.0.1");
    other = make_certificate(dir, "other", "DNS:other.example");
  }
  // Returned through a pointer because the serving thread holds the address of the Running object,
  // which therefore must not move. Dropping the pointer stops the server.
  std::unique_ptr<Running<httplib::SSLServer>> serve(const Certificate& c) {
    auto s = std::make_unique<Running<httplib::SSLServer>>(c.cert.c_str(), c.key.c_str());
    s->server.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("hello " + req.get_header_value("X-Probe"), "text/plain");
    });
    s->server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "application/octet-stream");
    });
    s->start();
    return s;
  }
  test::TempDir dir;
  Certificate good, other;
};

TEST_F(HttpsTest, TrustedCertificateAndMatchingNameWork) {
  auto s = serve(good);
  // A self-signed certificate is its own issuer, so naming it as the trust file is enough to make
  // it verify.
  ScopedEnv trust("SSL_CERT_FILE", good.cert);
  const std::string port = std::to_string(s->port);
  // The first host matches the certificate's IP entry, the second its DNS entry; the two are
  // compared by different rules.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto r = get("https://" + host + ":" + port + "/hello", {{"X-Probe", "tls"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello tls");
  }
  // 2,097,152 bytes. A TLS record holds at most 16,384 bytes of content, so the body takes at
  // least 128 records each way and has to be put together from many reads and writes.
  const std::string big(2 << 20, 'z');
  auto r = http_send(HttpRequest{"POST", "https://127.0.0.1:" + port + "/echo", {}, big},
                     std::chrono::seconds(20));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body.size(), big.size());
  EXPECT_EQ(r->body, big);
}

TEST_F(HttpsTest, UntrustedOrMisnamedCertificatesAreRefused) {
  struct Case {
    const Certificate* served;
    const Certificate* trusted;
    const char* host;
  };
  const Case cases[] = {
      {&other, &good, "127.0.0.1"},  // nobody vouches for the server's certificate
      {&good, &other, "127.0.0.1"},
      {&other, &other, "127.0.0.1"},  // trusted, but made out to another name
  };
  // Each case needs a server of its own, since the certificate is fixed when the server is
  // constructed. Server and trust setting both end with the iteration.
  for (const auto& c : cases) {
    auto s = serve(*c.served);
    ScopedEnv trust("SSL_CERT_FILE", c.trusted->cert);
    const std::string url =
        std::string("https://") + c.host + ":" + std::to_string(s->port) + "/hello";
    auto r = http_send(HttpRequest{"GET", url, {}, std::nullopt}, std::chrono::seconds(20));
    ASSERT_FALSE(r.ok()) << "served " << r->body;
    EXPECT_NE(r.error().message.find("failed to verify certificate"), std::string::npos)
        << r.error().message;
    // rfind with position 0 finds the text only at the very start, so this checks that the message
    // begins with the method and the quoted URL.
    EXPECT_EQ(r.error().message.rfind("Get \"" + url + "\": ", 0), 0u) << r.error().message;
  }
}

// The program loads OpenSSL only when it first needs it: its TLS connection,
// certificate check and errors work as the library's do when linked.
TEST_F(HttpsTest, TheProgramSpeaksTlsThroughTheLibraryItLoads) {
  auto s = std::make_unique<Running<httplib::SSLServer>>(good.cert.c_str(), good.key.c_str());
  std::string seen;
  s->server.Post("/api/cli", [&](const httplib::Request& req, httplib::Response& res) {
    // Filled on the server's thread. The run that does not trust the certificate ends before it
    // sends a request, so the text checked at the end comes from the trusted run.
    seen = req.body;
    res.set_content(R"({"ok":true,"value":[{"code":"M-7","name":"Wire"}]})", "application/json");
  });
  s->start();
  test::TempDir home;
  std::filesystem::create_directories(home.file(".config/orvcli"));
  // Both addresses lead to the same TLS server, so the direct attempt after a failed proxy call
  // meets the same certificate check and cannot hide the refusal.
  test::write_file(home.file(".config/orvcli/config.json"),
                   R"({"base_url":"https://127.0.0.1:)" + std::to_string(s->port) +
                       R"(","convex_url":"https://127.0.0.1:)" + std::to_string(s->port) +
                       R"(","token":"t"})");
  // When the proxy cannot be reached the deployment is asked directly, with
  // a token signed by HMAC: the digest comes from the loaded library too.
  test::write_file(home.file("credentials.json"),
                   R"({"token_hash_key":")" + std::string(64, 'a') + R"("})");
  struct Case {
    const Certificate* trusted;
    int status;
    const char* says;
  };
  for (const Case& c : {Case{&good, 0, "M-7"}, Case{&other, 1, "failed to verify certificate"}}) {
    auto r = test::run_orvcli({"materials", "list", "-o", "json"},
                              {{"HOME", home.path()},
                               {"ORVIK_CREDENTIALS", home.file("credentials.json")},
                               {"SSL_CERT_FILE", c.trusted->cert}});
    EXPECT_EQ(r.status, c.status) << r.err;
    // The success text and the error text may come out on different streams, so both are searched
    // together.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
  EXPECT_NE(seen.find("dashboard:listMaterials"), std::string::npos) << seen;
}

// One server whose routes are steered by the test: /to redirects with the status and target named
// in its query, and /dir/echo reports what arrived there. The address in `base` can be built only
// after start(), since the port is 0 until then.
class PlainHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv.server;
    s.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("status"));
      res.set_header("Location", req.get_param_value("where"));
    });
    s.Post("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("status"));
      res.set_header("Location", req.get_param_value("where"));
    });
    // Puts method, path, body and two headers into one line, so a single comparison shows what a
    // redirect kept and what it dropped. A missing header leaves nothing after its "=".
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.path + " body=" + req.body +
                          " auth=" + req.get_header_value("Authorization") +
                          " probe=" + req.get_header_value("X-Probe"),
                      "text/plain");
    };
    s.Get("/agents", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen;
      // Collects each matching header in brackets, so a default sent beside the caller's own would
      // show up as two pairs of brackets, not one.
      for (const auto& [name, value] : req.headers)
        if (equal_fold(name, "User-Agent")) seen += "[" + value + "]";
      res.set_content(seen, "text/plain");
    });
    s.Get("/dir/echo", echo);
    s.Post("/dir/echo", echo);
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/loop");
    });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 300000) {
          sink.done();
          return true;
        }
        // The offset counts the bytes written so far: 0 gives a block of 'a', 100000 of 'b',
        // 200000 of 'c', and at 300000 the branch above ends the body.
        std::string part(100000, static_cast<char>('a' + offset / 100000));
        sink.write(part.data(), part.size());
        return true;
      });
    });
    srv.start();
    base = "http://127.0.0.1:" + std::to_string(srv.port);
  }
  // Posts to /to, which redirects to `where`. The target is escaped so that its own slashes,
  // colons or query marks stay inside the parameter. Authorization and X-Probe go along to show
  // which headers survive the redirect.
  Result<HttpResponse> post_to(int status, const std::string& where) {
    return http_send(
        HttpRequest{"POST",
                    base + "/to?status=" + std::to_string(status) + "&where=" + query_escape(where),
                    {{"Authorization", "Bearer s3cret"}, {"X-Probe", "1"}},
                    std::string("payload")},
        std::chrono::seconds(20));
  }
  Running<httplib::Server> srv;
  std::string base;
};

TEST_F(PlainHttpTest, MethodAndBodyFollowTheStatus) {
  struct Case {
    int status;
    std::string want;
  };
  // After 301, 302 and 303 the POST becomes a GET without its body; 307 and 308 repeat method and
  // body. The target is on the same host, so the bearer header stays in all five.
  const Case cases[] = {
      {301, "GET /dir/echo body= auth=Bearer s3cret probe=1"},
      {302, "GET /dir/echo body= auth=Bearer s3cret probe=1"},
      {303, "GET /dir/echo body= auth=Bearer s3cret probe=1"},
      {307, "POST /dir/echo body=payload auth=Bearer s3cret probe=1"},
      {308, "POST /dir/echo body=payload auth=Bearer s3cret probe=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto r = post_to(c.status, "/dir/echo");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.want);
  }
}

TEST_F(PlainHttpTest, LocationsResolveAndCredentialsStayWithTheirHost) {
  const std::string port = std::to_string(srv.port);
  struct Case {
    std::string where;
    std::string want;
  };
  // All are sent with 307, so a lost body or method would show as well. The second target has no
  // scheme and must take http from the URL that redirected to it.
  const Case cases[] = {
      {"dir/echo", "POST /dir/echo body=payload auth=Bearer s3cret probe=1"},  // relative to /to
      {"//127.0.0.1:" + port + "/dir/echo",
       "POST /dir/echo body=payload auth=Bearer s3cret probe=1"},
      // Another host name for the same server: the bearer secret is not passed on.
      {"http://localhost:" + port + "/dir/echo", "POST /dir/echo body=payload auth= probe=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    auto r = post_to(307, c.where);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->body, c.want);
  }
  // /loop redirects to itself, so only the redirect limit ends this. The error names the URL first
  // asked for.
  auto loop =
      http_send(HttpRequest{"GET", base + "/loop", {}, std::nullopt}, std::chrono::seconds(20));
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().message, "Get \"" + base + "/loop\": stopped after 10 redirects");
  // A redirect may not lead out of HTTP: the file URL has to be refused for its scheme.
  auto elsewhere = post_to(302, "file:///etc/passwd");
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_NE(elsewhere.error().message.find("unsupported protocol scheme \"file\""),
            std::string::npos);
}

TEST_F(PlainHttpTest, TheCallersUserAgentReplacesOursInAnyLetterCase) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string seen;
  };
  // The caller's header must replace the default, not join it. The last case guards against
  // matching a part of the name: X-User-Agent is another header, so the default is still sent.
  const Case cases[] = {
      {{}, "[orvcli]"},
      {{{"User-Agent", "mine/1"}}, "[mine/1]"},
      {{{"user-AGENT", "mine/2"}}, "[mine/2]"},
      {{{"X-User-Agent", "no"}}, "[orvcli]"},
  };
  for (const auto& c : cases) {
    auto r = http_send(HttpRequest{"GET", base + "/agents", c.headers, std::nullopt},
                       std::chrono::seconds(20));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->body, c.seen);
  }
}

TEST_F(PlainHttpTest, ChunkedAnswersAreDecoded) {
  auto r = get(base + "/chunked");
  EXPECT_EQ(r.status, 200);
  // An assertion, because substr below throws if the body is shorter than its start position.
  ASSERT_EQ(r.body.size(), 300000u);
  EXPECT_EQ(r.body.substr(0, 3), "aaa");
  // Offset 150000 lies in the middle of the second block of 100,000, and 299997 starts the last
  // three bytes of the third.
  EXPECT_EQ(r.body.substr(150000, 3), "bbb");
  EXPECT_EQ(r.body.substr(299997), "ccc");
  EXPECT_FALSE(r.read_error.has_value());
}

TEST_F(PlainHttpTest, ProxiesFromTheEnvironment) {
  // The test server plays the proxy: it sees the whole URL as the target.
  srv.server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    // Added after the routes from SetUp, which are tried first. /dir/echo therefore still answers
    // for itself, and "proxied" marks a request that none of them took.
    res.set_content("proxied " + req.target, "text/plain");
  });
  {
    // The inner block ends both settings, so the unreachable proxy further down is not bypassed by
    // this NO_PROXY.
    ScopedEnv proxy("HTTP_PROXY", base);
    auto r = get("http://orvik-nowhere.example/some/path?q=1");
    EXPECT_EQ(r.body, "proxied http://orvik-nowhere.example/some/path?q=1");

    // Loopback addresses and NO_PROXY names are reached directly.
    ScopedEnv no_proxy("NO_PROXY", "other.example, .orvik-nowhere.example");
    auto direct = http_send(HttpRequest{"GET", "http://orvik-nowhere.example/", {}, std::nullopt},
                            std::chrono::seconds(20));
    ASSERT_FALSE(direct.ok());
    // A failed name lookup shows that the program tried the host itself; through the proxy the
    // request would have been answered. The matching entry has a blank before it and a leading
    // dot, and still covers the bare name.
    EXPECT_NE(direct.error().message.find("lookup orvik-nowhere.example"), std::string::npos)
        << direct.error().message;
    // HTTP_PROXY is still set here, so an answer from the echo route means that loopback went past
    // the proxy.
    EXPECT_EQ(get(base + "/dir/echo").body, "GET /dir/echo body= auth= probe=");
  }
  ScopedEnv unreachable("HTTP_PROXY", "http://127.0.0.1:1");
  auto r = http_send(HttpRequest{"GET", "http://orvik-nowhere.example/", {}, std::nullopt},
                     std::chrono::seconds(20));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(
      r.error().message.find("proxyconnect tcp: dial tcp 127.0.0.1:1: connect: Connection refused"),
      std::string::npos)
      << r.error().message;
}

TEST(KeepAlive, ConnectionsAreReusedUntilTheServerCloses) {
  Running<httplib::Server> srv;
  srv.keep_alive = true;
  srv.server.set_keep_alive_max_count(3);  // the third answer says "Connection: close"
  // Ending the test stops the server while the fourth connection may still be idle; one second
  // bounds that wait.
  srv.server.set_keep_alive_timeout(1);
  srv.server.Post("/port", [](const httplib::Request& req, httplib::Response& res) {
    // The client's own port as the server sees it. Equal answers mean that the same connection was
    // used.
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  srv.start();
  const std::string url = "http://127.0.0.1:" + std::to_string(srv.port) + "/port";
  std::vector<std::string> ports;
  // Requests 1 to 3 use up the connection's limit of three, so the fourth has to open a new one.
  for (int i = 0; i < 4; ++i) {
    auto r = http_send(HttpRequest{"POST", url, {}, std::string("x")}, std::chrono::seconds(20));
    ASSERT_TRUE(r.ok()) << r.error().message;
    ports.push_back(r->body);
  }
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
  EXPECT_NE(ports[2], ports[3]) << "a connection the server closes is not used again";
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Answers one connection with scripted pieces, a pause between them, then
// closes it.
class ScriptedServer {
 public:
  // The socket listens before the constructor returns, so a client can connect at once and waits
  // in the queue until the thread accepts it. The pieces move into the thread's function and need
  // nothing from the caller afterwards.
  explicit ScriptedServer(std::vector<std::string> pieces) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(m_listen, 1), 0);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    // The address was bound with port 0; getsockname has just filled in the port the system chose.
    port = ntohs(a.sin_port);
    m_thread = std::thread([this, pieces = std::move(pieces)] {
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      // The request is read to the end of its headers before anything is sent: closing a socket
      // with unread input can reset the connection and lose the answer.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      for (const auto& p : pieces) {
        ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
        // Gives each piece time to arrive by itself, so the client has to join several reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(fd);
    });
  }
  // The thread ends after serving one connection, so each server needs a client to connect, or the
  // join waits in accept. The listening socket is closed last because the thread uses it.
  ~ScriptedServer() {
    m_thread.join();
    ::close(m_listen);
  }
  int port = 0;

 private:
  int m_listen = -1;
  std::thread m_thread;
};

TEST(ContentLength, TheBodyIsExactlyTheDeclaredLength) {
  struct Case {
    std::vector<std::string> pieces;
    std::string body;
    std::string read_error;  // empty: none
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ";
  // The first case sends 10 bytes where 5 are declared, and "EXTRA" is cut off. In the third,
  // "hel", "lo" and "world" make up the 10, and "!!" is dropped. The last closes after 5 of 10
  // bytes.
  const Case cases[] = {
      {{head + "5\r\n\r\nhelloEXTRA"}, "hello", ""},
      {{head + "10\r\n\r\nhello", "world"}, "helloworld", ""},
      {{head + "10\r\n\r\n", "hel", "lo", "world!!"}, "helloworld", ""},
      {{head + "0\r\n\r\n"}, "", ""},
      {{head + "10\r\n\r\nhello"}, "hello", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces.front() + "|" + std::to_string(c.pieces.size()));
    ScriptedServer srv(c.pieces);
    auto r = http_send(
        HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(srv.port) + "/", {}, std::nullopt},
        std::chrono::seconds(20));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->body, c.body);
    // A body cut short is not a failed request: the result is still ok and keeps the 5 bytes that
    // came, with the reason held in read_error.
    EXPECT_EQ(r->read_error.value_or(""), c.read_error);
  }
}

}  // namespace
}  // namespace orv
