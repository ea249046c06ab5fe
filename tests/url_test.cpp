/*
 * Checks how request URLs are put together: text is percent-encoded into one path segment, a path
 * is appended to a base, and the origin is extracted for comparison. The join cases use the origin
 * as their invariant, since a path must never change the scheme, host or port of the base.
 */
#include "core/url.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(UrlSegment, NothingInsideASegmentCanEndIt) {
  // Dots are encoded only when they are the whole segment: ".." becomes "%2E%2E" but "x..y" stays.
  // Input is taken as raw text, so "%2F" becomes "%252F".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"KBL-0001", "KBL-0001"},
      {"Sales Order", "Sales%20Order"},
      {"a/b", "a%2Fb"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"x..y", "x..y"},
      {"?limit=1&x=2#f", "%3Flimit%3D1%26x%3D2%23f"},
      {"Yeşil", "Ye%C5%9Fil"},
      {"%2F", "%252F"},
      {"@evil:1", "%40evil%3A1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url::segment(c.in), c.out) << c.in;
}

TEST(UrlJoin, HostilePathsAreRefusedAndTheOriginIsKept) {
  const std::string base = "http://127.0.0.1:8319";
  struct Case {
    const char* path;
    const char* joined;  // nullptr: refused
  } cases[] = {
      {"/health", "http://127.0.0.1:8319/health"},
      {"/a/b?x=1", "http://127.0.0.1:8319/a/b?x=1"},
      {"/users/a@b.example", "http://127.0.0.1:8319/users/a@b.example"},
      {"/", "http://127.0.0.1:8319/"},
      {"@127.0.0.1:18999/x", nullptr},
      {"x", nullptr},
      {"", nullptr},
      {"//evil.example/x", nullptr},
      {"/\\evil.example", nullptr},
      {"\\\\evil.example", nullptr},
      {"https://evil.example/x", nullptr},
      {":18999/x", nullptr},
      {".evil.example/x", nullptr},
      {"/x\r\nHost: evil", nullptr},
      {"/x y", nullptr},
      {"/x\x7f", nullptr},
  };
  for (const auto& c : cases) {
    auto r = url::join(base, c.path);
    if (c.joined) {
      // ASSERT stops the test here, because the lines below read the value, which exists only on
      // success.
      ASSERT_TRUE(r) << c.path << ": " << r.error().message;
      EXPECT_EQ(r.value(), c.joined);
      EXPECT_EQ(url::origin(r.value()), url::origin(base));
    } else {
      // The streamed value is read only if the expectation fails, that is, when a value exists.
      EXPECT_FALSE(r) << c.path << " was accepted as " << r.value();
    }
  }
}

TEST(UrlJoin, TheErrorNamesThePathAndABaseWithoutHostIsRefused) {
  auto r = url::join("https://app.example", "@evil/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid path \"@evil/x\": must start with \"/\"");
  EXPECT_FALSE(url::join("not a url", "/x"));
  // The base's trailing slash and the path's leading one merge into one.
  EXPECT_EQ(url::join("https://app.example/", "/api").value(), "https://app.example/api");
}

TEST(UrlOrigin, SchemeHostAndPortOnly) {
  EXPECT_EQ(url::origin("HTTPS://App.Example:8443/x?y#z"), "https://app.example:8443");
  // Userinfo stays part of the origin, so a join that added it would compare unequal.
  EXPECT_EQ(url::origin("http://u:p@h/x"), "http://u:p@h");
  EXPECT_EQ(url::origin("/relative"), "");
}

}  // namespace
}  // namespace orv
