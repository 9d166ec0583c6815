/*
 * Gives the courses view its data from the student's ManageBac site, and saves what the student
 * changes there and in the local settings. One client is held under mutex_ for the configured site
 * and logged in on demand with the given or stored password; its cookies are kept in a session
 * file per host. The task list lives in a storage cache of up to six hours and is copied into the
 * shared school file, while grades stay in memory for an hour. Writes such as posting a reply,
 * submitting a task or saving an order call drop_stale_ afterwards with what they changed.
 */
#include "tessalykit/app/courses/courses_service.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>

#include "tessalykit/app/courses/deadline_window.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/logutil.h"
#include "tessalykit/managebac/managebac_client.h"
#include "tessalykit/managebac/task_status.h"
#include "tessalykit/managebac/task_submission.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tessalykit/sharedschool.h"
#include "tessalykit/storage.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using docvalue::member;
using docvalue::text_of;
using managebac::ManageBacClient;

// Platform name carried by LoginRequiredError.
constexpr const char* kPlatform = "managebac";
// The task cache lives 6 × 3600 = 21,600 seconds and grades 3,600 seconds of monotonic time; each
// task list in courses_view shows at most 60 tasks.
constexpr double kTaskCacheSeconds = 6 * 3600;
constexpr double kGradesSeconds = 3600;
constexpr std::size_t kViewTasks = 60;

// Characters kept as they are in a session file name. Every other byte, including each byte of a
// multi-byte UTF-8 character, becomes '_'.
bool safe_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// 32-bit FNV-1a with its standard offset basis and prime; unsigned overflow wraps, as the hash
// expects.
std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Copies the fields positionally into CachedTask, so their order here must match that struct's
// member order.
storage::CachedTask cache_row(const managebac::Task& t) {
  return {t.task_id, t.class_id, t.class_name, t.title,
          t.due_at,  t.status,   t.past_due,   t.can_submit};
}

// A missing course, status or due time becomes an empty string; a due time is written to the
// minute by iso_minutes.
json deadline_map(const managebac::Deadline& d) {
  return json{{"title", d.title},
              {"course", d.course.value_or("")},
              {"due_at", d.due_at ? managebac::iso_minutes(*d.due_at) : std::string()},
              {"status", d.status.value_or("")},
              {"category", d.category}};
}

// How a task is named in dismissals and in the student's task order.
std::string dismissal_key(const json& task) {
  return deadlines::dismissal_key(text_of(member(task, "title")), text_of(member(task, "due_at")));
}

// The place of `key` in the student's order; after every listed one when absent.
std::size_t rank(const std::vector<std::string>& order, const std::string& key) {
  // With order ["a", "b"], "b" ranks 1 and an unlisted "z" ranks 2, the list's size. Unlisted
  // items therefore sort after all listed ones and tie among themselves.
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), key) - order.begin());
}

// A task as the views show it: whether the student handed it in (its status
// says so: never overdue then) and whether the student marked it done.
json task_for_view(json task, const std::set<std::string>& done) {
  // Takes the task by value and adds two booleans. done is looked up by the key built from the
  // title and due time, the same key mark_done stores.
  task["handed_in"] = managebac::handed_in(text_of(member(task, "status")));
  task["done"] = done.contains(
      deadlines::done_key(text_of(member(task, "title")), text_of(member(task, "due_at"))));
  return task;
}

// Keeps the first `limit` rows: 75 rows with limit 60 leave rows 0 to 59.
json first(std::vector<json> rows, std::size_t limit) {
  if (rows.size() > limit) rows.resize(limit);
  return json(std::move(rows));
}

}  // namespace

// Builds a file name from the site's host key. For "a:b", ':' becomes '_', changed is set, and "-"
// plus eight hex digits of the FNV-1a hash of the original text is appended. The suffix keeps
// "a:b" apart from "a_b", which needs no change and gets no suffix.
fs::path managebac_session_path(std::string_view host) {
  std::string name;
  bool changed = false;
  for (char c : host) {
    const bool keep = safe_name_char(c);
    name += keep ? c : '_';
    changed = changed || !keep;
  }
  // No ".." inside, nor at the end where ".json" follows.
  for (auto at = name.find(".."); at != std::string::npos; at = name.find("..")) {
    name[at + 1] = '_';
    changed = true;
  }
  if (!name.empty() && name.back() == '.') {
    name.back() = '_';
    changed = true;
  }
  if (changed) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "-%08x", static_cast<unsigned>(fnv1a(host)));
    name += hash;
  }
  return storage::managebac_path("session_" + name + ".json");
}

// A null drop_stale is replaced by a no-op, so the methods call drop_stale_ without checking it.
CoursesService::CoursesService(Config& cfg, const Clock& clock, DropStale drop_stale,
                               CoursesOptions options)
    : cfg_(cfg),
      clock_(clock),
      drop_stale_(drop_stale ? std::move(drop_stale) : [](const Stale&) {}),
      options_(options) {}

CoursesService::~CoursesService() = default;

std::string CoursesService::_base_url() const {
  return cfg_.read([](const ConfigValues& v) { return v.managebac_base_url; });
}

std::string CoursesService::host_key() const {
  return storage::host_key(_base_url());
}

// Returns the held client when it already talks to the origin now configured. Otherwise it builds
// one for that origin, restores its cookies from the session file and replaces the held client,
// all under mutex_ so two callers cannot build two.
CoursesService::ClientPtr CoursesService::_client_ready() {
  std::lock_guard lock(mutex_);
  const std::string base = managebac::site_origin(_base_url());
  if (client_ && client_->base_url() == base) return client_;
  // No client yet, or the address was changed without a new login: the held
  // client, its cookies and its grades belong to the old site.
  const AdvancedSettings& advanced = cfg_.advanced();
  auto client = std::make_shared<ManageBacClient>(base, advanced.timeouts.managebac,
                                                  advanced.ca_file, clock_);
  // A missing or damaged session file just means no stored cookies.
  const json stored = filestore::load_json(
      managebac_session_path(storage::host_key(client->base_url())), json::object());
  client->restore_session_cookies(member(stored, "cookies"));
  // Grades are dropped only when a client is being replaced, since they belong to the old site.
  if (client_) grades_.reset();
  client_ = std::move(client);
  return client_;
}

// Writes the client's cookies to the host's session file and narrows its permissions to owner read
// and write. Any failure is only logged, so a login still succeeds when the file cannot be
// written.
void CoursesService::_save_session(ManageBacClient& client, const std::string& host) const {
  try {
    const fs::path path = managebac_session_path(host);
    filestore::save_json(path, json{{"cookies", client.session_cookies()}});
    // Live cookies: owner-only, whatever the file store's defaults become.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
  } catch (...) {
    logutil::warn("ManageBac 会话文件未能保存: " + current_kind_name());
  }
}

// Returns a logged-in client, logging in only when the held client's session has ended.
CoursesService::ClientPtr CoursesService::_session(std::optional<std::string> password) {
  ClientPtr client = _client_ready();
  try {
    if (client->is_logged_in()) return client;
  } catch (...) {
    // An unreachable or odd "/student" counts as no session.
  }
  // The password and the session file are those of the site this client
  // talks to, whatever the settings say by now.
  const std::string& base = client->base_url();
  const std::string email = cfg_.read([](const ConfigValues& v) { return v.managebac_email; });
  // The password argument wins. An absent or empty one falls back to the secret stored for this
  // client's base URL; with neither, LoginRequiredError is thrown before any network login.
  std::string secret = password.value_or("");
  if (secret.empty()) secret = secrets::get(secrets::key::managebac(base)).value_or("");
  if (secret.empty()) throw LoginRequiredError(kPlatform);

  // A failed login throws out of here, before the password or the cookies are stored.
  client->login(email, secret);
  try {
    secrets::set(secrets::key::managebac(base), secret);
  } catch (...) {
    logutil::warn("ManageBac 密码未能保存到 settings.yaml: " + current_kind_name());
  }
  _save_session(*client, storage::host_key(base));
  return client;
}

void CoursesService::ensure_login(std::optional<std::string> password) {
  _session(std::move(password));
}

// Logs in on a fresh client that is not held, and stores the password for its site only after the
// login succeeded, so a wrong password throws before anything is saved.
CoursesService::ClientPtr CoursesService::_proven_client(const std::string& base,
                                                         const std::string& email,
                                                         const std::string& password) const {
  const AdvancedSettings& advanced = cfg_.advanced();
  auto client = std::make_shared<ManageBacClient>(base, advanced.timeouts.managebac,
                                                  advanced.ca_file, clock_);
  client->login(email, password);
  secrets::set(secrets::key::managebac(client->base_url()), password);
  return client;
}

// Proves the new password against the configured site and stores it. The held client, which may
// already be logged in, is left as it is.
void CoursesService::change_password(const std::string& password) {
  const auto [base, email] = cfg_.read(
      [](const ConfigValues& v) { return std::pair(v.managebac_base_url, v.managebac_email); });
  _proven_client(base, email, password);
}

// Strips the address and the email. Settings change only after the login on the new client has
// succeeded.
void CoursesService::login(const std::string& base_url, const std::string& email,
                           const std::string& password) {
  const std::string base = text::strip(base_url);
  const std::string account = text::strip(email);
  ClientPtr client = _proven_client(base, account, password);
  cfg_.update([&](ConfigValues& v) {
    v.managebac_base_url = base;
    v.managebac_email = account;
  });
  {
    // The proven client replaces the held one at once, so later calls use the new account without
    // another login.
    std::lock_guard lock(mutex_);
    client_ = client;
    // Grades of the account held before must not show for the new one.
    grades_.reset();
  }
  _save_session(*client, storage::host_key(client->base_url()));
}

json CoursesService::classes() {
  return _session()->get_classes();
}

// Asks only for upcoming and overdue deadlines within `days` days and turns each into a flat map.
json CoursesService::deadlines(int days) {
  json out = json::array();
  for (const managebac::Deadline& d : _session()->get_deadlines({"upcoming", "overdue"}, days))
    out.push_back(deadline_map(d));
  return out;
}

// Fetches every class's tasks, with class_pause_seconds passed to the client, and saves them to
// the cache with the current time. It then answers with, and publishes, what the cache reads back.
json CoursesService::_fetch_tasks(const std::string& host) {
  const auto tasks = _session()->get_all_tasks(options_.class_pause_seconds);
  std::vector<storage::CachedTask> rows;
  rows.reserve(tasks.size());
  for (const managebac::Task& t : tasks)
    rows.push_back(cache_row(t));
  storage::save_tasks_cache(host, rows, clock_);
  // Read back: the cache gives the task maps in their order.
  json list = storage::load_tasks_cache(host);
  _publish_managebac(list);
  return list;
}

// With IfStale and a non-empty cache younger than 21,600 seconds, the cache answers. A cache saved
// 3 hours ago is returned; one saved 7 hours ago, or any call with Force, asks the site again.
json CoursesService::all_tasks(Refresh refresh) {
  try {
    const std::string host = host_key();
    if (refresh == Refresh::IfStale) {
      if (const auto updated = storage::tasks_cache_age(host)) {
        const double age = std::chrono::duration<double>(clock_.now() - updated->instant()).count();
        json cached = storage::load_tasks_cache(host);
        if (age < kTaskCacheSeconds && !cached.empty()) {
          _publish_managebac(cached);
          return cached;
        }
      }
    }
    try {
      json fetched = _fetch_tasks(host);
      // An empty fetch falls through to the shared school file, just as a failed one does.
      if (!fetched.empty()) return fetched;
    } catch (...) {
      logutil::warn("ManageBac 作业抓取失败, 改用共用文件里的数据: " +
                    text::cut(current_message(), 120));
    }
    // A failed or empty fetch never answers from a stale local cache.
    return sharedschool::managebac_tasks_for_tll(paths::root(), clock_);
  } catch (...) {
    // Any failure outside that inner try, such as in reading the cache, is logged and answers an
    // empty list, so callers get no exception from here.
    logutil::exc("ManageBac 作业列表读取失败");
    return json::array();
  }
}

// Writes the ManageBac section of the shared school file: one course per distinct non-empty
// class_id, named after its first task, with no grade. A failure is logged and never reaches the
// caller.
void CoursesService::_publish_managebac(const json& tasks) const {
  try {
    json courses = json::array();
    std::set<std::string> seen;
    for (const json& task : tasks) {
      const std::string id = text_of(member(task, "class_id"));
      if (id.empty() || !seen.insert(id).second) continue;
      courses.push_back(json{{"class_id", id},
                             {"class_name", text_of(member(task, "class_name"))},
                             {"grade", nullptr}});
    }
    sharedschool::update(
        json{{"managebac", sharedschool::managebac_section(courses, tasks, clock_)}}, paths::root(),
        clock_);
  } catch (...) {
    logutil::warn("School 文件未能更新(ManageBac 部分): " + current_kind_name());
  }
}

// Reads the task list through all_tasks, so it may fetch when the cache is stale, and marks each
// of the class's tasks for the view.
json CoursesService::class_tasks(const std::string& class_id) {
  const std::set<std::string> done = done_keys();
  json tasks = json::array();
  for (const json& task : all_tasks()) {
    if (text_of(member(task, "class_id")) == class_id) tasks.push_back(task_for_view(task, done));
  }
  return tasks;
}

// Never fetches. It answers with the local cache if that is non-empty, else the shared school
// file, and gives an empty list on any error.
json CoursesService::held_tasks() const {
  try {
    json cached = storage::load_tasks_cache(host_key());
    if (!cached.empty()) return cached;
    return sharedschool::managebac_tasks_for_tll(paths::root(), clock_);
  } catch (...) {
    return json::array();
  }
}

// Stale views are dropped before the forced fetch, so they are dropped even when the fetch falls
// back or fails.
json CoursesService::refresh_tasks() {
  drop_stale_(stale::after_tasks_refreshed());
  return all_tasks(Refresh::Force);
}

json CoursesService::grades(Refresh refresh) {
  if (refresh == Refresh::IfStale) {
    std::lock_guard lock(mutex_);
    // Grades fetched 1,800 seconds ago are returned from memory. At 3,600 seconds or more, or with
    // Force, they are fetched again.
    if (grades_ && clock_.monotonic() - grades_->fetched_at < kGradesSeconds) {
      return grades_->by_class;
    }
  }
  const ClientPtr client = _session();
  // The fetch runs without the mutex held, so other calls are not blocked while it waits on the
  // network.
  json by_class = client->get_overall_grades();
  std::lock_guard lock(mutex_);
  // A login to another account meanwhile replaced the client: these grades are
  // the old account's and are not kept.
  if (client == client_) grades_ = Grades{clock_.monotonic(), by_class};
  return by_class;
}

json CoursesService::class_files(const std::string& class_id) {
  return _session()->get_class_files(class_id);
}

json CoursesService::class_discussions(const std::string& class_id) {
  return _session()->get_class_discussions(class_id);
}

json CoursesService::discussion_detail(const std::string& class_id,
                                       const std::string& discussion_id) {
  return _session()->get_discussion_detail(class_id, discussion_id);
}

void CoursesService::post_discussion_reply(const std::string& class_id,
                                           const std::string& discussion_id,
                                           const std::string& body_html, bool is_private) {
  const std::string body = text::strip(body_html);
  // A body that is empty after stripping is refused before any session is opened; the stripped
  // text is what gets posted.
  if (body.empty()) throw TessalyError("回复内容不能为空");
  _session()->post_discussion_reply(class_id, discussion_id, body, is_private,
                                    /*notify_by_email=*/false);
  drop_stale_(stale::after_discussion_reply());
}

json CoursesService::class_events(const std::string& class_id) {
  return _session()->get_class_events(class_id);
}

json CoursesService::class_units(const std::string& class_id) {
  return _session()->get_class_units(class_id);
}

json CoursesService::task_detail(const std::string& class_id, const std::string& task_id) {
  return _session()->get_task_detail(class_id, task_id);
}

json CoursesService::cas_overview() {
  return _session()->get_cas_overview();
}

json CoursesService::ee_overview() {
  return _session()->get_ee_overview();
}

// Checks both ids without opening a session, so task_pick_and_submit can refuse bad ids before the
// file dialog opens.
std::pair<std::string, std::string> CoursesService::submission_ids(
    const std::string& class_id, const std::string& task_id) const {
  return {managebac::checked_id(class_id, "课程"), managebac::checked_id(task_id, "任务")};
}

// Submits through a TaskSubmission on the logged-in client, then drops views of that task. A
// failed submission throws before anything is dropped.
std::string CoursesService::submit_task(const std::string& class_id, const std::string& task_id,
                                        const fs::path& file) {
  const ClientPtr client = _session();
  std::string message = managebac::TaskSubmission(*client, options_.search_pause_seconds)
                            .submit(class_id, task_id, file);
  drop_stale_(stale::after_task_submitted(class_id, task_id));
  return message;
}

// Saves one of the two order lists, named by a pointer to member. ["a", "", "b"] saves ["a", "b"]
// and returns 2; the new list replaces the stored one.
std::size_t CoursesService::_save_order(std::vector<std::string> ConfigValues::*field,
                                        std::vector<std::string> items) {
  std::erase_if(items, [](const std::string& item) { return item.empty(); });
  const std::size_t saved = items.size();
  cfg_.update_and_save([&](ConfigValues& v) { v.*field = std::move(items); });
  drop_stale_(stale::after_order_saved());
  return saved;
}

std::size_t CoursesService::save_class_order(std::vector<std::string> class_ids) {
  return _save_order(&ConfigValues::course_class_order, std::move(class_ids));
}

std::size_t CoursesService::save_task_order(std::vector<std::string> task_keys) {
  return _save_order(&ConfigValues::task_order, std::move(task_keys));
}

namespace {

// Stored {key, created} rows as the settings page lists them: the key split
// into the title and the due time.
json keyed_items(const json& rows) {
  json items = json::array();
  for (const json& row : rows) {
    const std::string key = text_of(member(row, "key"));
    // Each key is split back into the title and the due time it was built from.
    deadlines::DismissalParts parts = deadlines::split_dismissal_key(key);
    items.push_back(json{{"key", key},
                         {"title", std::move(parts.title)},
                         {"due_at", std::move(parts.due_at)},
                         {"created", text_of(member(row, "created"))}});
  }
  return items;
}

// An empty key is refused with ValueError; any other key is returned as it is.
const std::string& checked_key(const std::string& key) {
  if (key.empty()) throw ValueError("截止事项的标识不能为空");
  return key;
}

}  // namespace

// Dismissals and done marks are stored per host key, so each site keeps its own.
void CoursesService::dismiss(const std::string& key) {
  storage::ddl_dismiss(host_key(), checked_key(key), clock_);
}

void CoursesService::restore(const std::string& key) {
  storage::ddl_restore(host_key(), checked_key(key), clock_);
  drop_stale_(stale::after_dismissal_restored());
}

std::set<std::string> CoursesService::dismissed_keys() const {
  return storage::ddl_dismissed_keys(host_key());
}

// A title that is blank after stripping is refused. The key built from the title and due time is
// stored and returned, so the page can undo the mark later.
std::string CoursesService::mark_done(const std::string& title, const std::string& due_at) {
  if (text::strip(title).empty()) throw ValueError("要标记完成的作业没有标题");
  std::string key = deadlines::done_key(title, due_at);
  storage::ddl_mark_done(host_key(), key, clock_);
  drop_stale_(stale::after_task_marked());
  return key;
}

void CoursesService::unmark_done(const std::string& key) {
  storage::ddl_unmark_done(host_key(), checked_key(key), clock_);
  drop_stale_(stale::after_task_marked());
}

std::set<std::string> CoursesService::done_keys() const {
  return storage::ddl_done_keys(host_key());
}

json CoursesService::done_list() const {
  return keyed_items(storage::ddl_done_rows(host_key()));
}

json CoursesService::dismissed_list() const {
  return keyed_items(storage::ddl_dismissed_rows(host_key()));
}

// Builds the courses page. classes, all_tasks and grades may each call ManageBac; the filtering
// and sorting after them happen locally.
json CoursesService::courses_view() {
  const json class_map = classes();
  const json tasks = all_tasks();
  const json grade_map = grades();
  const auto [class_order, task_order] = cfg_.read(
      [](const ConfigValues& v) { return std::pair(v.course_class_order, v.task_order); });
  const std::set<std::string> dismissed = dismissed_keys();
  const std::set<std::string> done = done_keys();
  const deadlines::Window window(clock_.now());

  std::vector<json> upcoming, past;
  for (const json& task : tasks) {
    const std::string due = text_of(member(task, "due_at"));
    // Undated tasks always show; a due time that does not parse is kept too.
    if (!due.empty() && !window.contains(due).value_or(true)) continue;
    if (dismissed.contains(dismissal_key(task))) continue;
    json shown = task_for_view(task, done);
    // A task the student marked done leaves both lists.
    if (shown["done"].get<bool>()) continue;
    (docvalue::truthy(member(task, "past_due")) ? past : upcoming).push_back(std::move(shown));
  }
  // Upcoming tasks sort by the student's saved order first, then by due time as text. With order
  // ["k2"], task k2 comes first and the rest follow by due time.
  std::stable_sort(upcoming.begin(), upcoming.end(), [&](const json& a, const json& b) {
    return std::pair(rank(task_order, dismissal_key(a)), text_of(member(a, "due_at"))) <
           std::pair(rank(task_order, dismissal_key(b)), text_of(member(b, "due_at")));
  });
  // Past tasks put the latest due time first, comparing the text; stable_sort keeps tasks with
  // equal due times in cache order.
  std::stable_sort(past.begin(), past.end(), [](const json& a, const json& b) {
    return text_of(member(a, "due_at")) > text_of(member(b, "due_at"));
  });

  std::vector<json> class_list;
  for (const auto& [id, name] : class_map.items()) {
    // A class's grade is looked up by its name in the grades map, not by its id.
    const json& grade = member(grade_map, text_of(name));
    class_list.push_back(json{{"id", id}, {"name", name}, {"grade", grade}});
  }
  // Classes sort by their place in the saved class order, then by name.
  std::stable_sort(class_list.begin(), class_list.end(), [&](const json& a, const json& b) {
    return std::pair(rank(class_order, a["id"].get<std::string>()), text_of(a["name"])) <
           std::pair(rank(class_order, b["id"].get<std::string>()), text_of(b["name"]));
  });

  // Each task list is cut to 60 after sorting, so the cut keeps the highest-ranked entries.
  return json{{"classes", json(std::move(class_list))},
              {"tasks_upcoming", first(std::move(upcoming), kViewTasks)},
              {"tasks_past", first(std::move(past), kViewTasks)},
              {"grades", grade_map}};
}

}  // namespace tessalykit
