// The demo school: its settings reach every double with the credentials made
// for the run, its data sit around the day it starts on, and nothing stays
// behind when it ends.

#include "tests/fakes/demo/demo_school.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "edupage/session.h"
#include "tessalykit/app/agent/agent_service.h"
#include "tessalykit/app/assembly.h"
#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/config.h"
#include "tessalykit/mime/header_text.h"
#include "tessalykit/mime/mail_message.h"
#include "tessalykit/net/imap_client.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tessalykit/text/unicode.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using demo::DemoSchool;

// A Wednesday morning, so the week has school days on both sides.
const SystemTime kWednesday = from_local(2026, 12, 16, 9, 30);

class DemoSchoolTest : public testing::IsolatedTest {
 protected:
  ManualClock clock{kWednesday};
  DemoSchool school{
      {.pages_dir = TQLL_DEMO_PAGES, .model_script = TQLL_DEMO_MODEL_SCRIPT, .parent = env.root()},
      clock};
  const Date today = Date::today(clock);
};

TEST_F(DemoSchoolTest, DataDirectoryIsNewAndInForce) {
  EXPECT_EQ(paths::data_dir(), school.data_dir());
  EXPECT_TRUE(school.data_dir().string().starts_with(env.root().string()));
  const Config cfg = Config::load();
  const ConfigValues v = cfg.snapshot();
  EXPECT_TRUE(v.wizard_done);
  EXPECT_EQ(v.selected_lessons.size(), 7u);
  EXPECT_EQ(v.managebac_base_url, school.managebac_url());
  EXPECT_EQ(cfg.advanced().edupage_origin, school.edupage_origin());
  EXPECT_EQ(cfg.advanced().imap_port, school.imap_port());
  // Holds credentials: owner-only.
  const auto perms = fs::status(paths::settings_path()).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(DemoSchoolTest, ManageBacHasTheClassesAndAFortnightOfDeadlines) {
  Config cfg = Config::load();
  CoursesService courses(cfg, clock, {}, CoursesOptions{0, 0});
  const json classes = courses.classes();
  EXPECT_EQ(classes.size(), 6u);
  EXPECT_EQ(classes.value("10003", ""), "Physics HL");

  const json deadlines = courses.deadlines(14);
  std::map<std::string, std::string> due;  // title -> due_at
  for (const json& d : deadlines)
    due[d.value("title", "")] = d.value("due_at", "");
  EXPECT_EQ(due["Lab report: simple harmonic motion"], today.plus_days(1).iso() + "T23:59");
  EXPECT_EQ(due["Process portfolio: week 12 pages"], today.iso() + "T23:59");
  EXPECT_EQ(due["个人口头评估提纲"], today.plus_days(-1).iso() + "T23:59");
  for (const auto& [title, at] : due) {
    SCOPED_TRACE(title);
    ASSERT_GE(at.size(), 10u);
    const auto day = Date::parse(at.substr(0, 10));
    ASSERT_TRUE(day);
    EXPECT_GE(day->days_since_epoch(), today.plus_days(-7).days_since_epoch());
    EXPECT_LE(day->days_since_epoch(), today.plus_days(14).days_since_epoch());
  }

  // Each task opens on a page of its own.
  const json lab = courses.task_detail("10003", "50301");
  EXPECT_NE(lab.dump().find("pendulum"), std::string::npos) << lab.dump();
  const json essay = courses.task_detail("10002", "50201");
  EXPECT_NE(essay.dump().find("opinion article"), std::string::npos) << essay.dump();
}

TEST_F(DemoSchoolTest, EdupageHasLessonsEverySchoolDayForEveryChosenGroup) {
  const Config cfg = Config::load();
  const ConfigValues v = cfg.snapshot();
  const auto password = secrets::get("edupage:" + v.edupage_subdomain + ":" + v.edupage_username);
  ASSERT_TRUE(password);
  edupage::Session session({.origin = cfg.advanced().edupage_origin});
  session.login(v.edupage_username, *password, v.edupage_subdomain);

  // What the chosen groups meet in the week, as "subject|teacher|group".
  std::set<std::string> met;
  const Date monday = today.monday();
  for (int day = 0; day < 7; ++day) {
    const auto lessons = session.timetable(monday.plus_days(day));
    ASSERT_TRUE(lessons) << day;
    EXPECT_EQ(lessons->empty(), day >= 5) << day;
    for (const auto& l : *lessons) {
      std::string groups;
      for (const auto& g : l.groups)
        groups += (groups.empty() ? "" : ",") + g;
      met.insert((l.subject ? l.subject->name : "") + "|" +
                 (l.teachers.empty() ? "" : l.teachers.front().name) + "|" + groups);
    }
  }
  for (const json& pick : v.selected_lessons) {
    const std::string subject = pick.value("subject", "");
    if (subject == "国家理科") continue;  // stands for the three national science cards
    const std::string key =
        subject + "|" + pick.value("teacher", "") + "|" + pick.value("group", "");
    EXPECT_TRUE(met.contains(key)) << key;
  }
}

TEST_F(DemoSchoolTest, MailboxHoldsAWeekOfMailBehindTheStoredCode) {
  const Config cfg = Config::load();
  const ConfigValues v = cfg.snapshot();
  const auto code = secrets::get("mail_authcode:" + v.mail_email);
  ASSERT_TRUE(code);
  net::ImapClient imap({.host = v.mail_imap_host,
                        .port = cfg.advanced().imap_port,
                        .ca_file = cfg.advanced().ca_file,
                        .timeout_seconds = 10});
  imap.login(v.mail_email, *code);
  EXPECT_EQ(imap.select("INBOX").exists, 9u);
  EXPECT_EQ(imap.uid_search("UNSEEN").size(), 5u);

  int with_attachments = 0, hostile = 0;
  for (const auto& fetch : imap.uid_fetch("1:*", "(BODY.PEEK[])")) {
    ASSERT_NE(fetch.body(), nullptr);
    const auto message = mime::MailMessage::parse(*fetch.body());
    const auto date = mime::parse_date(message.raw_header("Date").value_or(""));
    ASSERT_TRUE(date);
    EXPECT_LE(date->instant, clock.now());
    EXPECT_GE(date->instant, clock.now() - std::chrono::hours(24 * 8));
    if (!message.attachments().empty()) ++with_attachments;
    if (message.body().is_html && message.body().text.find("<script") != std::string::npos) {
      ++hostile;
    }
  }
  EXPECT_EQ(with_attachments, 2);
  EXPECT_EQ(hostile, 1);
  EXPECT_EQ(imap.examine("已发送").exists, 2u);
}

TEST_F(DemoSchoolTest, TheAssistantTalksToTheModelDoubleFromItsScript) {
  Assembly assembly({.clock = &clock});
  Api& api = assembly.api();
  const json greeting = api.call("agent_chat", R"(["你好"])");
  ASSERT_EQ(greeting["ok"], true) << greeting.dump();
  EXPECT_NE(greeting["reply"].get<std::string>().find("演示学校里的学习助手"), std::string::npos);

  // A request for a schedule entry: the model proposes one for tomorrow.
  const json planned = api.call("agent_chat", R"(["帮我明晚七点安排复习物理"])");
  ASSERT_EQ(planned["ok"], true) << planned.dump();
  const auto history = assembly.agent().engine().history();
  const auto asked = std::find_if(history.begin(), history.end(),
                                  [](const llm::Message& m) { return !m.tool_calls.empty(); });
  ASSERT_NE(asked, history.end());
  EXPECT_EQ(asked->tool_calls[0].name, "add_schedule_event");
  EXPECT_EQ(json::parse(asked->tool_calls[0].arguments)["day"], Date::today().plus_days(1).iso());
  EXPECT_NE(planned["reply"].get<std::string>().find("确认或拒绝"), std::string::npos);
}

TEST(DemoSchoolLifetime, NothingStaysBehind) {
  testing::TestEnv env;
  fs::path folder;
  int imap_port = 0;
  {
    DemoSchool school({.pages_dir = TQLL_DEMO_PAGES, .parent = env.root()});
    folder = school.data_dir().parent_path();
    imap_port = school.imap_port();
    ASSERT_TRUE(fs::exists(folder / "mailbox" / "INBOX"));
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_THROW(net::ImapClient({.host = "127.0.0.1", .port = imap_port, .timeout_seconds = 2}),
               std::exception);
}

// The program: runs a command on the demo data, passes its exit code on and
// removes the folder afterwards.
struct ProgramCase {
  std::string name;
  std::string args;
  int exit_code;
  std::string output;  // a line the program prints
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.name;
}

class DemoSchoolProgram : public testing::IsolatedTest,
                          public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(DemoSchoolProgram, RunsTheCommandAndCleansUp) {
  const ProgramCase& c = GetParam();
  const std::string command =
      "TMPDIR='" + env.root().string() + "' '" + TQLL_DEMO_SCHOOL_BIN + "' " + c.args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr)
    output += buf;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << output;
  EXPECT_NE(output.find(c.output), std::string::npos) << output;
  // Whatever happened, no demo folder is left.
  for (const auto& entry : fs::directory_iterator(env.root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("tqll-demo-")) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemoSchoolProgram,
    ::testing::Values(
        ProgramCase{"CommandSeesTheDemoData",
                    "-- /bin/sh -c 'grep -q wizard_done \"$TQLL_DATA_DIR/settings.yaml\" && "
                    "echo saw-settings; exit 3'",
                    3, "saw-settings"},
        ProgramCase{"MissingCommand", "-- /nonexistent/program", 127, "cannot start"},
        ProgramCase{"UnknownArgument", "--port 5", 2, "usage: demo-school"},
        ProgramCase{"NothingAfterSeparator", "--", 2, "no command after --"}),
    [](const ::testing::TestParamInfo<ProgramCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace tessalykit
