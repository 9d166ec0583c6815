/*
 * Tables check that resolve_url resolves references against a page URL. parse_url must lower-case
 * the host, keep an explicit port and reject file:, javascript: and non-URL text. same_origin must
 * treat the default port 443 as equal, and form encoding and percent decoding must escape and
 * unescape correctly.
 */
#include "tessalykit/net/url.h"

#include <gtest/gtest.h>

namespace tessalykit::net {
namespace {

TEST(Url, ResolvesLinksAgainstTheirPage) {
  struct Case {
    const char* base;
    const char* ref;
    const char* expected;
  };
  const Case cases[] = {
      {"https://school.example/student/classes/12", "/student/classes/12/tasks",
       "https://school.example/student/classes/12/tasks"},
      {"https://school.example/a/b", "c?x=1", "https://school.example/a/c?x=1"},
      {"https://school.example/a/b", "../d", "https://school.example/d"},
      {"https://school.example/a/b", "https://other.example/x", "https://other.example/x"},
      {"https://school.example/a/b", "  /trimmed ", "https://school.example/trimmed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_url(c.base, c.ref), c.expected) << c.ref;
}

TEST(Url, ParsesOnlyWebAddresses) {
  const auto u = parse_url("HTTPS://School.Example:8443/p?q=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "school.example");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->origin(), "https://school.example:8443");
  // The default port is left out of the origin.
  EXPECT_EQ(parse_url("http://127.0.0.1/")->origin(), "http://127.0.0.1");
  EXPECT_FALSE(parse_url("file:///etc/passwd"));
  EXPECT_FALSE(parse_url("javascript:alert(1)"));
  EXPECT_FALSE(parse_url("not a url"));
  EXPECT_TRUE(same_origin("https://a.example/x", "https://a.example:443/y"));
  EXPECT_FALSE(same_origin("https://a.example/", "https://evil.example/"));
  EXPECT_FALSE(same_origin("https://a.example/", "http://a.example/"));
}

TEST(Url, FormEncodingKeepsOrderAndEscapes) {
  // Pairs keep their given order, a space becomes "+", and "&", "=" and UTF-8 bytes are
  // percent-escaped.
  EXPECT_EQ(form_encode({{"b", "1 2"}, {"a", "数&="}, {"utf8", "✓"}}),
            "b=1+2&a=%E6%95%B0%26%3D&utf8=%E2%9C%93");
  // The invalid escape "%zz" and the truncated "%2" stay as written.
  EXPECT_EQ(percent_decode("%E6%95%B0%zz%2"), "数%zz%2");
}

}  // namespace
}  // namespace tessalykit::net
