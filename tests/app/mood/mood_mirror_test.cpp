/*
 * Tests the local mirror of the mood journal. absorb_page merges a page of service entries into a
 * list and settles each uuid by comparing updated_at as instants, not as text. MoodMirror keeps
 * entries and sync state in two files in its own folder. It supports upserts by uuid, hands out
 * dirty entries for pushing, and marks sent entries clean only if they are unchanged. It also
 * keeps a forward-only cursor and can move both files aside. Fixture tests use a manual clock so
 * the file's updated_at is predictable.
 */
#include "tessalykit/app/mood/mood_mirror.h"

#include <gtest/gtest.h>

#include <string>

#include "tessalykit/lumvi/mood_entry.h"
#include "tessalykit/paths.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using testing::IsolatedTest;
using testing::read_file;
using testing::read_json_file;
using testing::write_file;

// A local entry in its normal form, with the fields a case changes.
json local(const std::string& uuid, const std::string& updated_at, bool dirty,
           const std::string& note = "mine") {
  // Mirror form: it carries created_at and a dirty flag, with a date, mood, note and percent of 40
  // that differ from server(), so a replaced entry is easy to tell apart.
  return json{{"uuid", uuid},
              {"date", "2026-03-01"},
              {"at", "08:00"},
              {"mood", "calm"},
              {"note", note},
              {"intensity_level", 2},
              {"intensity_percent", 40},
              {"deleted", false},
              {"created_at", "2026-03-01T08:00:00+08:00"},
              {"updated_at", updated_at},
              {"dirty", dirty}};
}

// Wire form, without created_at or dirty. updated_at is json so cases can pass null or a non-time
// string.
json server(const std::string& uuid, const json& updated_at, bool deleted = false,
            const std::string& note = "theirs") {
  return json{{"uuid", uuid},           {"date", "2026-03-02"},
              {"at", nullptr},          {"mood", "happy"},
              {"note", note},           {"intensity_level", 4},
              {"intensity_percent", 0}, {"updated_at", updated_at},
              {"deleted", deleted}};
}

TEST(MoodAbsorb, LastWriterWinsOnInstants) {
  const std::string t = "2026-03-01T10:00:00+08:00";
  struct Case {
    const char* name;
    json mirror;  // list before
    json page;
    json after;  // list after
    std::size_t changed;
  };
  // A winning server entry takes all the server fields and is stored clean, but keeps the local
  // created_at.
  json later_replaced = server("a", "2026-03-01T10:00:01+08:00");
  later_replaced["created_at"] = "2026-03-01T08:00:00+08:00";
  later_replaced["dirty"] = false;
  // An entry the mirror never had arrives with a null created_at. Its percent of 0 is kept, not
  // replaced by a default.
  json appended = server("b", t);
  appended["created_at"] = nullptr;
  appended["dirty"] = false;
  // A later tombstone only sets deleted, takes the tombstone's updated_at and clears dirty. Note,
  // date and the other fields stay local. 03:00Z is 11:00+08:00, one hour after t.
  json tombstoned = local("a", "2026-03-01T03:00:00Z", false);
  tombstoned["deleted"] = true;
  // Local entry with no updated_at, which the later server copy must replace.
  json no_time_local = local("a", t, true);
  no_time_local["updated_at"] = nullptr;

  // Worked instants: 02:00:00Z equals t (10:00+08:00), so it counts as equal. 01:00Z is
  // 09:00+08:00, so it is earlier. A null or unparseable server time never wins. A local entry
  // with no time loses to any timed one. The last number in each case is absorb_page's return: how
  // many entries it added or changed.
  const Case cases[] = {
      {"equal time keeps the local entry dirty", json::array({local("a", t, true)}),
       json::array({server("a", t)}), json::array({local("a", t, true)}), 0},
      {"the same instant in another zone is equal", json::array({local("a", t, true)}),
       json::array({server("a", "2026-03-01T02:00:00Z")}), json::array({local("a", t, true)}), 0},
      {"an earlier server entry is ignored", json::array({local("a", t, true)}),
       json::array({server("a", "2026-03-01T09:59:59+08:00")}), json::array({local("a", t, true)}),
       0},
      {"a later one wins, clean, keeping created_at", json::array({local("a", t, true)}),
       json::array({server("a", "2026-03-01T10:00:01+08:00")}), json::array({later_replaced}), 1},
      {"an unknown entry is appended clean with percent 0", json::array({local("a", t, false)}),
       json::array({server("b", t)}), json::array({local("a", t, false), appended}), 1},
      {"a tombstone for an unknown entry is ignored", json::array({local("a", t, false)}),
       json::array({server("z", "2030-01-01T00:00:00Z", true)}),
       json::array({local("a", t, false)}), 0},
      {"a later tombstone marks the local entry deleted", json::array({local("a", t, true)}),
       json::array({server("a", "2026-03-01T03:00:00Z", true)}), json::array({tombstoned}), 1},
      {"an earlier tombstone is ignored", json::array({local("a", t, true)}),
       json::array({server("a", "2026-03-01T01:00:00Z", true)}), json::array({local("a", t, true)}),
       0},
      {"a server entry without a time never wins", json::array({local("a", t, true)}),
       json::array({server("a", nullptr), server("a", "yesterday")}),
       json::array({local("a", t, true)}), 0},
      {"a local entry without a time loses", json::array({no_time_local}),
       json::array({server("a", "2026-03-01T10:00:01+08:00")}), json::array({later_replaced}), 1},
      {"items without a uuid are skipped", json::array(),
       json::array({json{{"note", "x"}}, json{{"uuid", ""}}, json(5)}), json::array(), 0},
  };
  for (const Case& c : cases) {
    json entries = c.mirror;
    EXPECT_EQ(absorb_page(entries, c.page), c.changed) << c.name;
    json expected = json::array();
    // Expected lists go through normalise_entry so they compare against the stored shape.
    for (const json& e : c.after)
      expected.push_back(lumvi::normalise_entry(e));
    EXPECT_EQ(entries, expected) << c.name;
  }
}

class MoodMirrorTest : public IsolatedTest {
 protected:
  ManualClock clock{from_local(2026, 3, 10, 20, 0, 0)};
  MoodMirror mirror{clock};
};

// The third upsert is partial: only note and percent for "a". The other fields merge from the
// existing entry, so level stays 2. A percent of 0 is stored as given. "a" keeps its first
// position.
TEST_F(MoodMirrorTest, UpsertKeepsOneEntryPerUuidInTheFileFormat) {
  mirror.upsert(local("a", "2026-03-01T08:00:00+08:00", true, "第一次"));
  mirror.upsert(local("b", "2026-03-01T08:00:00+08:00", true));
  mirror.upsert(json{{"uuid", "a"}, {"note", "改过"}, {"intensity_percent", 0}});

  const json doc = read_json_file(MoodMirror::entries_path());
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["kind"], "tqll-lumvi-entries");
  EXPECT_EQ(doc["app"], "Tessaly Launcher Lite");
  EXPECT_EQ(doc["updated_at"], now_iso(clock));
  ASSERT_EQ(doc["entries"].size(), 2u);
  EXPECT_EQ(doc["entries"][0]["note"], "改过");
  EXPECT_EQ(doc["entries"][0]["intensity_percent"], 0);
  EXPECT_EQ(doc["entries"][0]["intensity_level"], 2);
  EXPECT_EQ(doc["entries"][1]["uuid"], "b");
  const std::string text = read_file(MoodMirror::entries_path());
  // The file is indented by two spaces and keeps non-ASCII text unescaped. It also ends with a
  // newline.
  EXPECT_NE(text.find("\n  \"entries\": [\n    {\n      \"uuid\": \"a\""), std::string::npos);
  EXPECT_NE(text.find("改过"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(MoodMirrorTest, OnlyEntriesSentUnchangedAreMarkedClean) {
  // "b" is one second older than "a", so dirty_entries lists it first.
  mirror.upsert(local("a", "2026-03-01T08:00:02+08:00", true));
  mirror.upsert(local("b", "2026-03-01T08:00:01+08:00", true));
  const std::vector<json> sent = mirror.dirty_entries();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["uuid"], "b");  // oldest first

  // Changed while the push was on its way, within the same second.
  mirror.upsert(local("a", "2026-03-01T08:00:02+08:00", true, "新的备注"));
  // "a" keeps the same updated_at but has a different note, so mark_clean compares content as well
  // as time. It cleans only "b" and returns 1.
  EXPECT_EQ(mirror.mark_clean(sent), 1u);
  const std::vector<json> dirty = mirror.dirty_entries();
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0]["uuid"], "a");
  EXPECT_EQ(dirty[0]["note"], "新的备注");
}

TEST_F(MoodMirrorTest, DamagedFilesReadEmptyAndAreKeptAsideBeforeTheNextWrite) {
  // The entries file is broken JSON and the state file is an array instead of an object. Both read
  // as empty: no entries and an empty cursor.
  write_file(MoodMirror::entries_path(), "{\"entries\": [ not json");
  write_file(MoodMirror::state_path(), "[1, 2]");
  EXPECT_TRUE(mirror.entries().empty());
  EXPECT_EQ(mirror.cursor(), "");

  mirror.upsert(local("a", "2026-03-01T08:00:00+08:00", true));
  mirror.advance_cursor("2026-03-01T08:00:00.5+08:00");
  EXPECT_EQ(mirror.entries().size(), 1u);
  EXPECT_EQ(read_json_file(MoodMirror::state_path())["kind"], "tqll-lumvi-state");
  int aside = 0;
  for (const auto& f : std::filesystem::directory_iterator(MoodMirror::folder())) {
    if (f.path().filename().string().find(".damaged-") != std::string::npos) ++aside;
  }
  // One aside copy for each damaged file: the entries upsert saves one and the cursor write saves
  // the other.
  EXPECT_EQ(aside, 2);
}

// The cursor keeps its microsecond text exactly but is compared as an instant. 00:00:00Z is
// 08:00:00+08:00, which is earlier than the stored 08:00:00.0001, so it is ignored. 00:00:01Z is
// later, so it replaces the stored value. Advancing the cursor leaves other state keys such as
// catalog_ts alone.
TEST_F(MoodMirrorTest, TheCursorIsKeptAsGivenAndOnlyMovesForward) {
  mirror.set_state({{"catalog_ts", "1"}});
  mirror.advance_cursor("2026-03-01T08:00:00.000100+08:00");
  EXPECT_EQ(mirror.cursor(), "2026-03-01T08:00:00.000100+08:00");
  mirror.advance_cursor("2026-03-01T00:00:00Z");  // earlier
  EXPECT_EQ(mirror.cursor(), "2026-03-01T08:00:00.000100+08:00");
  mirror.advance_cursor("2026-03-01T00:00:01Z");
  EXPECT_EQ(mirror.cursor(), "2026-03-01T00:00:01Z");
  EXPECT_EQ(mirror.state("catalog_ts"), "1");
}

// Both files go into a folder under set-aside, named from the account with its '/' removed. The
// mirror then starts empty, with no cursor and no account. Each later set-aside gets a new folder.
TEST_F(MoodMirrorTest, SettingAsideMovesBothFilesAndStartsEmpty) {
  mirror.upsert(local("a", "2026-03-01T08:00:00+08:00", true));
  mirror.set_state({{"account", "lin/../x"}, {"server_time", "2026-03-01T08:00:00+08:00"}});
  const auto folder = mirror.set_aside("lin/../x");
  EXPECT_EQ(folder.parent_path(), MoodMirror::folder() / "set-aside");
  EXPECT_EQ(folder.filename().string().find('/'), std::string::npos);
  EXPECT_EQ(read_json_file(folder / "entries.json")["entries"][0]["uuid"], "a");
  EXPECT_EQ(read_json_file(folder / "state.json")["state"]["account"], "lin/../x");
  EXPECT_TRUE(mirror.entries().empty());
  EXPECT_EQ(mirror.cursor(), "");
  EXPECT_EQ(mirror.account(), "");
  // A second set-aside in the same second gets a folder of its own.
  mirror.upsert(local("b", "2026-03-01T08:00:00+08:00", true));
  EXPECT_NE(mirror.set_aside("lin/../x"), folder);
}

}  // namespace
}  // namespace tessalykit
