// The secret-file reader on any file content: the secret is the file's text
// less its trailing line breaks, or an error that names the file and shows
// nothing of its text.
#include "core/secret.h"
#include "fuzz_support.h"

using namespace orv;

namespace {

const std::string& file_path() {
  static const std::string path = fuzz::scratch_path("secret");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::as_text(data, size));
  const std::string& path = file_path();
  fuzz::write_file(path, text);
  auto secret = readSecretFile(path);

  std::string want = text;
  while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
  if (secret) {
    fuzz::check(!secret->empty(), "an empty secret was accepted");
    fuzz::check(text.size() <= kSecretFileLimit, "a file over the limit was read");
    fuzz::check(*secret == want, "the secret is not the file's text less its line breaks");
    return 0;
  }
  const std::string& message = secret.error().message;
  if (text.size() > kSecretFileLimit) {
    fuzz::check(message == "cannot read secret file " + path + ": larger than " +
                               std::to_string(kSecretFileLimit) + " bytes",
                "unexpected error for a big file: " + message);
  } else {
    fuzz::check(want.empty(), "a usable secret was refused: " + message);
    fuzz::check(message == "secret file " + path + " is empty", "unexpected error: " + message);
  }
  return 0;
}
