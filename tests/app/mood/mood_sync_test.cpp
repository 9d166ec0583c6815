// One synchronisation of the mirror against the test mood-journal service.

#include "tessalykit/app/mood/mood_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessalykit/filestore.h"
#include "tessalykit/lumvi/mood_entry.h"
#include "tests/fakes/lumvi/fake_lumvi.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using fakes::FakeLumvi;
using testing::IsolatedTest;

// Entry number i on the wire: a day in early 2026, written at `updated_at`.
json entry(int i, const std::string& updated_at = "2026-03-01T08:00:00+08:00") {
  // Fields come from i. The date cycles through 60 days from 2026-01-01, and `at` is null when i
  // is a multiple of 3. Mood is MOODS[i % 10], level runs 1 to 4, and percent is i % 101, so e-7
  // has 7 and e-101 has 0.
  return json{{"uuid", "e-" + std::to_string(i)},
              {"date", Date{2026, 1, 1}.plus_days(i % 60).iso()},
              {"at", i % 3 ? json("07:30") : json(nullptr)},
              {"mood", lumvi::MOODS[static_cast<std::size_t>(i) % 10].key},
              {"note", "第 " + std::to_string(i) + " 条"},
              {"intensity_level", 1 + i % 4},
              {"intensity_percent", i % 101},
              {"deleted", false},
              {"updated_at", updated_at}};
}

std::vector<json> entries(int first, int count,
                          const std::string& updated_at = "2026-03-01T08:00:00+08:00") {
  std::vector<json> out;
  for (int i = first; i < first + count; ++i)
    out.push_back(entry(i, updated_at));
  return out;
}

// The same entry as the mirror keeps it after a local change.
json dirty(json e) {
  // created_at copies updated_at, as a fresh local write would set it.
  e["created_at"] = e["updated_at"];
  e["dirty"] = true;
  return e;
}

// The token is issued directly instead of through a login. The mirror works on the isolated test
// folder.
class MoodSyncTest : public IsolatedTest {
 protected:
  MoodSyncTest() {
    service.add_user("lin", "pa55word");
    token = service.issue_token("lin");
  }

  MoodSyncReport sync() { return sync_mirror(client, mirror, token); }

  // Gives a null json when the mirror has no entry for the uuid.
  json mirrored(const std::string& uuid) const { return mirror.find(uuid).value_or(json()); }

  FakeLumvi service;
  lumvi::LumviClient client{service.start()};
  MoodMirror mirror;
  std::string token;
};

// 3300 entries are on the service and 1200 dirty ones sit in the mirror file, written a day later.
// Pushes go in batches of 500: 500, 500, 200. The pull then returns all 4500 in pages of 2000.
// Pulled counts 3300 because the 1200 pushed entries come back at their own instant and change
// nothing.
TEST_F(MoodSyncTest, FirstSyncOfAThousandsLongJournal) {
  service.seed("lin", entries(0, 3300));
  json local = json::array();
  for (const json& e : entries(3300, 1200, "2026-03-02T09:00:00+08:00"))
    local.push_back(lumvi::normalise_entry(dirty(e)));
  filestore::save_json(MoodMirror::entries_path(), json{{"entries", local}});

  const MoodSyncReport report = sync();
  EXPECT_EQ(report.to_json(),
            (json{{"pushed", 1200}, {"pulled", 3300}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(service.push_sizes(), (std::vector<std::size_t>{500, 500, 200}));
  // The pushed entries come back with the journal and change nothing.
  EXPECT_EQ(service.pull_sizes(), (std::vector<std::size_t>{2000, 2000, 500}));
  EXPECT_EQ(service.journal("lin").size(), 4500u);
  EXPECT_EQ(mirror.entries().size(), 4500u);
  EXPECT_TRUE(mirror.dirty_entries().empty());
  EXPECT_EQ(mirrored("e-7")["intensity_percent"], 7);
  EXPECT_EQ(mirrored("e-101")["intensity_percent"], 0);

  // The next run starts from the cursor and finds nothing new.
  EXPECT_EQ(sync().to_json(), (json{{"pushed", 0}, {"pulled", 0}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(service.pull_sizes().back(), 0u);
}

TEST_F(MoodSyncTest, APlusInTheCursorSurvivesTheTrip) {
  service.seed("lin", entries(0, 3));
  sync();
  const std::string cursor = mirror.cursor();
  // Exactly the service's text: microseconds and a "+08:00" offset.
  ASSERT_EQ(cursor.size(), std::string("2026-03-01T08:00:00.000000+08:00").size()) << cursor;
  EXPECT_EQ(cursor.substr(26), "+08:00");

  service.seed("lin", {entry(50)});
  const MoodSyncReport report = sync();
  EXPECT_EQ(report.pulled, 1);
  std::string encoded = cursor;
  // Percent-encodes ':' as %3A and '+' as %2B. The pull query must carry the cursor in exactly
  // this form.
  for (const auto& [raw, code] : {std::pair{":", "%3A"}, std::pair{"+", "%2B"}}) {
    for (std::size_t p = encoded.find(raw); p != std::string::npos; p = encoded.find(raw, p))
      encoded.replace(p, 1, code);
  }
  EXPECT_EQ(service.pull_queries().back(), "since=" + encoded);
  // Read as a blank, the "+" would have brought the whole journal back.
  EXPECT_EQ(service.pull_sizes().back(), 1u);
}

// Another page is requested only after a full page of 2000. With 1999 entries there is one pull,
// with 2000 an extra empty pull, and with 4001 pulls of 2000, 2000 and 1. The mirror folder is
// removed for each case, since a new MoodMirror reads the files left behind.
TEST_F(MoodSyncTest, PagesContinueOnlyWhileFull) {
  struct Case {
    int journal;
    std::vector<std::size_t> pulls;
  };
  for (const Case& c : {Case{1999, {1999}}, Case{2000, {2000, 0}}, Case{4001, {2000, 2000, 1}}}) {
    FakeLumvi fresh;
    fresh.add_user("lin", "pa55word");
    fresh.seed("lin", entries(0, c.journal));
    lumvi::LumviClient other(fresh.start());
    std::filesystem::remove_all(MoodMirror::folder());
    MoodMirror own;
    sync_mirror(other, own, fresh.issue_token("lin"));
    EXPECT_EQ(fresh.pull_sizes(), c.pulls) << c.journal;
    EXPECT_EQ(own.entries().size(), static_cast<std::size_t>(c.journal));
  }
}

// e-1's server copy is at the same instant (00:00Z is 08:00+08:00), so the local note stays. e-2
// is refused on push, so failed is 1, and its server copy one second later replaces it clean.
// e-3's later tombstone deletes it clean. The unknown e-9 tombstone is dropped. pulled 2 counts
// e-2 and e-3.
TEST_F(MoodSyncTest, ConflictsAreSettledByTheLaterWriter) {
  // Local: "kept" clean, "lost" dirty but refused by the service, "gone"
  // clean; the service holds other versions of all three and a tombstone of
  // an entry this mirror never had.
  json kept = entry(1, "2026-03-01T08:00:00+08:00");
  kept["note"] = "本地的";
  mirror.upsert(kept);
  mirror.upsert(dirty(entry(2, "2026-03-01T08:00:00+08:00")));
  mirror.upsert(entry(3, "2026-03-01T08:00:00+08:00"));

  json same_time = entry(1, "2026-03-01T00:00:00Z");
  same_time["note"] = "服务器的";
  json newer = entry(2, "2026-03-01T08:00:01+08:00");
  newer["note"] = "后写的";
  json tombstone = entry(3, "2026-03-02T08:00:00+08:00");
  tombstone["deleted"] = true;
  json stranger = entry(9, "2026-03-05T08:00:00+08:00");
  stranger["deleted"] = true;
  service.seed("lin", {same_time, newer, tombstone, stranger});
  service.refuse("e-2");

  const MoodSyncReport report = sync();
  EXPECT_EQ(report.to_json(), (json{{"pushed", 0}, {"pulled", 2}, {"failed", 1}, {"error", ""}}));
  EXPECT_EQ(mirrored("e-1")["note"], "本地的");
  EXPECT_EQ(mirrored("e-2")["note"], "后写的");
  EXPECT_EQ(mirrored("e-2")["dirty"], false);
  EXPECT_EQ(mirrored("e-3")["deleted"], true);
  EXPECT_EQ(mirrored("e-3")["dirty"], false);
  EXPECT_FALSE(mirror.find("e-9"));
}

// Zero must survive the push body, the service journal and the pulled copy.
TEST_F(MoodSyncTest, APercentOfZeroTravelsAsZero) {
  json zero = entry(0);
  ASSERT_EQ(zero["intensity_percent"], 0);
  mirror.upsert(dirty(zero));
  sync();
  EXPECT_EQ(service.journal("lin").at(0)["intensity_percent"], 0);
  EXPECT_EQ(service.last_body("sync/push/")["entries"][0]["intensity_percent"], 0);
  EXPECT_EQ(mirrored("e-0")["intensity_percent"], 0);
}

// The callback upserts new content while the push is on its way. The entry still counts as pushed
// but stays dirty with the new note, and the next sync sends that note.
TEST_F(MoodSyncTest, AnEntryChangedDuringItsPushStaysDirty) {
  mirror.upsert(dirty(entry(1)));
  service.on_next_push([&] {
    json changed = dirty(entry(1));
    changed["note"] = "推送途中改的";
    mirror.upsert(changed);
  });
  EXPECT_EQ(sync().pushed, 1);
  ASSERT_EQ(mirror.dirty_entries().size(), 1u);
  EXPECT_EQ(mirror.dirty_entries()[0]["note"], "推送途中改的");

  sync();
  EXPECT_TRUE(mirror.dirty_entries().empty());
  EXPECT_EQ(service.journal("lin").at(0)["note"], "推送途中改的");
}

TEST_F(MoodSyncTest, AFailureEndsTheRunAndKeepsWhatWasDone) {
  mirror.upsert(dirty(entry(1)));
  service.set_rate_limited(true);
  // Under rate limiting the push fails first, so the run stops. Nothing is pushed or pulled, the
  // entry stays dirty and the cursor stays empty.
  EXPECT_EQ(
      sync().to_json(),
      (json{{"pushed", 0}, {"pulled", 0}, {"failed", 0}, {"error", "操作太频繁, 请几分钟后再试"}}));
  EXPECT_EQ(mirror.dirty_entries().size(), 1u);
  EXPECT_EQ(mirror.cursor(), "");

  // Pushed, then the pull is refused: the entry is clean, the cursor stays.
  service.set_rate_limited(false);
  // The push succeeds and its entry is marked clean. The pull's 502 body supplies the error text
  // after the "澜栖: " prefix, and the cursor does not move.
  service.set_canned("sync/pull/", 502, R"({"error": "维护中"})");
  EXPECT_EQ(sync().to_json(),
            (json{{"pushed", 1}, {"pulled", 0}, {"failed", 0}, {"error", "澜栖: 维护中"}}));
  EXPECT_TRUE(mirror.dirty_entries().empty());
  EXPECT_EQ(mirror.cursor(), "");

  // A 401 on pull is thrown as LumviAuthError instead of being reported.
  service.set_canned("sync/pull/", 401, "{}");
  EXPECT_THROW(sync(), lumvi::LumviAuthError);
}

TEST_F(MoodSyncTest, PagesPulledBeforeAFailureAreKeptWithTheirCursor) {
  service.seed("lin", entries(0, 4500));
  // With the trailing 2, the first two pulls of 2000 succeed and the third gets 503. The 4000
  // entries and the cursor from the second page stay stored.
  service.set_canned("sync/pull/", 503, "", 2);
  MoodSyncReport report = sync();
  EXPECT_EQ(report.to_json(),
            (json{{"pushed", 0}, {"pulled", 4000}, {"failed", 0}, {"error", "澜栖: HTTP 503"}}));
  EXPECT_EQ(mirror.entries().size(), 4000u);
  const std::string cursor = mirror.cursor();
  ASSERT_FALSE(cursor.empty());

  service.set_canned("sync/pull/", 0);
  // The retry resumes from that cursor and pulls only the last 500.
  report = sync();
  EXPECT_EQ(report.pulled, 500);
  EXPECT_EQ(mirror.entries().size(), 4500u);
  EXPECT_EQ(service.pull_sizes().back(), 500u);
  EXPECT_NE(mirror.cursor(), cursor);
}

TEST_F(MoodSyncTest, AFullPageThatDoesNotMoveTheCursorEndsTheRun) {
  json page = json::array();
  for (const json& e : entries(0, 2000))
    page.push_back(e);
  // Every pull returns the same full page with the same server_time. The second pull does not move
  // the cursor, so the run stops after two requests. The repeated page changes nothing, so pulled
  // stays 2000.
  service.set_canned(
      "sync/pull/", 200,
      dump_compact(json{{"entries", page}, {"server_time", "2026-03-01T08:00:00Z"}}));
  const MoodSyncReport report = sync();
  EXPECT_EQ(report.pulled, 2000);
  EXPECT_EQ(service.requests("sync/pull/"), 2);
  EXPECT_EQ(mirror.cursor(), "2026-03-01T08:00:00Z");
}

}  // namespace
}  // namespace tessalykit
