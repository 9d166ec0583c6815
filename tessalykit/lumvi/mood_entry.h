#pragma once
// The mood entry, the unit of the journal: the vocabulary the service accepts,
// the one normal form every reader and writer of the mirror uses, and the form
// an entry takes on the wire.
//
// An entry has eleven fields, in this order: uuid, date ("YYYY-MM-DD"), at
// (time of day as the page gave it, or null), mood (one of the ten keys), note,
// intensity_level (1-4), intensity_percent (0-100), deleted, created_at,
// updated_at (the conflict clock: ISO 8601 with offset) and dirty (changed
// here and not yet accepted by the service).

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::lumvi {

struct MoodKind {
  const char* key;
  const char* label;
  const char* emoji;
  const char* colour;
  int valence;  // 1 pleasant, -1 unpleasant, 0 neither
};

// The ten moods; the service accepts no other key.
extern const std::array<MoodKind, 10> MOODS;
bool is_mood_key(std::string_view key);

// Intensity levels 1-4 by name, and the streak badges by number of days.
extern const std::array<const char*, 4> LEVEL_NAMES;
struct StreakBadge {
  int days;
  const char* name;
};
extern const std::array<StreakBadge, 5> STREAK_BADGES;

inline constexpr int DEFAULT_LEVEL = 2;
inline constexpr int DEFAULT_PERCENT = 50;
inline constexpr std::size_t NOTE_LIMIT = 2000;  // characters

// The normal form: the eleven fields in order. uuid, date, mood, updated_at,
// created_at and at are taken as they are (absent: null); a missing note is
// empty text; a level that is absent, null, 0 or no whole number is 2; a
// percent that is absent, null or no whole number is 50 (0 stays 0); deleted
// and dirty become booleans.
json normalise_entry(const json& raw);

// What a push sends of an entry: uuid, date, at (empty: null), mood, note,
// intensity_level, intensity_percent, updated_at, deleted.
json wire_entry(const json& entry);

// A random UUID version 4 from the system's secure random source.
std::string new_uuid();

// When an entry last changed: its updated_at as an instant; missing or
// unreadable counts as the earliest. The later change wins everywhere.
SystemTime changed_at(const json& entry);

// The local mirror of the journal, in the data directory's tqll/lumvi/:
// entries.json (kind "tqll-lumvi-entries", `entries`: the normal forms) and
// state.json (kind "tqll-lumvi-state", `state`: a map of texts).
inline constexpr const char* MIRROR_ENTRIES_KIND = "tqll-lumvi-entries";
inline constexpr const char* MIRROR_STATE_KIND = "tqll-lumvi-state";
std::filesystem::path mirror_entries_path();
std::filesystem::path mirror_state_path();

}  // namespace tessalykit::lumvi
