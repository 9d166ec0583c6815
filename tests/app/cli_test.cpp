// The built tessaly-cli, run as a process on a temporary data directory.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "tessalykit/json.h"
#include "tessalykit/yamlio.h"
#include "tests/app/support/home_world.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using testing::IsolatedTest;

// Arguments are passed in single quotes; none of ours contains one. `prefix`
// goes before the program (for example "env -u NAME ").
testing::CommandRun run_cli(const std::string& args, const std::string& prefix = "") {
  return testing::run_command(prefix + "'" + TQLL_CLI_PATH + "' " + args);
}

class CliTest : public IsolatedTest {};

TEST_F(CliTest, ScheduleMethodsOnAFreshDataDirectory) {
  ASSERT_FALSE(std::filesystem::exists(env.data_dir()));
  testing::CommandRun r = run_cli(R"(call schedule_add '["2026-12-20","09:00","数学补课",""]')");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(json::parse(r.out), (json{{"ok", true}, {"data", {{"id", 1}}}}));

  r = run_cli(R"(call schedule_month '["2026-12"]')");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(json::parse(r.out)["data"][0]["title"], "数学补课");

  r = run_cli(R"(call schedule_update '[1,"2026-12-21","10:00","数学补课","带练习册"]')");
  ASSERT_EQ(r.status, 0) << r.out;
  r = run_cli(R"(call schedule_delete '[1]')");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(json::parse(r.out)["data"], (json{{"deleted", 1}}));

  r = run_cli(R"(call schedule_add '["2026-12-20","9.00","x",""]')");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(json::parse(r.out)["error"], "时间格式应为 HH:MM");

  const json schedule = testing::read_json_file(env.data_dir() / "Schedule");
  EXPECT_TRUE(schedule["events"].empty());
  EXPECT_EQ(schedule["lastId"], 1);
  const json settings = yamlio::parse(testing::read_file(env.data_dir() / "settings.yaml"));
  EXPECT_EQ(settings["version"], 1);
  EXPECT_EQ(settings["agent"]["mode"], "confirm");
}

// The whole dashboard through the command-line program, against the three
// test doubles started by the test.
TEST_F(CliTest, HomeDataAgainstTheThreeTestDoubles) {
  testing::HomeWorld world;
  world.write_settings();
  const testing::CommandRun r = run_cli("call home_data");
  ASSERT_EQ(r.status, 0) << r.out;
  const json answer = json::parse(r.out);
  ASSERT_EQ(answer["ok"], true) << r.out;
  const json& d = answer["data"];
  for (const char* key : {"timetable_error", "ddl_error", "mail_error"})
    EXPECT_FALSE(d.contains(key)) << r.out;
  EXPECT_TRUE(d["next_lesson"].is_object()) << r.out;
  EXPECT_GT(d["ddl"].size(), 0u) << r.out;
  EXPECT_EQ(d["unread_mail"], world.unread());
}

// Every file under `dir`, relative to it.
std::set<std::string> files_under(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    out.insert(entry.path().lexically_relative(dir).string());
  return out;
}

// Listing the methods reads and writes no data directory: neither the one
// named by TQLL_DATA_DIR nor, without it, the default one in the home folder.
TEST_F(CliTest, MethodsTouchNoDataDirectory) {
  std::filesystem::create_directories(env.home());
  const auto before = files_under(env.root());
  for (const char* prefix : {"", "env -u TQLL_DATA_DIR "}) {
    SCOPED_TRACE(prefix);
    const testing::CommandRun r = run_cli("methods", prefix);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* method : {"\nsettings_save\n", "\nhome_data\n", "\nmail_contact_add\n"})
      EXPECT_NE(("\n" + r.out).find(method), std::string::npos) << method << r.out;
    EXPECT_EQ(files_under(env.root()), before);
  }
  EXPECT_FALSE(std::filesystem::exists(env.home() / ".tessalykit"));
}

// A call holds the run marker while it works, so the desktop program, the
// sibling or another call cannot start writing mid-call; it lets go at the end.
TEST_F(CliTest, SlowCallHoldsTheRunMarkerThenReleasesIt) {
  testing::HomeWorld world({.managebac_ms = 700});
  world.write_settings();
  const auto marker = env.data_dir() / ".tll-running";
  auto slow = std::async(std::launch::async, [] { return run_cli("call connect_managebac"); });

  bool seen = false;
  for (int i = 0; i < 2000 && !seen; ++i) {
    seen = std::filesystem::exists(marker);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(seen);
  const std::string held = testing::read_file(marker);
  const json doc = json::parse(held);
  EXPECT_EQ(doc["kind"], "tll");
  EXPECT_NE(doc["pid"], static_cast<long long>(::getpid()));

  // Another call on the same data stays out, and leaves the marker alone.
  const testing::CommandRun refused = run_cli(R"(call schedule_month '["2026-12"]')");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Tessaly Launcher Lite 正在使用数据目录"), std::string::npos)
      << refused.out;
  EXPECT_EQ(json::parse(testing::read_file(marker))["pid"], doc["pid"]);
  EXPECT_FALSE(std::filesystem::exists(env.data_dir() / "Schedule"));

  const testing::CommandRun done = slow.get();
  ASSERT_EQ(done.status, 0) << done.out;
  EXPECT_EQ(json::parse(done.out)["data"]["classes"], 3) << done.out;  // the site's three classes
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace tessalykit
