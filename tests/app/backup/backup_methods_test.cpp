// The backups on the settings page: the list, a backup on request and the
// folder, through the bridge as the page calls them.

#include <gtest/gtest.h>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/paths.h"
#include "tests/app/support/bridge_calls.h"
#include "tests/app/support/mail_test_support.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

const SystemTime kNow = from_local(2026, 12, 16, 9, 30, 15);

class BackupMethodsTest : public testing::IsolatedTest, protected testing::BridgeCalls {
 protected:
  void open(platform::Desktop with = {}) { api = assemble_bridge({&clock, std::move(with)}); }
  ManualClock clock{kNow};
  testing::DesktopDouble desktop{env.home() / "Downloads"};
};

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

TEST_F(BackupMethodsTest, ABackupThatCannotBeWrittenSaysSoInChinese) {
  open(desktop.desktop());
  write_file(paths::root() / "_backups", "a file where the folder belongs");
  const json r = call("backup_now");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "备份失败: 请检查磁盘空间和数据目录的权限");
}

TEST_F(BackupMethodsTest, OpenFolderMakesItOwnerOnlyAndHandsItToTheFileManager) {
  open(desktop.desktop());
  const fs::path folder = paths::root() / "_backups";
  EXPECT_EQ(data("backup_open_folder")["opened"], folder.string());
  EXPECT_EQ(desktop.opened(), std::vector<std::string>{folder.string()});
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

  open({[](const std::string&) { return false; }});
  const json r = call("backup_open_folder");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "无法打开备份文件夹");
}

}  // namespace
}  // namespace tessalykit
