// A client wired to services that no request can reach: every base URL has a
// scheme the transport refuses before it opens a socket, so the targets run
// the whole request handling, URL building included, without a network. The
// refusal names the URL the request would have gone to, which lets a target
// check where it was headed.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/client.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/io.h"
#include "core/url.h"

namespace orv::fuzz {

struct Services {
  Services() {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvfuzz-services-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "credentials.json").string();
    std::ofstream(path) << R"({"token_hash_key":")" << std::string(64, 'a')
                        << R"(","default_agent_secret":"00000000-0000-4000-8000-000000000000",)"
                        << R"("lead_finder_token":"lead","pokayoke_sync_secret":"pokayoke",)"
                        << R"("customer_reports_secret":"reports"})";
    creds = std::make_unique<Credentials>(map_env({{"ORVIK_CREDENTIALS", path}}), dir.string());
    cfg.BaseURL = "fuzz://app.invalid";
    cfg.ConvexURL = "fuzz://deployment.invalid";
    cfg.SiteURL = "fuzz://site.invalid";
    cfg.AgentURL = "fuzz://agent.invalid:8319";
    cfg.ERPNextURL = "fuzz://erpnext.invalid";
    cfg.ERPNextAPIKey = "key";
    cfg.ERPNextAPISecret = "secret";
    cfg.ERPNextAgentSecret = "erpnext-agent";
    cfg.Token = "session-token";
    client = std::make_unique<Client>(cfg, *creds);
  }

  // False when `message` is a transport refusal ("request failed: Get
  // \"<url>\": ...") of a URL outside the configured origins (the agent's
  // services differ from the agent only in their port).
  bool stayedHome(std::string_view message) const {
    constexpr std::string_view kPrefix = "request failed: ";
    if (message.substr(0, kPrefix.size()) != kPrefix) return true;
    message.remove_prefix(kPrefix.size());
    const size_t open = message.find(" \"");
    if (open == std::string_view::npos) return false;
    const size_t start = open + 2;
    const std::string origin = url::origin(message.substr(start, message.find('"', start) - start));
    if (origin.rfind("fuzz://", 0) != 0 || origin.find('@') != std::string::npos) return false;
    const std::string host = origin.substr(7, origin.find(':', 7) - 7);
    return host == "app.invalid" || host == "deployment.invalid" || host == "site.invalid" ||
           host == "agent.invalid" || host == "erpnext.invalid";
  }

  Config cfg;
  std::unique_ptr<Credentials> creds;
  std::unique_ptr<Client> client;
};

}  // namespace orv::fuzz
