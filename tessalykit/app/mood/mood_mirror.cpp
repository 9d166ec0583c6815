/*
 * Keeps the mood journal and its sync state in two JSON files. Each change is one locked
 * read-modify-write through the file store, and nothing is cached in the object. upsert,
 * mark_clean and absorb edit the entries file through change_entries, which skips the write when
 * nothing changed. set_state and advance_cursor edit the state file. Readers load the file anew on
 * every call and pass entries through normalise_entry. absorb_page merges pulled server entries by
 * uuid, where the later changed_at wins.
 */
#include "tessalykit/app/mood/mood_mirror.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "tessalykit/docvalue.h"
#include "tessalykit/filestore.h"
#include "tessalykit/lumvi/mood_entry.h"
#include "tessalykit/net/url.h"
#include "tessalykit/paths.h"
#include "tessalykit/storage.h"

namespace tessalykit {
namespace {

using docvalue::member;
using lumvi::normalise_entry;

using Index = std::unordered_map<std::string, std::size_t>;

// Strictly later: equal times count as not later, so a server entry with the same time never
// overwrites the local one.
bool later(const json& a, const json& b) {
  return lumvi::changed_at(a) > lumvi::changed_at(b);
}

// Makes `doc` a document of `kind` whose `field` is of the shape of `empty`.
// A file that held something else is kept aside before it is replaced.
void renew_unless(json& doc, const fs::path& path, const char* kind, const char* field,
                  const json& empty, const Clock& clock) {
  // The document is kept only when it is an object whose field has the same JSON type as `empty`.
  // For example, an `entries` that is an object is replaced. When the file is absent, a new
  // document is started without keeping anything aside.
  if (doc.is_object() && doc.contains(field) && doc[field].type() == empty.type()) return;
  std::error_code ec;
  if (fs::exists(path, ec)) filestore::keep_aside(path);
  doc = storage::new_doc(kind, json{{field, empty}}, clock);
}

// A read-modify-write of the entries list under the file's lock, whose change
// function answers how many entries it changed: nothing is written when that
// is none. (The file store's update_json hands every caller a copy of what it
// wrote; for a mirror of thousands of entries that copy would cost more than
// the write.)
std::size_t change_entries(const fs::path& path, const Clock& clock,
                           const std::function<std::size_t(json&)>& change) {
  // The lock covers the load, the change and the write, so no other caller's change can land
  // between the read and the write and then be lost.
  std::lock_guard lock(filestore::lock_for(path));
  json doc = filestore::load_json(path);
  renew_unless(doc, path, lumvi::MIRROR_ENTRIES_KIND, "entries", json::array(), clock);
  const std::size_t changed = change(doc["entries"]);
  // Without changes, neither updated_at nor the file is touched.
  if (changed == 0) return 0;
  doc["updated_at"] = now_iso(clock);
  filestore::atomic_write(path, dump_document(doc));
  return changed;
}

// uuid -> position of its first entry.
Index index_of(const json& entries) {
  // emplace keeps the first position when uuids repeat; entries without a string uuid are not
  // indexed.
  Index index;
  index.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& uuid = member(entries[i], "uuid");
    if (uuid.is_string()) index.emplace(uuid.get<std::string>(), i);
  }
  return index;
}

}  // namespace

// Returns 0 and changes nothing unless both are lists. For example, a local X at time 10, dirty,
// is replaced by a page X at 12 and becomes clean, counted as 1. A page X at 9 is skipped and the
// local X stays dirty.
std::size_t absorb_page(json& entries, const json& page) {
  if (!page.is_array() || !entries.is_array()) return 0;
  Index index = index_of(entries);
  std::size_t changed = 0;
  for (const json& item : page) {
    const json& uuid = member(item, "uuid");
    if (!uuid.is_string() || uuid.get_ref<const std::string&>().empty()) continue;
    const auto local = index.find(uuid.get<std::string>());
    if (docvalue::truthy(member(item, "deleted"))) {
      if (local == index.end()) continue;
      // A tombstone keeps the local content and only takes the deleted flag and the server's
      // updated_at.
      json& mine = entries[local->second];
      if (!later(item, mine)) continue;
      json gone = normalise_entry(mine);
      gone["deleted"] = true;
      gone["updated_at"] = item["updated_at"];
      gone["dirty"] = false;
      mine = std::move(gone);
      ++changed;
      continue;
    }
    if (local != index.end() && !later(item, entries[local->second])) continue;
    json stored = normalise_entry(item);
    stored["dirty"] = false;
    if (local == index.end()) {
      // The index is updated as entries are appended, so a repeated uuid later in the same page
      // updates this entry instead of appending a second one.
      index.emplace(uuid.get<std::string>(), entries.size());
      entries.push_back(std::move(stored));
    } else {
      // The service does not carry created_at: the first local value stays.
      json& mine = entries[local->second];
      if (stored["created_at"].is_null()) stored["created_at"] = member(mine, "created_at");
      mine = std::move(stored);
    }
    ++changed;
  }
  return changed;
}

// All three paths are fixed by the mood-entry helpers; set_aside places its folders under this
// one.
fs::path MoodMirror::folder() {
  return lumvi::mirror_entries_path().parent_path();
}

fs::path MoodMirror::entries_path() {
  return lumvi::mirror_entries_path();
}

fs::path MoodMirror::state_path() {
  return lumvi::mirror_state_path();
}

// A missing or damaged file, or an `entries` that is not a list, gives an empty vector.
std::vector<json> MoodMirror::entries() const {
  const json doc = filestore::load_json(entries_path());
  std::vector<json> out;
  const json& list = member(doc, "entries");
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (const json& e : list)
    out.push_back(normalise_entry(e));
  return out;
}

// A linear scan over a fresh full read; tombstones are found too.
std::optional<json> MoodMirror::find(const std::string& uuid) const {
  for (json& e : entries()) {
    if (e["uuid"] == uuid) return std::move(e);
  }
  return std::nullopt;
}

void MoodMirror::upsert(const json& entry) {
  // Normalised once, outside the lock. The first entry with the same uuid is replaced, and the
  // change always reports 1, so the file is rewritten even when nothing differs.
  const json stored = normalise_entry(entry);
  change_entries(entries_path(), clock_, [&](json& list) -> std::size_t {
    const auto same = std::find_if(list.begin(), list.end(), [&](const json& e) {
      return member(e, "uuid") == stored["uuid"];
    });
    if (same == list.end()) {
      list.push_back(stored);
    } else {
      *same = stored;
    }
    return 1;
  });
}

std::vector<json> MoodMirror::dirty_entries() const {
  const json doc = filestore::load_json(entries_path());
  const json& list = member(doc, "entries");
  std::vector<json> dirty;
  if (!list.is_array()) return dirty;
  for (const json& e : list) {
    if (docvalue::truthy(member(e, "dirty"))) dirty.push_back(normalise_entry(e));
  }
  // Orders by updated_at as text, not as instants; the stable sort keeps file order on ties.
  std::stable_sort(dirty.begin(), dirty.end(), [](const json& a, const json& b) {
    return docvalue::text_of(a["updated_at"]) < docvalue::text_of(b["updated_at"]);
  });
  return dirty;
}

std::size_t MoodMirror::mark_clean(const std::vector<json>& sent) {
  // An empty list returns at once, without taking the lock.
  if (sent.empty()) return 0;
  return change_entries(entries_path(), clock_, [&](json& list) {
    std::size_t cleaned = 0;
    const Index index = index_of(list);
    for (const json& s : sent) {
      const auto at = index.find(docvalue::text_of(s["uuid"]));
      if (at == index.end()) continue;
      json current = normalise_entry(list[at->second]);
      // Both sides are in normal form, since `sent` came from dirty_entries, so equality means the
      // entry was not edited after it was read.
      if (current != s) continue;  // changed while it was on its way
      current["dirty"] = false;
      list[at->second] = std::move(current);
      ++cleaned;
    }
    return cleaned;
  });
}

std::size_t MoodMirror::absorb(const json& page) {
  // An empty page returns before the lock is taken.
  if (!page.is_array() || page.empty()) return 0;
  return change_entries(entries_path(), clock_,
                        [&](json& list) { return absorb_page(list, page); });
}

std::string MoodMirror::state(std::string_view key) const {
  const json doc = filestore::load_json(state_path());
  const json& value = member(member(doc, "state"), key);
  // A missing file, key or null value reads as an empty text.
  return value.is_null() ? std::string() : docvalue::text_of(value);
}

void MoodMirror::set_state(const std::vector<std::pair<std::string, std::string>>& values) {
  const fs::path path = state_path();
  filestore::update_json(path, [&](json& doc) {
    renew_unless(doc, path, lumvi::MIRROR_STATE_KIND, "state", json::object(), clock_);
    for (const auto& [key, value] : values)
      doc["state"][key] = value;
    doc["updated_at"] = now_iso(clock_);
  });
}

void MoodMirror::advance_cursor(const std::string& server_time) {
  const fs::path path = state_path();
  filestore::update_json(path, [&](json& doc) {
    renew_unless(doc, path, lumvi::MIRROR_STATE_KIND, "state", json::object(), clock_);
    json& state = doc["state"];
    const auto stored = parse_iso(docvalue::text_of(member(state, "server_time")));
    const auto given = parse_iso(server_time);
    // The stored cursor is kept only when both times parse and it is later. If either fails to
    // parse, the given text replaces it.
    if (stored && given && *stored > *given) return;
    state["server_time"] = server_time;
    doc["updated_at"] = now_iso(clock_);
  });
}

fs::path MoodMirror::set_aside(const std::string& account) {
  const fs::path entries = entries_path();
  const fs::path state = state_path();
  // scoped_lock takes both file locks together without risking deadlock against a caller that
  // locks them in the other order.
  std::scoped_lock lock(filestore::lock_for(entries), filestore::lock_for(state));
  const std::string base =
      (account.empty() ? std::string("unknown") : net::percent_encode(account)) + "-" +
      format_local(clock_.now(), "%Y%m%d-%H%M%S");
  fs::path target = folder() / "set-aside" / base;
  // When the folder exists, suffixes are tried as base-2, base-3 and so on until a free name turns
  // up.
  for (int n = 2; fs::exists(target); ++n)
    target = folder() / "set-aside" / (base + "-" + std::to_string(n));
  fs::create_directories(target);
  for (const fs::path& file : {entries, state}) {
    // Only the files that exist are moved, so a mirror that never had a state file still moves its
    // entries.
    if (fs::exists(file)) fs::rename(file, target / file.filename());
  }
  return target;
}

}  // namespace tessalykit
