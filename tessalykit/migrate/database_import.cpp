/*
 * Writes rows read from the old database into the current JSON stores, one function per table,
 * which import_database runs in a fixed order. Every step except events edits its document inside
 * filestore::update_json, using field_of and host_slot so the envelope and the per-host slots
 * exist. Events instead go into a new Schedule file, and only when none exists. After each step
 * the table is recorded with add_imported_table and the optional checkpoint runs, so a later start
 * skips the tables already done.
 */
#include "tessalykit/migrate/database_import.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "tessalykit/docvalue.h"
#include "tessalykit/filestore.h"
#include "tessalykit/logutil.h"
#include "tessalykit/migrate/documents.h"
#include "tessalykit/migrate/migration_record.h"
#include "tessalykit/migrate/mood_mirror.h"
#include "tessalykit/storage.h"

namespace tessalykit::migrate {
namespace {

using docvalue::member;
using docvalue::text_of;

// Keeps a missing due_at or status as null instead of turning it into text.
json text_or_null(const json& v) {
  return v.is_null() ? json(nullptr) : json(text_of(v));
}

// A host's slot {updated, items} in a ManageBac record, made when missing.
json& host_slot(json& doc, const char* kind, const std::string& host, const std::string& updated,
                const json& empty_items) {
  json& hosts = field_of(doc, kind, "hosts", json::object());
  json& slot = hosts[host];
  if (!slot.is_object()) slot = json{{"updated", updated}, {"items", empty_items}};
  if (slot["items"].type() != empty_items.type()) slot["items"] = empty_items;
  return slot["items"];
}

}  // namespace

// The first pass reserves every valid id before any fresh one is handed out, so fresh ids never
// collide with later rows. Rows with ids 5, 5, none, 2 reserve {5, 2}, next starts at 5, and the
// rows get 5, 6, 7, 2.
void import_events(const Rows& rows, const Clock& clock) {
  if (rows.empty()) return;
  const fs::path path = storage::schedule_path();
  std::set<long long> used;
  std::vector<std::optional<long long>> ids;
  for (const json& row : rows) {
    const auto id = docvalue::whole_number(member(row, "id"));
    if (id && *id > 0 && used.insert(*id).second) {
      ids.push_back(id);
    } else {
      ids.push_back(std::nullopt);
    }
  }
  // With no valid id at all, fresh ids start at 1.
  long long next = used.empty() ? 0 : *used.rbegin();
  json events = json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json& row = rows[i];
    const std::string created = text_of(member(row, "created"));
    events.push_back(json{{"id", ids[i] ? *ids[i] : ++next},
                          {"day", text_of(member(row, "day"))},
                          {"time", text_of(member(row, "time"))},
                          {"title", text_of(member(row, "title"))},
                          {"note", text_of(member(row, "note"))},
                          {"created", created.empty() ? now_iso(clock) : created}});
  }
  // The lock is held across the existence check and the write, so another writer using the same
  // lock cannot create the Schedule in between. symlink_status makes a link count as existing even
  // when its target is gone.
  std::lock_guard lock(filestore::lock_for(path));
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) {
    logutil::log("migration: Schedule exists; the old database's events are left out");
    return;
  }
  filestore::atomic_write(path, dump_document(storage::new_doc(storage::KIND_SCHEDULE,
                                                               json{{"events", events}}, clock)));
}

void import_dismissed(const Rows& rows) {
  if (rows.empty()) return;
  filestore::update_json(storage::state_path(), [&](json& doc) {
    // Entries are grouped by host. A row without dkey is skipped, and a key already listed for
    // that host is skipped too, whether it came from the file or from an earlier row.
    json& all = field_of(doc, storage::KIND_STATE, "ddl_dismissed", json::object());
    for (const json& row : rows) {
      const std::string key = text_of(member(row, "dkey"));
      if (key.empty()) continue;
      json& list = all[text_of(member(row, "host"))];
      if (!list.is_array()) list = json::array();
      const bool known = std::any_of(list.begin(), list.end(), [&](const json& entry) {
        return text_of(member(entry, "key")) == key;
      });
      if (!known) list.push_back(json{{"key", key}, {"created", text_of(member(row, "created"))}});
    }
  });
}

void import_tasks(const Rows& tasks, const Rows& meta, const Clock& clock) {
  if (tasks.empty()) return;
  std::map<std::string, std::string> fetched;
  // When a host appears in several meta rows, the last one wins. The value is used only when a
  // tasks slot is first created, and a missing or empty value falls back to now.
  for (const json& row : meta)
    fetched[text_of(member(row, "host"))] = text_of(member(row, "updated"));
  filestore::update_json(storage::managebac_path("tasks.json"), [&](json& doc) {
    for (const json& row : tasks) {
      const std::string host = text_of(member(row, "host"));
      const auto when = fetched.find(host);
      json& items =
          host_slot(doc, storage::KIND_TASKS, host,
                    when != fetched.end() && !when->second.empty() ? when->second : now_iso(clock),
                    json::array());
      json entry{{"task_id", text_of(member(row, "task_id"))},
                 {"class_id", text_of(member(row, "class_id"))},
                 {"class_name", text_of(member(row, "class_name"))},
                 {"title", text_of(member(row, "title"))},
                 {"due_at", text_or_null(member(row, "due_at"))},
                 {"status", text_or_null(member(row, "status"))},
                 {"past_due", docvalue::truthy(member(row, "past_due"))},
                 {"can_submit", docvalue::truthy(member(row, "can_submit"))}};
      // A row whose task_id is already listed replaces that entry, so the last row for a task wins
      // and the list keeps its position.
      auto same = std::find_if(items.begin(), items.end(), [&](const json& have) {
        return text_of(member(have, "task_id")) == entry["task_id"].get<std::string>();
      });
      if (same != items.end()) {
        *same = std::move(entry);
      } else {
        items.push_back(std::move(entry));
      }
    }
  });
}

void import_classes(const Rows& rows) {
  if (rows.empty()) return;
  filestore::update_json(storage::managebac_path("classes.json"), [&](json& doc) {
    for (const json& row : rows) {
      json& items = host_slot(doc, storage::KIND_CLASSES, text_of(member(row, "host")),
                              text_of(member(row, "updated")), json::object());
      // The name is stored as read, not through text_of, so a null or numeric name keeps its type.
      // A repeated class_id keeps the last row.
      items[text_of(member(row, "class_id"))] = member(row, "name");
    }
  });
}

void import_deadlines(const Rows& rows) {
  if (rows.empty()) return;
  filestore::update_json(storage::managebac_path("deadlines.json"), [&](json& doc) {
    for (const json& row : rows) {
      json& items = host_slot(doc, storage::KIND_DEADLINES, text_of(member(row, "host")),
                              text_of(member(row, "updated")), json::array());
      json entry{{"title", member(row, "title")},
                 {"course", member(row, "course")},
                 {"due_at", member(row, "due_at")},
                 {"status", member(row, "status")},
                 {"category", member(row, "category")}};
      // Entries are compared whole, so a deadline that differs in any of the five fields is added
      // as a new entry.
      if (std::find(items.begin(), items.end(), entry) == items.end())
        items.push_back(std::move(entry));
    }
  });
}

void import_database(const fs::path& db, const Clock& clock,
                     const std::function<void()>& checkpoint) {
  const DatabaseId id = database_id(db);
  // All tables are read before any step runs, so a read failure leaves every store untouched.
  const std::set<std::string> done = imported_tables(id);
  std::map<std::string, Rows> tables =
      read_tables(db, std::vector<std::string>(DATABASE_TABLES.begin(), DATABASE_TABLES.end()));

  // A table is recorded only after its work has returned; if the work throws, it stays unrecorded
  // and is retried at the next start. tasks_meta has no step of its own and is read only for
  // tasks_cache.
  const auto step = [&](const char* table, const std::function<void()>& work) {
    if (done.contains(table)) return;
    work();
    add_imported_table(id, table);
    if (checkpoint) checkpoint();
  };
  step("events", [&] { import_events(tables["events"], clock); });
  step("ddl_dismissed", [&] { import_dismissed(tables["ddl_dismissed"]); });
  step("tasks_cache", [&] { import_tasks(tables["tasks_cache"], tables["tasks_meta"], clock); });
  step("classes", [&] { import_classes(tables["classes"]); });
  step("deadlines", [&] { import_deadlines(tables["deadlines"]); });
  step("lumvi_entries", [&] {
    // Nothing is written to the mood stores for empty tables or for state rows that lack a key.
    if (!tables["lumvi_entries"].empty()) upsert_mood_entries(tables["lumvi_entries"]);
  });
  step("lumvi_state", [&] {
    std::vector<std::pair<std::string, std::string>> values;
    for (const json& row : tables["lumvi_state"]) {
      const std::string key = text_of(member(row, "key"));
      if (!key.empty()) values.emplace_back(key, text_of(member(row, "value")));
    }
    if (!values.empty()) set_mood_state(values);
  });
  logutil::log("migration: imported the old database");
}

}  // namespace tessalykit::migrate
