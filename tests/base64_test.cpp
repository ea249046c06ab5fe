/*
 * Runs one table through encode, encode_url and decode, so each row checks both alphabets and the
 * way back from the padded text, and then a list of texts that decode has to turn down.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// RFC 4648 section 10, and a byte that takes the URL-safe digits.
TEST(Base64, TheStandardVectorsBothWays) {
  struct Case {
    std::string bytes, standard, url;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\x80", 2), "AIA=", "AIA"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(base64::encode(k.bytes), k.standard);
    EXPECT_EQ(base64::encode_url(k.bytes), k.url);
    EXPECT_EQ(base64::decode(k.standard), k.bytes) << k.standard;
  }
}

TEST(Base64, DecodeRefusesWhatIsNotBase64) {
  // "Zh==" decodes to the same byte as "Zg==", but h is 100001 where g is 100000: the spare low
  // bits are not zero, so it is refused.
  for (const char* text : {"Zg", "Zg=", "Zm9v\n", "Zm 9", "-_-_", "Zh==", "Z===", "====", "Zm9=v"})
    EXPECT_FALSE(base64::decode(text).has_value()) << text;
}

}  // namespace
}  // namespace orv
