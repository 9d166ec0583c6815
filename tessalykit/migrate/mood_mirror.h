#pragma once
// The mood journal's local mirror (lumvi/mood_entry.h), as far as the
// migration writes into it.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::migrate {

// Puts the entries, in the journal's normal form (lumvi::normalise_entry),
// into the mirror by uuid, in one locked read-modify-write: an
// entry the mirror lacks is appended; one it has is replaced only by a later
// `updated_at` (as instants), so a newer change made since is kept. Entries
// without a uuid are left out. Returns how many changed the mirror.
std::size_t upsert_mood_entries(const std::vector<json>& entries);

// Sets the values in the state map, in one locked read-modify-write.
void set_mood_state(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace tessalykit::migrate
