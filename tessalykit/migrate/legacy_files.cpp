/*
 * Finds what older layouts left in the data directory root by glob pattern and moves it with
 * renames: scattered caches go into their folders under tqll/, and the rest goes into the
 * owner-only backup folder. root_matches lists the root once per pattern. legacy_files joins those
 * lists without repeats, move_all_legacy drops the kept names and adds agent_sessions, and
 * move_legacy does the renames. A move that fails is logged, and the entry stays where it was.
 * after_each runs after each entry that did move.
 */
#include "tessalykit/migrate/legacy_files.h"

#include <fnmatch.h>

#include <algorithm>
#include <chrono>

#include "tessalykit/logutil.h"
#include "tessalykit/paths.h"

namespace tessalykit::migrate {

// symlink_status does not follow the link, so a dangling link still counts as present. A status
// that cannot be read counts as absent.
bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

namespace {

// The names in the root that match the pattern, sorted; `files_only` leaves
// folders out.
std::vector<std::string> root_matches(std::string_view pattern, bool files_only) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error opening or reading the root ends the listing early. Whatever matched before that is
  // still returned, sorted.
  for (fs::directory_iterator it(paths::root(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!matches(pattern, name)) continue;
    std::error_code type_ec;
    // symlink_status means only real folders are left out: a link to a folder stays in the list.
    // If the type cannot be read, it is not a directory, so the name is kept.
    if (files_only && it->symlink_status(type_ec).type() == fs::file_type::directory) continue;
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

const std::array<CacheHome, 5> SCATTERED_CACHES = {{
    {"edupage_week_*.json", paths::EDUPAGE_SUB},
    {"edupage_personal_*.json", paths::EDUPAGE_SUB},
    {"session_*.json", paths::MANAGEBAC_SUB},
    {"mail_contacts.json", paths::MAIL_SUB},
    {"contacts_custom.json", paths::MAIL_SUB},
}};

bool matches(std::string_view pattern, std::string_view name) {
  // FNM_PERIOD is off: ".secret_key" is spelled out, and a leading dot needs no
  // special care among these patterns.
  return ::fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), 0) == 0;
}

std::vector<std::string> legacy_files() {
  std::vector<std::string> out;
  for (const char* pattern : LEGACY_GLOBS) {
    for (auto& name : root_matches(pattern, true)) {
      // A name that two patterns match is listed once, at the place of the first pattern that
      // matched it.
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
  }
  return out;
}

void restrict_folder(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

std::vector<std::string> move_legacy(const std::vector<std::string>& names, const Clock& clock,
                                     const std::function<void()>& after_each) {
  std::vector<std::string> moved;
  const fs::path root = paths::root();
  const fs::path aside = root / paths::BACKUP_DIR;
  for (const std::string& name : names) {
    const fs::path from = root / name;
    if (!exists_here(from)) continue;
    std::error_code ec;
    // The backup folder is made only once an entry is really there to move, so a run that moves
    // nothing leaves no empty folder. The mode is set again on each pass.
    fs::create_directories(aside, ec);
    restrict_folder(aside);
    fs::path to = aside / name;
    // Example: if _migrated_backup/config.json exists and the clock reads 1000 seconds since the
    // epoch, the target becomes config.json.1000. If that is taken too, it becomes
    // config.json.1000.1, then .2, and so on.
    if (exists_here(to)) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
      const std::string stamped = name + "." + std::to_string(seconds);
      to = aside / stamped;
      // Two copies of one name in the same second: count on.
      for (int n = 1; exists_here(to); ++n)
        to = aside / (stamped + "." + std::to_string(n));
    }
    // rename moves the entry without copying it. On failure the entry stays in the root, and the
    // next name is still tried.
    fs::rename(from, to, ec);
    if (ec) {
      logutil::warn("migration: cannot move " + name + " aside: " + ec.message());
      continue;
    }
    moved.push_back(name);
    if (after_each) after_each();
  }
  if (!moved.empty())
    logutil::log("migration: moved into " + std::string(paths::BACKUP_DIR) + ": " +
                 std::to_string(moved.size()) + " entries");
  return moved;
}

std::vector<std::string> move_all_legacy(const std::set<std::string>& keep, const Clock& clock,
                                         const std::function<void()>& after_each) {
  std::vector<std::string> names;
  for (auto& name : legacy_files()) {
    if (!keep.contains(name)) names.push_back(std::move(name));
  }
  std::error_code ec;
  // legacy_files leaves folders out, so agent_sessions is added here. It is added only when it is
  // a real folder, not a link to one.
  if (!keep.contains(AGENT_SESSIONS) &&
      fs::symlink_status(paths::root() / AGENT_SESSIONS, ec).type() == fs::file_type::directory)
    names.push_back(AGENT_SESSIONS);
  return move_legacy(names, clock, after_each);
}

std::vector<std::string> move_scattered_caches(const std::function<void()>& after_each) {
  std::vector<std::string> moved;
  const fs::path root = paths::root();
  for (const CacheHome& home : SCATTERED_CACHES) {
    for (const std::string& name : root_matches(home.pattern, true)) {
      const fs::path folder = paths::tqll(home.sub);
      std::error_code ec;
      fs::create_directories(folder, ec);
      // The copy already in the tqll folder wins. The root's copy matches LEGACY_GLOBS, so
      // move_all_legacy can later move it aside.
      if (exists_here(folder / name)) continue;
      fs::rename(root / name, folder / name, ec);
      if (ec) {
        logutil::warn("migration: cannot move the cache " + name + ": " + ec.message());
        continue;
      }
      moved.push_back(name);
      if (after_each) after_each();
    }
  }
  return moved;
}

}  // namespace tessalykit::migrate
