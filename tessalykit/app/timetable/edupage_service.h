#pragma once
// The student's session with the school's EduPage site, held for the whole
// process, and the lesson cards of whole weeks with their caches; on top of
// them the personal timetable (personal_timetable.h) and the wizard's subject
// options.
//
// EduPage answers a student's timetable call with every card the account may
// see (often the whole grade), so this service fetches and caches the raw
// week; the student's own lessons are picked out by the rules of
// personal_timetable.h, and free rooms and the grade plan are read from the
// same cards (free_rooms_service.h).
//
// The session: made from the settings (`advanced.edupage_origin`, `ca_file`,
// `timeouts.edupage`, the floor below which no request's time-out goes) and the
// stored password under "edupage:{subdomain}:{username}"; the first call that
// needs it logs in. When the site answers that the session expired, the service
// logs in once more with the stored password and repeats the request, instead
// of failing until the program restarts.
//
// Caches: weeks and days live in memory for the process; a week's raw answer
// is kept in tqll/edupage/week_{monday}_{class}.json for 6 hours, a derived
// personal day in tqll/edupage/personal_{day}_{class}_{digest}.json for 2 hours.
// Every public call is safe from several threads at once.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edupage/lesson.h"
#include "edupage/session.h"
#include "tessalykit/app/timetable/personal_timetable.h"
#include "tessalykit/config.h"
#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class EdupageService {
 public:
  using DayMap = timetable::DayMap;
  // Receives {"day", "attempt", "total"} while the subject options load.
  using Progress = std::function<void(const json&)>;

  static constexpr double kWeekFileSeconds = 6 * 3600;
  static constexpr double kPersonalFileSeconds = 2 * 3600;

  explicit EdupageService(Config& cfg, const Clock& clock = system_clock());
  EdupageService(const EdupageService&) = delete;
  EdupageService& operator=(const EdupageService&) = delete;

  // Logs in with what the student typed and holds the new session (the week
  // and day caches start afresh), then stores the password. A refusal raises
  // the client's error (edupage::BadCredentials for a wrong name or password)
  // and changes nothing.
  void login(const std::string& username, const std::string& password,
             const std::string& subdomain);

  // The account's class id (the form of the class ids on the cards), or
  // nothing: no session yet, or the account names no class.
  std::optional<long long> my_class_id() const;

  static Date week_monday(const Date& date) { return date.monday(); }

  // The lessons of Monday .. Monday + days - 1 of the start date's week, by
  // date; days with an empty plan are left out. The first fetch of a week
  // decides which days it holds. Raises LoginRequiredError "edupage" without
  // stored credentials, TessalyError when all three windows fail.
  std::shared_ptr<const DayMap> week_plans(const Date& start, int days = 6);

  // Every card the account sees on a day: from its week, else from the
  // account's own timetable of that day.
  std::vector<edupage::Lesson> master_plan(const Date& date);

  // The names of the school's classrooms.
  std::vector<std::string> rooms();

  // The wizard's choices from this week's cards, or next week's when this week
  // has none; `progress` hears of each week before it loads.
  json subject_options(const Progress& progress = {});

  // The student's lesson cards of a day: from the personal cache file, else
  // from the shared documents (the sibling program's or an earlier derivation),
  // else derived from EduPage and then written to the cache and the shared
  // documents.
  json personal(const Date& date);

  // The week view: Monday to Sunday of the week `offset` weeks away from this
  // one (at most ten years either way, else ValueError "周偏移超出范围"), as
  // {"week": [{day, label ("周一 12-14"), lessons, error}]}; a day that fails
  // carries its error text and leaves the other days standing.
  json personal_week(long long offset);

  // A card of the shared documents is the student's (by the current selection).
  bool card_selected(const json& card) const;

 private:
  using SessionPtr = std::shared_ptr<const edupage::Session>;
  using ClassKey = std::optional<long long>;

  // A new session with the settings' origin, CA file and time-out floor.
  std::unique_ptr<edupage::Session> _new_session() const;
  // The held session, logging in with the stored credentials when none is.
  SessionPtr _ensure();
  // A new login with the stored credentials to replace `stale`, unless another
  // call replaced it already.
  SessionPtr _renew(const SessionPtr& stale);
  // Runs `work` with the session; once more after a new login when the site
  // says the session expired.
  template <typename Work>
  auto _with_session(Work&& work);
  // Logs in with the stored credentials.
  SessionPtr _stored_login() const;

  DayMap _parse_week(const json& week);
  std::vector<json> _selection() const;

  Config& cfg_;
  const Clock& clock_;
  std::mutex login_mutex_;    // one on-demand login at a time
  mutable std::mutex mutex_;  // guards the fields below
  SessionPtr session_;
  std::map<std::pair<ClassKey, Date>, std::shared_ptr<const DayMap>> weeks_;
  std::map<std::pair<ClassKey, Date>, std::vector<edupage::Lesson>> plans_;
  std::optional<std::vector<std::string>> rooms_;
};

// A request function that gives every request at least `floor_seconds` to
// answer (a missing or shorter time-out is raised; a longer one passes).
edupage::Request with_timeout_floor(edupage::Request next, double floor_seconds);

}  // namespace tessalykit
