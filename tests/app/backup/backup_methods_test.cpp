// The backups on the settings page: the list, a backup on request and the
// folder, through the bridge as the page calls them.

#include <gtest/gtest.h>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/backup/zip_writer.h"
#include "tessalykit/paths.h"
#include "tests/app/support/bridge_calls.h"
#include "tests/app/support/mail_test_support.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The manual clock's start time; the backup names and times below follow from it.
const SystemTime kNow = from_local(2026, 12, 16, 9, 30, 15);

// open assembles the whole bridge with the manual clock and a given desktop, so a test can swap in
// a desktop whose open fails.
class BackupMethodsTest : public testing::IsolatedTest, protected testing::BridgeCalls {
 protected:
  void open(platform::Desktop with = {}) { api = assemble_bridge({&clock, std::move(with)}); }
  ManualClock clock{kNow};
  testing::DesktopDouble desktop{env.home() / "Downloads"};
};

// With default settings the list shows the backup folder under the data root, a 20-hour interval,
// keep 14 and no archives. backup_now names its archive after the clock time 2026-12-16 09:30:15.
TEST_F(BackupMethodsTest, ListBackUpNowAndKeep) {
  open(desktop.desktop());
  write_file(paths::root() / "Schedule", R"({"events": []})");
  EXPECT_EQ(data("backup_list"), (json{{"folder", (paths::root() / "_backups").string()},
                                       {"enabled", true},
                                       {"interval_hours", 20.0},
                                       {"keep", 14},
                                       {"archives", json::array()}}));

  const json archive = data("backup_now")["archive"];
  EXPECT_EQ(archive["name"], "data-20261216-093015.zip");
  EXPECT_EQ(archive["time"], "2026-12-16T09:30:15");
  EXPECT_GT(archive["size"].get<long long>(), 0);
  EXPECT_EQ(data("backup_list")["archives"], json::array({archive}));

  // Written by hand: keep only the newest; automatic backups off.
  write_file(paths::settings_path(),
             testing::read_file(paths::settings_path()) + "backup:\n  enabled: false\n  keep: 1\n");
  clock.advance(60);
  const json newer = data("backup_now")["archive"];
  const json list = data("backup_list");
  EXPECT_EQ(list["enabled"], false);
  EXPECT_EQ(list["archives"], json::array({newer}));
}

// A plain file where the backup folder belongs makes the write fail, and the error is a fixed
// Chinese message.
TEST_F(BackupMethodsTest, ABackupThatCannotBeWrittenSaysSoInChinese) {
  open(desktop.desktop());
  write_file(paths::root() / "_backups", "a file where the folder belongs");
  const json r = call("backup_now");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "备份失败: 请检查磁盘空间和数据目录的权限");
}

// Opening makes the folder with owner-only permissions, hands its path to the desktop and returns
// it.
TEST_F(BackupMethodsTest, OpenFolderMakesItOwnerOnlyAndHandsItToTheFileManager) {
  open(desktop.desktop());
  const fs::path folder = paths::root() / "_backups";
  EXPECT_EQ(data("backup_open_folder")["opened"], folder.string());
  EXPECT_EQ(desktop.opened(), std::vector<std::string>{folder.string()});
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

  // A desktop whose open callback returns false turns into ok false with a fixed error.
  open({[](const std::string&) { return false; }});
  const json r = call("backup_open_folder");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "无法打开备份文件夹");
}

// Restore first takes a safety backup of the current data. It runs one hour after the first
// archive, so it is named 10:30:15, and then the archive's files are written back.
TEST_F(BackupMethodsTest, RestoreBringsBackTheArchiveAfterBackingUpTheDataOfNow) {
  open(desktop.desktop());
  data("settings_save", json::array({R"({"edupage_username": "lin.before"})"}));
  data("schedule_add", json::array({"2026-12-20", "09:00", "数学补课", ""}));
  const std::string archive = data("backup_now")["archive"]["name"];

  // Afterwards: another name, another event, and a conversation begun.
  clock.advance(3600);
  data("settings_save", json::array({R"({"edupage_username": "lin.after"})"}));
  data("schedule_add", json::array({"2026-12-21", "", "后来加的", ""}));
  // A file the archive never held, to show that restore leaves it in place.
  write_file(paths::agent_dir() / "later.json", R"({"id": "later", "messages": []})");

  const json restored = data("backup_restore", json::array({archive}));
  EXPECT_EQ(restored["restored"], archive);
  EXPECT_EQ(restored["safety_archive"], "data-20261216-103015.zip");
  EXPECT_EQ(restored["data_dir"], paths::root().string());
  EXPECT_EQ(restored["files"], 2);  // settings.yaml and Schedule

  // The restored files, and the settings the program holds, are the archive's.
  EXPECT_EQ(data("settings_get")["edupage_username"], "lin.before");
  const json events = data("schedule_month", json::array({"2026-12"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["title"], "数学补课");
  // A later save keeps them: the settings held in memory were read again.
  data("settings_save", json::array({R"({"send_grades_to_llm": false})"}));
  EXPECT_NE(testing::read_file(paths::settings_path()).find("lin.before"), std::string::npos);
  // What the archive does not hold stays; the data of before is a backup now.
  EXPECT_TRUE(fs::exists(paths::agent_dir() / "later.json"));
  // Two archives: the one taken by hand and the safety backup, newest first.
  const json list = data("backup_list")["archives"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "data-20261216-103015.zip");

  // Restoring the safety backup undoes the restore; its own safety backup,
  // in the same second, takes the next free name and leaves it be.
  EXPECT_EQ(data("backup_restore", json::array({"data-20261216-103015.zip"}))["safety_archive"],
            "data-20261216-103016.zip");
  EXPECT_EQ(data("settings_get")["edupage_username"], "lin.after");
  // Three archives: the first one and the two safety backups at 10:30:15 and 10:30:16.
  EXPECT_EQ(data("backup_list")["archives"].size(), 3u);
}

// Each bad archive is refused before any file changes: entries that climb out, absolute paths,
// paths outside what a backup covers, an unreadable zip, a missing name, and a name that is a
// path.
TEST_F(BackupMethodsTest, RestoreRefusesWhatIsNoBackupAndChangesNothing) {
  open(desktop.desktop());
  write_file(paths::root() / "Schedule", R"({"events": []})");
  const fs::path dir = paths::root() / "_backups";
  fs::create_directories(dir);
  const fs::path payload = env.home() / "payload";
  write_file(payload, "evil");
  const auto archive = [&](const char* name, const std::vector<ZipEntry>& entries) {
    write_zip(dir / name, entries);
  };
  archive("data-20261201-080000.zip", {{"../escaped.txt", payload}});
  // The Schedule entry alone would be allowed; the second entry is what gets the whole archive
  // refused.
  archive("data-20261202-080000.zip",
          {{"Schedule", payload}, {"tqll/edupage/cache.json", payload}});
  archive("data-20261203-080000.zip", {{"/etc/owned", payload}});
  archive("data-20261204-080000.zip", {{"agent/../settings.yaml", payload}});
  write_file(dir / "data-20261205-080000.zip", "not a zip");
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"data-20261201-080000.zip",
       "这份备份里有不属于备份的文件（../escaped.txt），为安全起见没有恢复。"},
      {"data-20261202-080000.zip",
       "这份备份里有不属于备份的文件（tqll/edupage/cache.json），为安全起见没有恢复。"},
      {"data-20261203-080000.zip",
       "这份备份里有不属于备份的文件（/etc/owned），为安全起见没有恢复。"},
      {"data-20261204-080000.zip",
       "这份备份里有不属于备份的文件（agent/../settings.yaml），为安全起见没有恢复。"},
      {"data-20261205-080000.zip",
       "这份备份 data-20261205-080000.zip 读不出来，可能已经损坏，请换一份备份。"},
      {"data-20261206-080000.zip",
       "找不到这份备份：data-20261206-080000.zip。请刷新备份列表再试。"},
      {"../settings.yaml", "找不到这份备份：../settings.yaml。请刷新备份列表再试。"},
  };
  for (const Case& c : cases) {
    const json r = call("backup_restore", json::array({c.name}));
    EXPECT_EQ(r["ok"], false) << c.name;
    EXPECT_EQ(r["error"], c.error) << c.name;
  }
  // Schedule keeps its contents even though the second archive held a Schedule entry.
  EXPECT_EQ(testing::read_file(paths::root() / "Schedule"), R"({"events": []})");
  // The "../" entry did not land in the data root either.
  EXPECT_FALSE(fs::exists(paths::root() / "escaped.txt"));
  // Nothing was restored, so nothing was backed up either.
  EXPECT_EQ(data("backup_list")["archives"].size(), 5u);
}

}  // namespace
}  // namespace tessalykit
