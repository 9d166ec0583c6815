#pragma once
// The world of the courses tests: the test ManageBac site on an ephemeral
// loopback port, its pages and the program's clock both standing on Monday
// 14 December 2026 at 10:00 local time, and settings.yaml in the test's own
// data directory pointing at the site.

#include <optional>
#include <string>

#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"
#include "tests/fakes/managebac/fake_managebac.h"
#include "tests/support/test_env.h"

namespace tessalykit::testing {

inline constexpr const char* kMbEmail = "student@school.test";
inline constexpr const char* kMbPassword = "correct horse battery";

class CoursesSiteTest : public IsolatedTest {
 protected:
  // The site's pages dated from `anchor` (absent: the current day, for
  // programs that run on the real clock).
  explicit CoursesSiteTest(std::optional<Date> anchor = Date{2026, 12, 14});
  void SetUp() override;

  // settings.yaml for the site: the account, the stored password when given,
  // and the student's class and task order.
  void write_settings(std::optional<std::string> password, const json& class_order = json::array(),
                      const json& task_order = json::array());
  // The host key of the site ("127.0.0.1:PORT").
  std::string host() const;
  // The cookies of a fresh login on the site, and writing them as the session
  // file of the site's host.
  json live_cookies();
  void write_session(const json& cookies);
  // The sibling program's School document (tests/fixtures/shared/School).
  void copy_shared_school();
  std::string app_log() const;

  FakeManageBac site;
  ManualClock clock;
  std::string base;
};

}  // namespace tessalykit::testing
