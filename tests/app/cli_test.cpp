// The built tessaly-cli, run as a process on a temporary data directory.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tessalykit/json.h"
#include "tessalykit/yamlio.h"
#include "tests/app/support/home_world.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using testing::IsolatedTest;

// Same shape as the shared helper: exit status and merged output.
struct CliRun {
  int status;
  std::string out;
};

// Arguments are passed in single quotes; none of ours contains one.
CliRun run_cli(const std::string& args) {
  // The program path is single-quoted and standard error is merged into the captured output.
  const std::string command = std::string("'") + TQLL_CLI_PATH + "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
    out.append(buf, n);
  const int status = ::pclose(pipe);
  // The exit code, or -1 when the process did not exit normally, such as on a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class CliTest : public IsolatedTest {};

TEST_F(CliTest, ScheduleMethodsOnAFreshDataDirectory) {
  // The data directory does not exist before the first call, which must create it.
  ASSERT_FALSE(std::filesystem::exists(env.data_dir()));
  CliRun r = run_cli(R"(call schedule_add '["2026-12-20","09:00","数学补课",""]')");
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

  // "9.00" is refused with exit code 1 and a JSON error on output.
  r = run_cli(R"(call schedule_add '["2026-12-20","9.00","x",""]')");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(json::parse(r.out)["error"], "时间格式应为 HH:MM");

  const json schedule = testing::read_json_file(env.data_dir() / "Schedule");
  EXPECT_TRUE(schedule["events"].empty());
  // The event list is empty after the delete, while lastId stays at 1 and is not reused.
  EXPECT_EQ(schedule["lastId"], 1);
  const json settings = yamlio::parse(testing::read_file(env.data_dir() / "settings.yaml"));
  EXPECT_EQ(settings["version"], 1);
  // The first run also wrote settings.yaml with version 1 and agent mode confirm.
  EXPECT_EQ(settings["agent"]["mode"], "confirm");
}

// The whole dashboard through the command-line program, against the three
// test doubles started by the test.
TEST_F(CliTest, HomeDataAgainstTheThreeTestDoubles) {
  // Starts the test doubles; write_settings points settings.yaml at them.
  testing::HomeWorld world;
  world.write_settings();
  const CliRun r = run_cli("call home_data");
  ASSERT_EQ(r.status, 0) << r.out;
  const json answer = json::parse(r.out);
  ASSERT_EQ(answer["ok"], true) << r.out;
  const json& d = answer["data"];
  // None of the three parts may report an error.
  for (const char* key : {"timetable_error", "ddl_error", "mail_error"})
    EXPECT_FALSE(d.contains(key)) << r.out;
  EXPECT_TRUE(d["next_lesson"].is_object()) << r.out;
  EXPECT_GT(d["ddl"].size(), 0u) << r.out;
  // The unread count must match what the mail double serves.
  EXPECT_EQ(d["unread_mail"], world.unread());
}

}  // namespace
}  // namespace tessalykit
