// Tools 1-3: is the platform up, is this program current, update it.
#include "mcp/tools_system.h"

#include <string>

#include "core/http.h"
#include "core/self_update.h"
#include "mcp/catalogue.h"
#include "util/strings.h"

namespace orv::mcp {
namespace {

// Drops one leading lower-case v so that "v1.4.0" and "1.4.0" compare equal. The empty test comes
// first because an empty version has no first character to look at; empty text and "dev" come back
// unchanged.
std::string withoutV(const std::string& version) {
  return !version.empty() && version[0] == 'v' ? version.substr(1) : version;
}

// The authority part of a URL ("app.orvik.example", "127.0.0.1:8080").
std::string hostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  // Searching from start keeps the two slashes of the scheme from ending the host. In the example
  // above the end is 25, which leaves 17 characters; with no path, query or fragment the rest of
  // the text is the host.
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Cuts off user info, so a user name or password in the configured URL does not show up in the
  // health report. The last @ counts, because a password may hold one too, and the path is already
  // gone, so an @ in it cannot mislead this.
  if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  return host;
}

// Whether a request failed because nothing accepted the connection
// ("dial tcp 127.0.0.1:8319: connect: Connection refused").
bool connectionRefused(const std::string& error) {
  // Matches on the wording of the error, lower-cased because the capital in "Connection refused"
  // may vary. If the HTTP client's message changes, orvikPing stops seeing a closed port as down.
  return to_lower(error).find("connection refused") != std::string::npos;
}

// One line of the health report. The probes fill it in and orvikPing formats them together at the
// end.
struct Check {
  std::string name;
  bool up = false;
  // Shown in both cases: what the probe answered when up, the error message when down.
  std::string detail;
};

// The manifest's version text, or why there is none.
Result<std::string> manifestVersion(const std::string& body) {
  auto doc = json::decode(body);
  if (!doc) return make_error("invalid JSON in the version manifest");
  // Only an object can hold the version key, so a body such as [1] ends here with its type named
  // in the error.
  if (!doc->is_object())
    return make_error(std::string("cannot decode ") + doc->type_name() +
                      " into the version manifest");
  auto it = doc->find("version");
  // A missing or null version is a success with empty text; only a value of another type is an
  // error.
  if (it == doc->end() || it->is_null()) return std::string();
  if (!it->is_string())
    return make_error(std::string("the manifest's version is a ") + it->type_name() +
                      ", not a text");
  return it->get<std::string>();
}

}  // namespace

// Runs three probes one after the other. A failed probe becomes a DOWN line instead of an early
// return, so the report lists all three whatever happens, in this fixed order.
std::string orvikPing(const McpEnv& env) {
  std::vector<Check> checks;
  {
    // The materials themselves are dropped; only success counts. Any error at all means DOWN here,
    // unlike for the web app below.
    auto r = env.client.AuthQuery("dashboard:listMaterials");
    checks.push_back({"Convex Backend", r.ok(), r ? "connected" : r.error().message});
  }
  {
    // Any answer, an error status included, shows the web app is there.
    auto r = env.client.APIGet("/api/settings/hints");
    // The error is read only when r failed, as || stops at a success. An HTTP error status still
    // gives UP, while a refused connection gives DOWN with its message.
    bool up = r || !connectionRefused(r.error().message);
    checks.push_back({"Web App (" + hostOf(env.cfg.BaseURL) + ")", up,
                      r ? "reachable" : (up ? "reachable" : r.error().message)});
  }
  {
    // The agent's own answer becomes the detail, so whatever text /health returns appears in the
    // report as it is.
    auto r = env.client.AgentGet("/health", "");
    checks.push_back({"ERP Agent (Hetzner)", r.ok(), r ? r.value() : r.error().message});
  }
  // Starts true and is combined with each check, so a single DOWN turns the overall status for
  // good.
  bool all_up = true;
  std::string lines;
  for (const auto& c : checks) {
    all_up = all_up && c.up;
    // The break goes before every line but the first, so the report does not end in an empty line.
    if (!lines.empty()) lines += "\n";
    lines += "- " + c.name + ": " + (c.up ? "UP" : "DOWN") + " \u2014 " + c.detail;
  }
  return "## Orvik Health Check\n\n**Status: " +
         std::string(all_up ? "All systems operational" : "Some systems are down") + "**\n\n" +
         lines;
}

// Works through the steps in order: address, request, status, body, manifest, comparison. Each
// failure returns at once with text that still names the current version, so the caller gets that
// much even with no network. The result is plain text, and failures are not flagged as tool
// errors.
std::string orvikVersionCheck(const McpEnv& env) {
  const std::string& current = env.version;
  auto url = download_file_url(env.downloadBaseURL, kManifestName);
  if (!url)
    return "Current version: " + current + "\nCannot check for updates: " + url.error().message;
  auto answer = http_send(HttpRequest{"GET", *url, {}, std::nullopt}, kVersionCheckTimeout);
  if (!answer)
    return "Current version: " + current + "\nCannot check for updates: " + answer.error().message;
  // Tested before read_error: with any other status the body is not used, so the status is the
  // more useful thing to report.
  if (answer->status != 200)
    return "Current version: " + current + "\nUpdate server returned HTTP " +
           std::to_string(answer->status);
  // The headers arrived but the body did not come through whole. Parsing the part that did would
  // blame the manifest's JSON for a transfer failure.
  if (answer->read_error)
    return "Current version: " + current + "\nCannot check for updates: " + *answer->read_error;
  auto latest = manifestVersion(answer->body);
  if (!latest)
    return "Current version: " + current + "\nCannot parse version info: " + latest.error().message;
  // Tests for a difference, not for which version is higher. "v1.4.0" against "1.4.0" is no
  // difference, and a "dev" build is offered the published version whatever that is.
  if (withoutV(current) != withoutV(*latest) || current == "dev")
    return "Update available!\nCurrent: " + current + "\nLatest: " + *latest +
           "\n\nRun orvik_update to install the latest version.";
  // Strips the v and puts one back, so "1.4.0" and "v1.4.0" both print as v1.4.0.
  return "orvcli is up to date: v" + withoutV(current);
}

// Takes its settings from env, with the same download base as orvikVersionCheck, so both tools ask
// one server. Nothing in env changes, so env.version still names the running program after an
// update.
UpdateToolText orvikUpdate(const McpEnv& env) {
  SelfUpdateOptions options;
  options.download_base_url = env.downloadBaseURL;
  options.target_path = env.programPath;
  options.current_version = env.version;
  options.system_temp_dir = env.tempDir;
  options.progress = nullptr;  // the result's one text says what happened
  options.permissions_failure_is_fatal = false;
  // self_update holds the update lock (process mutex and a flock on the
  // program's folder) while it downloads and replaces, so two calls on
  // request threads, or a call and an `orvcli update`, never overlap.
  return update_tool_text(self_update(options));
}

// Builds the three rows that run code of this program instead of describing a backend call. None
// takes arguments, and the handlers capture nothing: they get env on each call, so the rows hold
// no reference to it. Ping and version are marked as reading and update as setting; version and
// update, which contact the download server, also carry reachesOut().
std::vector<ToolRow> systemTools() {
  return {
      ownLogic("orvik_ping",
               "Check whether the Orvik platform is up: the backend, the web app and the ERP "
               "agent, each reported UP or DOWN with a detail, under an overall status. Use when "
               "tools fail unexpectedly or the user asks whether the system is working "
               "(\"sistem çalışıyor mu?\").",
               {}, [](const McpEnv& env, const json::Value&) { return textResult(orvikPing(env)); })
          .reads(),
      ownLogic(
          "orvik_version",
          "Show the version of this orvcli program and whether a newer one is published. "
          "Use when the user asks which version is installed or whether an update is "
          "available.",
          {},
          [](const McpEnv& env, const json::Value&) { return textResult(orvikVersionCheck(env)); })
          .reads()
          .reachesOut(),
      ownLogic("orvik_update",
               "Download and install the latest orvcli program, replacing the installed one "
               "after its checksum is verified. The new version takes effect only after the "
               "assistant application (for example Claude Desktop) is restarted; tell the user "
               "so. Use when orvik_version reports an update and the user wants it installed.",
               {},
               [](const McpEnv& env, const json::Value&) {
                 // Kept in a local because both fields are needed: unlike the two tools above,
                 // this one passes on whether it failed, not just the text.
                 UpdateToolText t = orvikUpdate(env);
                 return textResult(std::move(t.text), t.is_error);
               })
          .sets()
          .reachesOut(),
  };
}

}  // namespace orv::mcp
