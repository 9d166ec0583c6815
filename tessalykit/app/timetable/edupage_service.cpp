/*
 * Keeps one EduPage session for the whole process and turns its answers into week and day plans,
 * room names and personal lesson cards, each cached. Every site call goes through _with_session.
 * It takes the session from _ensure, which logs in with the stored credentials on first need. If
 * the site reports SessionExpired, it asks _renew for a new login and runs the work once more.
 * week_plans and master_plan keep maps in memory keyed by class id and date, backed by JSON files
 * that count as fresh by their write time. personal tries its own cache file first, then the
 * shared documents, then a derivation from master_plan, and writes the results through quietly.
 * login_mutex_ lets only one on-demand login run at a time, while mutex_ is held only for short
 * reads and writes of the fields.
 */
#include "tessalykit/app/timetable/edupage_service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "edupage/day_plan.h"
#include "edupage/errors.h"
#include "tessalykit/app/bridge/failure.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/logutil.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tessalykit/shareddata.h"
#include "tessalykit/sharedschool.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using docvalue::member;
using edupage::Session;

constexpr const char* kPlatform = "edupage";
// Weeks the week view may move away from today's (ten years either way).
constexpr long long kMaxWeekOffset = 520;

// "all" stands for a key fetched while no class id was known, so those files stay apart from ones
// named by a numeric id.
std::string class_text(std::optional<long long> class_id) {
  return class_id ? std::to_string(*class_id) : "all";
}

fs::path cache_dir() {
  return paths::tqll(paths::EDUPAGE_SUB);
}

// The file was modified less than `seconds` ago by the wall clock.
bool modified_within(const fs::path& path, double seconds, const Clock& clock) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  // A missing or unreadable file sets the error code instead of throwing, and it counts as not
  // fresh.
  if (ec) return false;
  // The file clock is converted to system time so it can be compared with the injected Clock. For
  // example, a file written 5 hours ago checked against 6 hours gives 18000 < 21600, so it is
  // fresh.
  const auto at = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration<double>(clock.now() - at).count() < seconds;
}

// Writes beside a request: a failure is logged and otherwise ignored, the
// caller still answers with what it has.
template <typename Write>
void quietly(const char* what, Write&& write) {
  // Everything is caught, including non-standard exceptions. current_kind_name and current_message
  // describe the exception in flight, so they must be called inside the catch.
  try {
    write();
  } catch (...) {
    logutil::warn(std::string(what) + ": " + current_kind_name() + ": " + current_message());
  }
}

}  // namespace

edupage::Request with_timeout_floor(edupage::Request next, double floor_seconds) {
  return [next = std::move(next), floor_seconds](const net::HttpRequest& request) {
    // Written so that a NaN time-out also gets the floor.
    if (request.timeout_seconds >= floor_seconds) return next(request);
    // The request is const, so a copy carries the raised time-out. For example, a 5 s request
    // under a 20 s floor is sent with 20 s, while a 30 s one passes through unchanged.
    net::HttpRequest longer = request;
    longer.timeout_seconds = floor_seconds;
    return next(longer);
  };
}

EdupageService::EdupageService(Config& cfg, const Clock& clock) : cfg_(cfg), clock_(clock) {}

std::unique_ptr<Session> EdupageService::_new_session() const {
  const AdvancedSettings& advanced = cfg_.advanced();
  const double floor = advanced.timeouts.edupage;
  edupage::SessionOptions options;
  options.origin = advanced.edupage_origin;
  options.http.ca_file = advanced.ca_file;
  options.timeout_seconds = floor;
  auto session = std::make_unique<Session>(std::move(options));
  // The session's own request function is wrapped, so even requests that set a shorter time-out
  // themselves are raised to the floor.
  session->set_request(with_timeout_floor(session->request(), floor));
  return session;
}

void EdupageService::login(const std::string& username, const std::string& password,
                           const std::string& subdomain) {
  // Only the name and subdomain are logged, each cleaned and cut to 80 characters.
  logutil::log("Edupage login: " + text::clean(username, 80) + " @ " + text::clean(subdomain, 80));
  // The login runs outside both mutexes, so a slow or refused login blocks no other call. If it
  // throws, the held session, the caches and the stored password are left unchanged.
  std::shared_ptr<Session> session = _new_session();
  session->login(username, password, subdomain);
  {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
    // The week and day caches are dropped together with the old session they were filled through.
    weeks_.clear();
    plans_.clear();
  }
  // The password is stored only after the site has accepted it.
  secrets::set(secrets::key::edupage(subdomain, username), password);
}

EdupageService::SessionPtr EdupageService::_stored_login() const {
  // Name and subdomain are read in one config read, so they come from the same settings state.
  const auto [username, subdomain] = cfg_.read([](const ConfigValues& v) {
    return std::make_pair(v.edupage_username, v.edupage_subdomain);
  });
  // Missing credentials raise LoginRequiredError before any network call. The new session is
  // returned without being installed; the callers decide whether to keep it.
  if (username.empty() || subdomain.empty()) throw LoginRequiredError(kPlatform);
  const auto password = secrets::get(secrets::key::edupage(subdomain, username));
  if (!password) throw LoginRequiredError(kPlatform);
  std::shared_ptr<Session> session = _new_session();
  session->login(username, *password, subdomain);
  return session;
}

EdupageService::SessionPtr EdupageService::_ensure() {
  {
    std::lock_guard lock(mutex_);
    // Fast path: an existing session costs only one short lock.
    if (session_) return session_;
  }
  // Callers without a session queue here, so concurrent calls trigger a single stored login. The
  // re-check below picks up a session that another thread installed while this one waited.
  std::lock_guard login(login_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (session_) return session_;
  }
  // The login holds login_mutex_ but not mutex_, so my_class_id and cache lookups stay responsive
  // meanwhile.
  SessionPtr fresh = _stored_login();
  std::lock_guard lock(mutex_);
  if (!session_) session_ = std::move(fresh);  // a typed login meanwhile wins
  return session_;
}

EdupageService::SessionPtr EdupageService::_renew(const SessionPtr& stale) {
  std::lock_guard login(login_mutex_);
  {
    std::lock_guard lock(mutex_);
    // A session different from `stale` means another call (a renewal or a typed login) already
    // replaced it. That session is reused, so one expiry leads to one new login.
    if (session_ && session_ != stale) return session_;
  }
  logutil::log("EduPage session expired; logging in again with the stored password");
  SessionPtr fresh = _stored_login();
  std::lock_guard lock(mutex_);
  // The fresh session is installed only if the held one is still the stale one or empty; a newer
  // session installed meanwhile is kept.
  if (!session_ || session_ == stale) session_ = std::move(fresh);
  return session_;
}

template <typename Work>
auto EdupageService::_with_session(Work&& work) {
  // `work` may run twice, so it must be safe to repeat. A second SessionExpired, or any other
  // exception, reaches the caller.
  SessionPtr session = _ensure();
  try {
    return work(*session);
  } catch (const edupage::SessionExpired&) {
    session = _renew(session);
  }
  return work(*session);
}

std::optional<long long> EdupageService::my_class_id() const {
  SessionPtr session;
  {
    std::lock_guard lock(mutex_);
    // The shared pointer is copied under the lock and used outside it, so a session replaced
    // meanwhile stays alive for this call. No login is ever started here.
    session = session_;
  }
  return session ? session->class_id() : std::nullopt;
}

EdupageService::DayMap EdupageService::_parse_week(const json& week) {
  return _with_session([&](const Session& session) {
    // The session's directory resolves the ids in each plan. Because of this, even a week read
    // from its cache file needs a session and may trigger a login.
    const edupage::Directory& directory = session.directory();
    DayMap days;
    for (const auto& [date, day] : member(week, "dates").items()) {
      const json& plan = member(day, "plan");
      if (!docvalue::truthy(plan)) continue;
      try {
        // A day whose plan fails to parse keeps its date with an empty lesson list, which
        // has_lessons counts as no lessons. Days with a falsy plan are left out entirely.
        days[date] = edupage::parse_day_plan(plan, directory);
      } catch (...) {
        days[date] = {};
      }
    }
    return days;
  });
}

std::shared_ptr<const EdupageService::DayMap> EdupageService::week_plans(const Date& start,
                                                                         int days) {
  if (days < 1 || days > 7) throw ValueError("一周的天数应在 1 到 7 之间");
  const Date monday = week_monday(start);
  // Before the first login this is nullopt, so the key and file name use the "all" form.
  const ClassKey class_id = my_class_id();
  const auto key = std::make_pair(class_id, monday);
  {
    std::lock_guard lock(mutex_);
    if (const auto it = weeks_.find(key); it != weeks_.end()) return it->second;
  }

  // The name is week_{monday}_{class}.json, for example ending in "_123.json" for class 123 or
  // "_all.json" with no class known.
  const fs::path file =
      cache_dir() / ("week_" + monday.iso() + "_" + class_text(class_id) + ".json");
  std::shared_ptr<const DayMap> week;
  if (modified_within(file, kWeekFileSeconds, clock_)) {
    const json cached = filestore::load_json(file);
    // A file that is not what this service writes is fetched again.
    if (member(cached, "dates").is_object())
      week = std::make_shared<const DayMap>(_parse_week(cached));
  }
  if (!week) {
    const json dates =
        _with_session([&](const Session& session) { return session.week_days(monday, days); });
    const json doc = json{{"dates", dates}};
    // A failed save is only logged; the fetched week is still parsed and returned.
    quietly("week cache not written", [&] { filestore::save_json(file, doc); });
    week = std::make_shared<const DayMap>(_parse_week(doc));
  }
  // EduPage does not filter the cards by class, so a week fetched before the
  // first login (under "all") also serves the class known now: the next day of
  // the same week costs no second fetch.
  const ClassKey class_now = my_class_id();
  std::lock_guard lock(mutex_);
  weeks_[key] = week;
  // try_emplace leaves an existing entry for the current class untouched. When the class is
  // unchanged it is the same key as the line above.
  weeks_.try_emplace(std::make_pair(class_now, monday), week);
  return week;
}

std::vector<edupage::Lesson> EdupageService::master_plan(const Date& date) {
  try {
    // The whole week (7 days) is tried first, so later days of that week cost no fetch. A date
    // missing from the week's map falls through to the day request.
    const auto week = week_plans(date, 7);
    if (const auto it = week->find(date.iso()); it != week->end()) return it->second;
  } catch (const LoginRequiredError&) {
    // Missing credentials and refused credentials would fail the day request the same way, so they
    // reach the caller. Any other failure is logged and the day is asked for alone.
    throw;  // the fallback needs the same login
  } catch (const edupage::BadCredentials&) {
    throw;
  } catch (...) {
    logutil::warn("week of " + date.iso() + " not available (" + current_message() +
                  "); asking for the day");
  }
  const ClassKey class_id = my_class_id();
  const auto key = std::make_pair(class_id, date);
  {
    std::lock_guard lock(mutex_);
    if (const auto it = plans_.find(key); it != plans_.end()) return it->second;
  }
  std::vector<edupage::Lesson> lessons = _with_session([&](const Session& session) {
    // A day with no timetable becomes an empty list. It is cached like any other answer, so
    // repeated requests for it do not fetch again.
    return session.timetable(date).value_or(std::vector<edupage::Lesson>{});
  });
  std::lock_guard lock(mutex_);
  plans_[key] = lessons;
  return lessons;
}

std::vector<std::string> EdupageService::rooms() {
  {
    std::lock_guard lock(mutex_);
    // Once loaded, the room names are kept for the rest of the process.
    if (rooms_) return *rooms_;
  }
  std::vector<std::string> names = _with_session([](const Session& session) {
    std::vector<std::string> out;
    for (const auto& room : session.classrooms())
      out.push_back(room.name);
    return out;
  });
  std::lock_guard lock(mutex_);
  rooms_ = names;
  return names;
}

std::vector<json> EdupageService::_selection() const {
  return cfg_.read([](const ConfigValues& v) { return v.selected_lessons; });
}

json EdupageService::subject_options(const Progress& progress) {
  const auto report = [&](json step) {
    if (progress) progress(step);
  };
  // The label covers Monday to Saturday (plus 5 days), matching the 6 days requested from
  // week_plans.
  const Date monday = Date::today(clock_).monday();
  report(json{
      {"day", monday.iso() + " ~ " + monday.plus_days(5).iso()}, {"attempt", 1}, {"total", 2}});
  std::shared_ptr<const DayMap> week;
  try {
    week = week_plans(monday, 6);
  } catch (const LoginRequiredError&) {
    throw;
  } catch (const TessalyError& e) {
    // EduPage had no day of this week at all (holidays): as good as a week
    // without lessons, so the next week is tried.
    logutil::warn(std::string("subject options: ") + e.what());
  }
  if (!week || !timetable::has_lessons(*week)) {
    const Date next = monday.plus_days(7);
    report(json{{"day", next.iso() + " 起"}, {"attempt", 2}, {"total", 2}});
    // The second week is not guarded, so its failure reaches the caller.
    week = week_plans(next, 6);
  }
  // The class id is read after the fetch, which may have been the process's first login.
  return timetable::subject_options(*week, my_class_id());
}

bool EdupageService::card_selected(const json& card) const {
  // The selection is read from the config on every call, so a change takes effect at once.
  return timetable::card_selected(card, timetable::read_selection(_selection()));
}

json EdupageService::personal(const Date& date) {
  const std::vector<json> selection = _selection();
  const std::vector<timetable::Pick> picks = timetable::read_selection(selection);
  const ClassKey class_id = my_class_id();
  const std::string day = date.iso();
  const std::string prefix = "personal_" + day + "_";
  const fs::path dir = cache_dir();
  // The file name carries the class and an 8-hex digest of the selection, so a change of either
  // gives a new file instead of a stale one.
  const fs::path file = dir / (prefix + class_text(class_id) + "_" +
                               timetable::selection_digest(selection) + ".json");

  // kPersonalFileSeconds is 7200, so a derived day is reused for up to 2 hours.
  if (modified_within(file, kPersonalFileSeconds, clock_)) {
    json cards = filestore::load_json(file);
    // Only an array whose items are all objects is returned; anything else is derived again.
    const bool usable =
        cards.is_array() &&
        std::all_of(cards.begin(), cards.end(), [](const json& c) { return c.is_object(); });
    if (usable) return cards;
  }

  try {
    const json shared = timetable::shared_day_cards(day);
    // Non-empty shared cards are filtered by the picks and returned directly, without writing the
    // cache file.
    if (!shared.empty()) {
      json mine = json::array();
      for (const json& card : shared) {
        if (timetable::card_selected(card, picks)) mine.push_back(card);
      }
      return mine;
    }
  } catch (...) {
    logutil::warn("shared timetable of " + day + " unreadable: " + current_message());
  }

  // Failures of master_plan, including login errors, propagate from personal. personal_week
  // catches them per day.
  const std::vector<edupage::Lesson> lessons = master_plan(date);
  // The class filter takes the class as it is now: the fetch may have been the
  // first login of the process (the file name keeps the class of the start).
  const json cards = timetable::derive_day(lessons, picks, my_class_id());
  quietly("personal cache not written", [&] {
    filestore::save_json(file, cards);
    // After the new file is saved, the other files of the same day (other class or selection) are
    // removed, so one file per day remains. Removal errors are swallowed through `ec`.
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (entry.path() != file && name.starts_with(prefix) && name.ends_with(".json")) {
        std::error_code ec;
        fs::remove(entry.path(), ec);
      }
    }
  });
  const json days = json{{day, cards}};
  // Each shared write has its own quietly, so a failure of one does not skip the next.
  quietly("shared timetable not written",
          [&] { shareddata::write_timetable_days(days, paths::root(), clock_); });
  quietly("shared school document not written", [&] {
    sharedschool::update(
        json{{"edupage",
              sharedschool::edupage_section(days, timetable::selection_texts(selection), clock_)}},
        paths::root(), clock_);
  });
  return cards;
}

json EdupageService::personal_week(long long offset) {
  // Within ±520 weeks, offset × 7 is at most 3640 days, so the cast to int cannot overflow.
  if (offset < -kMaxWeekOffset || offset > kMaxWeekOffset) throw ValueError("周偏移超出范围");
  // For example, offset -1 gives the Monday of last week, and offset 2 gives the Monday two weeks
  // ahead.
  const Date monday = Date::today(clock_).monday().plus_days(static_cast<int>(offset) * 7);
  json week = json::array();
  for (int i = 0; i < 7; ++i) {
    const Date day = monday.plus_days(i);
    json entry = {{"day", day.iso()},
                  {"label", timetable::weekday_label(day) + " " + day.iso().substr(5)},
                  {"lessons", json::array()},
                  {"error", ""}};
    try {
      entry["lessons"] = personal(day);
    } catch (...) {
      // Failure::current reads the exception being handled, so the day gets its message while the
      // loop goes on to the next day.
      entry["error"] = Failure::current().message;
    }
    week.push_back(std::move(entry));
  }
  return json{{"week", std::move(week)}};
}

}  // namespace tessalykit
