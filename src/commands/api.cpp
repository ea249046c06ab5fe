// api: raw calls of any backend function or web-app route, through the same
// client as every command (the CLI proxy with the session, the deployment
// directly with the token hash when the proxy is away), the answer printed as
// JSON for scripts and --jq.
#include <istream>

#include "commands/common.h"
#include "commands/registry.h"
#include "core/json_decode.h"
#include "core/json_encode.h"
#include "core/output.h"
#include "util/fs.h"
#include "util/strings.h"

namespace orv::commands {
namespace {

// The most a request body given with --input may hold.
constexpr std::size_t kInputLimit = std::size_t{64} << 20;

// One text serves the group row and its three sub-commands, so a change to how fields are read
// must stay true for each of them. The --input part does not apply to get, which has no such flag.
const char* const kApiLong =
    "Call any backend function or web-app route and print its answer as JSON.\n\n"
    "Arguments are built from fields: -f key=value sends a text, -F key=value a\n"
    "value read as JSON when it is JSON (5, 2.5, true, null, [1,2], {\"a\":1}) and\n"
    "as a text otherwise. --input names a file holding a JSON object of arguments\n"
    "(\"-\": standard input); fields are set on top of it. For get, the fields are\n"
    "the query parameters.\n\n"
    "Examples:\n"
    "  orvcli api query dashboard:listMaterials\n"
    "  orvcli api query dashboard:getMaterialByCode -f code=KBL-0001 --jq .name\n"
    "  orvcli api mutation dashboard:updateMaterialFieldsByCode -f code=KBL-0001 -F "
    "leadTimeDays=14\n"
    "  orvcli api mutation dashboard:updateMaterialFieldsByCode --input body.json\n"
    "  orvcli api get /api/erpnext/status";

// Both field flags are Text and not TextList, so a comma stays inside the value: "-f tags=a,b" is
// one field, not two.
std::vector<Flag> field_flags(bool with_input) {
  std::vector<Flag> flags = {
      {"raw-field", 'f', FlagType::Text, "", "Add a text field key=value (repeatable)"},
      {"field", 'F', FlagType::Text, "",
       "Add a field key=value, the value read as JSON when it is JSON (repeatable)"},
  };
  // get passes false here: its fields become query parameters and it reads no body, so --input is
  // refused there as an unknown flag.
  if (with_input)
    flags.push_back({"input", 0, FlagType::Text, "",
                     "File holding a JSON object of arguments (\"-\": standard input)"});
  return flags;
}

// "key=value" split at the first "="; the key must not be empty.
Result<std::pair<std::string, std::string>> split_field(const std::string& text, const char* flag) {
  // The first "=" splits, so "filter=a=b" gives the key "filter" and the value "a=b". "note=" is a
  // valid empty text, while "=x" and a bare "x" are refused.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0)
    return make_error("invalid field " + quote_go(text) + " for " + flag + ": expected key=value");
  return std::pair{text.substr(0, eq), text.substr(eq + 1)};
}

// The fields of -f and -F in the order of the flags' kinds: texts, then typed.
Result<std::vector<std::pair<std::string, json::Value>>> fields(const Invocation& inv) {
  // A list and not a map, so a repeated key stays in and the callers' assignments let the last one
  // win. Since typed fields come second, "-F n=1 -f n=2" ends as the number 1, whatever the order
  // on the command line.
  std::vector<std::pair<std::string, json::Value>> out;
  for (const auto& text : inv.flags.list("raw-field")) {
    auto kv = split_field(text, "-f");
    if (!kv) return kv.error();
    out.emplace_back(kv->first, json::Value(kv->second));
  }
  for (const auto& text : inv.flags.list("field")) {
    auto kv = split_field(text, "-F");
    if (!kv) return kv.error();
    // Text that does not decode is no error, it is sent as a text: "14" becomes a number,
    // "KBL-0001" stays as typed. A text that looks like JSON has to be given with -f.
    auto typed = json::decode(kv->second);
    out.emplace_back(kv->first, typed ? std::move(*typed) : json::Value(kv->second));
  }
  return out;
}

Result<std::string> read_input(Context& ctx, const std::string& name) {
  if (name != "-") {
    auto text = read_small_file(name, kInputLimit, "input file");
    if (!text) return text.error();
    // The result has two layers: the outer one tells a failed read, the inner one a file that is
    // not there, which here must be an error too.
    if (!*text) return make_error("cannot read input file " + name + ": no such file");
    return std::move(**text);
  }
  std::string text;
  char buf[64 * 1024];
  // The last, short read sets the stream's fail state but still delivers bytes, so gcount() keeps
  // the loop going for it. An input of 100 KiB arrives as 65536 and then 36864 bytes; the next
  // read brings nothing and ends the loop.
  while (ctx.io.in.read(buf, sizeof buf) || ctx.io.in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(ctx.io.in.gcount()));
    // Tested after each chunk, so an endless stream is stopped at most one buffer past the limit.
    if (text.size() > kInputLimit)
      return make_error("standard input holds more than " + limit_text(kInputLimit));
  }
  return text;
}

// The arguments object of a function call: --input's object, then the fields.
Result<json::Value> call_args(Context& ctx, const Invocation& inv) {
  json::Value args = json::Value::object();
  if (const std::string& input = inv.flags.text("input"); !input.empty()) {
    auto text = read_input(ctx, input);
    if (!text) return text.error();
    const std::string from = input == "-" ? "standard input" : input;
    auto body = json::decode(*text);
    if (!body) return make_error("invalid JSON in " + from);
    // The fields below are set by key, which only an object can take; an array or a number has to
    // stop here.
    if (!body->is_object())
      return make_error("the input of " + from + " must be a JSON object, not " +
                        body->type_name());
    args = std::move(*body);
  }
  auto more = fields(inv);
  if (!more) return more.error();
  // A field replaces the whole top-level member of that name: a body {"code":"A"} with "-f code=B"
  // sends B.
  for (auto& [key, value] : *more) args[key] = std::move(value);
  return args;
}

// The session is checked before the arguments are built, so a call without one fails before
// standard input is read.
Status run_function(Context& ctx, const Invocation& inv, bool mutation) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto args = call_args(ctx, inv);
  if (!args) return args.error();
  auto answer = mutation ? ctx.client->AuthMutation(inv.args[0], *args)
                         : ctx.client->AuthQuery(inv.args[0], *args);
  if (!answer) return answer.error();
  PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
  return Ok{};
}

Status run_get(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto more = fields(inv);
  if (!more) return more.error();
  QueryPairs query;
  // A text goes in bare and other values as their JSON: "-F limit=5" gives 5, and a JSON string
  // loses its quotes.
  for (auto& [key, value] : *more)
    query[key] = value.is_string() ? value.get<std::string>() : json::encode(value);
  auto answer = ctx.client->APIGet(inv.args[0], query);
  if (!answer) return answer.error();
  PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
  return Ok{};
}

}  // namespace

// run_command_line checks exact(1) before it calls a handler, which is why the handlers read
// args[0] unchecked. The designated members must keep the order in which the row type declares
// them.
CommandRows api_commands() {
  return {
      {.use = "api",
       .short_text = "Call any backend function or API route and print the JSON answer",
       .long_text = kApiLong},
      {.parent = "api",
       .use = "query <function>",
       .short_text = "Call a backend query by name (module:function)",
       .long_text = kApiLong,
       .args = ArgsRule::exact(1),
       .flags = field_flags(true),
       .run = [](Context& ctx, const Invocation& inv) { return run_function(ctx, inv, false); }},
      {.parent = "api",
       .use = "mutation <function>",
       .short_text = "Call a backend mutation by name (module:function)",
       .long_text = kApiLong,
       .args = ArgsRule::exact(1),
       .flags = field_flags(true),
       .run = [](Context& ctx, const Invocation& inv) { return run_function(ctx, inv, true); }},
      {.parent = "api",
       .use = "get <path>",
       .short_text = "GET a web-app route (/api/...); fields are query parameters",
       .long_text = kApiLong,
       .args = ArgsRule::exact(1),
       .flags = field_flags(false),
       .run = run_get},
  };
}

}  // namespace orv::commands
