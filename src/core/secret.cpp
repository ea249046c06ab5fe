#include "core/secret.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>

#include "util/fs.h"

namespace orv {

bool sameSecret(std::string_view a, std::string_view b) {
  unsigned char da[SHA256_DIGEST_LENGTH];
  unsigned char db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

Result<std::string> readSecretFile(const std::string& path) {
  // A wrong path (a device, a FIFO, a folder, a huge file) must neither hang
  // the server that starts with it nor fill its memory.
  auto text = read_small_file(path, kSecretFileLimit, "secret file");
  if (!text) return text.error();
  if (!text.value())
    return make_error("cannot read secret file " + path + ": " + std::strerror(ENOENT));
  std::string secret = std::move(*text.value());
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  if (secret.empty()) return make_error("secret file " + path + " is empty");
  return secret;
}

std::string secretFlagWarning(std::string_view flag, std::string_view env_var) {
  return "Warning: --" + std::string(flag) +
         " is visible to every user of this machine in the process list; use " +
         std::string(env_var) + " or --" + std::string(flag) + "-file instead\n";
}

}  // namespace orv
