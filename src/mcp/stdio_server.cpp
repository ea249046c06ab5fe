// The stdio transport: one request per line in, one reply per line out, in
// request order. Standard output carries replies only; everything else goes
// to the log sink.
//
// Assistants often send several tool calls at once and wait for all of them,
// so requests are handled by a small pool in the leader/follower style: the
// thread that reads a line hands the reading over to an idle thread and then
// handles its request itself. A lone request therefore pays no hand-over
// between threads on its way from input to reply, and requests that arrive
// together run side by side. A finished reply waits until every earlier one
// has been written.
//
// Overlapping is only for calls that read. A client that pipelines writes
// expects them to land in the order it sent them: a tools/call whose tool may
// change something starts after every earlier request has finished, and no
// later request starts before it has finished.
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "mcp/catalogue.h"
#include "mcp/dynamic_toolsets.h"
#include "mcp/protocol.h"
#include "util/visible.h"

namespace orv::mcp {
namespace {

// Whether a request may run beside others: anything but a tools/call of a
// tool that is not known to only read.
bool overlaps(const McpEnv& env, const std::optional<mcpRequest>& req) {
  if (!req || req->Method != "tools/call") return true;
  if (!req->Params || !req->Params->is_object()) return true;
  auto name = req->Params->find("name");
  if (name == req->Params->end() || !name->is_string()) return true;
  const ToolRow* row = env.catalogue().find(name->get<std::string>());
  return row && readsOnly(*row);
}

// The reply line for one request, or nothing for a notification. A failure
// while handling stays inside this request.
std::optional<std::string> replyTo(const McpEnv& env, const std::optional<mcpRequest>& req) {
  if (!req) return json::encode(toRecord(parseErrorReply()));
  std::string failure;
  try {
    mcpResponse r = handleMCPRequest(env, *req);
    if (r.skip) return std::nullopt;
    return json::encode(toRecord(r));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  env.log->write("recovered from panic: " + visible(failure) + "\n");
  return json::encode(toRecord(internalErrorReply(req->ID.value_or(nullptr), failure)));
}

class StdioServer {
 public:
  StdioServer(const McpEnv& env, std::istream& in, std::ostream& out, int parallel)
      : m_env(env), m_in(in), m_out(out), m_parallel(parallel < 1 ? 1 : parallel) {}

  Status run() {
    // A toolset enabled by a call: the client hears at once that the tool
    // list changed, before that call's own reply.
    if (m_env.toolsets) m_env.toolsets->setListener([this] { notify(kListChanged); });
    spawn();
    // Threads are only added while the pool runs, and only by its members,
    // which are all still running while one of them can add: join until no
    // new thread appeared.
    for (size_t joined = 0;;) {
      std::thread t;
      {
        std::lock_guard lock(m_pool_mu);
        if (joined == m_threads.size()) break;
        t = std::move(m_threads[joined++]);
      }
      t.join();
    }
    if (m_env.toolsets) m_env.toolsets->setListener(nullptr);
    return m_status;
  }

 private:
  void spawn() {
    std::lock_guard lock(m_pool_mu);
    m_threads.emplace_back([this] { work(); });
  }

  // One member of the pool: read a line while holding the reading role,
  // pass the role on, handle the line, deliver its reply; until input ends.
  void work() {
    for (;;) {
      std::string line;
      long seq = 0;
      std::optional<mcpRequest> req;
      bool shared = true;
      {
        std::unique_lock reading(m_read_mu);
        if (m_done) return;
        waitForRoom();
        if (!readLine(line)) {
          m_done = true;
          return;
        }
        seq = m_next_read++;
        // Until its line is decoded, a request counts as a write: nothing
        // after it starts, and the next line can be read meanwhile.
        {
          std::lock_guard order(m_order_mu);
          m_unfinished.insert(seq);
          m_unfinished_writes.insert(seq);
        }
        // Someone must be ready to read the next line while this one runs.
        std::lock_guard lock(m_pool_mu);
        if (--m_idle == 0 && m_members <= m_parallel) {
          ++m_members;
          ++m_idle;
          m_threads.emplace_back([this] { work(); });
        }
      }
      req = decodeMCPRequest(line);
      shared = overlaps(m_env, req);
      if (shared) {
        {
          std::lock_guard order(m_order_mu);
          m_unfinished_writes.erase(seq);
        }
        m_turn.notify_all();
      }
      waitForTurn(seq, shared);
      auto reply = replyTo(m_env, req);
      finished(seq);
      deliver(seq, std::move(reply));
      std::lock_guard lock(m_pool_mu);
      ++m_idle;
    }
  }

  // A shared request waits for every earlier write; a write waits for every
  // earlier request.
  void waitForTurn(long seq, bool shared) {
    std::unique_lock lock(m_order_mu);
    m_turn.wait(lock, [&] {
      if (shared) return m_unfinished_writes.empty() || *m_unfinished_writes.begin() >= seq;
      return *m_unfinished.begin() == seq;
    });
  }

  void finished(long seq) {
    {
      std::lock_guard lock(m_order_mu);
      m_unfinished.erase(seq);
      m_unfinished_writes.erase(seq);
    }
    m_turn.notify_all();
  }

  // Reading pauses while `parallel` requests are read and not yet answered.
  void waitForRoom() {
    std::unique_lock lock(m_out_mu);
    m_room.wait(lock, [&] { return m_next_read - m_next_write < m_parallel; });
  }

  bool readLine(std::string& line) {
    errno = 0;
    if (!std::getline(m_in, line)) {
      if (m_in.bad()) {
        int err = errno;
        m_status = make_error(std::string("read standard input: ") +
                              (err ? std::strerror(err) : "stream error"));
      }
      return false;
    }
    // Input ended before this line's newline: the line is not handled.
    return !m_in.eof();
  }

  static constexpr std::string_view kListChanged =
      R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";

  // A message of the server's own, written between replies.
  void notify(std::string_view line) {
    std::lock_guard lock(m_out_mu);
    m_out.write(line.data(), static_cast<std::streamsize>(line.size()));
    m_out.put('\n');
    m_out.flush();
  }

  void deliver(long seq, std::optional<std::string> reply) {
    std::lock_guard lock(m_out_mu);
    m_ready.emplace(seq, std::move(reply));
    for (auto it = m_ready.begin(); it != m_ready.end() && it->first == m_next_write;
         it = m_ready.erase(it), ++m_next_write) {
      if (!it->second) continue;
      it->second->push_back('\n');
      m_out.write(it->second->data(), static_cast<std::streamsize>(it->second->size()));
      m_out.flush();
    }
    m_room.notify_all();
  }

  const McpEnv& m_env;
  std::istream& m_in;
  std::ostream& m_out;
  const long m_parallel;

  std::mutex m_read_mu;  // the reading role
  bool m_done = false;
  long m_next_read = 0;
  Status m_status;

  // Requests read and not yet handled, and those of them that write.
  std::mutex m_order_mu;
  std::condition_variable m_turn;
  std::set<long> m_unfinished;
  std::set<long> m_unfinished_writes;

  std::mutex m_out_mu;
  std::condition_variable m_room;
  std::map<long, std::optional<std::string>> m_ready;
  long m_next_write = 0;

  std::mutex m_pool_mu;
  std::vector<std::thread> m_threads;
  int m_members = 1;
  int m_idle = 1;
};

}  // namespace

Status runMCPServer(const McpEnv& env, std::istream& in, std::ostream& out, int parallel) {
  return StdioServer(env, in, out, parallel).run();
}

}  // namespace orv::mcp
