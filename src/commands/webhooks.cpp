// webhook: the outbound webhooks the platform calls on data changes, and
// the log of their deliveries. A webhook's signing secret goes to the
// backend and is never printed back.
#include <cmath>
#include <string_view>

#include "cli/context.h"
#include "commands/cell_columns.h"
#include "commands/common.h"
#include "commands/data_command.h"
#include "commands/registry.h"
#include "commands/server_settings.h"
#include "core/secret.h"

namespace orv::commands {
namespace {

// Every webhook output passes through here, the table, CSV and JSON of a
// list and the answers and errors of a change: secret members and URL
// passwords are masked by the program's one rule, and the secret the user
// gave wherever its text appears, as given or JSON-escaped.
void mask_value(json::Value& v, const std::string& secret) {
  // Comes before the test for an empty secret, because the lists give none and still need their
  // secret members and URL passwords masked.
  mask_secrets(v);
  if (secret.empty()) return;
  if (v.is_string()) {
    // The given secret may sit inside a longer text, such as a message that quotes it, so every
    // string is searched whatever its member is called.
    v = mask_secret_text(v.get<std::string>(), secret);
  } else if (v.is_array() || v.is_object()) {
    // The elements are taken by reference, so the masking changes the tree in place at every
    // depth.
    for (auto& e : v) mask_value(e, secret);
  }
}

// The answer as it is printed: unchanged unless it shows a secret.
std::string masked_answer(const std::string& answer, const std::string& secret = "") {
  auto v = json::decode(answer);
  // Text that is not JSON has no members to go by, so only the given secret is looked for.
  if (!v) return mask_secret_text(answer, secret);
  // Copied before masking, since mask_value overwrites the tree and the comparison below needs the
  // original.
  const json::Value before = *v;
  mask_value(*v, secret);
  // Encoding again could change spacing or number forms, so an answer with nothing to mask keeps
  // its exact text.
  return *v == before ? answer : json::encode(*v);
}

// For changes that send a secret: the backend may quote the request in its error. Only the message
// is rewritten, the rest of the error passes through.
Error masked_error(Error e, const std::string& secret) {
  e.message = mask_url_passwords(mask_secret_text(std::move(e.message), secret));
  return e;
}

// name, url, secret and headers from their flags, each only when non-empty;
// the signing secret from --secret or, out of the process list, from
// --secret-file.
Result<json::Value> webhook_fields(Context& ctx, const Invocation& inv, std::string& secret) {
  // The secret also goes out through the reference parameter, because the callers need its text
  // later to mask answers and errors. When this step fails it stays empty and no request has been
  // made.
  auto given = secretSetting(ctx, inv, "secret", nullptr);
  if (!given) return given.error();
  secret = std::move(given.value());
  // Made an object from the start, so that it is one even when no flag was given.
  json::Value args = json::Value::object();
  put_if_set(args, "name", inv, "name");
  put_if_set(args, "url", inv, "url");
  // Set from the resolved value, not from the flag, since the secret may have come from the file.
  if (!secret.empty()) args["secret"] = secret;
  put_if_set(args, "headers", inv, "headers");
  return args;
}

// The events given, without empty names: `--events ""` names none.
std::vector<std::string> events(const Invocation& inv) {
  // A list of "a", "" and "b" becomes "a" and "b". The result can be empty, and the two callers
  // treat that differently: create sends the empty list, update leaves the field out.
  std::vector<std::string> out;
  for (const auto& e : inv.flags.list("events"))
    if (!e.empty()) out.push_back(e);
  return out;
}

Status run_create(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  std::string secret;
  auto fields = webhook_fields(ctx, inv, secret);
  if (!fields) return fields.error();
  json::Value& args = fields.value();
  // Name, URL and events are part of every create request, even when empty, so they are set here
  // over whatever webhook_fields left out.
  args["name"] = inv.flags.text("name");
  args["url"] = inv.flags.text("url");
  args["events"] = events(inv);
  auto answer = ctx.client->AuthMutation("webhooks:createWebhook", args);
  // From here on the secret has been sent, so each way out that shows backend text goes through
  // the masking.
  if (!answer) return masked_error(answer.error(), secret);
  if (Status s = answer_succeeded(*answer); !s) return masked_error(s.error(), secret);
  // The answer is printed as JSON whatever output format is configured, followed by the
  // confirmation line.
  PrintRawJSON(ctx.io.out, ctx.io.err, masked_answer(*answer, secret));
  ctx.io.out << "Webhook created.\n";
  return Ok{};
}

Status run_webhook_update(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  std::string secret;
  auto fields = webhook_fields(ctx, inv, secret);
  if (!fields) return fields.error();
  json::Value& args = fields.value();
  args["webhookId"] = inv.args[0];
  // No events given means no change to them: an empty list in the request would stand for a new,
  // empty selection.
  if (auto list = events(inv); !list.empty()) args["events"] = std::move(list);
  // The flag defaults to true, so its value alone does not show whether the user gave it. Without
  // the test, changing just the name would also send enabled as true and could switch a disabled
  // webhook back on.
  if (inv.flags.changed("enabled")) args["enabled"] = inv.flags.flag("enabled");
  auto answer = ctx.client->AuthMutation("webhooks:updateWebhook", args);
  if (!answer) return masked_error(answer.error(), secret);
  if (Status s = answer_succeeded(*answer); !s) return masked_error(s.error(), secret);
  ctx.io.out << "Webhook updated.\n";
  return Ok{};
}

// Sends nothing but the id, so there is no secret of the user's to look for in the errors.
Status run_delete(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer =
      ctx.client->AuthMutation("webhooks:deleteWebhook", json::Value{{"webhookId", inv.args[0]}});
  if (!answer) return answer.error();
  if (Status s = answer_succeeded(*answer); !s) return s;
  ctx.io.out << "Webhook deleted.\n";
  return Ok{};
}

// The integer part of a number field in decimal, followed by unit; empty
// when the field is no number (or none an integer can hold).
std::string whole_number(const json::Value& row, const char* key, const char* unit = "") {
  const auto d = toFloat(Field(row, key));
  // Converting a NaN, an infinity or a number beyond the range of long long is undefined in C++;
  // the bound lies just under 2^63, about 9.22e18. The presence test has to come first, as the
  // others read the value.
  if (!d || !std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return "";
  // Cuts toward zero instead of rounding: 12.9 with the unit "ms" gives "12ms".
  return std::to_string(static_cast<long long>(std::trunc(*d))) + unit;
}

// Rendered from the masked answer, so the URL cell shows no password. EVENTS and ENABLED read
// their members directly because a list and a default need more than a plain text cell.
const std::vector<CellColumn> kWebhookColumns = {
    {"ID", text_cell("_id")},
    {"NAME", text_cell("name", 25)},
    {"URL", text_cell("url", 40)},
    {"EVENTS",
     [](const json::Value& row) {
       std::string joined;
       const json::Value& events = Field(row, "events");
       if (!events.is_array()) return joined;
       // The comma goes in only once something has been joined, so "a" and "b" give "a,b" with
       // none in front.
       for (const auto& e : events) joined += (joined.empty() ? "" : ",") + Str(e);
       return joined;
     }},
    {"ENABLED",
     [](const json::Value& row) {
       const json::Value& on = Field(row, "enabled");
       // Only the boolean false reads "no"; a webhook without the field counts as enabled.
       return std::string(on.is_boolean() && !on.get<bool>() ? "no" : "yes");
     }},
    {"UPDATED", [](const json::Value& row) { return EpochToDateTime(Field(row, "updatedAt")); }},
};

// HTTP and DURATION stay empty for a delivery whose field holds no number, so a missing status
// does not look like 0.
const std::vector<CellColumn> kDeliveryColumns = {
    {"EVENT", text_cell("event")},
    {"URL", text_cell("url", 35)},
    {"STATUS", text_cell("status")},
    {"HTTP", [](const json::Value& row) { return whole_number(row, "httpStatus"); }},
    {"DURATION", [](const json::Value& row) { return whole_number(row, "durationMs", "ms"); }},
    {"TIME", [](const json::Value& row) { return EpochToDateTime(Field(row, "createdAt")); }},
};

Status run_webhook_list(Context& ctx, const Invocation&) {
  if (Status s = ctx.requireAuth(); !s) return s;
  auto answer = ctx.client->AuthQuery("webhooks:listWebhooks");
  if (!answer) return answer.error();
  // Masked before rendering, so that whichever output format is chosen works from the masked text.
  render_cells(ctx, kWebhookColumns, masked_answer(*answer));
  return Ok{};
}

Status run_deliveries(Context& ctx, const Invocation& inv) {
  if (Status s = ctx.requireAuth(); !s) return s;
  json::Value args = json::Value::object();
  put_if_set(args, "webhookId", inv, "webhook");
  // Zero or a negative limit is left out of the request, so the backend is given no limit; without
  // the flag, the declared default of 50 is sent.
  if (long long limit = inv.flags.integer("limit"); limit > 0) args["limit"] = limit;
  auto answer = ctx.client->AuthQuery("webhooks:listDeliveries", args);
  if (!answer) return answer.error();
  render_cells(ctx, kDeliveryColumns, masked_answer(*answer));
  return Ok{};
}

// Puts the parent's name in one place, so each row below gives only what differs.
Command webhook_command(std::string use, std::string short_text, std::vector<Flag> flags,
                        cli::Handler run) {
  return own_command("webhook", std::move(use), std::move(short_text), std::move(flags),
                     std::move(run));
}

}  // namespace

// The defaults of --events differ on purpose of meaning: "*" on create is sent when the flag is
// absent, while the empty one on update leaves the events alone. --secret and its file flag go
// together on both commands, since webhook_fields resolves the pair under the name "secret".
CommandRows webhooks_commands() {
  return {
      group("", "webhook", {},
            "Manage outbound webhooks (list, create, update, delete, deliveries)"),
      webhook_command("list", "List configured webhooks", {}, run_webhook_list),
      webhook_command("create", "Create a webhook",
                      {{"name", 0, FlagType::Text, "", "Webhook name (required)", true},
                       {"url", 0, FlagType::Text, "", "Target URL (required)", true},
                       {"secret", 0, FlagType::Text, "", "HMAC secret for signing"},
                       secretFileFlag("secret"),
                       {"headers", 0, FlagType::Text, "", "Custom headers as JSON string"},
                       {"events", 0, FlagType::TextList, "*",
                        "Events to subscribe to (e.g. material.created,salesOrder.updated)"}},
                      run_create),
      webhook_command("update <webhookId>", "Update a webhook",
                      {{"name", 0, FlagType::Text, "", "New name"},
                       {"url", 0, FlagType::Text, "", "New URL"},
                       {"secret", 0, FlagType::Text, "", "New HMAC secret"},
                       secretFileFlag("secret"),
                       {"headers", 0, FlagType::Text, "", "New custom headers JSON"},
                       {"events", 0, FlagType::TextList, "", "New events list"},
                       {"enabled", 0, FlagType::Bool, "true", "Enable/disable webhook"}},
                      run_webhook_update),
      webhook_command("delete <webhookId>", "Delete a webhook", {}, run_delete),
      webhook_command("deliveries", "List recent webhook deliveries",
                      {{"webhook", 0, FlagType::Text, "", "Filter by webhook ID"},
                       {"limit", 0, FlagType::Int, "50", "Max deliveries to show"}},
                      run_deliveries),
  };
}

}  // namespace orv::commands
