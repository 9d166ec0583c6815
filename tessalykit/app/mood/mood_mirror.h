#pragma once
// The local mirror of the mood journal, in tqll/lumvi/ of the data directory:
//   entries.json  kind "tqll-lumvi-entries": `entries`, every entry of the
//                 journal in its normal form (see lumvi/mood_entry.h)
//   state.json    kind "tqll-lumvi-state": `state`, a map of texts:
//                 server_time (the pull cursor, exactly as the service gave
//                 it), catalog_json and catalog_ts (the cached catalogue and
//                 its Unix time), account (the service account the mirror and
//                 cursor belong to)
// Every change is one locked read-modify-write of its file; every read and
// write passes entries through the normal form. A missing or damaged file
// reads as empty; the next write starts a new file (a damaged one is kept
// aside first). The mirror holds nothing in memory between calls.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

namespace fs = std::filesystem;

// Last writer wins: absorbs the server entries of `page` (a list) into
// `entries` (a list of normal-form entries) and answers how many changed it.
//  - Times are compared as instants; no offset means local time; a missing or
//    unreadable time is the earliest.
//  - A tombstone for an unknown uuid is ignored; a later one marks the local
//    entry deleted with the server's updated_at, clean.
//  - A live entry that is not later than the local one is ignored (a newer
//    local change stays dirty); otherwise it replaces the local one, clean.
//  - Items without a text uuid are skipped.
std::size_t absorb_page(json& entries, const json& page);

class MoodMirror {
 public:
  explicit MoodMirror(const Clock& clock = system_clock()) : clock_(clock) {}

  static fs::path folder();
  static fs::path entries_path();
  static fs::path state_path();

  // Every entry, deleted ones included.
  std::vector<json> entries() const;
  std::optional<json> find(const std::string& uuid) const;
  // Replaces the entry with the same uuid in place, or appends it.
  void upsert(const json& entry);
  // Entries changed here and not yet accepted, oldest updated_at text first.
  std::vector<json> dirty_entries() const;
  // Marks clean those of `sent` that the mirror still holds exactly as they
  // were sent; an entry changed meanwhile stays dirty. Answers how many.
  std::size_t mark_clean(const std::vector<json>& sent);
  // absorb_page on the mirror: one locked read and at most one write.
  std::size_t absorb(const json& page);

  // A value of the state map; empty when none.
  std::string state(std::string_view key) const;
  // Sets values of the state map in one write.
  void set_state(const std::vector<std::pair<std::string, std::string>>& values);

  // The pull cursor; empty when none.
  std::string cursor() const { return state("server_time"); }
  // Stores the cursor exactly as given, unless the stored one is a later time.
  void advance_cursor(const std::string& server_time);
  // The account the mirror belongs to; empty while no account has claimed it.
  std::string account() const { return state("account"); }
  // Moves both files into tqll/lumvi/set-aside/<account>-<time>/, so that the
  // next account starts from an empty mirror and cursor; answers the folder.
  fs::path set_aside(const std::string& account);

 private:
  const Clock& clock_;
};

}  // namespace tessalykit
