/*
 * Reads the four lists out of a "tables" document and indexes them by id. rows_of finds a table's
 * rows and accepts either the whole document or the bare list of tables. read_rows turns each row
 * into an item, using key_of for the id and make for the rest, and keeps the first row of each id.
 * The Directory constructor builds one Indexed from each list.
 */
#include "edupage/directory.h"

#include <unordered_set>

#include "tessalykit/text/unicode.h"

namespace edupage {
namespace {

namespace text = tessalykit::text;

std::string text_field(const json& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? std::string() : trimmed_text(*it);
}

// The rows of the table named `name`, or null.
const json* rows_of(const json& tables, std::string_view name) {
  const json* list = &tables;
  if (tables.is_object()) {
    const auto it = tables.find("tables");
    if (it == tables.end()) return nullptr;
    list = &*it;
  }
  if (!list->is_array()) return nullptr;
  for (const json& table : *list) {
    // The first table whose trimmed id matches wins; if that table has no array of rows, the
    // search ends with null and later tables are not tried.
    if (!table.is_object() || text_field(table, "id") != name) continue;
    const auto rows = table.find("data_rows");
    return rows != table.end() && rows->is_array() ? &*rows : nullptr;
  }
  return nullptr;
}

// Every object row of the table with a usable id, the first of each id only.
template <typename Key, typename Make>
auto read_rows(const json& tables, std::string_view name, Key key_of, Make make) {
  using Value = decltype(make(json(), *key_of(json())));
  std::vector<Value> out;
  const json* rows = rows_of(tables, name);
  if (rows == nullptr) return out;
  std::unordered_set<std::decay_t<decltype(*key_of(json()))>> seen;
  for (const json& row : *rows) {
    if (!row.is_object()) continue;
    // A row without "id" hands key_of a null, which yields no key, so the row is skipped.
    const auto key = key_of(row.value("id", json()));
    if (!key || !seen.insert(*key).second) continue;
    out.push_back(make(row, *key));
  }
  return out;
}

// The name of a row, or its short name when it has none.
std::string name_or_short(std::string name, const json& row) {
  return name.empty() ? text_field(row, "short") : name;
}

Item named_item(const json& row, const std::string& id) {
  return {id, name_or_short(text_field(row, "name"), row)};
}

}  // namespace

std::vector<Teacher> read_teachers(const json& tables) {
  // Joins the first and last names with a space and strips the result; when nothing is left, the
  // short name is used.
  return read_rows(tables, "teachers", id_text, [](const json& row, const std::string& id) {
    return Teacher{id, name_or_short(text::strip(text_field(row, "firstname") + " " +
                                                 text_field(row, "lastname")),
                                     row)};
  });
}

std::vector<SchoolClass> read_classes(const json& tables) {
  // Class keys are integers, so rows with ids "5" and 5 are one class and only the first row is
  // kept.
  return read_rows(tables, "classes", class_id, [](const json& row, long long id) {
    return SchoolClass{id, name_or_short(text_field(row, "name"), row)};
  });
}

std::vector<Subject> read_subjects(const json& tables) {
  return read_rows(tables, "subjects", id_text, named_item);
}

std::vector<Classroom> read_classrooms(const json& tables) {
  return read_rows(tables, "classrooms", id_text, named_item);
}

template <typename T, typename Key>
void Directory::Indexed<T, Key>::build(std::vector<T> list) {
  items = std::move(list);
  index.reserve(items.size());
  // Index values are positions in items, so pointers returned by find stay valid only while items
  // is not changed after build.
  for (std::size_t i = 0; i < items.size(); ++i)
    index.emplace(items[i].id, i);
}

Directory::Directory(const json& tables) {
  teachers_.build(read_teachers(tables));
  classes_.build(read_classes(tables));
  subjects_.build(read_subjects(tables));
  classrooms_.build(read_classrooms(tables));
}

}  // namespace edupage
