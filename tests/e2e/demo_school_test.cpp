// The demo school: its settings reach every double with the credentials made
// for the run, its data sit around the day it starts on, and nothing stays
// behind when it ends.

#include "tests/fakes/demo/demo_school.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include "edupage/session.h"
#include "tessalykit/app/agent/agent_service.h"
#include "tessalykit/app/assembly.h"
#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/app/mood/lumvi_service.h"
#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/migrate/startup_migration.h"
#include "tessalykit/mime/header_text.h"
#include "tessalykit/mime/mail_message.h"
#include "tessalykit/net/imap_client.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tessalykit/sync/vora_client.h"
#include "tessalykit/text/unicode.h"
#include "tests/migrate/legacy_home.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using demo::DemoSchool;

// A Wednesday morning, so the week has school days on both sides.
const SystemTime kWednesday = from_local(2026, 12, 16, 9, 30);

// The demo student's mailbox, logged in with the code its settings hold.
std::unique_ptr<net::ImapClient> demo_mailbox() {
  // Loads the settings the demo school put in force; the mail code is looked up under a key built
  // from the stored address, and a demo that saved no code makes the helper throw instead of
  // trying a login.
  const Config cfg = Config::load();
  const ConfigValues v = cfg.snapshot();
  const auto code = secrets::get("mail_authcode:" + v.mail_email);
  if (!code) throw std::runtime_error("the demo stored no mail code");
  // Host comes from the settings, port and CA file from the advanced section; the ten-second
  // timeout keeps a dead server from stalling the test.
  auto imap =
      std::make_unique<net::ImapClient>(net::ServerOptions{.host = v.mail_imap_host,
                                                           .port = cfg.advanced().imap_port,
                                                           .ca_file = cfg.advanced().ca_file,
                                                           .timeout_seconds = 10});
  imap->login(v.mail_email, *code);
  return imap;
}

// IsolatedTest is constructed before these members, so env.root() already exists when the school
// is given it as its parent folder.
class DemoSchoolTest : public testing::IsolatedTest {
 protected:
  ManualClock clock{kWednesday};
  // The clock is fixed at kWednesday and passed to the school, so the dates of the demo's
  // deadlines, mail and journal are laid out around that morning and not around the real date.
  DemoSchool school{
      {.pages_dir = TQLL_DEMO_PAGES, .model_script = TQLL_DEMO_MODEL_SCRIPT, .parent = env.root()},
      clock};
  // Members start in declaration order, so today is read from the manual clock after the school is
  // built; every date expectation below follows kWednesday.
  const Date today = Date::today(clock);
};

TEST_F(DemoSchoolTest, DataDirectoryIsNewAndInForce) {
  EXPECT_EQ(paths::data_dir(), school.data_dir());
  // The data folder must lie inside the test's own root, so nothing of the demo lands in a real
  // user folder.
  EXPECT_TRUE(school.data_dir().string().starts_with(env.root().string()));
  const Config cfg = Config::load();
  const ConfigValues v = cfg.snapshot();
  EXPECT_TRUE(v.wizard_done);
  // Seven picks, one of which is the combined national science entry skipped further down.
  EXPECT_EQ(v.selected_lessons.size(), 7u);
  EXPECT_EQ(v.managebac_base_url, school.managebac_url());
  EXPECT_EQ(cfg.advanced().edupage_origin, school.edupage_origin());
  EXPECT_EQ(cfg.advanced().imap_port, school.imap_port());
  // Holds credentials: owner-only.
  const auto perms = fs::status(paths::settings_path()).permissions();
  // Only the group and other bits are masked, so a file at 0600 passes and one at 0640 fails.
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(DemoSchoolTest, SettingsPointAtALiveSyncServer) {
  // The raw settings are read here because the sync server's address is stored under vora.server.
  const json settings = filestore::load_settings();
  ASSERT_EQ(settings["vora"]["server"], school.sync_url());
  EXPECT_TRUE(school.sync_url().starts_with("http://127.0.0.1:"));
  sync::VoraClient client({.server = school.sync_url()});
  // A registration followed by one sealed profile write shows that the server accepts and stores
  // data; the manifest then lists exactly that one object.
  const auto reg = client.register_account("chen.lin", "演示口令-2026", "演示电脑");
  client.put_object("profile", 0,
                    sync::seal_object(reg.material.dek, reg.answer["user_id"], "profile", "{}"),
                    "演示电脑");
  EXPECT_EQ(client.manifest()["objects"].size(), 1u);
  EXPECT_TRUE(client.encrypted());
  // Its data live in the demo's own folder, never beside the student's.
  bool found = false;
  // The whole test root is walked, and a sync.db anywhere under it counts; the || stops further
  // name checks once one is found.
  for (const auto& entry : fs::recursive_directory_iterator(env.root()))
    found = found || entry.path().filename() == "sync.db";
  EXPECT_TRUE(found);
}

TEST_F(DemoSchoolTest, ManageBacHasTheClassesAndAFortnightOfDeadlines) {
  Config cfg = Config::load();
  // The courses service reads the demo's config and takes the manual clock, so deadline dates are
  // computed relative to kWednesday.
  CoursesService courses(cfg, clock, {}, CoursesOptions{0, 0});
  const json classes = courses.classes();
  EXPECT_EQ(classes.size(), 6u);
  EXPECT_EQ(classes.value("10003", ""), "Physics HL");

  const json deadlines = courses.deadlines(14);
  // Keyed by title, so a repeated title keeps only the last due time.
  std::map<std::string, std::string> due;  // title -> due_at
  for (const json& d : deadlines)
    due[d.value("title", "")] = d.value("due_at", "");
  // Due times are local midnight-minus-one strings, e.g. with today 2026-12-16 the lab report is
  // due "2026-12-17T23:59".
  EXPECT_EQ(due["Lab report: simple harmonic motion"], today.plus_days(1).iso() + "T23:59");
  EXPECT_EQ(due["Process portfolio: week 12 pages"], today.iso() + "T23:59");
  EXPECT_EQ(due["个人口头评估提纲"], today.plus_days(-1).iso() + "T23:59");
  for (const auto& [title, at] : due) {
    SCOPED_TRACE(title);
    // The first ten characters must exist before being parsed as a YYYY-MM-DD date; an ASSERT
    // failure here ends the whole test.
    ASSERT_GE(at.size(), 10u);
    const auto day = Date::parse(at.substr(0, 10));
    ASSERT_TRUE(day);
    // Every deadline must fall from a week back to two weeks ahead; for 2026-12-16 that is
    // 2026-12-09 through 2026-12-30.
    EXPECT_GE(day->days_since_epoch(), today.plus_days(-7).days_since_epoch());
    EXPECT_LE(day->days_since_epoch(), today.plus_days(14).days_since_epoch());
  }

  // Each task opens on a page of its own.
  const json lab = courses.task_detail("10003", "50301");
  EXPECT_NE(lab.dump().find("pendulum"), std::string::npos) << lab.dump();
  const json essay = courses.task_detail("10002", "50201");
  EXPECT_NE(essay.dump().find("opinion article"), std::string::npos) << essay.dump();
}

TEST_F(DemoSchoolTest, EveryClassHasItsOverallGrade) {
  Config cfg = Config::load();
  CoursesService courses(cfg, clock, {}, CoursesOptions{0, 0});
  // Whole-object equality, so an extra or missing class fails as surely as a wrong grade; grades
  // are compared as strings.
  EXPECT_EQ(courses.grades(), json::parse(R"({
      "Mathematics: Analysis and Approaches HL": "6", "English B HL": "6", "Physics HL": "5",
      "中文A：文学 HL": "7", "Economics HL": "5", "Visual Arts HL": "6"})"));
}

TEST_F(DemoSchoolTest, EdupageHasLessonsEverySchoolDayForEveryChosenGroup) {
  const Config cfg = Config::load();
  const ConfigValues v = cfg.snapshot();
  // The EduPage password is stored under a key joining subdomain and username; without it the
  // login below cannot run.
  const auto password = secrets::get("edupage:" + v.edupage_subdomain + ":" + v.edupage_username);
  ASSERT_TRUE(password);
  edupage::Session session({.origin = cfg.advanced().edupage_origin});
  session.login(v.edupage_username, *password, v.edupage_subdomain);

  // What the chosen groups meet in the week, as "subject|teacher|group".
  std::set<std::string> met;
  const Date monday = today.monday();
  for (int day = 0; day < 7; ++day) {
    const auto lessons = session.timetable(monday.plus_days(day));
    // timetable returns an optional; an empty one means the day could not be read, which is a
    // failure distinct from a day with no lessons.
    ASSERT_TRUE(lessons) << day;
    EXPECT_EQ(lessons->empty(), day >= 5) << day;
    for (const auto& l : *lessons) {
      std::string groups;
      // Groups are joined with commas, so groups B and C give "B,C" and a whole-class lesson gives
      // an empty group part.
      for (const auto& g : l.groups)
        groups += (groups.empty() ? "" : ",") + g;
      // Only the first teacher enters the key, and a lesson without a subject contributes an empty
      // subject name.
      met.insert((l.subject ? l.subject->name : "") + "|" +
                 (l.teachers.empty() ? "" : l.teachers.front().name) + "|" + groups);
    }
  }
  for (const json& pick : v.selected_lessons) {
    const std::string subject = pick.value("subject", "");
    if (subject == "国家理科") continue;  // stands for the three national science cards
    // The key has the same subject|teacher|group shape as the entries in met, so a pick matches
    // only a lesson with exactly that first teacher and group list.
    const std::string key =
        subject + "|" + pick.value("teacher", "") + "|" + pick.value("group", "");
    EXPECT_TRUE(met.contains(key)) << key;
  }
}

TEST_F(DemoSchoolTest, TheMoodJournalHoldsAMonthUpToYesterday) {
  Config cfg = Config::load();
  EXPECT_EQ(cfg.advanced().lumvi_base_url, school.lumvi_url());
  LumviService lumvi(cfg, clock);
  // The journal reports a login before any sync, from the credentials the demo put in place.
  EXPECT_EQ(lumvi.status()["logged_in"], true);
  EXPECT_EQ(lumvi.status()["username"], DemoSchool::kLumviUser);
  const MoodSyncReport report = lumvi.sync();
  EXPECT_EQ(report.error, "");
  // At least thirty entries pulled; an empty error string means the sync succeeded.
  EXPECT_GE(report.pulled, 30);

  std::set<std::string> days;
  // Querying the month of thirty days back and the current month covers the whole span, e.g.
  // "2026-11" and "2026-12" for 2026-12-16; the set removes any date seen twice.
  for (const Date day : {today.plus_days(-30), today}) {
    const json month = lumvi.month(day.iso().substr(0, 7));
    for (const json& e : month["entries"])
      days.insert(e["date"].get<std::string>());
  }
  // Twenty-eight distinct dates across the two months, ending yesterday, with today and the day
  // thirteen days back left without an entry.
  EXPECT_EQ(days.size(), 28u);
  EXPECT_TRUE(days.count(today.plus_days(-1).iso()));
  EXPECT_FALSE(days.count(today.iso()));
  EXPECT_FALSE(days.count(today.plus_days(-13).iso()));
  // Only the type is checked, since the streak's value depends on which days hold entries.
  EXPECT_EQ(lumvi.profile()["streak"].is_number_integer(), true);
}

TEST_F(DemoSchoolTest, MailboxHoldsAWeekOfMailBehindTheStoredCode) {
  const auto mailbox = demo_mailbox();
  net::ImapClient& imap = *mailbox;
  // select reports the message count; nine messages, five of them without the \Seen flag.
  EXPECT_EQ(imap.select("INBOX").exists, 9u);
  EXPECT_EQ(imap.uid_search("UNSEEN").size(), 5u);

  int with_attachments = 0, hostile = 0;
  // BODY.PEEK fetches every UID without setting \Seen, so the unseen count above stays the same
  // for the rest of the run.
  for (const auto& fetch : imap.uid_fetch("1:*", "(BODY.PEEK[])")) {
    ASSERT_NE(fetch.body(), nullptr);
    const auto message = mime::MailMessage::parse(*fetch.body());
    const auto date = mime::parse_date(message.raw_header("Date").value_or(""));
    ASSERT_TRUE(date);
    // Every Date header must fall within eight days before the clock's now, e.g. from 2026-12-08
    // 09:30 to 2026-12-16 09:30.
    EXPECT_LE(date->instant, clock.now());
    EXPECT_GE(date->instant, clock.now() - std::chrono::hours(24 * 8));
    if (!message.attachments().empty()) ++with_attachments;
    // A message counts as hostile when its HTML body contains a script tag.
    if (message.body().is_html && message.body().text.find("<script") != std::string::npos) {
      ++hostile;
    }
  }
  EXPECT_EQ(with_attachments, 2);
  EXPECT_EQ(hostile, 1);
  // examine opens the sent folder read-only and expects its two messages.
  EXPECT_EQ(imap.examine("已发送").exists, 2u);
}

// A full inbox for the reader: older mail, all read, before the week's; among
// it a newsletter with its badge in its own parts and a report longer than a
// reader is handed.
TEST(DemoSchoolInbox, AFullInboxAddsOlderReadMail) {
  // A fixture-less test builds its own env and school because the inbox size differs from the
  // fixture's; no model script is given.
  testing::TestEnv env;
  const ManualClock clock{kWednesday};
  DemoSchool school({.pages_dir = TQLL_DEMO_PAGES, .parent = env.root(), .inbox_size = 30}, clock);
  const auto mailbox = demo_mailbox();
  net::ImapClient& imap = *mailbox;
  EXPECT_EQ(imap.select("INBOX").exists, 30u);
  // Still five unseen out of thirty, so the older mail added to fill the inbox is all marked read.
  EXPECT_EQ(imap.uid_search("UNSEEN").size(), 5u);

  // Empty for the first message, so the order check starts from the second.
  std::optional<SystemTime> previous;
  int badges = 0, long_reports = 0;
  for (const auto& fetch : imap.uid_fetch("1:*", "(BODY.PEEK[])")) {
    ASSERT_NE(fetch.body(), nullptr);
    const auto message = mime::MailMessage::parse(*fetch.body());
    const auto date = mime::parse_date(message.raw_header("Date").value_or(""));
    ASSERT_TRUE(date);
    // UID order is the order of arrival.
    if (previous) {
      EXPECT_LE(*previous, date->instant);
    }
    previous = date->instant;
    for (const auto& image : message.inline_images()) {
      // An inline image counts only if the body refers to it by "cid:" plus its content id, e.g.
      // an id of x needs "cid:x" in the text.
      if (message.body().text.find("cid:" + image.content_id) != std::string::npos) ++badges;
    }
    if (message.body().is_html && text::length(message.body().text) > 20000) ++long_reports;
  }
  EXPECT_EQ(badges, 1);
  EXPECT_EQ(long_reports, 1);
}

TEST_F(DemoSchoolTest, TheAssistantTalksToTheModelDoubleFromItsScript) {
  // The assembly runs on the manual clock; api.call takes a command name and its arguments as a
  // JSON array.
  Assembly assembly({.clock = &clock});
  Api& api = assembly.api();
  const json greeting = api.call("agent_chat", R"(["你好"])");
  ASSERT_EQ(greeting["ok"], true) << greeting.dump();
  EXPECT_NE(greeting["reply"].get<std::string>().find("演示学校里的学习助手"), std::string::npos);

  // A request for a schedule entry: the model proposes one for tomorrow.
  const json planned = api.call("agent_chat", R"(["帮我明晚七点安排复习物理"])");
  ASSERT_EQ(planned["ok"], true) << planned.dump();
  // The first message in the engine's history that carries tool calls is the model's proposal.
  const auto history = assembly.agent().engine().history();
  const auto asked = std::find_if(history.begin(), history.end(),
                                  [](const llm::Message& m) { return !m.tool_calls.empty(); });
  ASSERT_NE(asked, history.end());
  EXPECT_EQ(asked->tool_calls[0].name, "add_schedule_event");
  // The proposed event's day argument must be tomorrow's ISO date.
  EXPECT_EQ(json::parse(asked->tool_calls[0].arguments)["day"], Date::today().plus_days(1).iso());
  EXPECT_NE(planned["reply"].get<std::string>().find("确认或拒绝"), std::string::npos);
}

// The school lives in an inner scope so that its destructor has run before the checks after the
// brace.
TEST(DemoSchoolLifetime, NothingStaysBehind) {
  testing::TestEnv env;
  fs::path folder;
  int imap_port = 0;
  {
    DemoSchool school({.pages_dir = TQLL_DEMO_PAGES, .parent = env.root()});
    // The demo folder is the parent of the data folder; the whole folder must be gone once the
    // school is destroyed.
    folder = school.data_dir().parent_path();
    imap_port = school.imap_port();
    ASSERT_TRUE(fs::exists(folder / "mailbox" / "INBOX"));
  }
  EXPECT_FALSE(fs::exists(folder));
  // With the school gone, nothing listens on its old IMAP port, so connecting throws within the
  // two-second timeout.
  EXPECT_THROW(net::ImapClient({.host = "127.0.0.1", .port = imap_port, .timeout_seconds = 2}),
               std::exception);
}

// The program: runs a command on the demo data, passes its exit code on and
// removes the folder afterwards.
struct ProgramCase {
  // Used both as the gtest case name and as the text PrintTo shows.
  std::string name;
  std::string args;
  // Expected exit status of the demo-school program.
  int exit_code;
  std::string output;  // a line the program prints
};

// Prints only the name, so failure messages show the case and not every field.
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
  // fgets reads at most 511 characters per call; pieces are appended until end of output.
  while (std::fgets(buf, sizeof buf, pipe) != nullptr)
    output += buf;
  // pclose yields a wait status; WIFEXITED is false when the program died from a signal, and only
  // then is WEXITSTATUS meaningless.
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << output;
  EXPECT_NE(output.find(c.output), std::string::npos) << output;
  // Whatever happened, no demo folder is left.
  for (const auto& entry : fs::directory_iterator(env.root())) {
    // Whether the command succeeded or failed, no tqll-demo- entry may remain in the root.
    EXPECT_FALSE(entry.path().filename().string().starts_with("tqll-demo-")) << entry.path();
  }
}

// The student's real data sits in the real home folder: older layouts in
// ~/.tessalykit and ~/.campora, a token in the system's credential store. A
// start of the program on the demo takes none of it.
TEST(DemoSchoolHome, AStartOnTheDemoLeavesTheStudentsDataOut) {
  testing::TestEnv env;
  // A legacy layout is placed in the test's home, and its tree is snapshotted before the demo
  // starts.
  testing::make_legacy_home(env.home());
  const auto home_before = testing::tree_of(env.home());
  ManualClock clock{kWednesday};
  DemoSchool school{{.pages_dir = TQLL_DEMO_PAGES, .parent = env.root()}, clock};
  const auto demo_before = testing::tree_of(school.data_dir());
  // The fake store stands in for the system credential store during the migration.
  const testing::FakeOsStore os;

  migrate::run_startup_migration({.os_store = &os});

  // During the demo, the home folder is the demo's own and stays empty after the migration.
  EXPECT_EQ(paths::home_dir(), school.home());
  EXPECT_TRUE(fs::is_empty(school.home()));
  auto after = testing::tree_of(school.data_dir());
  // Entries under logs are left out, so every other file of the demo data must be unchanged.
  std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("logs"); });
  EXPECT_EQ(after, demo_before);
  EXPECT_EQ(testing::tree_of(env.home()), home_before);
}

// Exit codes: the command's own (3 and 0) are passed through, 127 means the command could not
// start, 2 means a bad argument; the lambda uses each case's name as the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoSchoolProgram,
    ::testing::Values(
        ProgramCase{"CommandSeesTheDemoData",
                    "-- /bin/sh -c 'grep -q wizard_done \"$TQLL_DATA_DIR/settings.yaml\" && "
                    "echo saw-settings; exit 3'",
                    3, "saw-settings"},
        ProgramCase{"CommandHasAnEmptyHomeOfItsOwn",
                    "-- /bin/sh -c 'case \"$HOME\" in */tqll-demo-*/home) ;; *) exit 4;; esac; "
                    "test -z \"$(ls -A \"$HOME\")\" && echo own-empty-home'",
                    0, "own-empty-home"},
        ProgramCase{"MissingCommand", "-- /nonexistent/program", 127, "cannot start"},
        ProgramCase{"UnknownArgument", "--port 5", 2, "usage: demo-school"},
        ProgramCase{"FullInbox", "--inbox 30 -- /bin/sh -c 'echo ran'", 0, "ran"},
        ProgramCase{"InboxOutOfRange", "--inbox 0 -- /bin/true", 2, "--inbox takes a number"},
        ProgramCase{"NothingAfterSeparator", "--", 2, "no command after --"}),
    [](const ::testing::TestParamInfo<ProgramCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace tessalykit
