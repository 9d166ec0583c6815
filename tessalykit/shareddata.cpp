/*
 * Keeps two programs that share one data directory from running at once, using one marker file per
 * kind, and merges dated lesson cards into the shared timetable document. acquire() checks the
 * sibling's marker first and then its own kind's, and writes a fresh marker only when neither
 * blocks. claim() wraps that in a MarkerHold: its heartbeat thread calls touch() every interval,
 * and its destructor stops the thread before calling release(). A process-wide mutex serialises
 * the marker writes of acquire(), touch() and release(). Timetable writes read, merge and rewrite
 * the document while holding the file store's lock for its path.
 */
#include "tessalykit/shareddata.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/json.h"
#include "tessalykit/sharedschool.h"
#include "tessalykit/storage.h"

// ---------------------------------------------------------------------------
// Run markers
// ---------------------------------------------------------------------------
namespace tessalykit::shareddata {
namespace {

// Serialises this process's marker writes (the heartbeat against release).
std::mutex& marker_lock() {
  // A function-local static is built on first use, so every caller in the process shares this one
  // mutex whatever the static initialisation order.
  static std::mutex lock;
  return lock;
}

// Every name builder calls this first, so an unknown kind throws ValueError before any path is
// formed or file touched.
void check_kind(std::string_view kind) {
  if (kind != OWN_KIND && kind != SIBLING_KIND)
    throw ValueError("未知的运行标记种类: " + std::string(kind));
}

[[noreturn]] void throw_write_error(const fs::path& file, int error) {
  throw OSError("无法写入运行标记 " + file.string() + ": " + std::strerror(error));
}

void write_all(int fd, const std::string& text, const fs::path& file) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write() may write fewer bytes than asked, so the loop continues from `done` until the whole
    // text is out.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Any failure other than EINTR, or a write of zero bytes, closes the descriptor before
    // throwing, because the caller never sees it again after the throw.
    if (n <= 0) {
      // errno is saved before close(), which may overwrite it.
      const int error = errno;
      ::close(fd);
      throw_write_error(file, error);
    }
    done += static_cast<std::size_t>(n);
  }
}

// The marker's JSON goes to "<name>.tmp" first and is renamed over the marker,
// so a reader never sees half a marker. Caller holds the marker lock.
void write_marker(const fs::path& dir, std::string_view kind, const MarkerSystem& sys) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories reports through the error code instead of throwing, so a failure becomes an
  // OSError naming the directory.
  if (ec) throw_write_error(dir, ec.value());
  const fs::path file = dir / marker_file_name(kind);
  const fs::path tmp = dir / (marker_file_name(kind) + ".tmp");
  // started_at stays the process start on every write, and only updated_at moves with the injected
  // clock, so each heartbeat just advances updated_at.
  const json marker{{"kind", std::string(kind)},
                    {"pid", sys.own_pid},
                    {"started_at", format_iso_local(sys.started_at)},
                    {"updated_at", now_iso(*sys.clock)}};
  // O_TRUNC clears a temporary file left by an earlier failed write, and O_CLOEXEC keeps the
  // descriptor out of child processes.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw_write_error(tmp, errno);
  write_all(fd, dump_compact(marker), tmp);
  ::fsync(fd);
  ::close(fd);
  // rename replaces the marker in one step; on failure errno is saved before unlink() removes the
  // temporary file.
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    throw_write_error(file, error);
  }
}

// A missing or unusable marker does not count as another's, so touch() rewrites it and release()
// removes it.
bool held_by_other(const fs::path& dir, std::string_view kind, const MarkerSystem& sys) {
  const auto marker = read_marker(dir, kind);
  return marker && marker->pid != sys.own_pid;
}

}  // namespace

std::string marker_file_name(std::string_view kind) {
  check_kind(kind);
  return "." + std::string(kind) + "-running";
}

std::string display_name(std::string_view kind) {
  check_kind(kind);
  return kind == OWN_KIND ? "Tessaly Launcher Lite" : "VI Vazirudo";
}

std::string sibling_kind(std::string_view kind) {
  check_kind(kind);
  return std::string(kind == OWN_KIND ? SIBLING_KIND : OWN_KIND);
}

std::optional<RunMarker> read_marker(const fs::path& dir, std::string_view kind) {
  const auto text = filestore::read_text(dir / marker_file_name(kind));
  if (!text) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value that is not an object, so it
  // reads as no marker.
  const json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto pid = doc.find("pid");
  // The pid must be a positive integer: 0, -3, 4.5 and the string "4242" all make the marker
  // unusable.
  if (pid == doc.end() || !pid->is_number_integer() || pid->get<long long>() <= 0)
    return std::nullopt;
  // The kind defaults to the one asked for and is replaced only by a non-empty string from the
  // file; updated_at stays empty when it is missing or not a string.
  RunMarker marker{pid->get<long long>(), std::string(kind), ""};
  if (auto k = doc.find("kind"); k != doc.end() && k->is_string() && !k->get<std::string>().empty())
    marker.kind = k->get<std::string>();
  if (auto u = doc.find("updated_at"); u != doc.end() && u->is_string())
    marker.updated_at = u->get<std::string>();
  return marker;
}

bool is_fresh(const RunMarker& marker, const Clock& clock) {
  // A future updated_at gives a negative age and counts as fresh too. Example with the 90-second
  // limit: updated 89 s ago is fresh, 90 s ago is stale.
  if (marker.updated_at.empty()) return true;
  const auto updated = parse_iso(marker.updated_at);
  if (!updated) return true;
  return clock.now() - *updated < std::chrono::seconds(HEARTBEAT_STALE_SECONDS);
}

std::optional<RunConflict> program_running(const fs::path& dir, std::string_view kind,
                                           const MarkerSystem& sys) {
  const auto marker = read_marker(dir, kind);
  // Without a process_alive function nothing counts as running; the pid must be alive before
  // freshness is checked at all.
  if (!marker || !sys.process_alive || !sys.process_alive(marker->pid)) return std::nullopt;
  if (!is_fresh(*marker, *sys.clock)) return std::nullopt;
  // The display name comes from the kind asked for, not the kind stored in the marker.
  return RunConflict{marker->pid, marker->kind, marker->updated_at, display_name(kind)};
}

std::optional<RunConflict> sibling_running(const fs::path& dir, std::string_view kind,
                                           const MarkerSystem& sys) {
  return program_running(dir, sibling_kind(kind), sys);
}

std::optional<RunConflict> acquire(const fs::path& dir, std::string_view kind,
                                   const MarkerSystem& sys) {
  // The sibling is checked first, so it is reported even when our own kind's marker is held as
  // well.
  if (auto conflict = sibling_running(dir, kind, sys)) return conflict;
  std::lock_guard lock(marker_lock());
  // A marker holding our own pid is no conflict, so a repeated acquire in the same process
  // rewrites it instead of blocking.
  if (auto own_kind = program_running(dir, kind, sys); own_kind && own_kind->pid != sys.own_pid)
    return own_kind;
  write_marker(dir, kind, sys);
  return std::nullopt;
}

bool touch(const fs::path& dir, std::string_view kind, const MarkerSystem& sys) {
  // Every exception, including ValueError and OSError, becomes false, so the heartbeat thread
  // never throws.
  try {
    std::lock_guard lock(marker_lock());
    if (held_by_other(dir, kind, sys)) return false;
    write_marker(dir, kind, sys);
    return true;
  } catch (...) {
    return false;
  }
}

void release(const fs::path& dir, std::string_view kind, const MarkerSystem& sys) {
  try {
    std::lock_guard lock(marker_lock());
    if (held_by_other(dir, kind, sys)) return;
    std::error_code ec;
    // Removing through an error code leaves a missing file, or any removal failure, silent.
    fs::remove(dir / marker_file_name(kind), ec);
  } catch (...) {
  }
}

void heartbeat(const fs::path& dir, std::string_view kind, const MarkerSystem& sys,
               std::stop_token stop, std::chrono::milliseconds interval) {
  // The local mutex and condition variable exist only for the stop_token-aware wait; the predicate
  // is always false, so the wait ends only on timeout or on a stop request.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    wake.wait_for(lock, stop, interval, [] { return false; });
    // The second check stops a touch after a stop that arrived during the wait; touch()'s result
    // is ignored, so a marker held by another does not end the loop.
    if (stop.stop_requested()) break;
    touch(dir, kind, sys);
  }
}

MarkerHold::MarkerHold(fs::path dir, std::string_view kind, MarkerSystem sys,
                       std::chrono::milliseconds interval)
    : dir_(std::move(dir)), kind_(kind), sys_(std::move(sys)) {
  // The thread starts in the body, after dir_, kind_ and sys_ are initialised, because the lambda
  // reads them through `this`.
  heartbeat_ = std::jthread([this, interval](std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), "shareddata-heartbeat");
    heartbeat(dir_, kind_, sys_, stop, interval);
  });
}

MarkerHold::~MarkerHold() {
  // The thread is stopped and joined before release(), so no late touch can recreate the marker
  // after it is deleted.
  heartbeat_.request_stop();
  if (heartbeat_.joinable()) heartbeat_.join();
  release(dir_, kind_, sys_);
}

MarkerClaim claim(const fs::path& dir, std::string_view kind, const MarkerSystem& sys,
                  std::chrono::milliseconds interval) {
  // On conflict no hold is made; otherwise the hold gets its own copies of the path and
  // MarkerSystem, taken by value.
  if (auto conflict = acquire(dir, kind, sys)) return {nullptr, std::move(conflict)};
  return {std::make_unique<MarkerHold>(dir, kind, sys, interval), std::nullopt};
}

}  // namespace tessalykit::shareddata

// ---------------------------------------------------------------------------
// Shared timetable document
// ---------------------------------------------------------------------------
namespace tessalykit::shareddata {
namespace {

// The document as this program may extend it: a map whose kind is ours or
// absent; anything else counts as empty.
json timetable_doc(const fs::path& path) {
  json doc = filestore::load_json(path);
  // A document that is not a map reads as empty, so the next write starts from scratch.
  if (!doc.is_object()) return json::object();
  const json& kind = docvalue::member(doc, "kind");
  // A missing kind keeps the document; any other kind discards it whole, so the next write
  // replaces a foreign document.
  if (!kind.is_null() && kind != TIMETABLE_KIND) return json::object();
  return doc;
}

}  // namespace

fs::path timetable_path(const fs::path& data_dir) {
  return data_dir / TIMETABLE_FILE;
}

fs::path write_timetable_days(const json& days, const fs::path& data_dir, const Clock& clock) {
  const fs::path path = timetable_path(data_dir);
  // The lock spans the read, merge and write, so another writer taking the same lock cannot lose
  // these dates or have its own lost.
  std::lock_guard lock(filestore::lock_for(path));
  json doc = timetable_doc(path);

  // Example: stored dates d1 and d3, given {d2: [...], d3: null}, leave d1 and d2.
  std::map<std::string, json> merged;
  if (const json& old = docvalue::member(doc, "days"); old.is_object()) {
    for (const auto& [date, cards] : old.items())
      merged[date] = cards;
  }
  if (days.is_object()) {
    for (const auto& [date, cards] : days.items()) {
      // A list replaces the date and null removes it; any other value, such as a map or string,
      // leaves the stored date untouched.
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

  // These keys are set on every write; any other top-level key of the loaded document is kept.
  doc["version"] = 1;
  doc["kind"] = TIMETABLE_KIND;
  doc["app"] = storage::APP_NAME;
  doc["updated_at"] = now_iso(clock);
  doc["days"] = std::move(sorted);
  filestore::atomic_write_via(path, data_dir / "Timetable.tmp", dump_document(doc));
  return path;
}

json read_timetable_days(const fs::path& data_dir) {
  // Any std::exception while loading or converting turns the result into an empty object.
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
          // The curriculum is kept for timetable cards; a card whose cleaned subject is empty is
          // dropped.
          json lesson = sharedschool::lesson_card(card, true);
          if (!lesson["subject"].get_ref<const std::string&>().empty())
            lessons.push_back(std::move(lesson));
        }
        // A date left without cards is omitted entirely.
        if (lessons.empty()) continue;
        sharedschool::sort_lesson_cards(lessons);
        // The date key is cleaned to at most 20 characters; when two keys clean to the same text,
        // the one met later replaces the earlier.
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
