#pragma once
// The mood journal's local mirror, as far as the migration writes into it:
// tqll/lumvi/entries.json (kind "tqll-lumvi-entries", `entries`) and
// tqll/lumvi/state.json (kind "tqll-lumvi-state", `state`: a map of texts).

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::migrate {

inline constexpr const char* KIND_LUMVI_ENTRIES = "tqll-lumvi-entries";
inline constexpr const char* KIND_LUMVI_STATE = "tqll-lumvi-state";

// A mood entry in its normal form, fields in this order: uuid, date, mood and
// updated_at as they are; at as it is (absent: null); note (absent: empty);
// intensity_level (absent, null or 0: 2); intensity_percent (absent or null:
// 50; 0 stays 0); deleted; created_at as it is; updated_at; dirty (booleans).
json normal_mood_entry(const json& entry);

// Puts the entries into the mirror by uuid, in one locked read-modify-write: an
// entry the mirror lacks is appended; one it has is replaced only by a later
// `updated_at` (as instants), so a newer change made since is kept. Entries
// without a uuid are left out. Returns how many changed the mirror.
std::size_t upsert_mood_entries(const std::vector<json>& entries);

// Sets the values in the state map, in one locked read-modify-write.
void set_mood_state(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace tessalykit::migrate
