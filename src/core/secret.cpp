#include "core/secret.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/url.h"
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

namespace {

// The words of a member name, lower-cased: "apiKey", "api_key", "API-Key"
// and "APIKey" all give "api" and "key".
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name[i];
    if (!std::isalnum(c)) {
      flush();
      continue;
    }
    if (std::isupper(c) && i > 0) {
      const unsigned char before = name[i - 1];
      const bool next_lower =
          i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      if (std::islower(before) || std::isdigit(before) || (std::isupper(before) && next_lower))
        flush();
    }
    word.push_back(static_cast<char>(std::tolower(c)));
  }
  flush();
  return words;
}

}  // namespace

bool is_secret_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Parts that mark a credential wherever they stand, even run together
  // ("smbpassword", "apikey").
  for (const char* part : {"password", "passwd", "passphrase", "secret", "token", "credential",
                           "apikey", "accesskey", "privatekey"})
    if (lower.find(part) != std::string::npos) return true;
  // Short words only as whole words: "pass" but not "passenger", "auth" but
  // not "author", "key" but not "keyboard".
  for (const auto& w : name_words(name))
    for (const char* word : {"pass", "pwd", "key", "auth", "authorization", "credentials"})
      if (w == word) return true;
  return false;
}

std::string mask_url_passwords(std::string_view text) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t sep; (sep = text.find("://", done)) != std::string_view::npos;) {
    std::size_t end = sep + 3;
    while (end < text.size() && !std::strchr("/?#\"' <>\t\r\n", text[end])) ++end;
    std::size_t start = sep;
    while (start > done && std::isalpha(static_cast<unsigned char>(text[start - 1]))) --start;
    out.append(text.substr(done, start - done));
    out += url::redacted(text.substr(start, end - start));
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

namespace {

// A text as a JSON writer puts it inside a string: quote, backslash and
// control characters escaped; slash and <, >, & too when asked.
std::string json_escaped(std::string_view text, bool slash, bool html) {
  std::string out;
  for (unsigned char c : text) {
    char buf[8];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '/':
        out += slash ? "\\/" : "/";
        break;
      case '<':
      case '>':
      case '&':
        if (!html) {
          out.push_back(static_cast<char>(c));
          break;
        }
        [[fallthrough]];
      default:
        if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&'))) {
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos;
       at += kSecretMask.size())
    text.replace(at, what.size(), kSecretMask);
}

}  // namespace

bool mask_secrets(json::Value& v) {
  bool masked = false;
  if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    if (text.find("://") == std::string::npos) return false;
    std::string shown = mask_url_passwords(text);
    if (shown == text) return false;
    v = std::move(shown);
    return true;
  }
  if (v.is_array()) {
    for (auto& e : v) masked |= mask_secrets(e);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (is_secret_name(it.key())) {
        // Null and "" hide nothing, and show that no secret is set.
        const bool blank =
            it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
        if (!blank && !(it->is_string() && it->get_ref<const std::string&>() == kSecretMask)) {
          *it = std::string(kSecretMask);
          masked = true;
        }
      } else {
        masked |= mask_secrets(*it);
      }
    }
  }
  return masked;
}

std::string mask_secret_text(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  // The longest forms first, so that a shorter one never leaves a piece of a
  // longer one in the clear.
  std::vector<std::string> forms = {
      std::string(secret), json_escaped(secret, false, false), json_escaped(secret, true, false),
      json_escaped(secret, false, true), json_escaped(secret, true, true)};
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& form : forms) replace_all(text, form);
  return text;
}

}  // namespace orv
