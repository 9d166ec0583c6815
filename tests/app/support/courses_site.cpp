/*
 * Fixture behind the course tests: the constructor dates the fake site's pages and sets the manual
 * clock to 10:00 local time on the anchor day, or to the real current time when no anchor is
 * given. SetUp starts the site and keeps its base URL, which every other helper depends on, so
 * none may run before SetUp.
 */
#include "tests/app/support/courses_site.h"

#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/managebac/managebac_client.h"
#include "tessalykit/paths.h"
#include "tessalykit/storage.h"
#include "tessalykit/yamlio.h"

namespace tessalykit::testing {

CoursesSiteTest::CoursesSiteTest(std::optional<Date> anchor)
    : site({.email = kMbEmail, .password = kMbPassword, .anchor = anchor}),
      clock(anchor ? from_local(anchor->year, anchor->month, anchor->day, 10, 0)
                   : std::chrono::system_clock::now()) {}

void CoursesSiteTest::SetUp() {
  base = site.start();
}

void CoursesSiteTest::write_settings(std::optional<std::string> password, const json& class_order,
                                     const json& task_order) {
  json managebac = {{"base_url", base}, {"email", kMbEmail}};
  // Without a password the key is left out entirely rather than written empty.
  if (password) managebac["password"] = *password;
  const json doc = {{"version", 1},
                    {"wizard_done", true},
                    {"accounts", {{"managebac", managebac}}},
                    {"ui", {{"course_order", class_order}, {"task_order", task_order}}},
                    {"advanced", {{"timeouts", {{"managebac", 10}}}}}};
  write_file(paths::settings_path(), yamlio::emit(doc));
}

std::string CoursesSiteTest::host() const {
  return storage::host_key(base);
}

json CoursesSiteTest::live_cookies() {
  // A real login against the running site, with a 10-second timeout and the fixture's clock.
  managebac::ManageBacClient client(base, 10, "", clock);
  client.login(kMbEmail, kMbPassword);
  return client.session_cookies();
}

void CoursesSiteTest::write_session(const json& cookies) {
  write_file(managebac_session_path(host()), json{{"cookies", cookies}}.dump());
}

// Overwrites the data root's School file with the shared fixture copy.
void CoursesSiteTest::copy_shared_school() {
  write_file(paths::root() / "School",
             read_file(fs::path(TQLL_TEST_FIXTURES) / "shared" / "School"));
}

std::string CoursesSiteTest::app_log() const {
  return read_file(paths::root() / "logs" / "app.log");
}

}  // namespace tessalykit::testing
