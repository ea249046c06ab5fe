// Secrets that guard the local servers: compared in constant time, read from
// a file so that they stay out of the process list; and secrets in what the
// program prints, masked by one set of rules for every output format.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json_encode.h"
#include "util/result.h"

namespace orv {

// What a masked secret shows.
inline constexpr std::string_view kSecretMask = "********";

// Whether a member's name says it holds a credential: password, passwd,
// pass, pwd, passphrase, secret, token, key (apiKey, accessKey, privateKey),
// credential, auth (but not author), in any case and in camelCase,
// snake_case or kebab-case names.
bool is_secret_name(std::string_view name);

// The text with the password of every URL in it ("smb://ana:pw@nas") masked.
std::string mask_url_passwords(std::string_view text);

// Masks, wherever nested: the value of every member with a secret name
// (null and "" stay as they are), and the password of every URL inside a text. True when
// something changed.
bool mask_secrets(json::Value& v);

// The text with a known secret masked wherever it appears: as given, and in
// the escaped forms a JSON writer gives it inside a string (an error body
// quoting the request, say).
std::string mask_secret_text(std::string text, std::string_view secret);

// Equality that takes the same time wherever the texts differ, and whatever
// their lengths (both sides are hashed first).
bool sameSecret(std::string_view a, std::string_view b);

// A secret kept in a file: its text without the line break an editor or
// `echo` leaves at the end. Only a regular file of at most kSecretFileLimit
// bytes is read. An empty file is an error: it would otherwise turn the
// guard off without a word.
Result<std::string> readSecretFile(const std::string& path);
inline constexpr std::size_t kSecretFileLimit = std::size_t{64} << 10;

// The one-line warning for a secret given on the command line, where every
// user of the machine can read it.
std::string secretFlagWarning(std::string_view flag, std::string_view env_var);

}  // namespace orv
