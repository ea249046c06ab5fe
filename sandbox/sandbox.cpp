/*
 * Runs a group of HTTP servers inside one process, each on its own port and all working on one
 * shared State. Constructing a Sandbox builds the sample data and fills one router per service;
 * start() then binds every port before it launches the listener threads, and stop() ends and joins
 * them. Each request passes through Impl::handle, which journals it, looks for a matching fault
 * and either answers with that or dispatches to the service's router. Separate mutexes guard the
 * data and sessions, the journal, the faults and the stop flag, because requests run on many
 * worker threads while the owner calls the accessors.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "collaboration_backend.h"
#include "commercial_backend.h"
#include "internal.h"
#include "knowledge_backend.h"

namespace orv::sandbox {

// The label wizard's supplier query and sample rows (wizard_functions.cpp).
void add_wizard_backend(State& st);
// Supplier codes, projects, quotations and the org chart (purchasing_backend.cpp).
void add_purchasing_backend(State& st, std::array<Router, kServiceCount>& routers);

namespace {

struct ServiceInfo {
  Service service;
  const char* name;
};

// Rows must stand in the order of service_index: service_name picks a row by that index without
// comparing the service field. A row out of place would give a service another one's name.
constexpr ServiceInfo kServices[kServiceCount] = {
    {Service::WebApp, "webapp"},
    {Service::Deployment, "deployment"},
    {Service::Site, "site"},
    {Service::Agent, "agent"},
    {Service::LeadFinder, "lead_finder"},
    {Service::ERPNextAgent, "erpnext_agent"},
    {Service::Service8322, "service8322"},
    {Service::Service8323, "service8323"},
    {Service::Service8324, "service8324"},
    {Service::ERPNext, "erpnext"},
    {Service::Download, "download"},
};

}  // namespace

const char* service_name(Service s) {
  return kServices[service_index(s)].name;
}

// Matches the whole name with case, and gives nullopt for anything else.
std::optional<Service> service_from_name(const std::string& name) {
  for (const auto& info : kServices)
    if (name == info.name) return info.service;
  return std::nullopt;
}

// Relies on the services from Agent to Service8324 having consecutive indexes. start() uses the
// same assumption when it spreads their ports upwards from agent_port.
bool is_agent_host_service(Service s) {
  return service_index(s) >= service_index(Service::Agent) &&
         service_index(s) <= service_index(Service::Service8324);
}

// ---- credentials -------------------------------------------------------------

Credentials Credentials::random() {
  const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  Credentials c;
  c.token_hash_key = random_hex(32);
  // The slices below reach position 20 + 12, so this has to be 32 hex digits. Cut 8-4-4-4-12 and
  // joined with hyphens they make a 36-character text in UUID form.
  std::string u = random_hex(16);
  c.default_agent_secret = u.substr(0, 8) + "-" + u.substr(8, 4) + "-" + u.substr(12, 4) + "-" +
                           u.substr(16, 4) + "-" + u.substr(20, 12);
  c.lead_finder_token = random_text(24, alnum);
  c.pokayoke_sync_secret = random_text(24, alnum);
  c.customer_reports_secret = random_text(27, alnum);
  return c;
}

// Throws std::runtime_error when the file cannot be read, is not a JSON object, or lacks one of
// the five keys as a string. The messages name the key or path but do not show a value.
Credentials Credentials::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read credentials file " + path);
  std::stringstream text;
  text << in.rdbuf();
  auto v = parse_json(text.str());
  if (!v || !v->is_object())
    throw std::runtime_error("credentials file " + path + " is not a JSON object");
  auto get = [&](const char* key) {
    auto it = v->find(key);
    if (it == v->end() || !it->is_string())
      throw std::runtime_error(std::string("credentials file lacks ") + key);
    return it->get<std::string>();
  };
  Credentials c;
  c.token_hash_key = get("token_hash_key");
  c.default_agent_secret = get("default_agent_secret");
  c.lead_finder_token = get("lead_finder_token");
  c.pokayoke_sync_secret = get("pokayoke_sync_secret");
  c.customer_reports_secret = get("customer_reports_secret");
  return c;
}

// Writes the same five keys that from_file requires, so its output can be read back; a new
// credential has to be added in both places and in random().
std::string Credentials::to_json() const {
  json v = {{"token_hash_key", token_hash_key},
            {"default_agent_secret", default_agent_secret},
            {"lead_finder_token", lead_finder_token},
            {"pokayoke_sync_secret", pokayoke_sync_secret},
            {"customer_reports_secret", customer_reports_secret}};
  return v.dump(2) + "\n";
}

// ---- state -------------------------------------------------------------------

State::State(Options opts) : options(std::move(opts)) {
  // An empty token_hash_key stands for no credentials at all: the whole set is replaced by random
  // values, including other fields the caller may have filled in.
  if (options.credentials.token_hash_key.empty()) options.credentials = Credentials::random();
  org = {"o57" + std::string(29, '0') + "1", "Orvik Kablo Demo A.Ş.", "orvik-kablo-demo"};
  add_core_functions(functions);
  add_label_functions(functions);
  add_mcp_functions(functions);
  add_tools_orders_functions(functions);
  add_knowledge_functions(functions);
  add_services_functions(functions);
  data = make_sample_data(options.generated_materials);
  // Users are keyed by email, and sessions refer to them by that key.
  users[options.demo_email] = {"u57" + std::string(28, '0') + "01", options.demo_email,
                               options.demo_password, "Ayşe Yılmaz", true};
  users["operator@orvik.example"] = {"u57" + std::string(28, '0') + "02", "operator@orvik.example",
                                     "operator-password", "Mehmet Çağrı Öztürk", false};
  // Benchmarks list the big table first thing; have its text ready.
  if (options.generated_materials > 0) data.text("materials");
}

// Sessions are stored under this keyed hash, not under the token. A token is therefore recognised
// only while token_hash_key stays the same.
std::string State::token_hash(const std::string& token) const {
  return hmac_sha256_hex(options.credentials.token_hash_key, token);
}

// Makes a session for any email and creates a user if the address is new. The token itself is only
// returned, so the caller has to keep it. Earlier sessions of the same user stay valid.
std::string State::issue_token(const std::string& email) {
  std::string token =
      random_text(48, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  std::string hash = token_hash(token);
  std::lock_guard<std::mutex> lock(mu);
  if (!users.count(email)) {
    User u;
    u.id = "u57" + random_hex(14) + "x";
    u.email = email;
    u.full_name = email.substr(0, email.find('@'));
    users[email] = u;
  }
  sessions[hash] = email;
  return token;
}

// Takes mu, which is not recursive, so a caller already holding it would deadlock. An empty hash,
// an unknown one and a session whose user no longer exists all give nullopt.
std::optional<Session> State::session_by_hash(const std::string& hash) const {
  std::lock_guard<std::mutex> lock(mu);
  auto it = sessions.find(hash);
  if (hash.empty() || it == sessions.end()) return std::nullopt;
  auto u = users.find(it->second);
  if (u == users.end()) return std::nullopt;
  return Session{hash, u->second};
}

std::optional<Session> State::session_by_token(const std::string& token) const {
  if (token.empty()) return std::nullopt;
  return session_by_hash(token_hash(token));
}

// The longest matching prefix wins. With faults on "/api" and "/api/query", a request for
// "/api/query?x=1" matches both and gets the second, 10 characters against 4.
std::optional<Fault> State::find_fault(Service s, const httplib::Request& req) const {
  std::lock_guard<std::mutex> lock(fault_mu);
  const Fault* best = nullptr;
  size_t best_len = 0;
  for (const auto& [key, fault] : faults) {
    if (key.first != s) continue;
    // The target still carries the query string and the path does not, so a prefix may be written
    // against either.
    if (!starts_with(req.target, key.second) && !starts_with(req.path, key.second)) continue;
    if (!fault.body_contains.empty() && req.body.find(fault.body_contains) == std::string::npos)
      continue;
    // The test for no match so far lets an empty prefix count: its length 0 is not greater than
    // the initial best_len, yet it should serve as the fallback for the whole service.
    if (!best || key.second.size() > best_len) {
      best = &fault;
      best_len = key.second.size();
    }
  }
  if (!best) return std::nullopt;
  // Returned by value while the lock is held, because best points into the map, which set_fault
  // and clear_faults may change afterwards.
  return *best;
}

void State::sleep_unless_stopping(int ms) {
  std::unique_lock<std::mutex> lock(stop_mu);
  // The predicate guards against spurious wakeups and makes the call return at once if stopping
  // was already set. Otherwise it lasts the full time unless stop() notifies.
  stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

json journal_entry_json(const JournalEntry& e) {
  return {{"service", service_name(e.service)},
          {"method", e.method},
          {"path", e.path},
          {"headers", e.headers},
          {"body", e.body}};
}

// ---- serving -------------------------------------------------------------------

namespace {

// Gives access to the listening socket, to widen httplib's small backlog.
class Server : public httplib::Server {
 public:
  // svr_sock_ is a protected member of httplib's class, hence the subclass.
  int listening_fd() const { return svr_sock_; }
};

// httplib compresses answers for clients that accept it, brotli at its slowest
// quality (seconds for a large list). The sandbox stands in for a transfer of
// plain bytes, so once the journal has the request, its Accept-Encoding goes.
// The request object is httplib's own, non-const one, handed out as const.
void send_uncompressed(const httplib::Request& req) {
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
}

// httplib adds these to a request's headers itself; they were not sent.
bool synthetic_header(const std::string& lower_name) {
  // Expects a name already in lower case; record() converts it before asking.
  return lower_name == "remote_addr" || lower_name == "remote_port" || lower_name == "local_addr" ||
         lower_name == "local_port";
}

// Returns the numeric address and sets port in host byte order. Other address families give an
// empty text and port -1.
std::string address_text(const sockaddr_storage& a, int& port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &in->sin6_addr, buf, sizeof buf);
    port = ntohs(in->sin6_port);
  } else {
    port = -1;
  }
  return buf;
}

struct Endpoints {
  std::string local_addr;
  int local_port = -1;
  std::string peer_addr;
  int peer_port = -1;
};

// Shuts down every connected socket of the process that `pick` chooses;
// returns how many. httplib gives handlers no socket, so they are found among
// the process's descriptors by their endpoints.
int shut_sockets(const std::function<bool(const Endpoints&)>& pick) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  int count = 0;
  while (dirent* ent = readdir(dir)) {
    char* end = nullptr;
    long n = std::strtol(ent->d_name, &end, 10);
    int fd = static_cast<int>(n);
    // The entries "." and ".." fail the number parse and drop out here, as does the descriptor
    // that this directory scan itself has open.
    if (*end != '\0' || fd == dirfd(dir)) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t llen = sizeof local, plen = sizeof peer;
    // getpeername fails on a socket without a peer, so listening sockets are passed over and only
    // connected ones reach pick.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0)
      continue;
    Endpoints e;
    e.local_addr = address_text(local, e.local_port);
    e.peer_addr = address_text(peer, e.peer_port);
    // The socket is shut down but not closed: the descriptor still belongs to the thread using it,
    // and closing it here could let its number be reused under that thread.
    if (pick(e)) {
      ::shutdown(fd, SHUT_RDWR);
      ++count;
    }
  }
  closedir(dir);
  return count;
}

// Ends one request's connection: the client sees it close without an answer.
void shut_connection(const httplib::Request& req) {
  shut_sockets([&req](const Endpoints& e) {
    // All four values are needed to single out one connection. If the client lives in this same
    // process, its own socket has the two ends swapped and does not match.
    return e.local_port == req.local_port && e.peer_port == req.remote_port &&
           e.local_addr == req.local_addr && e.peer_addr == req.remote_addr;
  });
}

const char* kHtmlPage =
    "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n"
    "<body><h1>Bad Gateway</h1><p>The upstream server is temporarily unavailable.</p></body>"
    "</html>\n";

// Announces the whole body, sends its first half and gives up, which closes
// the connection.
void truncate_response(httplib::Response& res) {
  // The provider runs after this function has returned, so the lambda shares ownership of the body
  // instead of referring to res.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  // The type is saved and its header removed because set_content_provider sets a Content-Type of
  // its own.
  std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  // Rounds down: 1001 bytes send 500, and a one-byte body sends none of its content. The length
  // announced stays the full size.
  size_t half = body->size() / 2;
  res.set_content_provider(body->size(), type.empty() ? "text/plain" : type,
                           [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                             // Returning false after the write tells httplib to abandon the
                             // answer, which leaves the client waiting for bytes that do not come
                             // before the close.
                             if (offset < half) sink.write(body->data() + offset, half - offset);
                             return false;
                           });
}

}  // namespace

struct Sandbox::Impl {
  explicit Impl(Options o) : state(std::move(o)) {}

  // Declared before the routers, servers and threads so that it is destroyed after them; the route
  // handlers hold references to it.
  State state;
  std::array<Router, kServiceCount> routers;
  std::array<std::unique_ptr<Server>, kServiceCount> servers;
  std::array<std::thread, kServiceCount> threads;
  // Each flag is set by its listener thread when listening ends. The wait loops in start() and
  // stop() read it so that they do not spin forever on a listener that died.
  std::array<std::atomic<bool>, kServiceCount> finished{};
  std::atomic<int> pools_ready{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
  bool started = false;

  void record(Service s, const httplib::Request& req) {
    JournalEntry e;
    e.service = s;
    e.method = req.method;
    // The target is stored, so journal paths include the query string.
    e.path = req.target;
    for (const auto& [name, value] : req.headers) {
      std::string key = to_lower(name);
      if (synthetic_header(key)) continue;
      // Names are lower-cased, so repeated headers meet under one key and their values are joined:
      // "X-A: 1" and "x-a: 2" become "x-a" with "1, 2".
      auto [it, fresh] = e.headers.emplace(key, value);
      if (!fresh) it->second += ", " + value;
    }
    e.body = req.body;
    // The entry is built before locking, so workers hold the journal mutex only for the append.
    std::lock_guard<std::mutex> lock(state.journal_mu);
    state.journal.push_back(std::move(e));
  }

  void handle(Service s, const httplib::Request& req, httplib::Response& res) {
    // Control requests skip the journal, the faults and the concurrency count. A test can thus
    // still reach them under a fault that covers the whole service, and they do not disturb what
    // it measures.
    bool control = s == Service::WebApp && starts_with(req.path, "/_sandbox/");
    std::optional<Fault> fault;
    if (!control) {
      // Recorded before any fault is applied, so dropped and failed requests appear in the journal
      // too.
      record(s, req);
      fault = state.find_fault(s, req);
      int now = ++in_flight;
      // Raises the maximum without a lock. If now is 5 and seen is 3 but another thread has just
      // stored 6, the exchange fails, seen becomes 6 and the loop ends.
      for (int seen = max_in_flight.load();
           now > seen && !max_in_flight.compare_exchange_weak(seen, now);) {
      }
    }
    // Lowers the count on every way out, early returns and exceptions included. Control requests
    // were not counted, so they carry a null pointer.
    struct Leave {
      std::atomic<int>* counter;
      ~Leave() {
        if (counter) --*counter;
      }
    } leave{control ? nullptr : &in_flight};
    if (fault) {
      switch (fault->kind) {
        case Fault::Kind::Status: {
          // The content type follows the configured body: text that parses as JSON is labelled as
          // JSON, the rest as plain text.
          bool is_json = parse_json(fault->body).has_value();
          res.status = fault->status;
          res.set_content(fault->body, is_json ? "application/json" : "text/plain; charset=utf-8");
          return;
        }
        case Fault::Kind::Html:
          // The page goes out with status 200 even though its text speaks of an error, so a client
          // that looks only at the status takes it for a success.
          res.status = 200;
          res.set_content(fault->body.empty() ? kHtmlPage : fault->body,
                          "text/html; charset=utf-8");
          return;
        case Fault::Kind::Slow:
          // After the delay the request is dispatched as usual; stop() cuts the wait short.
          state.sleep_unless_stopping(fault->delay_ms);
          break;
        case Fault::Kind::Drop:
          // The socket is already shut when httplib tries to write the 500, so the client does not
          // receive it.
          shut_connection(req);
          res.status = 500;
          return;
        // Needs the real answer first, so the cut is made after the dispatch below.
        case Fault::Kind::Truncate:
          break;
      }
    }
    routers[service_index(s)].dispatch(req, res);
    if (fault && fault->kind == Fault::Kind::Truncate) {
      if (res.body.empty()) {
        shut_connection(req);  // nothing to cut in half
        return;
      }
      truncate_response(res);
    }
  }
};

// The order of these calls decides who serves a name that several parts offer, since some of them
// only fill gaps left by earlier ones. No listener runs yet, so functions and routes can be
// registered here without racing requests.
Sandbox::Sandbox(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {
  State& st = m_impl->state;
  auto& r = m_impl->routers;
  add_webapp_routes(r[service_index(Service::WebApp)], st);
  add_control_routes(r[service_index(Service::WebApp)], st);
  add_label_routes(r[service_index(Service::WebApp)], st);
  add_erpnext_webapp_routes(r[service_index(Service::WebApp)], st);
  add_deployment_routes(r[service_index(Service::Deployment)], st);
  add_site_routes(r[service_index(Service::Site)], st);
  for (Service s : {Service::Agent, Service::LeadFinder, Service::ERPNextAgent,
                    Service::Service8322, Service::Service8323, Service::Service8324})
    add_agent_routes(r[service_index(s)], st, s);
  add_erpnext_routes(r[service_index(Service::ERPNext)], st);
  add_download_routes(r[service_index(Service::Download)], st);
  add_operations_backend(st, r);
  add_commercial_backend(st, r);
  add_services_routes(st, r);
  add_rpc_backend(r, st);
  add_interactive_backend(st, r);
  add_wizard_backend(st);
  add_knowledge_routes(r, st);
  add_purchasing_backend(st, r);
  add_collaboration_backend(st, r);
  add_usage_example_rows(st);
}

Sandbox::~Sandbox() {
  // Listener threads have to be joined before Impl goes away, as destroying a joinable std::thread
  // terminates the process.
  stop();
}

// Does nothing when already started, and may be called again after stop(). State, journal and
// faults carry over between runs. On failure it undoes what was started and rethrows.
void Sandbox::start() {
  Impl& im = *m_impl;
  if (im.started) return;
  // A client that goes away mid-answer (and the drop faults) would otherwise
  // kill the whole process when httplib writes to the closed socket.
  ::signal(SIGPIPE, SIG_IGN);
  {
    std::lock_guard<std::mutex> lock(im.state.stop_mu);
    im.state.stopping = false;
  }
  // Set before the first bind, because stop() returns early when it is false and the cleanup in
  // the catch block would then do nothing.
  im.started = true;
  im.pools_ready = 0;
  const Options& o = im.state.options;
  try {
    for (const auto& info : kServices) {
      int i = service_index(info.service);
      bool agent = is_agent_host_service(info.service);
      std::string host = agent ? o.agent_host : o.host;
      auto srv = std::make_unique<Server>();
      // The three backend surfaces see concurrent callers (the RPC and MCP
      // servers, and load benchmarks with 64 connections, each of which
      // holds a worker while it is kept alive); the rest see one request at
      // a time.
      size_t workers = i <= service_index(Service::Site) ? 96 : 4;
      // Counted once its workers exist, so that start() returns a sandbox
      // whose threads are all there (tests count the process's threads).
      std::atomic<int>* pools = &im.pools_ready;
      // httplib calls this when listening begins and takes ownership of the pool it returns.
      srv->new_task_queue = [workers, pools] {
        auto* pool = new httplib::ThreadPool(workers);
        ++*pools;
        return pool;
      };
      // An idle keep-alive connection holds a worker and delays stop().
      srv->set_keep_alive_timeout(1);
      // A kept-alive connection serves many requests (httplib's default
      // closes it after five), but not forever: a worker serves one
      // connection at a time, and more busy connections than workers must
      // take turns.
      srv->set_keep_alive_max_count(100);
      // httplib's default adds SO_REUSEPORT, which would let a second sandbox
      // share a fixed agent port and take some of its requests.
      srv->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      });
      Service s = info.service;
      httplib::Server::Handler h = [&im, s](const httplib::Request& req, httplib::Response& res) {
        im.handle(s, req, res);
        // Must follow handle(): the journal is meant to show the header as sent, while httplib
        // looks at it for compression only after the handler returns.
        send_uncompressed(req);
      };
      srv->Get(".*", h).Post(".*", h).Put(".*", h).Patch(".*", h).Delete(".*", h).Options(".*", h);
      // httplib refuses a POST that announces no length, yet clients send
      // body-less POSTs and DELETEs that way; they carry an empty body.
      srv->set_pre_routing_handler([&im, s](const httplib::Request& req, httplib::Response& res) {
        // Requests that announce a body take httplib's normal route, which reads it before the
        // handler runs. Only the body-less ones are served from here.
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
          return httplib::Server::HandlerResponse::Unhandled;
        if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH" &&
            req.method != "DELETE")
          return httplib::Server::HandlerResponse::Unhandled;
        im.handle(s, req, res);
        send_uncompressed(req);
        return httplib::Server::HandlerResponse::Handled;
      });
      // Small answers must not wait for delayed ACKs on kept-alive connections.
      srv->set_tcp_nodelay(true);
      int port = 0;
      if (agent && o.agent_port != 0) {
        // With agent_port 9000 the Agent service gets 9000 and the next service by index 9001, so
        // the whole run of ports after agent_port must be free. With 0 each service gets any free
        // port.
        port = o.agent_port + (i - service_index(Service::Agent));
        if (!srv->bind_to_port(host, port)) port = -1;
      } else {
        port = srv->bind_to_any_port(host);
      }
      if (port <= 0)
        throw std::runtime_error(std::string("sandbox: cannot listen for ") + info.name + " on " +
                                 host +
                                 (agent && o.agent_port ? ":" + std::to_string(o.agent_port) : ""));
      ::listen(srv->listening_fd(), 128);
      std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
      im.state.ports[i] = port;
      im.state.urls[i] = "http://" + shown_host + ":" + std::to_string(port);
      im.finished[i] = false;
      im.servers[i] = std::move(srv);
    }
    // Threads start only after every port is bound, so a bind failure leaves no listener running.
    for (int i = 0; i < kServiceCount; ++i) {
      Server* srv = im.servers[i].get();
      std::atomic<bool>* done = &im.finished[i];
      im.threads[i] = std::thread([srv, done] {
        srv->listen_after_bind();
        *done = true;
      });
    }
    for (int i = 0; i < kServiceCount; ++i) {
      while (!im.servers[i]->is_running() && !im.finished[i])
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (im.finished[i]) throw std::runtime_error("sandbox: a listener stopped at start");
    }
    auto any_finished = [&im] {
      return std::any_of(im.finished.begin(), im.finished.end(), [](auto& f) { return f.load(); });
    };
    // Gives up when a listener has ended, since its pool might never be counted and the wait would
    // not finish.
    while (im.pools_ready < kServiceCount && !any_finished())
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  } catch (...) {
    stop();
    throw;
  }
}

void Sandbox::stop() {
  Impl& im = *m_impl;
  if (!im.started) return;
  {
    std::lock_guard<std::mutex> lock(im.state.stop_mu);
    // Set before the listeners are stopped, so that workers sleeping in a slow fault wake and do
    // not hold up the joins.
    im.state.stopping = true;
  }
  im.state.stop_cv.notify_all();
  // Collects the listening ports, which are the local ports of the accepted connections; clients'
  // sockets in this process have other local ports and are left alone.
  std::set<int> ports;
  for (int i = 0; i < kServiceCount; ++i) {
    auto& srv = im.servers[i];
    // Slots are empty for services that start() did not reach before it failed.
    if (!srv) continue;
    ports.insert(im.state.ports[i]);
    if (im.threads[i].joinable()) {
      // stop() only reaches a listener that already runs.
      while (!srv->is_running() && !im.finished[i])
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      srv->stop();
    } else {
      // Bound but never served: stop() would not close the socket.
      ::close(srv->listening_fd());
    }
  }
  // A worker keeps an idle keep-alive connection until its timeout; ending the
  // accepted connections lets the workers, and so stop(), finish at once.
  shut_sockets([&ports](const Endpoints& e) { return ports.count(e.local_port) > 0; });
  for (int i = 0; i < kServiceCount; ++i) {
    // Join first, then destroy: the thread works on the server through a bare pointer. The emptied
    // slot is filled again by the next start().
    if (im.threads[i].joinable()) im.threads[i].join();
    im.servers[i].reset();
  }
  im.started = false;
}

std::string Sandbox::url(Service s) const {
  // Filled in by start() and left in place by stop(), so the last address can still be read
  // afterwards.
  return m_impl->state.urls[service_index(s)];
}
int Sandbox::port(Service s) const {
  return m_impl->state.ports[service_index(s)];
}
const Options& Sandbox::options() const {
  return m_impl->state.options;
}

std::string Sandbox::issue_token(const std::string& email) {
  return m_impl->state.issue_token(email);
}
std::string Sandbox::token_hash(const std::string& token) const {
  return m_impl->state.token_hash(token);
}

std::vector<JournalEntry> Sandbox::journal() const {
  std::lock_guard<std::mutex> lock(m_impl->state.journal_mu);
  // Returns a copy made under the lock, so the caller can go through it while requests keep
  // arriving.
  return m_impl->state.journal;
}

std::vector<JournalEntry> Sandbox::journal(Service s) const {
  std::lock_guard<std::mutex> lock(m_impl->state.journal_mu);
  std::vector<JournalEntry> out;
  for (const auto& e : m_impl->state.journal)
    if (e.service == s) out.push_back(e);
  return out;
}

void Sandbox::clear_journal() {
  std::lock_guard<std::mutex> lock(m_impl->state.journal_mu);
  m_impl->state.journal.clear();
}

void Sandbox::set_fault(Service s, const std::string& path_prefix, Fault f) {
  std::lock_guard<std::mutex> lock(m_impl->state.fault_mu);
  // Faults are keyed by service and prefix, so setting one again for the same pair replaces it,
  // even if its body_contains differs.
  m_impl->state.faults[{s, path_prefix}] = std::move(f);
}

void Sandbox::clear_faults() {
  std::lock_guard<std::mutex> lock(m_impl->state.fault_mu);
  m_impl->state.faults.clear();
}

int Sandbox::max_concurrent_requests() const {
  return m_impl->max_in_flight.load();
}

void Sandbox::reset_concurrency() {
  // Starts from the number of requests now running instead of zero, because those still count
  // towards the next maximum.
  m_impl->max_in_flight = m_impl->in_flight.load();
}

void Sandbox::put_download(const std::string& name, std::string bytes) {
  std::lock_guard<std::mutex> lock(m_impl->state.mu);
  m_impl->state.downloads[name] = std::move(bytes);
}

nlohmann::json Sandbox::token_user(const std::string& token) const {
  auto session = m_impl->state.session_by_token(token);
  // Gives null for an unknown token. session_by_token locks mu itself, so no lock is taken here.
  return session ? user_json(session->user) : json(nullptr);
}

nlohmann::json Sandbox::table(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_impl->state.mu);
  return m_impl->state.data.rows(name);
}

}  // namespace orv::sandbox
