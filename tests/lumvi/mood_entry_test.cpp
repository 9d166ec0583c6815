/*
 * Checks the entry helpers one by one: turning a raw entry into the full stored form, cutting a
 * stored entry down to what is sent, making new ids, and testing mood keys.
 */
#include "tessalykit/lumvi/mood_entry.h"

#include <gtest/gtest.h>

#include <set>

#include "tessalykit/text/regex.h"

namespace tessalykit::lumvi {
namespace {

TEST(MoodEntry, NormalFormFillsDefaultsAndKeepsZero) {
  struct Case {
    const char* raw;
    const char* normal;
  };
  // The normal form has the same eleven keys in one order; missing values become null, "", level
  // 2, percent 50 or false. Zero percent is kept but level 0 becomes 2; "4" and 12.0 are read as
  // numbers while 2.5 and a word fall back to defaults; 1 and "yes" count as true, 0 as false.
  const Case cases[] = {
      {R"({"uuid": "u1", "date": "2026-03-01", "mood": "calm", "updated_at": "t"})",
       R"({"uuid": "u1", "date": "2026-03-01", "at": null, "mood": "calm", "note": "",
           "intensity_level": 2, "intensity_percent": 50, "deleted": false, "created_at": null,
           "updated_at": "t", "dirty": false})"},
      {R"({"dirty": 1, "deleted": "yes", "intensity_percent": 0, "intensity_level": 0,
           "note": null, "at": "", "created_at": "c", "uuid": "u2"})",
       R"({"uuid": "u2", "date": null, "at": "", "mood": null, "note": "", "intensity_level": 2,
           "intensity_percent": 0, "deleted": true, "created_at": "c", "updated_at": null,
           "dirty": true})"},
      {R"({"intensity_level": "4", "intensity_percent": 12.0, "note": "睡得好", "at": "21:30"})",
       R"({"uuid": null, "date": null, "at": "21:30", "mood": null, "note": "睡得好",
           "intensity_level": 4, "intensity_percent": 12, "deleted": false, "created_at": null,
           "updated_at": null, "dirty": false})"},
      {R"({"intensity_level": 2.5, "intensity_percent": "很多", "deleted": 0})",
       R"({"uuid": null, "date": null, "at": null, "mood": null, "note": "", "intensity_level": 2,
           "intensity_percent": 50, "deleted": false, "created_at": null, "updated_at": null,
           "dirty": false})"},
  };
  for (const Case& c : cases) {
    const json normal = normalise_entry(json::parse(c.raw));
    EXPECT_EQ(normal, json::parse(c.normal)) << c.raw;
    EXPECT_EQ(normal.dump(), json::parse(c.normal).dump()) << "field order of " << c.raw;
  }
}

TEST(MoodEntry, WireFormLeavesOutMirrorFields) {
  const json entry = json::parse(R"({"uuid": "u", "date": "2026-03-01", "at": "", "mood": "sad",
      "note": "n", "intensity_level": 3, "intensity_percent": 0, "deleted": false,
      "created_at": "2026-03-01T08:00:00+08:00", "updated_at": "2026-03-01T08:00:00+08:00",
      "dirty": true})");
  // The wire form drops dirty and created_at, sends an empty at as null, and puts updated_at ahead
  // of deleted.
  EXPECT_EQ(wire_entry(entry).dump(),
            R"({"uuid":"u","date":"2026-03-01","at":null,"mood":"sad","note":"n",)"
            R"("intensity_level":3,"intensity_percent":0,"updated_at":"2026-03-01T08:00:00+08:00",)"
            R"("deleted":false})");
}

TEST(MoodEntry, NewIdsAreRandomVersionFourUuids) {
  // The third group must start with 4 and the fourth with 8, 9, a or b; all 200 draws must also
  // differ.
  const text::Regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid();
    EXPECT_TRUE(form.full_match(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(MoodEntry, VocabularyHasTheTenKeys) {
  for (const char* key : {"happy", "calm", "excited", "grateful", "tired", "anxious", "sad",
                          "angry", "lonely", "numb"}) {
    EXPECT_TRUE(is_mood_key(key)) << key;
  }
  // Keys are matched exactly: no empty key, no other letter case, no translation and no synonym.
  for (const char* key : {"", "Happy", "开心", "joy"})
    EXPECT_FALSE(is_mood_key(key)) << key;
}

}  // namespace
}  // namespace tessalykit::lumvi
