// The configuration loader on any file content, read from a real file as the
// program reads it. An error shows only where the text went wrong or which
// known key has the wrong type, never the text itself (it may hold the
// session token or the ERPNext secret); a loaded configuration saves to a
// text that loads back the same.
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "core/config.h"
#include "fuzz_support.h"
#include "util/fs.h"

using namespace orv;

namespace {

const std::string& home() {
  static const std::string dir = [] {
    std::string d = fuzz::scratch_path("config");
    std::filesystem::create_directories(d + "/.config/orvcli");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::as_text(data, size));
  const EnvLookup env = map_env({{"HOME", home()}});
  const std::string path = config_path(env);
  fuzz::write_file(path, text);

  auto cfg = load_config(env);
  if (!cfg) {
    // Keys are named only when they are the known ones (in any letter case).
    static const std::regex kAllowed(
        "config file " + std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
            ": (invalid JSON at line [0-9]+, column [0-9]+|invalid JSON|cannot decode "
            "(object|array|string|number|boolean|null) into the configuration: expected a JSON "
            "object|cannot decode (object|array|string|number|boolean) into key "
            "\"(?:base_url|convex_url|site_url|agent_url|token|token_hash|email|org_slug|user_id|"
            "is_admin|output_format|erpnext_url|erpnext_api_key|erpnext_api_secret|"
            "erpnext_agent_url|erpnext_agent_secret)\" of type (string|boolean))",
        std::regex::icase);
    fuzz::check(std::regex_match(cfg.error().message, kAllowed),
                "unexpected error text: " + cfg.error().message);
    return 0;
  }
  const std::string saved = encode_config(*cfg);
  auto again = decode_config(saved);
  fuzz::check(again.ok(), "a saved configuration does not load: " + saved);
  fuzz::check(encode_config(*again) == saved, "save, load, save changed the text: " + saved);
  return 0;
}
