// The phrase table of the interactive mode: which short phrase makes which
// backend call. Pure data and text functions, no I/O, so that the table can be
// read (and tested) on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::interactive {

// What a matched line does.
enum class Action {
  Query,        // AuthQuery of `target`, with `arg_key` from the line when set
  SiteGet,      // SiteGet of `target`, no query
  ErpSync,      // AgentPost "/sync" with the default agent secret
  AgentHealth,  // AgentGet "/health" without a secret
  ErpCheck,     // AgentGet "/check-erp" with the default agent secret
  EmailSync,    // SitePost "/mobile/email/sync" with a null body
  FileList,     // APIGet "/api/file-server/ls" with "path" from the line
  RawQuery,     // "query <fn> [json-args]"
  RawMutation,  // "mutation <fn> [json-args]"
};

struct PhraseRule {
  std::vector<std::string_view> phrases;  // lower case, matched as line prefixes
  Action action;
  std::string_view target = {};                 // function path or route
  std::string_view arg_key = {};                // argument taken from the rest of the line
  std::vector<std::string_view> keywords = {};  // extractArg keywords for arg_key / path
  std::vector<std::string_view> excluded = {};  // prefixes that belong to later rules
};

// Every rule in the order tried.
const std::vector<PhraseRule>& phrase_rules();

// The first rule whose phrase begins the lower-cased line, or nullptr.
const PhraseRule* match_rule(std::string_view lower_line);

// The argument after the first keyword that begins the line (compared in
// lower case, one blank after it skipped), trimmed; the line itself when no
// keyword fits. Letter case is kept as typed.
std::string extractArg(std::string_view line, const std::vector<std::string_view>& keywords);

// A function path and its optional JSON argument text, out of the line after
// "query " or "mutation ": split at the first blank.
struct RawCall {
  std::string fn;
  bool has_args_text = false;
  std::string args_text;
};
RawCall split_raw_call(std::string_view rest);

// The help block, ending with a line break.
std::string chat_help_text();

}  // namespace orv::interactive
