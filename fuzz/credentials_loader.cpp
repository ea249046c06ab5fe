// The credentials loader on any file content: every setting is either a
// value of its shape or an error that names the file and the setting but
// shows nothing of the file's text.
#include <regex>

#include "core/credentials.h"
#include "fuzz_support.h"
#include "util/fs.h"

using namespace orv;

namespace {

// Fixed for the life of the process, so each input overwrites the same file and the static
// patterns built from the path stay valid.
const std::string& file_path() {
  static const std::string path = fuzz::scratch_path("credentials", ".json");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::as_text(data, size));
  const std::string& path = file_path();
  fuzz::write_file(path, text);
  Credentials creds(map_env({{"ORVIK_CREDENTIALS", path}}), "/nonexistent");

  // Escapes the regex metacharacters in the path, so that ".json" becomes "\.json" and its dot
  // matches only a dot.
  static const std::string p =
      std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  // regex_match has to cover the whole message, so extra text around a permitted form fails the
  // check too.
  static const std::regex kAllowed(
      "credentials file " + p +
      "(: invalid JSON at line [0-9]+, column [0-9]+| is not a JSON object)|"
      "missing service credential \"[a-z_]+\": set it in " +
      p +
      " or name a credentials file with ORVIK_CREDENTIALS|"
      "service credential \"[a-z_]+\" in " +
      p + " must be [a-zA-Z0-9 ()-]+");
  for (auto which :
       {Credential::TokenHashKey, Credential::DefaultAgentSecret, Credential::LeadFinderToken,
        Credential::PokayokeSyncSecret, Credential::CustomerReportsSecret}) {
    auto value = creds.get(which);
    if (value) {
      fuzz::check(!value->empty(), "an empty credential was accepted");
      fuzz::check(text.find(*value) != std::string::npos || text.find('\\') != std::string::npos,
                  "a value that is not in the file");
      continue;
    }
    const std::string& message = value.error().message;
    fuzz::check(std::regex_match(message, kAllowed), "unexpected error text: " + message);
    // Errors about the file as a whole start with "credentials file " and need not name a key.
    fuzz::check(message.find(credential_key(which)) != std::string::npos ||
                    message.rfind("credentials file ", 0) == 0,
                "the error does not name the setting: " + message);
  }
  return 0;
}
