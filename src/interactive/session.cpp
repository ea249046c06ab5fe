#include "interactive/session.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/client.h"
#include "core/json_encode.h"
#include "core/output.h"
#include "interactive/line_reader.h"
#include "interactive/phrases.h"
#include "util/strings.h"
#include "util/visible.h"

namespace orv::interactive {
namespace {

// SGR parameters of the three styles (256-colour foregrounds).
constexpr std::string_view kPromptSgr = "1;38;5;63";   // bold
constexpr std::string_view kNoticeSgr = "3;38;5;241";  // italic
constexpr std::string_view kErrorSgr = "38;5;196";

// Styles only for a terminal, and never when the user asked for no colour
// (https://no-color.org: a non-empty NO_COLOR) or the terminal cannot show it.
bool styles_wanted(const Io& io) {
  if (!io.out_is_terminal) return false;
  if (!io.env_or("NO_COLOR").empty()) return false;
  return io.env_or("TERM") != "dumb";
}

class Session {
 public:
  Session(Io& io, const Client& client, const Credentials& creds)
      : m_io(io), m_client(client), m_creds(creds), m_styled(styles_wanted(io)) {}

  void run() {
    std::unique_ptr<LineReader> reader;
    if (m_io.in_is_terminal && m_io.out_is_terminal) reader = terminal_line_reader(kMaxLineBytes);
    const bool editing = reader != nullptr;
    if (!reader) reader = stream_line_reader(m_io, kMaxLineBytes);

    notice("Orvik Interactive Mode — type 'help' or 'quit'");
    m_io.out << '\n';
    for (;;) {
      m_io.out.flush();
      auto typed = reader->read("orvik> ", m_styled ? kPromptSgr : std::string_view());
      if (!typed) {
        // End of input, a read error or an over-long line: no farewell. After
        // Ctrl-D the shell's prompt starts on a line of its own.
        if (editing) m_io.out << '\n' << std::flush;
        return;
      }
      const std::string line = trim_space(*typed);
      if (line.empty()) continue;
      const std::string lower = to_lower(line);

      if (lower == "quit" || lower == "exit" || lower == "q") {
        notice("Goodbye.");
        m_io.out.flush();
        return;
      }
      if (lower == "help" || lower == "?") {
        m_io.out << chat_help_text() << '\n';
        continue;
      }
      if (lower == "whoami") {
        execChatQuery("auth:getSessionByTokenHash", std::nullopt);
        m_io.out << '\n';
        continue;
      }
      if (const PhraseRule* rule = match_rule(lower)) {
        answer(*rule, line);
      } else {
        notice("Unknown command: " + quote_go(line) + " — type 'help' for options");
      }
      m_io.out << '\n';
    }
  }

 private:
  // Each line of text painted on its own, so that no style runs past a line end.
  void styled_line(std::string_view text, std::string_view sgr) {
    if (!m_styled) {
      m_io.out << text << '\n';
      return;
    }
    size_t start = 0;
    for (;;) {
      const size_t end = text.find('\n', start);
      std::string_view part =
          text.substr(start, end == std::string_view::npos ? text.npos : end - start);
      if (!part.empty()) m_io.out << "\x1b[" << sgr << 'm' << part << "\x1b[0m";
      if (end == std::string_view::npos) break;
      m_io.out << '\n';
      start = end + 1;
    }
    m_io.out << '\n';
  }

  void notice(std::string_view text) { styled_line(text, kNoticeSgr); }
  // The backend's words on one line, none of their control characters acting.
  void error(const Error& e) {
    styled_line("Error: " + visible(e.message), kErrorSgr);
    if (e.session_refused) notice(session_refused_hint(m_io.env));
  }

  // The answer printed, or the failure; true on success.
  bool show(const Result<Bytes>& answer) {
    if (!answer) {
      error(answer.error());
      return false;
    }
    PrintRawJSON(m_io.out, m_io.err, answer.value());
    return true;
  }

  void execChatQuery(const std::string& fn, const std::optional<json::Value>& args) {
    show(m_client.AuthQuery(fn, args));
  }

  void execChatMutation(const std::string& fn, const std::optional<json::Value>& args) {
    show(m_client.AuthMutation(fn, args));
  }

  // The agent services' secret; its absence is reported like any failure.
  std::optional<std::string> agent_secret() {
    auto secret = m_creds.get(Credential::DefaultAgentSecret);
    if (!secret) {
      error(secret.error());
      return std::nullopt;
    }
    return std::move(secret.value());
  }

  // The function path and arguments after "query " or "mutation "; arguments
  // that are not a JSON object are dropped.
  static std::pair<std::string, std::optional<json::Value>> raw_call(std::string_view rest) {
    RawCall call = split_raw_call(rest);
    std::optional<json::Value> args;
    if (call.has_args_text) {
      auto decoded = json::decode(call.args_text);
      if (decoded && decoded->is_object()) args = std::move(*decoded);
    }
    return {std::move(call.fn), std::move(args)};
  }

  void answer(const PhraseRule& rule, const std::string& line) {
    const std::string target(rule.target);
    switch (rule.action) {
      case Action::Query: {
        std::optional<json::Value> args;
        if (!rule.arg_key.empty()) {
          args = json::Value::object();
          (*args)[std::string(rule.arg_key)] = extractArg(line, rule.keywords);
        }
        execChatQuery(target, args);
        return;
      }
      case Action::SiteGet:
        show(m_client.SiteGet(target));
        return;
      case Action::ErpSync: {
        notice("Triggering ERP sync...");
        auto secret = agent_secret();
        if (!secret) return;
        if (show(m_client.AgentPost("/sync", *secret, std::nullopt)))
          notice("Sync triggered (runs async).");
        return;
      }
      case Action::AgentHealth:
        show(m_client.AgentGet("/health", ""));
        return;
      case Action::ErpCheck: {
        auto secret = agent_secret();
        if (!secret) return;
        show(m_client.AgentGet("/check-erp", *secret));
        return;
      }
      case Action::EmailSync:
        if (show(m_client.SitePost("/mobile/email/sync", json::Value())))
          notice("Email sync triggered.");
        return;
      case Action::FileList: {
        std::string path = extractArg(line, rule.keywords);
        if (path.empty()) path = "/";
        show(m_client.APIGet("/api/file-server/ls", {{"path", path}}));
        return;
      }
      case Action::RawQuery: {
        auto [fn, args] = raw_call(std::string_view(line).substr(6));
        execChatQuery(fn, args);
        return;
      }
      case Action::RawMutation: {
        auto [fn, args] = raw_call(std::string_view(line).substr(9));
        execChatMutation(fn, args);
        return;
      }
    }
  }

  Io& m_io;
  const Client& m_client;
  const Credentials& m_creds;
  bool m_styled;
};

}  // namespace

void runInteractive(Io& io, const Client& client, const Credentials& creds) {
  Session(io, client, creds).run();
}

}  // namespace orv::interactive
