/*
 * Tests for merging the old home folders .tessalykit and .campora into the data directory.
 * legacy_folders lists the candidate folders under a home, merge_legacy_folders copies across the
 * entries that are missing, keeping modification times and permissions, following links only when
 * they stay inside the folder, and recording what it took so that nothing is taken twice, and
 * finish_staging deals with staging folders left by an interrupted run. The tests check the data
 * directory, the unchanged legacy trees and the application log.
 */
#include "tessalykit/migrate/legacy_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tessalykit/migrate/migration_record.h"
#include "tessalykit/paths.h"
#include "tests/migrate/legacy_home.h"
#include "tests/support/test_env.h"

namespace tessalykit::migrate {
namespace {

using testing::IsolatedTest;
using testing::read_file;
using testing::write_file;

class LegacyFoldersTest : public IsolatedTest {
 protected:
  void SetUp() override { fs::create_directories(env.data_dir()); }
  void merge() { merge_legacy_folders(legacy_folders(env.home())); }
  // symlink_status is used so that a link counts as present even when it is dangling, and the
  // error_code overload returns false instead of throwing.
  bool in_data(const std::string& name) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(env.data_dir() / name, ec));
  }
  std::string log() const { return read_file(paths::log_dir() / "app.log"); }
};

TEST_F(LegacyFoldersTest, CopiesWhatIsMissingWithTimesAndLeavesTheFoldersAsTheyWere) {
  const auto h = testing::make_legacy_home(env.home());
  write_file(env.data_dir() / "Profile", R"({"display_name": "mine"})");
  const auto config = h.tessalykit / "config.json";
  // Setting the time back 30 days gives a modification time that a plain copy would not reproduce.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(config, old_time);
  ::chmod(config.c_str(), 0600);
  const auto before_t = testing::tree_of(h.tessalykit);
  const auto before_c = testing::tree_of(h.campora);

  merge();

  EXPECT_EQ(read_file(env.data_dir() / "config.json"), read_file(config));
  EXPECT_EQ(fs::last_write_time(env.data_dir() / "config.json"), old_time);
  EXPECT_EQ(fs::status(env.data_dir() / "config.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(env.data_dir() / "agent" / "20261128-190000.json"),
            read_file(h.tessalykit / "agent" / "20261128-190000.json"));
  // The data directory's own entry wins over the legacy one.
  EXPECT_EQ(read_file(env.data_dir() / "Profile"), R"({"display_name": "mine"})");
  // .campora adds what .tessalykit lacked.
  EXPECT_TRUE(in_data("contacts_custom.json"));
  // The before and after snapshots include link targets, so the merge may not touch even a link in
  // the legacy folders.
  EXPECT_EQ(testing::tree_of(h.tessalykit), before_t);
  EXPECT_EQ(testing::tree_of(h.campora), before_c);
  // Nothing half-made is left behind.
  for (const auto& entry : fs::directory_iterator(env.data_dir()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tll-merge-")) << entry.path();
}

TEST_F(LegacyFoldersTest, LinksAreFollowedOnlyInsideTheFolder) {
  const auto h = testing::make_legacy_home(env.home());
  fs::create_symlink("agent", h.tessalykit / "agent_link");
  fs::create_symlink("gone.txt", h.tessalykit / "broken");

  merge();

  // Out of the folder, back up to it or to a folder being copied: left out.
  for (const char* name : {"outside_file", "outside_folder", "up", "broken"})
    EXPECT_FALSE(in_data(name)) << name;
  EXPECT_FALSE(in_data("agent/archive/back"));
  EXPECT_TRUE(in_data("agent/archive/20261001-080000.json"));
  // Inside: the content is copied, never a link that points back into the
  // legacy folder.
  EXPECT_EQ(fs::symlink_status(env.data_dir() / "notes_link").type(), fs::file_type::regular);
  EXPECT_EQ(read_file(env.data_dir() / "notes_link"), "inside the folder\n");
  EXPECT_EQ(fs::symlink_status(env.data_dir() / "agent_link").type(), fs::file_type::directory);
  EXPECT_TRUE(in_data("agent_link/20261128-190000.json"));
  for (const char* name : {"outside_file", "outside_folder", "up", "agent/archive/back", "broken"})
    EXPECT_NE(log().find(name), std::string::npos) << name;
  EXPECT_EQ(log().find("private.txt"), std::string::npos);
}

TEST_F(LegacyFoldersTest, RunMarkersAndSetAsideFilesAreNeverCopied) {
  testing::make_legacy_home(env.home());
  merge();
  // The run markers and the backup folder are left behind, so a copied marker cannot make the data
  // directory look as if it were running.
  EXPECT_FALSE(in_data(".tll-running"));
  EXPECT_FALSE(in_data(".tql-running"));
  EXPECT_FALSE(in_data(paths::BACKUP_DIR));
}

TEST_F(LegacyFoldersTest, CredentialsAndDatabaseComeFromOneFolderOrNotAtAll) {
  const fs::path t = env.home() / ".tessalykit";
  const fs::path c = env.home() / ".campora";
  struct Case {
    const char* what;
    std::vector<std::string> data;                // already in the data directory
    std::vector<std::string> first;               // in .tessalykit
    std::vector<std::string> second;              // in .campora
    // The value is the file's content, and that content is the tag of the folder the file was
    // written to, so it shows where each file came from.
    std::map<std::string, std::string> expected;  // name -> folder it came from
  };
  const Case cases[] = {
      {"whole set from the first folder",
       {},
       {"secrets.json", ".secret_key"},
       {"secrets.json", ".secret_key"},
       {{"secrets.json", "t"}, {".secret_key", "t"}}},
      {"half a set is never completed from the next folder",
       {},
       {"secrets.json"},
       {"secrets.json", ".secret_key"},
       {{"secrets.json", "t"}}},
      {"a member in the data directory keeps the legacy set out",
       {".secret_key"},
       {"secrets.json", ".secret_key"},
       {},
       {{".secret_key", "data"}}},
      {"the database with its log",
       {},
       {"tessalykit.db"},
       {"tessalykit.db", "tessalykit.db-wal", "tessalykit.db-shm"},
       {{"tessalykit.db", "t"}}},
      {"a stray log keeps the database out",
       {"tessalykit.db-wal"},
       {"tessalykit.db", "tessalykit.db-shm"},
       {},
       {{"tessalykit.db-wal", "data"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Every case starts from empty folders, so files from the previous case cannot affect the
    // result.
    for (const fs::path& dir : {env.data_dir(), t, c}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    for (const auto& name : k.data)
      write_file(env.data_dir() / name, "data");
    for (const auto& name : k.first)
      write_file(t / name, "t");
    for (const auto& name : k.second)
      write_file(c / name, "c");
    // The map compares only regular files in the data directory, so entries that are missing and
    // entries that were added both make the case fail.
    merge();
    std::map<std::string, std::string> got;
    for (const auto& entry : fs::directory_iterator(env.data_dir())) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file()) got[name] = read_file(entry.path());
    }
    EXPECT_EQ(got, k.expected);
  }
}

TEST_F(LegacyFoldersTest, AnEntryIsTakenInOnceEvenAfterItWasMovedOrDeleted) {
  const auto h = testing::make_legacy_home(env.home());
  merge();
  ASSERT_TRUE(in_data("notes.txt"));
  ASSERT_TRUE(in_data("Profile"));
  fs::remove(env.data_dir() / "notes.txt");
  fs::rename(env.data_dir() / "Profile", env.data_dir() / "Profile.mine");
  // An entry that appears in a legacy folder later is new, and is taken.
  write_file(h.campora / "late.txt", "late");

  // The second merge finds notes.txt and Profile in its record of what was taken, so it does not
  // bring them back even though they are gone from their old places.
  merge();

  EXPECT_FALSE(in_data("notes.txt"));
  EXPECT_FALSE(in_data("Profile"));
  EXPECT_TRUE(in_data("late.txt"));
  // The record is stored under the legacy folder's canonical path.
  EXPECT_TRUE(taken_in(fs::canonical(h.tessalykit).string()).contains("notes.txt"));
}

TEST_F(LegacyFoldersTest, TheDataDirectoryIsNeverItsOwnLegacyFolder) {
  // The usual set-up: the data directory is ~/.tessalykit itself.
  const auto h = testing::make_legacy_home(env.home());
  ::setenv("TQLL_DATA_DIR", h.tessalykit.c_str(), 1);
  const auto before = testing::tree_of(h.tessalykit);
  // Because the data directory is the .tessalykit folder itself, that folder is skipped as a
  // source and only .campora is merged into it.
  merge_legacy_folders(legacy_folders(env.home()));
  auto after = testing::tree_of(h.tessalykit);
  // Only .campora's entries came in, and the record of them.
  for (const auto& [name, content] : before)
    EXPECT_EQ(after[name], content) << name;
  EXPECT_TRUE(after.contains("Profile"));
  EXPECT_FALSE(taken_in(fs::canonical(h.campora).string()).empty());
  EXPECT_TRUE(taken_in(fs::canonical(h.tessalykit).string()).empty());
}

TEST_F(LegacyFoldersTest, AStagingFolderLeftByAnEndedStartIsFinishedOrRemoved) {
  const fs::path data = env.data_dir();
  // Complete: what is still missing comes in; a name taken meanwhile stays.
  write_file(data / ".tll-merge-aaaaaa" / ".tll-merge-complete", "");
  write_file(data / ".tll-merge-aaaaaa" / ".secret_key", "staged key");
  write_file(data / ".tll-merge-aaaaaa" / "Schedule", "staged schedule");
  write_file(data / "Schedule", "the student's");
  // Incomplete: a copy that was cut off.
  write_file(data / ".tll-merge-bbbbbb" / "agent" / "half.json", "{");

  finish_staging();

  EXPECT_EQ(read_file(data / ".secret_key"), "staged key");
  EXPECT_EQ(read_file(data / "Schedule"), "the student's");
  EXPECT_FALSE(in_data("agent"));
  EXPECT_FALSE(in_data(".tll-merge-aaaaaa"));
  EXPECT_FALSE(in_data(".tll-merge-bbbbbb"));
}

TEST_F(LegacyFoldersTest, NothingHoldingTheDataDirectoryIsCopiedIntoIt) {
  // A data directory inside a legacy folder must not be copied into itself.
  const fs::path legacy = env.home() / ".tessalykit";
  // The data directory lies inside the legacy folder, so copying moved/ would copy the data
  // directory into itself.
  const fs::path data = legacy / "moved" / "data";
  fs::create_directories(data);
  write_file(legacy / "Schedule", "{}");
  ::setenv("TQLL_DATA_DIR", data.c_str(), 1);
  merge_legacy_folders(legacy_folders(env.home()));
  EXPECT_TRUE(fs::exists(data / "Schedule"));
  // The folder that contains the data directory is left out, while the other entries of the same
  // legacy folder are still copied.
  EXPECT_FALSE(fs::exists(data / "moved"));
}

}  // namespace
}  // namespace tessalykit::migrate
