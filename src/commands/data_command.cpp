/*
 * Turns a declarative row into a runnable command. The handler that to_command builds checks the
 * login, has build_args collect the arguments, lets call pick the client method, and then prints
 * the answer raw or as columns. Failures return before anything is printed, and a confirmation
 * comes last. The helpers in between only reshape arguments or answer text and keep no state.
 * own_command shares just the positional rule, for commands that bring their own handler.
 */
#include "commands/data_command.h"

#include <algorithm>

#include "cli/context.h"
#include "core/json_encode.h"
#include "util/strings.h"
#include "util/visible.h"

namespace orv::commands {
namespace {

// The usage text decides the rule: "send <topicId> <message>" holds two "<" and needs exactly two
// arguments, "list" holds none and takes any number. Another "<" anywhere in a usage would raise
// the count.
cli::ArgsRule args_rule(const std::string& use) {
  int n = static_cast<int>(std::count(use.begin(), use.end(), '<'));
  return n == 0 ? cli::ArgsRule::any() : cli::ArgsRule::exact(n);
}

// The pointer leads into row.flags, so it is valid only while the row lives and its flags stay
// unchanged.
const cli::Flag* find_flag(const DataCommand& row, const std::string& name) {
  for (const auto& f : row.flags)
    if (f.name == name) return &f;
  return nullptr;
}

// Keeps the flag's type, so an Int flag reaches the backend as a JSON number and not as quoted
// text.
json::Value flag_value(const cli::Flag& f, const cli::FlagValues& v) {
  switch (f.type) {
    case cli::FlagType::Int:
      return v.integer(f.name);
    case cli::FlagType::Float:
      return v.number(f.name);
    case cli::FlagType::Bool:
      return v.flag(f.name);
    case cli::FlagType::TextList:
      return v.list(f.name);
    case cli::FlagType::Text:
      break;
  }
  return v.text(f.name);
}

// The session as the scanner routes name it in their bodies. The bearer token
// goes along anyway, so without an installed hash key the stored text (empty
// after a login) is sent rather than failing the command.
std::string body_token_hash(const Context& ctx) {
  auto hash = ctx.client->tokenHash();
  return hash ? hash.value() : ctx.cfg.TokenHash;
}

json::Value build_args(const DataCommand& row, const Context& ctx, const cli::Invocation& inv) {
  json::Value args = json::Value::object();
  for (const auto& p : row.params) {
    switch (p.from) {
      case Param::From::Positional:
        // A usage without angle brackets accepts any count, so the argument may be absent; its key
        // is then left out. The continue moves on to the next parameter, while the Flag case
        // breaks out to the code below.
        if (p.index < static_cast<int>(inv.args.size())) args[p.key] = inv.args[p.index];
        continue;
      case Param::From::TokenHash:
        args[p.key] = body_token_hash(ctx);
        continue;
      case Param::From::Flag:
        break;
    }
    const cli::Flag* f = find_flag(row, p.flag);
    // Given and NonEmpty differ for a flag set to empty text: Given sends the empty string,
    // NonEmpty drops the key.
    if (p.when == Param::When::Given && !inv.flags.changed(p.flag)) continue;
    if (p.when == Param::When::NonEmpty && inv.flags.text(p.flag).empty()) continue;
    args[p.key] = flag_value(*f, inv.flags);
  }
  return args;
}

QueryPairs to_query(const json::Value& args) {
  QueryPairs q;
  for (auto it = args.begin(); it != args.end(); ++it) {
    // Encoding a string would put quotes into the query, so text is taken as it is; other values
    // use their JSON form, such as 5 or true.
    q[it.key()] = it->is_string() ? it->get<std::string>() : json::encode(*it);
  }
  return q;
}

Result<Bytes> call(const Client& c, const DataCommand& row, const json::Value& args) {
  switch (row.call) {
    case Call::AuthQuery:
      // A row without parameters calls the overload that takes no arguments; the site and API
      // calls are handed the object even when it is empty.
      return row.params.empty() ? c.AuthQuery(row.target) : c.AuthQuery(row.target, args);
    case Call::AuthMutation:
      return row.params.empty() ? c.AuthMutation(row.target) : c.AuthMutation(row.target, args);
    case Call::SiteGet:
      return c.SiteGet(row.target, to_query(args));
    case Call::SitePost:
      return c.SitePost(row.target, args);
    case Call::APIGet:
      return c.APIGet(row.target, to_query(args));
    case Call::APIPost:
      return c.APIPost(row.target, args);
  }
  return make_error("unknown call kind");
}

// The first n elements of an array answer; other answers unchanged.
std::string first_rows(const std::string& raw, long long n) {
  auto v = json::decode(raw);
  // Short lists and non-arrays return the original text, so nothing is re-encoded without need.
  // Past this point n is below the size, which keeps begin() + n in range: five elements with n =
  // 2 lose the last three.
  if (!v || !v->is_array() || static_cast<long long>(v->size()) <= n) return raw;
  v->erase(v->begin() + n, v->end());
  return json::encode(*v);
}

// The raw text under `key` of an object answer; empty (no rows) when the
// answer is no object or lacks the key. The last of repeated keys wins, as
// when the answer is decoded.
std::string_view rows_under(std::string_view raw, const std::string& key) {
  // The result is a view, so the answer text must outlive it.
  std::string_view found;
  if (auto members = json::object_members(raw)) {
    for (const auto& m : *members)
      if (m.name == key) found = m.raw;
  }
  return found;
}

// The first non-empty text among the members named.
std::string first_text(const json::Value& v, std::initializer_list<const char*> keys) {
  // The order of the keys is their priority; a member that is no string or is empty falls through
  // to the next.
  for (const char* key : keys) {
    const json::Value& f = Field(v, key);
    if (f.is_string() && !f.get_ref<const std::string&>().empty()) return f.get<std::string>();
  }
  return "";
}

}  // namespace

Status answer_succeeded(std::string_view answer) {
  const auto members = json::object_members(answer);
  if (!members) return Ok{};
  // The last of repeated keys wins, as when the answer is decoded.
  std::string_view ok;
  for (const auto& m : *members)
    if (m.name == "ok") ok = m.raw;
  // Compares the raw JSON text, so only the literal false fails; a missing ok, null, 0 or the
  // quoted string "false" all pass.
  if (ok != "false") return Ok{};
  const auto v = json::decode(answer);
  std::string why = v ? first_text(*v, {"error", "message"}) : "";
  return make_error(why.empty() ? "the backend reported a failure without a reason" : visible(why));
}

cli::Command to_command(DataCommand row) {
  cli::Command c;
  c.parent = row.parent;
  c.use = row.use;
  c.aliases = row.aliases;
  c.short_text = row.short_text;
  c.long_text = row.long_text;
  c.args = args_rule(row.use);
  c.flags = row.flags;
  c.arg_values = row.arg_values;
  // The row is moved only after its fields were copied above; a copy placed below this would find
  // them emptied. The handler then owns the row and does not depend on the caller's.
  c.run = [row = std::move(row)](Context& ctx, const cli::Invocation& inv) -> Status {
    if (Status s = ctx.requireAuth(); !s) return s;
    auto answer = call(*ctx.client, row, build_args(row, ctx, inv));
    if (!answer) return answer.error();
    // Only rows with a confirmation are checked, so a plain query prints an "ok": false answer
    // like any other.
    if (!row.confirmation.empty()) {
      if (Status s = answer_succeeded(answer.value()); !s) return s;
    }
    if (!row.not_found.empty() && !inv.args.empty() && trim(answer.value()) == "null")
      return make_error(row.not_found + " not found: " + inv.args[0]);
    Format fmt = ParseFormat(ctx.cfg.OutputFmt);
    if (row.columns.empty()) {
      PrintRawJSON(ctx.io.out, ctx.io.err, answer.value());
    } else {
      long long limit = row.limit_flag.empty() ? 0 : inv.flags.integer(row.limit_flag);
      // Cuts the answer before the format matters, so JSON output is shortened too; zero or a
      // negative limit shows all rows.
      if (limit > 0) answer = first_rows(answer.value(), limit);
      // Taken after the cut, because replacing answer would leave an earlier view pointing at the
      // old text.
      std::string_view rows = answer.value();
      if (!row.list_key.empty() && fmt != Format::Json) rows = rows_under(rows, row.list_key);
      RenderList(ctx.io.out, ctx.io.err, fmt, row.columns, rows);
    }
    if (!row.confirmation.empty()) ctx.io.out << row.confirmation << "\n";
    return Ok{};
  };
  return c;
}

cli::Command own_command(std::string parent, std::string use, std::string short_text,
                         std::vector<cli::Flag> flags, cli::Handler run) {
  cli::Command c;
  c.parent = std::move(parent);
  // Must read use before the next line moves it away; from an emptied string the rule would accept
  // any arguments.
  c.args = args_rule(use);
  c.use = std::move(use);
  c.short_text = std::move(short_text);
  c.flags = std::move(flags);
  c.run = std::move(run);
  return c;
}

}  // namespace orv::commands
