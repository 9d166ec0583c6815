/*
 * Exercises the backup module against a per-test data folder: archive naming and parsing, which
 * data files go into a zip, the interval and pruning rules of auto_backup, and cleanup of
 * leftovers. The BackupTest fixture fills the backup folder with fake archives whose modification
 * times can be set apart from their names, so a test can tell a decision made by name from one
 * made by time. A ManualClock fixed at kNow makes every archive name predictable. Finished
 * archives are checked with the system's unzip and zipinfo, so the zip format is judged by a
 * separate reader rather than by the code that wrote it.
 */
#include "tessalykit/backup/backups.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tessalykit/paths.h"
#include "tests/support/test_env.h"

namespace tessalykit::backup {
namespace {

using testing::IsolatedTest;
using testing::read_file;
using testing::write_file;

// Fixed instant that every test clock starts from; its local fields map one to one onto the digits
// of the archive name checked in ArchiveNames.
const SystemTime kNow = from_local(2026, 12, 16, 9, 30, 15);

// Runs a command of the system (an independent reader of our archives);
// arguments are ours and hold no quote.
testing::CommandRun run(const std::string& command) {
  return testing::run_command(command);
}

// Wraps a path in single quotes for the shell; this holds only because test paths contain no
// single quote.
std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

class BackupTest : public IsolatedTest {
 protected:
  fs::path dir() const { return backup_dir(); }

  // Archives under their names, each modified at the time its name says.
  void archives_daily(int count, SystemTime newest) {
    for (int i = 0; i < count; ++i) {
      // Archive i is i days older than newest, so count 3 with newest at kNow-48h gives archives
      // named for kNow-48h, kNow-72h and kNow-96h, each with a matching modification time.
      const SystemTime t = newest - std::chrono::hours(24) * i;
      add_archive(archive_name(t), t);
    }
  }
  void add_archive(const std::string& name, SystemTime modified) {
    write_file(dir() / name, "archive " + name);
    // The modification time starts out matching the name, so a test can later move one archive's
    // time to split name order from time order.
    set_modified(dir() / name, modified);
  }
  static void set_modified(const fs::path& p, SystemTime t) {
    // file_clock::from_sys converts the system time into the filesystem clock that last_write_time
    // takes.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir()))
      out.push_back(entry.path().filename().string());
    // directory_iterator order is unspecified; sorting makes the result comparable with fixed
    // expected vectors.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives the backup at least one file to archive; with no data auto_backup writes nothing, as
  // NothingToBackUpWritesNothing shows.
  void some_data() { write_file(paths::settings_path(), "version: 1\n"); }
};

TEST(BackupSettingsTest, OnlyAnExplicitFalseSwitchesOffAndZeroMeansTheDefault) {
  struct Case {
    json section;
    bool enabled;
    double hours;
    int keep;
  };
  // Defaults are enabled, 20 hours and 14 kept. Only the JSON boolean false disables; the string
  // "false" and the number 0 leave backups on. Zero, negative or non-numeric interval and keep
  // fall back to the defaults, but keep "3" is read as 3 while interval "six" is not. A null or
  // non-map section gives all defaults.
  const Case cases[] = {
      {nullptr, true, 20, 14},
      {{{"enabled", false}}, false, 20, 14},
      {{{"enabled", "false"}}, true, 20, 14},
      {{{"enabled", 0}}, true, 20, 14},
      {{{"interval_hours", 0}, {"keep", 0}}, true, 20, 14},
      {{{"interval_hours", 1.5}, {"keep", 1}}, true, 1.5, 1},
      {{{"interval_hours", -3}, {"keep", -2}}, true, 20, 14},
      {{{"interval_hours", "six"}, {"keep", "3"}}, true, 20, 3},
      {"not a map", true, 20, 14},
  };
  for (const Case& c : cases) {
    // The section is wrapped under "backup" because from_doc takes the whole settings document.
    const BackupSettings s = BackupSettings::from_doc(json{{"backup", c.section}});
    EXPECT_EQ(s.enabled, c.enabled) << c.section;
    EXPECT_EQ(s.interval_hours, c.hours) << c.section;
    EXPECT_EQ(s.keep, c.keep) << c.section;
  }
}

TEST(ArchiveNames, OnlyTheProgramsOwnPatternIsAnArchive) {
  EXPECT_EQ(archive_time("data-20261216-093015.zip"), kNow);
  EXPECT_EQ(archive_name(kNow), "data-20261216-093015.zip");
  // Rejected are a partial-write suffix, its hidden form, wrong digit counts, month 13, hour 25, a
  // capitalised prefix, a non-digit and unrelated names; archive_time yields an empty value for
  // each.
  for (const char* name :
       {"data-20261216-093015.zip.part", ".data-20261216-093015.zip.part",
        "data-2026121-0930150.zip", "data-20261316-093015.zip", "data-20261216-253015.zip",
        "Data-20261216-093015.zip", "data-20261216-09301x.zip", "data-old.zip", "notes.txt"})
    EXPECT_FALSE(archive_time(name)) << name;
}

TEST_F(BackupTest, TheArchiveHoldsTheListedFilesAndOpensWithUnzip) {
  const fs::path data = env.data_dir();
  const std::map<std::string, std::string> wanted = {
      {"settings.yaml", "accounts:\n  mail:\n    password: pw\n"},
      {"Schedule", R"({"events": []})"},
      {"tqll/state.json", R"({"ddl_dismissed": {}})"},
      {"tqll/lumvi/entries.json", R"({"entries": [{"note": "今天很开心"}]})"},
      {"tqll/mail/contacts_custom.json", "[]"},
      {"agent/20261216-080000.json", R"({"title": "物理复习"})"},
      {"agent/archive/old.json", "{}"},
  };
  for (const auto& [name, text] : wanted)
    write_file(data / name, text);
  // These files sit beside the wanted ones but must be left out: other top-level files, some tqll
  // subfolders, logs and a hidden .part file under agent.
  for (const char* name : {"Timetable", "School", "tqll/managebac/tasks.json",
                           "tqll/edupage/week.json", "logs/app.log", "agent/.tmp-abc.part"})
    write_file(data / name, "left out");
  write_file(env.root() / "elsewhere.txt", "outside");
  // A symlink inside agent pointing outside the data folder; it is not among the wanted names, so
  // the archive must not store it.
  fs::create_symlink(env.root() / "elsewhere.txt", data / "agent" / "link.json");
  const ManualClock clock(kNow);

  const auto archive = write_backup(14, clock);

  ASSERT_TRUE(archive);
  EXPECT_EQ(*archive, dir() / "data-20261216-093015.zip");
  EXPECT_EQ(names(), std::vector<std::string>{"data-20261216-093015.zip"});
  // The archive is owner read/write only and the backup folder owner-only, which matters because
  // settings.yaml in it carries a password.
  EXPECT_EQ(fs::status(*archive).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir()).permissions(), fs::perms::owner_all);

  // unzip -t tests every entry; exit status 0 means the archive checked out intact.
  const testing::CommandRun test = run("unzip -tq " + quoted(*archive));
  EXPECT_EQ(test.status, 0) << test.out;
  // -Z1 prints one entry name per line; after sorting it is compared with the std::map keys, which
  // are already in sorted order.
  const testing::CommandRun listing = run("unzip -Z1 " + quoted(*archive));
  std::vector<std::string> listed;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);)
    listed.push_back(line);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected;
  for (const auto& [name, text] : wanted)
    expected.push_back(name);
  EXPECT_EQ(listed, expected);
  for (const auto& [name, text] : wanted)
    EXPECT_EQ(run("unzip -p " + quoted(*archive) + " " + name).out, text) << name;
  // Compressed with deflate.
  const testing::CommandRun info = run("zipinfo -v " + quoted(*archive) + " Schedule");
  // zipinfo -v prints each entry's method; the padded text must match its output layout exactly.
  EXPECT_NE(info.out.find("compression method:                             deflated"),
            std::string::npos)
      << info.out;
}

TEST_F(BackupTest, TheIntervalRunsFromTheNewestArchiveByName) {
  some_data();
  const ManualClock clock(kNow);
  // The newest archive is 3 hours old, inside the default 20-hour interval, so no backup is due
  // and no file may change.
  archives_daily(14, kNow - std::chrono::hours(3));
  // A file of another name, however new, proves nothing and is never pruned.
  write_file(dir() / "data-copy.zip", "mine");
  write_file(dir() / "notes.txt", "mine");
  const auto before = names();

  EXPECT_FALSE(auto_backup(clock));
  EXPECT_EQ(names(), before);

  // The newest by name is 21 hours old, though an older one was touched since.
  fs::remove_all(dir());
  // Newest by name is now 21 hours old, past 20, so a backup is due.
  archives_daily(14, kNow - std::chrono::hours(21));
  write_file(dir() / "data-copy.zip", "mine");
  // The archive five days before the newest gets a modification time of kNow; if the interval were
  // measured by time instead of name, this would block the backup.
  set_modified(dir() / archive_name(kNow - std::chrono::hours(21 + 24 * 5)), kNow);
  // The oldest of 14 daily archives is 13 days before the newest; the new archive makes 15, so
  // pruning back to 14 must delete this one.
  const std::string oldest = archive_name(kNow - std::chrono::hours(21 + 24 * 13));

  const auto written = auto_backup(clock);

  ASSERT_TRUE(written);
  EXPECT_EQ(written->filename(), archive_name(kNow));
  // The count covers only pattern-named archives; data-copy.zip is neither counted nor deleted.
  EXPECT_EQ(list_archives().size(), 14u);
  EXPECT_FALSE(fs::exists(dir() / oldest));
  EXPECT_TRUE(fs::exists(dir() / "data-copy.zip"));
  // list_archives puts the newest name first.
  EXPECT_EQ(list_archives().front().name, archive_name(kNow));
}

TEST_F(BackupTest, SettingsSwitchOffOrKeepOnlyTheNewest) {
  some_data();
  const ManualClock clock(kNow);
  // Newest archive is 48 hours old.
  archives_daily(3, kNow - std::chrono::hours(48));

  write_file(paths::settings_path(), "backup:\n  enabled: false\n");
  // Disabled means no archive, even though 48 hours exceeds the default interval.
  EXPECT_FALSE(auto_backup(clock));

  write_file(paths::settings_path(), "backup:\n  keep: 1\n  interval_hours: 72\n");
  EXPECT_FALSE(auto_backup(clock));  // 48 hours is within 72
  write_file(paths::settings_path(), "backup:\n  keep: 1\n");
  // keep 1 with the default interval: 48 > 20, so a new archive is written and all three older
  // ones are pruned.
  ASSERT_TRUE(auto_backup(clock));
  EXPECT_EQ(names(), std::vector<std::string>{archive_name(kNow)});
}

TEST_F(BackupTest, AClockSetBackDoesNotStopBackups) {
  some_data();
  ManualClock clock(kNow);
  archives_daily(1, kNow);
  // The clock goes 30 days before the existing archive, so that archive now lies in the future; a
  // backup must still be written.
  clock.set(kNow - std::chrono::hours(24 * 30));
  const auto written = auto_backup(clock);
  ASSERT_TRUE(written);
  // Newest by name is still the one from "later".
  EXPECT_EQ(list_archives().front().name, archive_name(kNow));
  // Two archives: the one named kNow stays first, and the new one, named 30 days earlier, comes
  // second.
  EXPECT_EQ(list_archives().size(), 2u);
}

TEST_F(BackupTest, NothingToBackUpWritesNothing) {
  const ManualClock clock(kNow);
  // Only a managebac file exists, a folder the archive leaves out, so there is nothing to back up.
  write_file(paths::tqll("managebac", "tasks.json"), "{}");
  EXPECT_FALSE(auto_backup(clock));
  // The backup folder is either never created or left empty.
  EXPECT_TRUE(!fs::exists(dir()) || fs::is_empty(dir()));
}

TEST_F(BackupTest, WhatAnInterruptedBackupLeftGoesAtTheNextOne) {
  const ManualClock clock(kNow);
  some_data();
  const std::string earlier = archive_name(kNow - std::chrono::hours(30));
  // A hidden .part file named after one of our archives is removed by the next backup; the .part
  // file of another name is kept.
  write_file(dir() / ("." + earlier + ".part"), "half an archive");
  write_file(dir() / ".notes.part", "not ours");
  const auto archive = write_backup(14, clock);
  ASSERT_TRUE(archive);
  EXPECT_EQ(names(), (std::vector<std::string>{".notes.part", archive_name(kNow)}));
}

TEST_F(BackupTest, TwoArchivesInOneSecondLeaveTheLaterContent) {
  const ManualClock clock(kNow);
  write_file(paths::settings_path(), "first: 1\n");
  write_backup(14, clock);
  write_file(paths::settings_path(), "second: 2\n");
  // Both calls fall in the same clock second and so get the same name; the second replaces the
  // first rather than adding a file, and holds the second settings text.
  const auto archive = write_backup(14, clock);
  ASSERT_TRUE(archive);
  EXPECT_EQ(run("unzip -p " + quoted(*archive) + " settings.yaml").out, "second: 2\n");
  EXPECT_EQ(names(), std::vector<std::string>{archive_name(kNow)});
}

}  // namespace
}  // namespace tessalykit::backup
