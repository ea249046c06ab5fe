// rpc: the JSON-RPC server for other programs, and direct calls of any RPC
// method or backend function from the command line.
#include <iostream>

#include "commands/common.h"
#include "commands/registry.h"
#include "commands/server_settings.h"
#include "core/environment.h"
#include "core/json_decode.h"
#include "core/output.h"
#include "net/origin_policy.h"
#include "rpc/dispatch.h"
#include "rpc/server.h"

namespace orv::commands {
namespace {

// Help text for serve, kept as a raw string so the JSON samples need no escaping; a closing
// parenthesis directly followed by a double quote would end it early. The port 8400 named here
// repeats the default of the port flag in rpc_commands, so change both together.
const char* kServeLong =
    R"(Start a JSON-RPC 2.0 server on the loopback interface for programmatic access.

Endpoint: POST http://localhost:<port>/rpc (port 8400 unless --port says otherwise)
Content-Type: application/json

Example requests:
  {"jsonrpc":"2.0","method":"materials.list","id":1}
  {"jsonrpc":"2.0","method":"convex.query","params":{"fn":"dashboard:listMaterials","args":{}},"id":2}
  {"jsonrpc":"2.0","method":"erp.sync","id":3}

Methods:
  convex.query        Call any Convex query (params: fn, args)
  convex.mutation     Call any Convex mutation (params: fn, args)
  site.get            GET a site route (params: path, params)
  site.post           POST to a site route (params: path, body)
  api.get             GET a web-app API route (params: path, params)
  api.post            POST to a web-app API route (params: path, body)
  agent.get           GET an agent route (params: path, secret)
  agent.post          POST to an agent route (params: path, secret, body)
  materials.list      List all materials
  materials.get       Get a material by code (params: code)
  sales-orders.list   List sales orders

All CLI functions are available as RPC methods; rpc.discover describes
every method and its parameters as an OpenRPC document.

With --secret-file (or ORVIK_RPC_SECRET) every POST /rpc must carry
"Authorization: Bearer <secret>", which keeps other users of this machine out.
Web pages may call the server only from its own origin or one given with
--allowed-origin.)";

const char* kQueryLong = R"(Call any Convex query function by name with optional JSON args.

Examples:
  orvcli rpc query dashboard:listMaterials
  orvcli rpc query dashboard:searchMaterials '{"query":"cable"}'
  orvcli rpc query dashboard:listInvoices)";

// The optional JSON object argument of call/query/mutation; null reads as an
// empty object. The error is the decoder's own text.
Result<json::Value> decode_object(const Invocation& inv) {
  json::Value out = json::Value::object();
  // args[0] is the method or function name, so the JSON is the second argument; without it the
  // call gets an empty object.
  if (inv.args.size() < 2) return out;
  const std::string& text = inv.args[1];
  auto v = json::decode(text);
  // decode reports only that it failed, so the text is parsed a second time to obtain a message.
  // Malformed text such as {"a": throws and its cleaned message is returned. Text that parses here
  // but was refused by decode falls through to the nesting error.
  if (!v) {
    try {
      json::Value parsed = json::Value::parse(text);
      (void)parsed;
    } catch (const std::exception& e) {
      return make_error(json::clean_error(e.what()));
    }
    return make_error("nesting too deep");
  }
  if (v->is_null()) return out;
  // Valid JSON of another type, such as [1,2] or 5, is refused here with its type named, since
  // callers pass the result on as named parameters.
  if (!v->is_object())
    return make_error(std::string("cannot decode ") + v->type_name() + " into an object");
  return std::move(*v);
}

// Checks every setting before it opens the port, so a bad flag leaves nothing listening. Then it
// binds, installs the signal handling, announces the address and hands control to serve.
Status run_serve(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  rpc::ServerOptions options;
  auto secret = secretSetting(ctx, inv, "secret", environment::kRpcSecret);
  if (!secret) return secret.error();
  options.secret = std::move(*secret);
  auto origins = net::OriginPolicy::make(
      listSetting(ctx, inv, "allowed-origin", environment::kRpcAllowedOrigins));
  if (!origins) return origins.error();
  options.origins = std::move(*origins);
  // Remembered now because options is moved into the server below, after which its secret can no
  // longer be relied on for the banner.
  const bool guarded = !options.secret.empty();
  // The range is checked while the value is still a long long, so the product fits an int: the
  // default 10 becomes 10000 ms and the limit 3600 becomes 3600000 ms. Zero is accepted.
  const long long grace = inv.flags.integer("shutdown-timeout");
  if (grace < 0 || grace > 3600)
    return make_error("--shutdown-timeout must be between 0 and 3600 seconds, got " +
                      std::to_string(grace));
  options.limits.shutdown_timeout_ms = static_cast<int>(grace * 1000);
  const std::string& log_format = inv.flags.text("log-format");
  if (log_format != "text" && log_format != "json")
    return make_error("--log-format must be text or json, got \"" + log_format + "\"");

  // A server's calls are its peers' business: no spinner on its terminal.
  ctx.client->show_waiting(nullptr);
  // Declared before the server that is built on it: locals are destroyed in reverse order, so
  // signals goes first, then server, then dispatcher.
  rpc::Dispatcher dispatcher(*ctx.client, *ctx.creds, ctx.build.version);
  rpc::Server server(dispatcher, ctx.build.version, std::move(options));
  long long port = inv.flags.integer("port");
  // Port 0 passes the check; by socket convention it asks the system for a free port. That is why
  // the address used below comes from the server and not from this flag.
  if (port < 0 || port > 65535) return make_error("invalid port " + std::to_string(port));
  if (Status s = server.listen(static_cast<int>(port)); !s) return s;
  // Needs a name: an unnamed temporary would be destroyed at the end of this line instead of
  // lasting until serve returns.
  net::StopOnSignals signals(server.http());
  // With text no access log is set at all. The lambda captures just the error stream, by
  // reference, and flushes after each record so that a reader of the log sees it at once.
  if (log_format == "json")
    server.http().set_access_log([&err = ctx.io.err](const net::AccessRecord& r) {
      err << net::json_access_line(r, std::chrono::system_clock::now()) << std::flush;
    });
  // The endpoint can be set only after listen has succeeded, when the real address is known.
  dispatcher.setEndpoint("http://" + server.address() + "/rpc");
  // Flushed because serve does not return until the server stops; a program reading this through a
  // pipe would otherwise wait for the address. The banner shows a placeholder, not the secret
  // itself.
  ctx.io.out << "orvcli JSON-RPC server listening on " << server.address() << "\n"
             << "POST /rpc — JSON-RPC 2.0 endpoint"
             << (guarded ? " (Authorization: Bearer <secret>)" : "") << "\n"
             << "GET  /health — health check\n"
             << std::flush;
  return server.serve();
}

// Runs the method through the same Dispatcher class that serve uses, but inside this process and
// without a port.
Status run_call(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto params = decode_object(inv);
  if (!params) return wrap_error("invalid JSON params", params.error());
  rpc::Dispatcher dispatcher(*ctx.client, *ctx.creds, ctx.build.version);
  // The version and the id 1 are fixed, as a single call has no other reply to be told apart from.
  rpc::Response r = dispatcher.processRPC("2.0", 1, inv.args[0], *params);
  // A JSON-RPC error becomes the command's own failure, with the code in front: code -32601 gives
  // "[-32601] " and then the message. No result is printed in that case.
  if (r.error) return make_error("[" + std::to_string(r.error->code) + "] " + r.error->message);
  PrintRawJSON(ctx.io.out, ctx.io.err, r.result);
  return Ok{};
}

// Shared body of query and mutation. Unlike run_call it bypasses the Dispatcher and hands the
// function name, such as dashboard:listMaterials, straight to the client.
Status run_function(Context& ctx, const Invocation& inv, bool mutation) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto args = decode_object(inv);
  if (!args) return wrap_error("invalid JSON", args.error());
  auto answer = mutation ? ctx.client->AuthMutation(inv.args[0], *args)
                         : ctx.client->AuthQuery(inv.args[0], *args);
  if (!answer) return answer.error();
  PrintRawJSON(ctx.io.out, ctx.io.err, *answer);
  return Ok{};
}

}  // namespace

CommandRows rpc_commands() {
  Command serve;
  serve.parent = "rpc";
  serve.use = "serve";
  serve.short_text = "Start JSON-RPC server";
  serve.long_text = kServeLong;
  // These names must match the ones run_serve looks up. secretSetting forms "secret-file" from
  // "secret", so those two have to be renamed together. Defaults are written as text even for Int
  // flags.
  serve.flags = {
      {"port", 'p', FlagType::Int, "8400", "Port to listen on"},
      {"secret", 0, FlagType::Text, "",
       "Bearer token secret every request must carry (or ORVIK_RPC_SECRET env)"},
      {"secret-file", 0, FlagType::Text, "",
       "File holding the bearer token secret, kept out of the process list"},
      {"allowed-origin", 0, FlagType::TextList, "",
       "Origin of a web page allowed to call the server besides its own, e.g. "
       "http://localhost:5173; repeat or separate by commas (or ORVIK_RPC_ALLOWED_ORIGINS env)"},
      {"log-format", 0, FlagType::Text, "text",
       "text (no request log), or json for a JSON line per answered request on standard error"},
      {"shutdown-timeout", 0, FlagType::Int, "10",
       "Seconds the calls in flight get to finish after SIGTERM or SIGINT"},
  };
  serve.run = run_serve;
  serve.paged = false;  // runs until stopped

  Command call;
  call.parent = "rpc";
  call.use = "call <method> [json-params]";
  call.short_text = "Call an RPC method directly";
  call.long_text = "Call any RPC method from the command line. Params are optional JSON.";
  // The lower bound of one is what lets run_call read args[0] unchecked; the upper bound leaves
  // room for the optional JSON.
  call.args = ArgsRule::range(1, 2);
  call.run = run_call;

  Command query;
  query.parent = "rpc";
  query.use = "query <function> [json-args]";
  query.short_text = "Call any Convex query directly";
  query.long_text = kQueryLong;
  query.args = ArgsRule::range(1, 2);
  // The lambda fixes the mutation argument to false, which gives run_function the two-parameter
  // shape that run expects.
  query.run = [](Context& ctx, const Invocation& inv) { return run_function(ctx, inv, false); };

  Command mutation;
  mutation.parent = "rpc";
  mutation.use = "mutation <function> [json-args]";
  mutation.short_text = "Call any Convex mutation directly";
  mutation.args = ArgsRule::range(1, 2);
  mutation.run = [](Context& ctx, const Invocation& inv) { return run_function(ctx, inv, true); };

  return {
      group("", "rpc", {}, "JSON-RPC server mode for programmatic access"),
      serve,
      call,
      query,
      mutation,
  };
}

}  // namespace orv::commands
