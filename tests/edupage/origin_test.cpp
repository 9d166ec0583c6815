// Where the client connects: the subdomain rule and the configured origin, both
// refused before anything is sent.

#include "edupage/origin.h"

#include <gtest/gtest.h>

#include "edupage/session.h"
#include "tessalykit/errors.h"
#include "tests/fakes/edupage/fake_edupage.h"
#include "tests/support/test_env.h"

namespace edupage {
namespace {

using tessalykit::ValueError;

// Mixed case is lowered, one character is enough, and 63 characters pass while 64 fail. Edge
// hyphens, dots, spaces, underscores, non-ASCII, path, fragment, port and '@' characters, and a
// full host name are all refused.
TEST(OriginTest, TheOriginIsMadeFromAValidSubdomain) {
  EXPECT_EQ(school_origin("myschool"), "https://myschool.edupage.org");
  EXPECT_EQ(school_origin("My-School2"), "https://my-school2.edupage.org");
  EXPECT_EQ(school_origin("a"), "https://a.edupage.org");
  EXPECT_NO_THROW(school_origin(std::string(63, 'x')));
  const char* bad[] = {"",
                       "-school",
                       "school-",
                       "my.school",
                       "my school",
                       "my_school",
                       "school/../evil",
                       "evil.com#",
                       "school:80",
                       "schööl",
                       "a@b",
                       " school",
                       "myschool.edupage.org"};
  for (const char* s : bad)
    EXPECT_THROW(school_origin(s), ValueError) << s;
  EXPECT_THROW(school_origin(std::string(64, 'x')), ValueError);
}

TEST(OriginTest, AConfiguredOriginReplacesTheSubdomainsOne) {
  const struct {
    const char* given;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"https://edupage.example.org", "https://edupage.example.org"},
      {"https://Edupage.Example.org:8443/", "https://edupage.example.org:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"  https://school.example  ", "https://school.example"},
      // Passwords never go in clear text beyond this machine.
      {"http://edupage.example.org", nullptr},
      {"https://edupage.example.org/login", nullptr},
      {"https://edupage.example.org/?a=1", nullptr},
      {"https://user@edupage.example.org", nullptr},
      {"ftp://edupage.example.org", nullptr},
      {"edupage.example.org", nullptr},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(school_origin("tessaly", c.given), c.expected) << c.given;
    } else {
      EXPECT_THROW(school_origin("tessaly", c.given), ValueError) << c.given;
    }
  }
  // The subdomain is checked even when the origin is configured.
  EXPECT_THROW(school_origin("bad subdomain", "http://127.0.0.1:1"), ValueError);
}

// Both a configured session and one that would build its origin from the subdomain refuse a bad
// subdomain. A request count of zero shows the refusal comes before any request.
TEST(OriginTest, ARefusedSubdomainSendsNothing) {
  tessalykit::testing::TestEnv env;
  tessalykit::fakes::FakeEdupage site;
  Session s({.origin = site.origin()});
  EXPECT_THROW(s.login("chen.lin", "Tessaly-2025", "evil.example.org/x"), ValueError);
  Session unconfigured;
  EXPECT_THROW(unconfigured.login("chen.lin", "Tessaly-2025", "-"), ValueError);
  EXPECT_EQ(site.total_requests(), 0);
  EXPECT_FALSE(s.logged_in());
}

}  // namespace
}  // namespace edupage
