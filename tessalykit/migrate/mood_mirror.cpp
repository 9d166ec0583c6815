#include "tessalykit/migrate/mood_mirror.h"

#include <optional>

#include "tessalykit/docvalue.h"
#include "tessalykit/filestore.h"
#include "tessalykit/lumvi/mood_entry.h"
#include "tessalykit/migrate/documents.h"
#include "tessalykit/paths.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::migrate {
namespace {

using docvalue::member;

// The time of a change; missing or unreadable counts as the earliest.
SystemTime changed_at(const json& entry) {
  const json& v = member(entry, "updated_at");
  if (v.is_string()) {
    if (auto t = parse_iso(v.get<std::string>())) return *t;
  }
  return SystemTime::min();
}

}  // namespace

std::size_t upsert_mood_entries(const std::vector<json>& entries) {
  std::size_t changed = 0;
  filestore::update_json(paths::tqll(paths::LUMVI_SUB, "entries.json"), [&](json& doc) {
    changed = 0;
    json& list = field_of(doc, KIND_LUMVI_ENTRIES, "entries", json::array());
    for (const json& raw : entries) {
      const json entry = lumvi::normalise_entry(raw);
      const std::string uuid = docvalue::text_of(entry["uuid"]);
      if (uuid.empty()) continue;
      json* found = nullptr;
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
  filestore::update_json(paths::tqll(paths::LUMVI_SUB, "state.json"), [&](json& doc) {
    json& state = field_of(doc, KIND_LUMVI_STATE, "state", json::object());
    for (const auto& [key, value] : values)
      state[key] = value;
  });
}

}  // namespace tessalykit::migrate
