/*
 * Connects the credential store, the settings and the on-disk MoodMirror to the remote mood
 * service client. Login and registration share _sign_in, which sends the request, claims the
 * mirror for the answered account, stores the token and user name, and then runs sync. add_entry
 * and delete_entry write a dirty entry to the mirror before syncing, so a failed or refused sync
 * leaves the change queued for a later one. status and month read only the mirror. recommend,
 * profile and catalog need a stored token; catalog keeps its answer in the mirror's state file.
 */
#include "tessalykit/app/mood/lumvi_service.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"
#include "tessalykit/lumvi/mood_entry.h"
#include "tessalykit/secrets.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

using docvalue::member;
using docvalue::text_of;

// Most live entries month() returns under "recent", taken from the newest end.
constexpr std::size_t kRecent = 60;

// Rejects a new entry before anything is stored. The date must parse and be no later than today by
// the injected clock, the mood must be a known key, level must be 1..4 and percent 0..100.
// add_entry has already turned a zero level into the default, but a negative level still fails
// here.
void check_new_entry(const std::string& date, const std::string& mood, long long level,
                     long long percent, const Clock& clock) {
  const auto day = Date::parse(date);
  if (!day) throw TessalyError("日期格式应为 YYYY-MM-DD");
  if (*day > Date::today(clock)) throw TessalyError("心情日期不能是未来");
  if (!lumvi::is_mood_key(mood)) throw TessalyError("未知的心情类型");
  if (level < 1 || level > 4) throw TessalyError("强度等级应为 1-4");
  if (percent < 0 || percent > 100) throw TessalyError("强度百分比应为 0-100");
}

// Sorts by date, then time of day (entries without one first).
void sort_by_day(std::vector<json>& entries) {
  // A stable sort, so entries with equal date and time keep their mirror order. Date texts compare
  // as strings, which orders YYYY-MM-DD correctly.
  std::stable_sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
    const std::string da = text_of(a["date"]), db = text_of(b["date"]);
    if (da != db) return da < db;
    return text_of(a["at"]) < text_of(b["at"]);
  });
}

// Whole seconds since the clock's epoch; catalog() compares and stores this as catalog_ts.
long long unix_seconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

}  // namespace

// Only references are kept, so the Config and the Clock must outlive the service.
LumviService::LumviService(Config& cfg, const Clock& clock) : cfg_(cfg), clock_(clock) {}

// Built anew on each call from the current settings, so a changed base URL or CA file takes effect
// at the next request. An empty base URL means DEFAULT_SITE.
lumvi::LumviClient LumviService::_client() const {
  const std::string& site = cfg_.advanced().lumvi_base_url;
  return lumvi::LumviClient(site.empty() ? lumvi::DEFAULT_SITE : site, 30, cfg_.advanced().ca_file);
}

// Read from the store on every call. With no token, sync, recommend, profile and catalog raise
// here before any request is sent.
std::string LumviService::_token() const {
  const auto token = secrets::get(secrets::key::LUMVI_TOKEN);
  if (!token) throw LoginRequiredError("lumvi");
  return *token;
}

// Clears only the token and the user name; the mirror files and cursor stay, so the same account
// logging in again resumes from its cursor.
void LumviService::_forget_login() {
  secrets::remove(secrets::key::LUMVI_TOKEN);
  cfg_.update_and_save([](ConfigValues& v) { v.lumvi_username.clear(); });
}

// Three cases. If the owner equals the account, nothing happens. If the owner is empty, the
// current files are adopted without moving. Otherwise the old files are moved away first. For
// example, with owner "a" and account "b", a's files go to set-aside/a-<time>/ and the new state
// holds only {account: b}, with an empty cursor.
void LumviService::_claim_mirror(MoodMirror& mirror, const std::string& account) {
  const std::string owner = mirror.account();
  if (owner == account) return;
  if (!owner.empty()) {
    const fs::path aside = mirror.set_aside(owner);
    logutil::log("lumvi: another account signed in; the previous mirror was set aside in " +
                 aside.filename().string());
  }
  mirror.set_state({{"account", account}});
}

// Everything comes from one read of the mirror. today_count skips tombstones, but pending counts
// every dirty entry, deletions included. logged_in only tells whether a token is stored, not
// whether the service still accepts it.
json LumviService::status() const {
  const MoodMirror mirror(clock_);
  const std::string today = Date::today(clock_).iso();
  long long today_count = 0, pending = 0;
  for (const json& e : mirror.entries()) {
    if (e["deleted"] == false && e["date"] == today) ++today_count;
    if (e["dirty"] == true) ++pending;
  }
  return json{{"logged_in", secrets::get(secrets::key::LUMVI_TOKEN).has_value()},
              {"username", cfg_.read([](const ConfigValues& v) { return v.lumvi_username; })},
              {"today_count", today_count},
              {"pending", pending},
              {"server_time", mirror.cursor()}};
}

// The callback does the actual request, so login and registration share the error mapping, the
// token check and the storing steps.
json LumviService::_sign_in(
    const std::string& username,
    const std::function<json(lumvi::LumviClient&, const std::string&)>& request) {
  const std::string name = text::strip(username);
  lumvi::LumviClient client = _client();
  json answer;
  try {
    answer = request(client, name);
  } catch (const lumvi::LumviAuthError&) {
    // At login a 401 is the service refusing the password, not an expired login.
    throw LoginError("澜栖用户名或密码错误");
  }
  // A reply without a non-empty token string stores nothing and leaves any earlier login in place.
  const json& token = member(answer, "token");
  if (!token.is_string() || token.get_ref<const std::string&>().empty()) {
    throw TessalyError("澜栖: 登录没有返回令牌, 请稍后再试");
  }
  // The account is the name the service answered, falling back to the name as sent.
  const json& answered = member(answer, "username");
  const std::string account =
      answered.is_string() && !answered.get_ref<const std::string&>().empty()
          ? answered.get<std::string>()
          : name;
  {
    // The claim, the token and the user name change together under the sync lock, so no concurrent
    // sync pairs the new token with the previous account's mirror.
    std::lock_guard lock(sync_mutex_);
    MoodMirror mirror(clock_);
    _claim_mirror(mirror, account);
    secrets::set(secrets::key::LUMVI_TOKEN, token.get<std::string>());
    cfg_.update_and_save([&](ConfigValues& v) { v.lumvi_username = account; });
  }
  // Called after the lock's scope ends because sync() locks the same non-recursive mutex; calling
  // it inside the scope would deadlock.
  const MoodSyncReport report = sync();
  // The streak is 0 when the answer lacks a whole number for it.
  return json{{"username", account},
              {"streak", docvalue::whole_number(member(answer, "streak")).value_or(0)},
              {"sync", report.to_json()}};
}

json LumviService::login(const std::string& username, const std::string& password) {
  return _sign_in(username, [&](lumvi::LumviClient& client, const std::string& name) {
    return client.login(name, password);
  });
}

json LumviService::register_account(const std::string& username, const std::string& password,
                                    bool agree) {
  // Checked before any client is built, so nothing is sent without agreement.
  if (!agree) throw TessalyError("需要先阅读并同意免责声明");
  return _sign_in(username, [&](lumvi::LumviClient& client, const std::string& name) {
    return client.register_user(name, password);
  });
}

// The service is told on a best-effort basis. Any std::exception is only logged, and the local
// login is cleared in every case that returns.
json LumviService::logout() {
  if (const auto token = secrets::get(secrets::key::LUMVI_TOKEN)) {
    try {
      _client().logout(*token);
    } catch (const std::exception& e) {
      logutil::warn(std::string("lumvi: the logout request failed: ") + e.what());
    }
  }
  _forget_login();
  return json{{"logged_out", true}};
}

// The token is read before the mirror is touched, so being logged out raises LoginRequiredError
// without any file change.
MoodSyncReport LumviService::sync() {
  std::lock_guard lock(sync_mutex_);
  const std::string token = _token();
  MoodMirror mirror(clock_);
  const std::string account = cfg_.read([](const ConfigValues& v) { return v.lumvi_username; });
  // Every sync re-checks ownership, so a mirror left by another account is set aside before any of
  // its dirty entries could go out with this token. An empty user name skips the check.
  if (!account.empty()) _claim_mirror(mirror, account);
  try {
    lumvi::LumviClient client = _client();
    return sync_mirror(client, mirror, token);
  } catch (const lumvi::LumviAuthError&) {
    _forget_login();
    throw TessalyError(lumvi::SESSION_EXPIRED);
  } catch (const TessalyError& e) {
    // Only an unusable service address gets here: the run reports the rest.
    return MoodSyncReport{.error = e.what()};
  }
}

json LumviService::add_entry(const std::string& date, const std::optional<std::string>& at,
                             const std::string& mood, const std::string& note,
                             std::optional<long long> level, std::optional<long long> percent) {
  // A level of 0 counts as absent, but an explicit percent of 0 is kept. For example, level=0 and
  // percent=0 give DEFAULT_LEVEL and 0.
  const long long lvl = level && *level != 0 ? *level : lumvi::DEFAULT_LEVEL;
  const long long pct = percent.value_or(lumvi::DEFAULT_PERCENT);
  check_new_entry(date, mood, lvl, pct, clock_);
  // One timestamp serves as both created_at and updated_at. A fresh uuid per call means every add
  // creates a new entry. An empty "at" is stored as null, and the note is cut to NOTE_LIMIT.
  const std::string now = now_iso(clock_);
  json entry = {{"uuid", lumvi::new_uuid()},
                {"date", date},
                {"at", at && !at->empty() ? json(*at) : json(nullptr)},
                {"mood", mood},
                {"note", text::cut(note, lumvi::NOTE_LIMIT)},
                {"intensity_level", lvl},
                {"intensity_percent", pct},
                {"deleted", false},
                {"created_at", now},
                {"updated_at", now},
                {"dirty", true}};
  // The entry is written as dirty before sync. It is re-read afterwards so the answer's dirty flag
  // shows whether the push accepted it. If the entry vanished because sync set the mirror aside,
  // the built entry is returned.
  MoodMirror mirror(clock_);
  mirror.upsert(entry);
  const MoodSyncReport report = sync();
  return json{{"entry", mirror.find(entry["uuid"].get<std::string>()).value_or(entry)},
              {"sync", report.to_json()}};
}

// The entry is kept as a tombstone rather than removed, so the push can carry the deletion. find()
// also returns deleted entries, so deleting twice marks it dirty again.
json LumviService::delete_entry(const std::string& uuid) {
  MoodMirror mirror(clock_);
  auto entry = mirror.find(uuid);
  if (!entry) throw TessalyError("记录不存在");
  (*entry)["deleted"] = true;
  (*entry)["updated_at"] = now_iso(clock_);
  (*entry)["dirty"] = true;
  mirror.upsert(*entry);
  return json{{"sync", sync().to_json()}};
}

json LumviService::month(const std::string& month) const {
  static const text::Regex pattern("[0-9]{4}-[0-9]{2}");
  // Only the shape is checked: a month number like 13 passes and simply matches no entry.
  if (!pattern.full_match(month)) throw TessalyError("月份格式应为 YYYY-MM");
  const MoodMirror mirror(clock_);
  std::vector<json> in_month, live;
  long long pending = 0;
  // The range-for keeps the returned vector alive. Each entry is copied into in_month before it is
  // moved into live. pending counts tombstones too, and the prefix test via rfind(month, 0) picks
  // that month's dates.
  for (json& e : mirror.entries()) {
    if (e["dirty"] == true) ++pending;
    if (e["deleted"] == true) continue;
    if (text_of(e["date"]).rfind(month, 0) == 0) in_month.push_back(e);
    live.push_back(std::move(e));
  }
  sort_by_day(in_month);
  sort_by_day(live);
  // The ascending sort reversed gives newest first, so cutting to kRecent keeps the most recent.
  // Ties come out in reverse mirror order.
  std::reverse(live.begin(), live.end());
  if (live.size() > kRecent) live.resize(kRecent);
  return json{{"month", month},
              {"entries", in_month},
              {"recent", live},
              {"pending", pending},
              {"server_time", mirror.cursor()}};
}

json LumviService::recommend(const std::string& mood) const {
  // The mood key is checked locally before the token is read or anything is sent.
  if (!lumvi::is_mood_key(mood)) throw TessalyError("未知的心情类型");
  return _client().recommend(_token(), mood);
}

json LumviService::profile() const {
  return _client().profile(_token());
}

json LumviService::catalog(Refresh refresh) const {
  MoodMirror mirror(clock_);
  const long long now = unix_seconds(clock_);
  if (refresh == Refresh::IfStale) {
    const std::string stored = mirror.state("catalog_json");
    const auto stamp = docvalue::whole_number(json(mirror.state("catalog_ts")));
    // The cache is used only when its stamp is a whole number and its age lies in [0,
    // CATALOG_TTL). Stored at 1000, a now of 87399 gives age 86399 and serves the cache, while
    // 87400 fetches again. A negative age, from a clock that moved back, also refetches.
    if (!stored.empty() && stamp && now - *stamp >= 0 && now - *stamp < CATALOG_TTL) {
      json cached = json::parse(stored, nullptr, false);
      // Cached text that no longer parses falls through to a new fetch.
      if (!cached.is_discarded()) return cached;
    }
  }
  const json answer = _client().catalog(_token());
  // The answer and its time go into one state write.
  mirror.set_state({{"catalog_json", dump_compact(answer)}, {"catalog_ts", std::to_string(now)}});
  return answer;
}

}  // namespace tessalykit
