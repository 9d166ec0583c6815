/*
 * Keeps the program's small JSON records through the file store: the dismissed and done deadline
 * lists in the state file, the per-host ManageBac task cache, and the shared Schedule of personal
 * events. Each write is a filestore::update_json read-modify-write whose callback first repairs
 * the document's shape (renew_unless, as_map, as_list) and then stamps updated_at, so a damaged or
 * foreign document becomes a valid envelope while unknown top-level keys survive. Reads go through
 * load_json with an empty-map default and docvalue::member. Schedule ids come from
 * schedule_high_water, which both adding and deleting consult.
 */
#include "tessalykit/storage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <tuple>

#include "tessalykit/docvalue.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"

namespace tessalykit::storage {
namespace {

using docvalue::member;

// Keys that new_doc writes itself; renew_unless skips them when copying the old document, so the
// fresh envelope's version, kind, app and updated_at win.
const char* const kEnvelopeKeys[] = {"version", "kind", "app", "updated_at"};

bool is_envelope_key(const std::string& key) {
  return std::find(std::begin(kEnvelopeKeys), std::end(kEnvelopeKeys), key) !=
         std::end(kEnvelopeKeys);
}

// Makes `doc` a document of `kind` whose `field` is of the expected shape. One
// that is no map, or whose field is missing or of another shape, gets the
// envelope written anew with an empty field, followed by the other fields it
// had (a `lastId`, another writer's keys).
template <typename Shape>
void renew_unless(json& doc, std::string_view kind, const char* field, const json& empty,
                  const Clock& clock, Shape has_shape) {
  // A map already holding the field in the expected shape is left untouched; only a wrong shape
  // triggers a rebuild.
  if (doc.is_object() && doc.contains(field) && has_shape(doc[field])) return;
  json renewed = new_doc(kind, json{{field, empty}}, clock);
  if (doc.is_object()) {
    // Other keys are moved in after the fresh envelope, e.g. a Schedule of {"events": "x",
    // "lastId": 7} becomes a new envelope with events [] and lastId 7 kept.
    for (auto& [key, value] : doc.items()) {
      if (!is_envelope_key(key) && key != field) renewed[key] = std::move(value);
    }
  }
  doc = std::move(renewed);
}

// Replaces any non-map (null from a fresh operator[] slot, or a damaged value) with an empty map
// and returns the slot itself, so calls can chain into doc[field][host].
json& as_map(json& slot) {
  if (!slot.is_object()) slot = json::object();
  return slot;
}

// Same repair for lists: whatever is not an array becomes an empty one in place.
json& as_list(json& slot) {
  if (!slot.is_array()) slot = json::array();
  return slot;
}

// Formats to whole seconds; without an offset the text carries no zone at all.
std::string iso_text(const IsoDateTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string out = buf;
  if (t.offset_seconds) {
    const int off = *t.offset_seconds;
    const int minutes = std::abs(off) / 60;
    // The sign comes from the offset and the digits from its absolute value, e.g. -19800 seconds
    // gives 330 minutes and so "-05:30".
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', minutes / 60, minutes % 60);
    out += buf;
  }
  return out;
}

// Keeps null as null and turns anything else into its text, so cached due_at and status stay
// nullable.
json text_or_null(const json& v) {
  return v.is_null() ? json(nullptr) : json(docvalue::text_of(v));
}

// The two keyed lists of the state file: deadlines swiped away, tasks marked done.
constexpr const char* kDismissedField = "ddl_dismissed";
constexpr const char* kDoneField = "ddl_done";

// The host's entries of a keyed list (maps with a non-empty key).
std::vector<json> dismissed_entries(const std::string& host, const char* field = kDismissedField) {
  // Read without the file store's lock; a missing file falls back to the empty map and so yields
  // no entries.
  const json doc = filestore::load_json(state_path(), json::object());
  const json& list = member(member(doc, field), host);
  std::vector<json> out;
  if (!list.is_array()) return out;
  for (const json& entry : list) {
    if (!entry.is_object()) continue;
    const std::string key = docvalue::text_of(member(entry, "key"));
    // Entries whose key text is empty are dropped; created is copied as stored, whatever its type,
    // and only rows_of turns it into text.
    if (!key.empty()) out.push_back(json{{"key", key}, {"created", member(entry, "created")}});
  }
  return out;
}

// A locked read-modify-write of the host's keyed list.
void update_dismissed(const std::string& host, const Clock& clock,
                      const std::function<void(json& list)>& change,
                      const char* field = kDismissedField) {
  filestore::update_json(
      state_path(),
      [&](json& doc) {
        // A stored value that is no map is replaced by a fresh state envelope, which drops its old
        // content entirely.
        if (!doc.is_object()) doc = new_doc(KIND_STATE, json::object(), clock);
        // doc[field] and then its host entry are repaired in place, so change always receives a
        // list inside doc, and the lists of other hosts stay as they were.
        change(as_list(as_map(doc[field])[host]));
        doc["updated_at"] = now_iso(clock);
      },
      new_doc(KIND_STATE, json::object(), clock));
}

// ---- Schedule ----

bool has_id(const json& event, long long id) {
  // A missing or non-whole id gives an empty optional, which never compares equal to id.
  return docvalue::whole_number(member(event, "id")) == id;
}

// Locked read-modify-write of Schedule. A file that exists but is no schedule
// (unparsable, or without a list of events) is kept aside before it is
// replaced, so a hand edit gone wrong never costs the student their events.
void update_schedule(const Clock& clock, const std::function<void(json& doc)>& change) {
  const fs::path path = schedule_path();
  filestore::update_json(
      path,
      [&](json& doc) {
        const bool is_schedule =
            doc.is_object() && doc.contains("events") && doc["events"].is_array();
        if (!is_schedule) {
          // The raw bytes are read again only to tell an empty or blank file, which needs no copy,
          // from real content that renewing would discard.
          const auto bytes = filestore::read_text(path);
          if (bytes && bytes->find_first_not_of(" \t\r\n") != std::string::npos)
            filestore::keep_aside(path);
          renew_unless(doc, KIND_SCHEDULE, "events", json::array(), clock,
                       [](const json& v) { return v.is_array(); });
        }
        // change runs after the repair, so callers may treat doc["events"] as an array.
        change(doc);
        doc["updated_at"] = now_iso(clock);
      },
      json(nullptr));
}

}  // namespace

json new_doc(std::string_view kind, const json& fields, const Clock& clock) {
  // Envelope keys are set first and fields after, so a field named like an envelope key, e.g.
  // version, replaces the envelope's value.
  json doc = {{"version", 1}, {"kind", kind}, {"app", APP_NAME}, {"updated_at", now_iso(clock)}};
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items())
      doc[key] = value;
  }
  return doc;
}

std::string host_key(std::string_view base_url) {
  const auto at = base_url.rfind("//");
  return std::string(at == std::string_view::npos ? base_url : base_url.substr(at + 2));
}

fs::path state_path() {
  return paths::tqll("state.json");
}

fs::path managebac_path(std::string_view name) {
  return paths::tqll(paths::MANAGEBAC_SUB, std::string(name));
}

fs::path schedule_path() {
  return paths::root() / paths::SCHEDULE;
}

namespace {

void add_key(const std::string& host, const std::string& key, const Clock& clock,
             const char* field) {
  update_dismissed(
      host, clock,
      [&](json& list) {
        for (const json& entry : list) {
          // A key already present keeps its first created time; the file is still rewritten with a
          // new updated_at.
          if (docvalue::text_of(member(entry, "key")) == key) return;
        }
        list.push_back(json{{"key", key}, {"created", now_iso(clock)}});
      },
      field);
}

std::set<std::string> keys_of(const std::string& host, const char* field) {
  std::set<std::string> keys;
  for (const json& entry : dismissed_entries(host, field))
    keys.insert(entry["key"].get<std::string>());
  return keys;
}

json rows_of(const std::string& host, const char* field) {
  std::vector<json> rows = dismissed_entries(host, field);
  for (json& row : rows)
    row["created"] = docvalue::text_of(row["created"]);
  // created is made text before sorting, so the descending text comparison puts later ISO times
  // first; equal times keep file order.
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    return a["created"].get<std::string>() > b["created"].get<std::string>();
  });
  return json(rows);
}

void remove_key(const std::string& host, const std::string& key, const Clock& clock,
                const char* field) {
  update_dismissed(
      host, clock,
      [&](json& list) {
        json kept = json::array();
        for (json& entry : list) {
          // Every entry whose key text matches is removed, duplicates included; an absent key
          // leaves the list as it was.
          if (docvalue::text_of(member(entry, "key")) != key) kept.push_back(std::move(entry));
        }
        list = std::move(kept);
      },
      field);
}

}  // namespace

void ddl_dismiss(const std::string& host, const std::string& key, const Clock& clock) {
  add_key(host, key, clock, kDismissedField);
}

std::set<std::string> ddl_dismissed_keys(const std::string& host) {
  return keys_of(host, kDismissedField);
}

json ddl_dismissed_rows(const std::string& host) {
  return rows_of(host, kDismissedField);
}

void ddl_restore(const std::string& host, const std::string& key, const Clock& clock) {
  remove_key(host, key, clock, kDismissedField);
}

void ddl_mark_done(const std::string& host, const std::string& key, const Clock& clock) {
  add_key(host, key, clock, kDoneField);
}

std::set<std::string> ddl_done_keys(const std::string& host) {
  return keys_of(host, kDoneField);
}

json ddl_done_rows(const std::string& host) {
  return rows_of(host, kDoneField);
}

void ddl_unmark_done(const std::string& host, const std::string& key, const Clock& clock) {
  remove_key(host, key, clock, kDoneField);
}

void save_tasks_cache(const std::string& host, const std::vector<CachedTask>& tasks,
                      const Clock& clock) {
  // Items are built before the lock is taken, so the callback only swaps in the host's entry;
  // absent optionals become null.
  json items = json::array();
  for (const CachedTask& t : tasks) {
    items.push_back(json{{"task_id", t.task_id},
                         {"class_id", t.class_id},
                         {"class_name", t.class_name},
                         {"title", t.title},
                         {"due_at", t.due_at ? json(iso_text(*t.due_at)) : json(nullptr)},
                         {"status", t.status ? json(*t.status) : json(nullptr)},
                         {"past_due", t.past_due},
                         {"can_submit", t.can_submit}});
  }
  filestore::update_json(
      managebac_path("tasks.json"),
      [&](json& doc) {
        // A file without a hosts map becomes a fresh tasks envelope with its other top-level keys
        // kept; then the host's entry is replaced whole and other hosts are untouched.
        renew_unless(doc, KIND_TASKS, "hosts", json::object(), clock,
                     [](const json& v) { return v.is_object(); });
        doc["hosts"][host] = json{{"updated", now_iso(clock)}, {"items", std::move(items)}};
        doc["updated_at"] = now_iso(clock);
      },
      json(nullptr));
}

std::optional<IsoDateTime> tasks_cache_age(const std::string& host) {
  const json doc = filestore::load_json(managebac_path("tasks.json"), json::object());
  const json& updated = member(member(member(doc, "hosts"), host), "updated");
  if (!updated.is_string()) return std::nullopt;
  // The stored text is handed to parse_iso_fields as it is.
  return parse_iso_fields(updated.get<std::string>());
}

json load_tasks_cache(const std::string& host) {
  const json doc = filestore::load_json(managebac_path("tasks.json"), json::object());
  const json& items = member(member(member(doc, "hosts"), host), "items");
  std::vector<json> tasks;
  if (items.is_array()) {
    for (const json& item : items) {
      if (!item.is_object()) continue;
      // Each field is coerced back to text, text-or-null or truthiness, so a hand-edited cache
      // still yields rows of one shape.
      tasks.push_back(json{{"task_id", docvalue::text_of(member(item, "task_id"))},
                           {"class_id", docvalue::text_of(member(item, "class_id"))},
                           {"class_name", docvalue::text_of(member(item, "class_name"))},
                           {"title", docvalue::text_of(member(item, "title"))},
                           {"due_at", text_or_null(member(item, "due_at"))},
                           {"status", text_or_null(member(item, "status"))},
                           {"past_due", docvalue::truthy(member(item, "past_due"))},
                           {"can_submit", docvalue::truthy(member(item, "can_submit"))}});
    }
  }
  docvalue::sort_by_text(tasks, "due_at");
  return json(tasks);
}

long long schedule_high_water(const json& doc) {
  // A negative or non-whole lastId counts as 0; e.g. lastId 5 with events 3 and 9 gives 9, while
  // lastId 12 with the same events gives 12.
  long long mark = std::max(0LL, docvalue::whole_number(member(doc, "lastId")).value_or(0));
  const json& events = member(doc, "events");
  if (events.is_array()) {
    for (const json& event : events) {
      if (auto id = docvalue::whole_number(member(event, "id"))) mark = std::max(mark, *id);
    }
  }
  return mark;
}

long long schedule_add(const std::string& day, const std::string& time, const std::string& title,
                       const std::string& note, const Clock& clock) {
  long long id = 0;
  update_schedule(clock, [&](json& doc) {
    // The next id is taken and appended inside the locked update, so reading the mark and writing
    // the new event happen under one lock.
    id = schedule_high_water(doc) + 1;
    doc["events"].push_back(json{{"id", id},
                                 {"day", day},
                                 {"time", time},
                                 {"title", title},
                                 {"note", note},
                                 {"created", now_iso(clock)}});
    doc["lastId"] = id;
  });
  return id;
}

json schedule_range(const std::string& first, const std::string& last) {
  const json doc = filestore::load_json(schedule_path(), json::object());
  const json& events = member(doc, "events");
  std::vector<json> found;
  // A file without an events list gives an empty array.
  if (!events.is_array()) return json::array();
  for (const json& event : events) {
    if (!event.is_object()) continue;
    const json& raw_id = member(event, "id");
    // A missing id is shown as id 0 rather than skipped; only an id present but not whole is left
    // out.
    const auto id = raw_id.is_null() ? std::optional<long long>(0) : docvalue::whole_number(raw_id);
    if (!id) continue;  // a hand edit or another writer's id: not ours to show
    const std::string day = docvalue::text_of(member(event, "day"));
    // Both bounds are inclusive, compared as plain text.
    if (day < first || day > last) continue;
    found.push_back(json{{"id", *id},
                         {"day", day},
                         {"time", docvalue::text_of(member(event, "time"))},
                         {"title", docvalue::text_of(member(event, "title"))},
                         {"note", docvalue::text_of(member(event, "note"))}});
  }
  std::stable_sort(found.begin(), found.end(), [](const json& a, const json& b) {
    const auto key = [](const json& e) {
      // A one-digit hour (the sibling program may write "9:30") sorts as
      // "09:30", so the day's events come in the order they happen.
      std::string time = e["time"].get<std::string>();
      // Only a four-character time with its colon second is padded; "9:30" sorts as "09:30",
      // before "10:00".
      if (time.size() == 4 && time[1] == ':') time.insert(0, "0");
      // The id breaks ties between events of the same day and time.
      return std::make_tuple(e["day"].get<std::string>(), std::move(time),
                             e["id"].get<long long>());
    };
    return key(a) < key(b);
  });
  return json(found);
}

void schedule_update(long long id, const std::string& day, const std::string& time,
                     const std::string& title, const std::string& note, const Clock& clock) {
  update_schedule(clock, [&](json& doc) {
    // Every event with the id is changed, so duplicate ids all take the new values.
    for (json& event : doc["events"]) {
      if (!event.is_object() || !has_id(event, id)) continue;
      event["day"] = day;
      event["time"] = time;
      event["title"] = title;
      event["note"] = note;
    }
  });
}

void schedule_delete(long long id, const Clock& clock) {
  update_schedule(clock, [&](json& doc) {
    // The mark is taken before removal, so deleting the event with the largest id cannot free it:
    // events 1 to 9 with lastId 9, delete 9, lastId stays 9 and the next add gives 10.
    const long long mark = schedule_high_water(doc);
    json kept = json::array();
    for (json& event : doc["events"]) {
      if (!(event.is_object() && has_id(event, id))) kept.push_back(std::move(event));
    }
    doc["events"] = std::move(kept);
    doc["lastId"] = mark;
  });
}

}  // namespace tessalykit::storage
