#pragma once
// The one place that decides when to talk to ManageBac. It holds one client for
// the whole process, restores its cookies from the session file so a restart
// needs no new login, logs in again with the stored password when the session
// has expired (one attempt per call, never retried), keeps the task list in the
// disk cache and the grades in memory, and shapes the parsers' records into the
// plain maps the front-end and the assistant receive. What ManageBac cannot
// deliver comes from the shared `School` document; every task list it has is
// published there.
//
// Session file: tqll/managebac/session_{host}.json, {"cookies": {name: value}},
// owner-only. The host key is the site address after its last "//".
//
// Task map: {task_id, class_id, class_name, title, due_at (local, to the second,
// or null), status (or null), past_due, can_submit}.
// Deadline map: {title, course, due_at (local, to the minute, or ""), status,
// category ("upcoming" or "overdue")}.
//
// Safe from several bridge threads at once: the held client and the grades
// cache sit behind a lock; two calls that find an expired session together may
// both log in.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessalykit/app/bridge/refresh.h"
#include "tessalykit/app/bridge/snapshot_keys.h"
#include "tessalykit/config.h"
#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

namespace managebac {
class ManageBacClient;
}

struct CoursesOptions {
  // The pause after each class while collecting every class's tasks, and
  // between classes while looking for a task that moved to another class, so
  // that a whole-account pass does not hammer the site.
  double class_pause_seconds = 0.3;
  double search_pause_seconds = 0.2;
};

// The session file of a host key. Its name never leaves the folder: anything
// but letters, digits, ".", "-" and "_" becomes "_", ".." cannot occur, and a
// name changed that way carries a short hash of the key so two hosts never
// share a file.
std::filesystem::path managebac_session_path(std::string_view host);

class CoursesService {
 public:
  // `drop_stale` hears of every write (an order, a dismissal restored, a
  // reply, a submission, a forced refresh).
  CoursesService(Config& cfg, const Clock& clock = system_clock(), DropStale drop_stale = {},
                 CoursesOptions options = {});
  ~CoursesService();
  CoursesService(const CoursesService&) = delete;
  CoursesService& operator=(const CoursesService&) = delete;

  // The host key of the configured site (keys the caches and dismissals).
  std::string host_key() const;

  // Makes sure the held client has a live session: nothing to do when it has
  // one; otherwise one login with `password`, else the stored one. Throws
  // LoginRequiredError "managebac" without a password, LoginError when the site
  // refuses (nothing is stored then). A successful login stores the password
  // and the session file.
  void ensure_login(std::optional<std::string> password = std::nullopt);
  // Logs in with new account data on a fresh client (one attempt); on success
  // stores the password, sets managebac_base_url and managebac_email in the
  // settings (the caller saves them), holds the new client and saves its
  // session file.
  void login(const std::string& base_url, const std::string& email, const std::string& password);
  // A new password for the configured site and account: proven by one login
  // on a fresh client, then stored. The held client and its session are left
  // as they are. A refused password throws LoginError and the stored one stays.
  void change_password(const std::string& password);

  // Class id -> name.
  json classes();
  // Deadline maps due within `days` (overdue ones included), by due time.
  json deadlines(int days = 21);
  // Task maps: the fresh disk cache (under 6 hours, not empty) unless forced,
  // else a live fetch (stored in the cache), else the shared document's
  // tasks, else none. Never throws.
  json all_tasks(Refresh refresh = Refresh::IfStale);
  // The task maps of one class, past due ones included, each with
  // "handed_in" (its status says the work is in) and "done" (the student
  // marked it done).
  json class_tasks(const std::string& class_id);
  // The task maps the program holds without asking ManageBac: the disk cache
  // of any age, else the shared document's tasks (for search). Never throws.
  json held_tasks() const;
  // Every task fetched anew (the refresh button); the views that show tasks
  // go stale first, so a failed fetch does not leave them in the old state.
  json refresh_tasks();
  // Class name -> overall grade text or null; held for an hour.
  json grades(Refresh refresh = Refresh::IfStale);
  json class_files(const std::string& class_id);
  json class_discussions(const std::string& class_id);
  json discussion_detail(const std::string& class_id, const std::string& discussion_id);
  // Posts the trimmed body with e-mail notification off. An empty body throws
  // TessalyError "回复内容不能为空" before anything is sent.
  void post_discussion_reply(const std::string& class_id, const std::string& discussion_id,
                             const std::string& body_html, bool is_private = false);
  json class_events(const std::string& class_id);
  json class_units(const std::string& class_id);
  json task_detail(const std::string& class_id, const std::string& task_id);
  json cas_overview();
  json ee_overview();
  // The ids of a submission, checked before the student picks a file:
  // ValueError unless both are whole numbers.
  std::pair<std::string, std::string> submission_ids(const std::string& class_id,
                                                     const std::string& task_id) const;
  // Hands the file in to the task; the message for the student
  // (managebac/task_submission.h).
  std::string submit_task(const std::string& class_id, const std::string& task_id,
                          const std::filesystem::path& file);

  // The student's order of the classes (ids) and of the tasks (dismissal
  // keys), empty items left out; saved in the settings. Returns how many.
  std::size_t save_class_order(std::vector<std::string> class_ids);
  std::size_t save_task_order(std::vector<std::string> task_keys);

  // Deadlines the student swiped away on this site, by dismissal key
  // (deadline_window.h). An empty key is refused (ValueError).
  void dismiss(const std::string& key);
  void restore(const std::string& key);
  std::set<std::string> dismissed_keys() const;
  // [{key, title, due_at, created}], the most recently dismissed first.
  json dismissed_list() const;

  // Tasks the student marked done leave every deadline list (home's and the
  // courses view's), remembered like dismissals under the done key
  // (deadline_window.h). mark_done answers the key; an empty title is refused
  // (ValueError), as is an empty key to unmark.
  std::string mark_done(const std::string& title, const std::string& due_at);
  void unmark_done(const std::string& key);
  std::set<std::string> done_keys() const;
  // [{key, title, due_at, created}], the most recently marked first.
  json done_list() const;

  // The courses view: {classes, tasks_upcoming, tasks_past, grades}. Tasks in
  // the deadline window (deadline_window.h; undated ones always), without the
  // dismissed ones and those marked done, in the student's order, each with
  // "handed_in" and "done" as in class_tasks; classes in the student's order.
  json courses_view();

 private:
  using ClientPtr = std::shared_ptr<managebac::ManageBacClient>;

  std::string _base_url() const;
  ClientPtr _client_ready();
  // ensure_login, answering the client it made sure of.
  ClientPtr _session(std::optional<std::string> password = std::nullopt);
  void _save_session(managebac::ManageBacClient& client, const std::string& host) const;
  // A fresh client logged in with these (one attempt), its password stored.
  ClientPtr _proven_client(const std::string& base, const std::string& email,
                           const std::string& password) const;
  void _publish_managebac(const json& tasks) const;
  json _fetch_tasks(const std::string& host);
  std::size_t _save_order(std::vector<std::string> ConfigValues::*field,
                          std::vector<std::string> items);

  Config& cfg_;
  const Clock& clock_;
  DropStale drop_stale_;
  CoursesOptions options_;

  mutable std::mutex mutex_;
  ClientPtr client_;
  struct Grades {
    double fetched_at;  // monotonic seconds
    json by_class;
  };
  std::optional<Grades> grades_;
};

}  // namespace tessalykit
