/*
 * Writes migrated mood entries and state values into the journal's mirror files, each call as one
 * update_json pass over its file, through field_of for the kind's field.
 */
#include "tessalykit/migrate/mood_mirror.h"

#include "tessalykit/docvalue.h"
#include "tessalykit/filestore.h"
#include "tessalykit/lumvi/mood_entry.h"
#include "tessalykit/migrate/documents.h"

namespace tessalykit::migrate {

using docvalue::member;
using lumvi::changed_at;

std::size_t upsert_mood_entries(const std::vector<json>& entries) {
  std::size_t changed = 0;
  filestore::update_json(lumvi::mirror_entries_path(), [&](json& doc) {
    // Reset here, so the count covers only the latest run of the callback.
    changed = 0;
    json& list = field_of(doc, lumvi::MIRROR_ENTRIES_KIND, "entries", json::array());
    for (const json& raw : entries) {
      const json entry = lumvi::normalise_entry(raw);
      const std::string uuid = docvalue::text_of(entry["uuid"]);
      if (uuid.empty()) continue;
      json* found = nullptr;
      // The first mirror entry with that uuid is the one compared. An entry appended earlier in
      // this call can be found too, so a later duplicate with a later time replaces it.
      for (json& have : list) {
        if (docvalue::text_of(member(have, "uuid")) == uuid) {
          found = &have;
          break;
        }
      }
      if (found == nullptr) {
        list.push_back(entry);
      } else if (changed_at(entry) > changed_at(*found)) {
        *found = entry;
      } else {
        continue;
      }
      ++changed;
    }
  });
  return changed;
}

void set_mood_state(const std::vector<std::pair<std::string, std::string>>& values) {
  filestore::update_json(lumvi::mirror_state_path(), [&](json& doc) {
    json& state = field_of(doc, lumvi::MIRROR_STATE_KIND, "state", json::object());
    for (const auto& [key, value] : values)
      state[key] = value;
  });
}

}  // namespace tessalykit::migrate
