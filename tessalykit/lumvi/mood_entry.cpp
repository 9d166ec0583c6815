/*
 * Defines the journal's fixed vocabulary tables and the helpers that bring a mood entry into its
 * stored normal form and its wire form. wire_entry always normalises first, so the defaults for
 * note, level and percent also reach pushes. changed_at reads updated_at as the conflict clock,
 * new_uuid names new entries, and the two mirror paths place the local copy under the data
 * directory.
 */
#include "tessalykit/lumvi/mood_entry.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "tessalykit/docvalue.h"
#include "tessalykit/paths.h"

namespace tessalykit::lumvi {

const std::array<MoodKind, 10> MOODS = {{
    {"happy", "开心", "😄", "#FFD56B", 1},
    {"calm", "平静", "🙂", "#9BD1C6", 1},
    {"excited", "兴奋", "🤩", "#FF9F68", 1},
    {"grateful", "感恩", "🥰", "#F7A6C4", 1},
    {"tired", "疲惫", "😪", "#A6A6C9", -1},
    {"anxious", "焦虑", "😟", "#7FA6E8", -1},
    {"sad", "难过", "😢", "#6D8FB8", -1},
    {"angry", "愤怒", "😠", "#E8736B", -1},
    {"lonely", "孤独", "🌧️", "#8E94B8", -1},
    {"numb", "麻木", "😶", "#B0B0B0", 0},
}};

const std::array<const char*, 4> LEVEL_NAMES = {"略微", "有点", "相当", "十分"};

const std::array<StreakBadge, 5> STREAK_BADGES = {{
    {5, "初心"},
    {30, "坚持"},
    {100, "百日"},
    {365, "一年"},
    {1000, "千日"},
}};

// A linear scan with an exact, case-sensitive comparison.
bool is_mood_key(std::string_view key) {
  return std::any_of(MOODS.begin(), MOODS.end(), [&](const MoodKind& m) { return m.key == key; });
}

json normalise_entry(const json& raw) {
  const auto level = docvalue::whole_number(docvalue::member(raw, "intensity_level"));
  const auto percent = docvalue::whole_number(docvalue::member(raw, "intensity_percent"));
  const json& note = docvalue::member(raw, "note");
  json out = json::object();
  out["uuid"] = docvalue::member(raw, "uuid");
  out["date"] = docvalue::member(raw, "date");
  out["at"] = docvalue::member(raw, "at");
  out["mood"] = docvalue::member(raw, "mood");
  // A null or absent note becomes empty text; any other value, text or not, is kept as it is.
  out["note"] = note.is_null() ? json("") : note;
  // A level of 0 is treated like absent and becomes DEFAULT_LEVEL, while a percent of 0 is kept.
  // For example, level 0 and percent 0 give level 2 and percent 0. Other whole numbers, such as
  // level 7, pass through unchanged.
  out["intensity_level"] = level && *level != 0 ? *level : DEFAULT_LEVEL;
  out["intensity_percent"] = percent ? *percent : DEFAULT_PERCENT;
  out["deleted"] = docvalue::truthy(docvalue::member(raw, "deleted"));
  out["created_at"] = docvalue::member(raw, "created_at");
  out["updated_at"] = docvalue::member(raw, "updated_at");
  out["dirty"] = docvalue::truthy(docvalue::member(raw, "dirty"));
  return out;
}

json wire_entry(const json& entry) {
  const json e = normalise_entry(entry);
  const json& at = e["at"];
  // An empty at text and a null at both go out as null. created_at and dirty stay local and are
  // never sent.
  const bool no_time = at.is_null() || (at.is_string() && at.get_ref<const std::string&>().empty());
  return json{{"uuid", e["uuid"]},
              {"date", e["date"]},
              {"at", no_time ? json(nullptr) : at},
              {"mood", e["mood"]},
              {"note", e["note"]},
              {"intensity_level", e["intensity_level"]},
              {"intensity_percent", e["intensity_percent"]},
              {"updated_at", e["updated_at"]},
              {"deleted", e["deleted"]}};
}

std::string new_uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no secure random bytes");
  // The version and variant bits overwrite the top bits of bytes 6 and 8, which leaves 122 random
  // bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

SystemTime changed_at(const json& entry) {
  const json& v = docvalue::member(entry, "updated_at");
  const auto t = v.is_string() ? parse_iso(v.get_ref<const std::string&>()) : std::nullopt;
  // A missing or unreadable time maps to the smallest time point, so any entry with a readable
  // updated_at wins against it.
  return t.value_or(SystemTime::min());
}

std::filesystem::path mirror_entries_path() {
  return paths::tqll(paths::LUMVI_SUB, "entries.json");
}

std::filesystem::path mirror_state_path() {
  return paths::tqll(paths::LUMVI_SUB, "state.json");
}

}  // namespace tessalykit::lumvi
