/*
 * Reads and changes tqll/migration.json through the file store. Each read loads the whole document
 * afresh and falls back to an empty object. Each write goes through update_record, which applies
 * the KIND_MIGRATION envelope before the change. The lists inside are written from std::set, so
 * they are stored sorted and without duplicates.
 */
#include "tessalykit/migrate/migration_record.h"

#include <chrono>

#include "tessalykit/docvalue.h"
#include "tessalykit/filestore.h"
#include "tessalykit/migrate/documents.h"
#include "tessalykit/paths.h"

namespace tessalykit::migrate {
namespace {

using docvalue::member;

json load_record() {
  json doc = filestore::load_json(record_path(), json::object());
  // A record that loads as anything other than an object counts as empty.
  return doc.is_object() ? doc : json::object();
}

std::set<std::string> texts_of(const json& list) {
  std::set<std::string> out;
  if (!list.is_array()) return out;
  for (const json& item : list) {
    // Items that are not text are dropped instead of failing the read.
    if (item.is_string()) out.insert(item.get<std::string>());
  }
  return out;
}

// A change of the record: envelope on a new or damaged record, then `change`.
template <typename F>
void update_record(F change) {
  filestore::update_json(
      record_path(),
      [&](json& doc) {
        touch_document(doc, KIND_MIGRATION);
        change(doc);
      },
      json::object());
}

json id_json(const DatabaseId& id) {
  return json{{"size", id.size}, {"modified_ns", id.modified_ns}};
}

}  // namespace

fs::path record_path() {
  return paths::tqll("migration.json");
}

std::set<std::string> taken_in(const std::string& folder) {
  return texts_of(member(member(load_record(), "taken_in"), folder));
}

void add_taken_in(const std::map<std::string, std::vector<std::string>>& names) {
  bool any = false;
  for (const auto& [folder, list] : names)
    any = any || !list.empty();
  // No write happens when every list is empty, so a start that decides nothing leaves the record
  // file untouched.
  if (!any) return;
  update_record([&](json& doc) {
    json& all = doc["taken_in"];
    if (!all.is_object()) all = json::object();
    for (const auto& [folder, list] : names) {
      // For a folder not yet in the record, all[folder] creates a null member, which texts_of
      // reads as no names.
      std::set<std::string> merged = texts_of(all[folder]);
      merged.insert(list.begin(), list.end());
      all[folder] = json(merged);
    }
  });
}

bool config_pending() {
  return member(load_record(), "config_pending") == json(true);
}

void set_config_pending(bool pending) {
  // The flag is read first, so an unchanged value costs no write. Clearing it removes the key
  // instead of storing false.
  if (config_pending() == pending) return;
  update_record([&](json& doc) {
    if (pending) {
      doc["config_pending"] = true;
    } else {
      doc.erase("config_pending");
    }
  });
}

DatabaseId database_id(const fs::path& db) {
  const auto modified = fs::last_write_time(db).time_since_epoch();
  return {fs::file_size(db),
          std::chrono::duration_cast<std::chrono::nanoseconds>(modified).count()};
}

std::set<std::string> imported_tables(const DatabaseId& id) {
  const json record = load_record();
  const json& db = member(record, "database");
  // Size and modification time in nanoseconds must both match. A database with the same size but a
  // later write time gives no tables, so it is imported again.
  if (member(db, "id") != id_json(id)) return {};
  return texts_of(member(db, "tables"));
}

void add_imported_table(const DatabaseId& id, const std::string& table) {
  update_record([&](json& doc) {
    json& db = doc["database"];
    // A different id replaces the whole entry, which drops the table list of the previous copy.
    if (!db.is_object() || db["id"] != id_json(id))
      db = json{{"id", id_json(id)}, {"tables", json::array()}};
    std::set<std::string> tables = texts_of(db["tables"]);
    tables.insert(table);
    db["tables"] = json(tables);
  });
}

}  // namespace tessalykit::migrate
