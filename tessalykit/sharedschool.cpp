/*
 * Builds, merges and reads the shared school document: a versioned map with edupage, managebac and
 * mail sections, whose field names follow both this program and its sibling. Section builders turn
 * raw lesson cards, courses, tasks and mail items into cleaned, length-limited rows. update()
 * reads the stored document under the file store's lock, merges each section it is given into it
 * and writes the whole document back through a temporary file. Readers turn the stored sections
 * back into this program's shapes: lesson cards by date, a task list and a mail summary. Keyed
 * merges let a refresh replace matching rows in place while keeping rows it did not send.
 */
#include "tessalykit/sharedschool.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

#include "tessalykit/docvalue.h"
#include "tessalykit/filestore.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::sharedschool {
namespace {

using docvalue::clean;
using docvalue::member;

// update() visits only these three section names, in this order; other top-level keys are neither
// merged nor added.
const char* const kSections[] = {"edupage", "managebac", "mail"};

// The first of two keys whose value is set (the sibling's and our names of one
// field).
const json& either(const json& map, std::string_view first, std::string_view second) {
  // When the first value is not truthy, the second is returned as it is, even if it is unset as
  // well.
  const json& v = member(map, first);
  return docvalue::truthy(v) ? v : member(map, second);
}

const json& list_of(const json& section, std::string_view key) {
  // The static empty array lets a reference be returned when the key is missing or holds no list.
  static const json kEmpty = json::array();
  const json& v = member(section, key);
  return v.is_array() ? v : kEmpty;
}

// Rows keyed by `key_of`: existing rows first, then incoming ones; a later row
// replaces an earlier one of the same key in its place. Rows that are no map or
// have an empty key are dropped; the first `limit` rows are kept, so when the
// union is too long it is new rows that are cut off.
json merge_rows(const json& existing, const json& incoming,
                const std::function<std::string(const json&)>& key_of, std::size_t limit) {
  std::vector<json> rows;
  // `at` maps each key to its index in `rows`, which is how a replacement keeps the first row's
  // position. Example: existing [a1, b1] and incoming [b2, c2] give [a1, b2, c2]; with limit 2,
  // [a1, b2].
  std::unordered_map<std::string, std::size_t> at;
  for (const json* source : {&existing, &incoming}) {
    if (!source->is_array()) continue;
    for (const json& row : *source) {
      if (!row.is_object()) continue;
      std::string key = key_of(row);
      if (key.empty()) continue;
      if (auto it = at.find(key); it != at.end()) {
        rows[it->second] = row;
      } else {
        at.emplace(std::move(key), rows.size());
        rows.push_back(row);
      }
    }
  }
  // The cut comes after the merge, so rows that arrive last are the ones lost.
  if (rows.size() > limit) rows.resize(limit);
  return json(std::move(rows));
}

// The Monday of a week_start text, or the cleaned text when it is no date: two
// days of one week are the same week.
std::string week_of(const json& week_start) {
  const std::string text = clean(week_start, 20);
  // Example: a Wednesday and the Friday of the same week both give the same Monday and compare
  // equal; text that is no date compares as cleaned.
  if (auto date = Date::parse(text)) return date->monday().iso();
  return text;
}

bool has_lesson_row(const json& section) {
  const json& lessons = list_of(section, "lessons");
  // Only map items count, so a list of strings or numbers means no lesson rows.
  return std::any_of(lessons.begin(), lessons.end(), [](const json& r) { return r.is_object(); });
}

std::string lesson_key(const json& row) {
  // Teacher, room, end and cancelled are not part of the key, so a row that differs only in those
  // replaces the stored one.
  return clean(member(row, "date"), 20) + "|" + clean(member(row, "start"), 5) + "|" +
         clean(member(row, "subject"), 200) + "|" + clean(member(row, "group"), 80);
}

// A lesson row of the EduPage section, or nothing for a card without subject.
std::optional<json> lesson_row(const json& card, const std::string& date) {
  const std::string subject = clean(member(card, "subject"), 200);
  if (subject.empty()) return std::nullopt;
  const json& own_date = member(card, "date");
  // The card's own date wins when truthy; otherwise the day key it was listed under is used.
  return json{{"date", clean(docvalue::truthy(own_date) ? own_date : json(date), 20)},
              {"start", clean(member(card, "start"), 5)},
              {"end", clean(member(card, "end"), 5)},
              {"subject", subject},
              {"teacher", clean(member(card, "teacher"), 100)},
              {"room", clean(member(card, "room"), 60)},
              {"group", clean(member(card, "group"), 80)},
              {"cancelled", docvalue::truthy(member(card, "cancelled"))}};
}

// The rows made of the first `limit` maps of a list (other items skipped).
json first_rows(const json& list, std::size_t limit,
                const std::function<json(const json&)>& row_of) {
  json rows = json::array();
  if (!list.is_array()) return rows;
  for (const json& item : list) {
    // Items that are not maps are skipped and do not count toward the limit.
    if (rows.size() == limit) break;
    if (item.is_object()) rows.push_back(row_of(item));
  }
  return rows;
}

json null_if_empty(const json& section) {
  // An incoming section that is not truthy is stored as null.
  return docvalue::truthy(section) ? section : json(nullptr);
}

json write_school(const fs::path& data_dir, json doc) {
  filestore::atomic_write_via(school_path(data_dir), data_dir / "School.tmp", dump_document(doc));
  return doc;
}

}  // namespace

fs::path school_path(const fs::path& data_dir) {
  return data_dir / SCHOOL_FILE;
}

json read(const fs::path& data_dir) {
  json doc = filestore::load_json(school_path(data_dir));
  // Unlike the timetable, a document without this exact kind also reads as empty, so update()
  // would rewrite it from scratch.
  if (!doc.is_object() || member(doc, "kind") != KIND) return json::object();
  return doc;
}

json update(const json& sections, const fs::path& data_dir, const Clock& clock) {
  // The lock spans the read, merge and write, so writers taking the same lock do not overwrite
  // each other's sections.
  std::lock_guard lock(filestore::lock_for(school_path(data_dir)));
  const json current = read(data_dir);
  json doc = current;
  // A new document gets its header here; updated_at is set again below on every update anyway.
  if (doc.empty()) {
    doc = json{{"version", 1}, {"kind", KIND}, {"app", APP}, {"updated_at", now_iso(clock)}};
  }
  for (const char* name : kSections) {
    const json& given = member(sections, name);
    const std::string key = name;
    // A null or missing section leaves the stored one alone; a section missing from the document
    // is added as null, so all three keys always exist after a write. Mail is replaced whole, not
    // merged.
    if (!given.is_null()) {
      if (key == "edupage") {
        doc[key] = merge_edupage(member(current, name), given);
      } else if (key == "managebac") {
        doc[key] = merge_managebac(member(current, name), given);
      } else {
        doc[key] = given;
      }
    } else if (!doc.contains(key)) {
      doc[key] = nullptr;
    }
  }
  doc["version"] = 1;
  doc["kind"] = KIND;
  doc["app"] = APP;
  doc["updated_at"] = now_iso(clock);
  return write_school(data_dir, std::move(doc));
}

json merge_managebac(const json& existing, const json& incoming) {
  // With no stored map the incoming section is used (null when it is not truthy); an incoming
  // value that is not a map keeps the stored section.
  if (!existing.is_object()) return null_if_empty(incoming);
  if (!incoming.is_object()) return existing;
  std::string fetched_at = clean(member(incoming, "fetched_at"), 40);
  if (fetched_at.empty()) fetched_at = clean(member(existing, "fetched_at"), 40);
  // Only fetched_at, courses and tasks are rebuilt, so any other key of either section is dropped.
  // Courses are keyed by cleaned id and tasks by bare task id, falling back to tql_id.
  return json{
      {"fetched_at", fetched_at},
      {"courses", merge_rows(
                      list_of(existing, "courses"), list_of(incoming, "courses"),
                      [](const json& row) { return clean(member(row, "id"), 32); }, MAX_COURSES)},
      {"tasks", merge_rows(
                    list_of(existing, "tasks"), list_of(incoming, "tasks"),
                    [](const json& row) {
                      const std::string id = bare_task_id(member(row, "id"));
                      return id.empty() ? bare_task_id(member(row, "tql_id")) : id;
                    },
                    MAX_TASKS)}};
}

json merge_edupage(const json& existing, const json& incoming) {
  if (!existing.is_object()) return null_if_empty(incoming);
  if (!incoming.is_object()) return existing;
  // An incoming section without lesson rows does not wipe stored lessons; it wins only when the
  // stored section has none either.
  if (!has_lesson_row(incoming)) return has_lesson_row(existing) ? existing : incoming;
  // Sections from different weeks are not merged: the incoming one replaces the stored one whole.
  if (week_of(member(existing, "week_start")) != week_of(member(incoming, "week_start")))
    return incoming;
  // Incoming fields win, except that a non-empty stored week_start is kept, since both fall in the
  // same week.
  json merged = incoming;
  if (!clean(member(existing, "week_start"), 20).empty())
    merged["week_start"] = existing["week_start"];
  merged["lessons"] = merge_rows(list_of(existing, "lessons"), list_of(incoming, "lessons"),
                                 lesson_key, MAX_LESSONS);
  // Groups are taken from the stored section only when the incoming ones are not truthy,
  // defaulting to an empty list.
  if (!docvalue::truthy(member(incoming, "selected_groups"))) {
    const json& kept = member(existing, "selected_groups");
    merged["selected_groups"] = kept.is_array() ? kept : json::array();
  }
  return merged;
}

json edupage_section(const json& days, const json& selected_groups, const Clock& clock) {
  // The map orders lessons by date key and then by card order within each date.
  std::map<std::string, const json*> by_date;
  if (days.is_object()) {
    for (const auto& [date, cards] : days.items())
      by_date[date] = &cards;
  }
  json lessons = json::array();
  for (const auto& [date, cards] : by_date) {
    if (!cards->is_array()) continue;
    for (const json& card : *cards) {
      if (!card.is_object()) continue;
      if (auto row = lesson_row(card, date)) lessons.push_back(std::move(*row));
    }
  }
  std::string week_start;
  // week_start is the Monday of the earliest date key, or its cleaned text when that is no date;
  // it stays empty when no days are given.
  if (!by_date.empty()) week_start = week_of(json(by_date.begin()->first));
  json groups = json::array();
  if (selected_groups.is_array()) {
    for (const json& g : selected_groups) {
      std::string text = clean(g, 160);
      if (!text.empty()) groups.push_back(std::move(text));
    }
  }
  return json{{"week_start", week_start},
              {"fetched_at", now_iso(clock)},
              {"class_name", ""},
              {"lessons", std::move(lessons)},
              {"selected_groups", std::move(groups)}};
}

json managebac_section(const json& courses, const json& tasks, const Clock& clock) {
  json course_rows = first_rows(courses, MAX_COURSES, [](const json& c) {
    // either() accepts both field names; ids are cut to 32 characters for courses but 120 for
    // tasks.
    return json{{"id", clean(either(c, "class_id", "id"), 32)},
                {"name", clean(either(c, "class_name", "name"), 200)},
                {"grade", clean(member(c, "grade"), 80)}};
  });
  json task_rows = first_rows(tasks, MAX_TASKS, [](const json& t) {
    return json{{"id", clean(either(t, "task_id", "id"), 120)},
                {"course_id", clean(either(t, "class_id", "course_id"), 32)},
                {"course", clean(either(t, "class_name", "course"), 200)},
                {"title", clean(member(t, "title"), 200)},
                {"due_at", clean(member(t, "due_at"), 40)},
                {"due_text", clean(member(t, "due_text"), 160)},
                {"status", clean(member(t, "status"), 80)},
                {"score", clean(member(t, "score"), 80)}};
  });
  return json{{"fetched_at", now_iso(clock)},
              {"courses", std::move(course_rows)},
              {"tasks", std::move(task_rows)}};
}

json mail_section(std::optional<long long> unread, const json& recent, const Clock& clock) {
  json rows = first_rows(recent, MAX_RECENT_MAILS, [](const json& m) {
    return json{{"uid", clean(member(m, "uid"), 20)},
                {"from", clean(member(m, "from"), 160)},
                {"subject", clean(member(m, "subject"), 200)},
                {"date", clean(member(m, "date"), 60)},
                {"unread", docvalue::truthy(member(m, "unread"))}};
  });
  // A missing unread count is written as 0.
  return json{
      {"fetched_at", now_iso(clock)}, {"unread", unread.value_or(0)}, {"recent", std::move(rows)}};
}

json edupage_days(const fs::path& data_dir) {
  const json doc = read(data_dir);
  std::map<std::string, std::vector<json>> by_date;
  // Rows without a cleaned date are skipped; lesson_card(row, false) blanks the curriculum, and
  // each day is sorted before output.
  for (const json& row : list_of(member(doc, "edupage"), "lessons")) {
    if (!row.is_object()) continue;
    const std::string date = clean(member(row, "date"), 20);
    if (date.empty()) continue;
    by_date[date].push_back(lesson_card(row, false));
  }
  json out = json::object();
  for (auto& [date, cards] : by_date) {
    sort_lesson_cards(cards);
    out[date] = json(std::move(cards));
  }
  return out;
}

json managebac_tasks_for_tll(const fs::path& data_dir, const Clock& clock) {
  const json doc = read(data_dir);
  const SystemTime now = clock.now();
  std::vector<json> tasks;
  for (const json& row : list_of(member(doc, "managebac"), "tasks")) {
    if (!row.is_object()) continue;
    const std::string title = clean(member(row, "title"), 200);
    if (title.empty()) continue;
    std::string task_id = bare_task_id(member(row, "id"));
    if (task_id.empty()) task_id = bare_task_id(member(row, "tql_id"));
    const std::string due = clean(member(row, "due_at"), 40);
    // past_due is true only when due_at parses and lies before the clock's now; an empty due_at
    // becomes null and can_submit is always false.
    const auto due_instant = due.empty() ? std::nullopt : parse_iso(due);
    tasks.push_back(json{{"task_id", task_id},
                         {"class_id", clean(member(row, "course_id"), 40)},
                         {"class_name", clean(member(row, "course"), 200)},
                         {"title", title},
                         {"due_at", due.empty() ? json(nullptr) : json(due)},
                         {"status", clean(member(row, "status"), 80)},
                         {"past_due", due_instant.has_value() && *due_instant < now},
                         {"can_submit", false}});
  }
  // Tasks are ordered by the text of due_at.
  docvalue::sort_by_text(tasks, "due_at");
  return json(std::move(tasks));
}

json mail_summary(const fs::path& data_dir) {
  const json doc = read(data_dir);
  const json& section = member(doc, "mail");
  json items = json::array();
  for (const json& row : list_of(section, "recent")) {
    if (!row.is_object()) continue;
    // seen is the inverse of the stored unread flag.
    items.push_back(json{{"uid", clean(member(row, "uid"), 20)},
                         {"from", clean(member(row, "from"), 160)},
                         {"subject", clean(member(row, "subject"), 200)},
                         {"date", clean(member(row, "date"), 60)},
                         {"seen", !docvalue::truthy(member(row, "unread"))}});
  }
  // The unread count falls back to 0 when the stored value is no whole number.
  return json{{"unread", docvalue::whole_number(member(section, "unread")).value_or(0)},
              {"items", std::move(items)},
              {"fetched_at", clean(member(section, "fetched_at"), 40)}};
}

std::string bare_task_id(const json& value) {
  static const text::Regex composite("managebac:[0-9]+:([0-9]+)");
  const std::string text = clean(value);
  // The pattern must match the whole text. Example: "managebac:12:345" gives "345"; any other text
  // is cut to 120 characters.
  if (auto m = composite.full_match(text)) return m->str(1);
  return text::cut(text, 120);
}

json lesson_card(const json& source, bool keep_curriculum) {
  return json{{"subject", clean(member(source, "subject"), 200)},
              {"teacher", clean(member(source, "teacher"), 100)},
              {"room", clean(member(source, "room"), 60)},
              {"start", clean(member(source, "start"), 5)},
              {"end", clean(member(source, "end"), 5)},
              {"group", clean(member(source, "group"), 80)},
              {"cancelled", docvalue::truthy(member(source, "cancelled"))},
              {"curriculum", keep_curriculum ? clean(member(source, "curriculum"), 40) : ""}};
}

void sort_lesson_cards(std::vector<json>& cards) {
  // start and subject must be strings, as cards from lesson_card always are, or get_ref throws.
  // Comparison is by text, so "09:00" sorts before "10:00" but "9:00" after it; the stable sort
  // keeps input order for equal pairs.
  std::stable_sort(cards.begin(), cards.end(), [](const json& a, const json& b) {
    const auto& as = a["start"].get_ref<const std::string&>();
    const auto& bs = b["start"].get_ref<const std::string&>();
    if (as != bs) return as < bs;
    return a["subject"].get_ref<const std::string&>() < b["subject"].get_ref<const std::string&>();
  });
}

}  // namespace tessalykit::sharedschool
