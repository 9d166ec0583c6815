#include "tessalykit/shareddata.h"

#include <map>
#include <mutex>

#include "tessalykit/docvalue.h"
#include "tessalykit/filestore.h"
#include "tessalykit/sharedschool.h"
#include "tessalykit/storage.h"

// ---------------------------------------------------------------------------
// Shared timetable document
// ---------------------------------------------------------------------------
namespace tessalykit::shareddata {
namespace {

// The document as this program may extend it: a map whose kind is ours or
// absent; anything else counts as empty.
json timetable_doc(const fs::path& path) {
  json doc = filestore::load_json(path);
  if (!doc.is_object()) return json::object();
  const json& kind = docvalue::member(doc, "kind");
  if (!kind.is_null() && kind != TIMETABLE_KIND) return json::object();
  return doc;
}

}  // namespace

fs::path timetable_path(const fs::path& data_dir) {
  return data_dir / TIMETABLE_FILE;
}

fs::path write_timetable_days(const json& days, const fs::path& data_dir, const Clock& clock) {
  const fs::path path = timetable_path(data_dir);
  std::lock_guard lock(filestore::lock_for(path));
  json doc = timetable_doc(path);

  std::map<std::string, json> merged;
  if (const json& old = docvalue::member(doc, "days"); old.is_object()) {
    for (const auto& [date, cards] : old.items())
      merged[date] = cards;
  }
  if (days.is_object()) {
    for (const auto& [date, cards] : days.items()) {
      if (cards.is_null()) {
        merged.erase(date);
      } else if (cards.is_array()) {
        merged[date] = cards;
      }
    }
  }
  json sorted = json::object();
  for (auto& [date, cards] : merged)
    sorted[date] = std::move(cards);

  doc["version"] = 1;
  doc["kind"] = TIMETABLE_KIND;
  doc["app"] = storage::APP_NAME;
  doc["updated_at"] = now_iso(clock);
  doc["days"] = std::move(sorted);
  filestore::atomic_write_via(path, data_dir / "Timetable.tmp", dump_document(doc));
  return path;
}

json read_timetable_days(const fs::path& data_dir) {
  try {
    const json doc = timetable_doc(timetable_path(data_dir));
    const json& days = docvalue::member(doc, "days");
    std::map<std::string, json> out;
    if (days.is_object()) {
      for (const auto& [date, cards] : days.items()) {
        if (!cards.is_array()) continue;
        std::vector<json> lessons;
        for (const json& card : cards) {
          if (!card.is_object()) continue;
          json lesson = sharedschool::lesson_card(card, true);
          if (!lesson["subject"].get_ref<const std::string&>().empty())
            lessons.push_back(std::move(lesson));
        }
        if (lessons.empty()) continue;
        sharedschool::sort_lesson_cards(lessons);
        out[docvalue::clean(date, 20)] = json(std::move(lessons));
      }
    }
    json result = json::object();
    for (auto& [date, lessons] : out)
      result[date] = std::move(lessons);
    return result;
  } catch (const std::exception&) {
    return json::object();
  }
}

}  // namespace tessalykit::shareddata
