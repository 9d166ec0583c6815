// home_data on the assembled bridge against the three test doubles: the test
// ManageBac site, the test EduPage site and the scripted IMAP server, all on
// ephemeral loopback ports. Each can be taken away in turn (its settings then
// point at a port nobody listens on).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tests/app/support/home_world.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using testing::HomeWorld;

class HomeMethodsTest : public testing::IsolatedTest {
 protected:
  void open(const testing::HomeDown& down = {}) {
    world.write_settings(down);
    api = assemble_bridge({&clock});
  }
  json home() {
    const json r = api->call("home_data", "");
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("data", json());
  }
  // Requests that reached any of the three doubles.
  int traffic() const { return world.traffic(); }

  HomeWorld world;
  ManualClock clock;
  std::shared_ptr<Api> api;
};

TEST_F(HomeMethodsTest, AnswersEveryPart) {
  open();
  const json d = home();
  for (const char* key : {"timetable_error", "ddl_error", "mail_error"})
    EXPECT_FALSE(d.contains(key)) << key << ": " << d.value(key, "");
  EXPECT_EQ(d["now"], Date::today(clock).iso());
  EXPECT_TRUE(d["today_events"].is_array());
  EXPECT_TRUE(d["today_lessons"].is_array());
  // Every school day has lessons of the whole class, so one is always ahead
  // within a week.
  ASSERT_TRUE(d["next_lesson"].is_object()) << d.dump();
  EXPECT_FALSE(d["next_lesson"]["day_label"].get<std::string>().empty());
  EXPECT_GT(d["ddl"].size(), 0u) << d.dump();
  for (const json& entry : d["ddl"]) {
    EXPECT_EQ(entry["key"],
              entry["title"].get<std::string>() + "|" + entry["due_at"].get<std::string>());
    EXPECT_TRUE(entry["urgent"].is_boolean());
  }
  EXPECT_EQ(d["unread_mail"], world.unread());
}

// One platform down per case, each case in a process and data directory of
// its own.
struct DownCase {
  const char* name;
  testing::HomeDown down;
  const char* error_key;
};

class HomePartDownTest : public HomeMethodsTest, public ::testing::WithParamInterface<DownCase> {};

TEST_P(HomePartDownTest, KeepsItsErrorWhileTheOthersKeepTheirData) {
  const DownCase& c = GetParam();
  open(c.down);
  const json d = home();
  const std::string key = c.error_key;
  EXPECT_FALSE(d.value(key, "").empty()) << d.dump();
  int errors = 0;
  for (const char* k : {"timetable_error", "ddl_error", "mail_error"})
    errors += d.contains(k) ? 1 : 0;
  EXPECT_EQ(errors, 1) << d.dump();
  if (key == "timetable_error") {
    EXPECT_EQ(d["today_lessons"], json::array());
    EXPECT_TRUE(d["next_lesson"].is_null());
  } else {
    EXPECT_TRUE(d["next_lesson"].is_object()) << d.dump();
  }
  if (key == "ddl_error") {
    EXPECT_EQ(d["ddl"], json::array());
  } else {
    EXPECT_GT(d["ddl"].size(), 0u);
  }
  if (key == "mail_error") {
    EXPECT_TRUE(d["unread_mail"].is_null());
  } else {
    EXPECT_EQ(d["unread_mail"], world.unread());
  }
}

INSTANTIATE_TEST_SUITE_P(EachPlatform, HomePartDownTest,
                         ::testing::Values(DownCase{"managebac", {.managebac = true}, "ddl_error"},
                                           DownCase{
                                               "edupage", {.edupage = true}, "timetable_error"},
                                           DownCase{"mail", {.mail = true}, "mail_error"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(HomeMethodsTest, HeldForAMinuteAndRebuiltAfterSettingsSave) {
  open();
  const json first = home();
  const int after_first = traffic();
  clock.advance(59);
  EXPECT_EQ(home(), first);  // the same clock text too
  EXPECT_EQ(traffic(), after_first);

  clock.advance(2);
  const json later = home();
  EXPECT_NE(later["clock"], first["clock"]);

  ASSERT_EQ(
      api->call("settings_save", json::array({R"({"send_grades_to_llm": true})"}).dump())["ok"],
      true);
  clock.advance(1);
  EXPECT_NE(home()["clock"], later["clock"]);
}

}  // namespace
}  // namespace tessalykit
