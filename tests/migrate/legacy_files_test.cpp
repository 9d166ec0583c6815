/*
 * Tests for finding and moving aside the loose legacy files in the data directory. matches decides
 * whether a glob pattern covers a whole file name, legacy_files lists the regular files that match
 * in pattern order, move_legacy and move_all_legacy move files into the backup folder without
 * overwriting earlier copies, and move_scattered_caches sorts the remaining cache files into
 * per-service folders.
 */
#include "tessalykit/migrate/legacy_files.h"

#include <gtest/gtest.h>

#include "tessalykit/paths.h"
#include "tests/support/test_env.h"

namespace tessalykit::migrate {
namespace {

using testing::IsolatedTest;
using testing::read_file;
using testing::write_file;

class LegacyFilesTest : public IsolatedTest {
 protected:
  // The legacy files live directly in the data directory.
  fs::path root() const { return env.data_dir(); }
  fs::path aside() const { return env.data_dir() / paths::BACKUP_DIR; }
};

// A star may match the empty string, but a pattern has to cover the entire name, so any prefix or
// suffix such as .bak or ~ rules out a match.
TEST(LegacyPatterns, MatchWholeNamesOnly) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"edupage_week_*.json", "edupage_week_2026-11-30.json", true},
      {"edupage_week_*.json", "edupage_week_.json", true},
      {"edupage_week_*.json", "edupage_week_1.json.bak", false},
      {"session_*.json", "old_session_1.json", false},
      {".secret_key", ".secret_key", true},
      {"config.json", "config.json~", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matches(c.pattern, c.name), c.matches) << c.name;
}

TEST_F(LegacyFilesTest, LegacyFilesComePatternByPatternEachSortedByName) {
  for (const char* name : {"session_b.json", "session_a.json", "config.json", "edupage_week_2.json",
                           "edupage_personal_1.json", "Schedule", "tessalykit.db-wal"})
    write_file(root() / name, "x");
  fs::create_directories(root() / "session_dir.json");  // a folder is no legacy file
  // The expected order follows the pattern list and is sorted by name within each pattern.
  // Schedule matches no pattern, and the folder named session_dir.json is left out even though its
  // name matches.
  EXPECT_EQ(legacy_files(), (std::vector<std::string>{
                                "config.json", "tessalykit.db-wal", "edupage_week_2.json",
                                "edupage_personal_1.json", "session_a.json", "session_b.json"}));
}

TEST_F(LegacyFilesTest, MovingAsideNeverOverwritesAnEarlierCopy) {
  const ManualClock clock(std::chrono::system_clock::from_time_t(1767225600));
  write_file(root() / "secrets.json", "second");
  write_file(aside() / "secrets.json", "first");
  write_file(root() / "config.json", "config");

  // The return value lists only the files that were actually moved, so missing.json is dropped and
  // the order given is kept.
  EXPECT_EQ(move_legacy({"secrets.json", "missing.json", "config.json"}, clock),
            (std::vector<std::string>{"secrets.json", "config.json"}));
  EXPECT_EQ(read_file(aside() / "secrets.json"), "first");
  // Because an earlier copy is already in the backup folder, the new one gets the clock's seconds
  // since the epoch as a suffix, here 1767225600.
  EXPECT_EQ(read_file(aside() / "secrets.json.1767225600"), "second");
  EXPECT_EQ(read_file(aside() / "config.json"), "config");
  // A third copy in the same second.
  write_file(root() / "secrets.json", "third");
  move_legacy({"secrets.json"}, clock);
  // A second clash in the same second adds a counter after the seconds suffix, giving
  // .1767225600.1.
  EXPECT_EQ(read_file(aside() / "secrets.json.1767225600.1"), "third");
  // It holds credentials: owner only.
  EXPECT_EQ(fs::status(aside()).permissions(), fs::perms::owner_all);
}

TEST_F(LegacyFilesTest, MoveAllLeavesTheKeptNamesAndTakesTheOldSessionsFolder) {
  for (const char* name : {"config.json", "secrets.json", ".secret_key", "tessalykit.db"})
    write_file(root() / name, name);
  write_file(root() / AGENT_SESSIONS / "a.json", "{}");
  write_file(root() / "Schedule", "{}");

  // The names passed in are the ones to keep, and everything else that is legacy is moved,
  // including the whole agent_sessions folder.
  move_all_legacy({"secrets.json", ".secret_key"});

  EXPECT_TRUE(fs::exists(root() / "secrets.json"));
  EXPECT_TRUE(fs::exists(root() / ".secret_key"));
  EXPECT_TRUE(fs::exists(root() / "Schedule"));
  for (const char* name : {"config.json", "tessalykit.db", "agent_sessions/a.json"})
    EXPECT_TRUE(fs::exists(aside() / name)) << name;
}

TEST_F(LegacyFilesTest, ScatteredCachesMoveIntoTheirFoldersUnlessAlreadyThere) {
  write_file(root() / "edupage_week_1.json", "week");
  write_file(root() / "edupage_personal_1.json", "personal");
  write_file(root() / "session_x.json", "old session");
  write_file(root() / "mail_contacts.json", "contacts");
  // A newer copy already sits at the destination, so the root copy must not replace it.
  write_file(paths::tqll("managebac", "session_x.json"), "newer session");

  move_scattered_caches();

  EXPECT_EQ(read_file(paths::tqll("edupage", "edupage_week_1.json")), "week");
  EXPECT_EQ(read_file(paths::tqll("edupage", "edupage_personal_1.json")), "personal");
  EXPECT_EQ(read_file(paths::tqll("mail", "mail_contacts.json")), "contacts");
  EXPECT_EQ(read_file(paths::tqll("managebac", "session_x.json")), "newer session");
  // The session file that was not moved stays where it was instead of being deleted.
  EXPECT_EQ(read_file(root() / "session_x.json"), "old session");
}

}  // namespace
}  // namespace tessalykit::migrate
