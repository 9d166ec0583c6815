#include "tests/fakes/lumvi/fake_lumvi.h"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <random>
#include <stdexcept>
#include <utility>

#include "tessalykit/docvalue.h"
#include "tessalykit/lumvi/mood_entry.h"
#include "tessalykit/timeutil.h"
#include "tests/fakes/serving.h"

namespace tessalykit::fakes {
namespace {

constexpr const char* kApi = "/api/v1/";

// The path below the API root: "sync/pull/".
std::string endpoint_of(const httplib::Request& req) {
  const std::string api = kApi;
  // Paths outside the API root are kept whole, so counters and canned answers for them are keyed
  // by the full path.
  return req.path.rfind(api, 0) == 0 ? req.path.substr(api.size()) : req.path;
}

void answer(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  // Bodies are serialised compactly, and every answer, errors included, carries the same JSON
  // content type.
  res.set_content(dump_compact(body), "application/json; charset=utf-8");
}

void refuse_with(httplib::Response& res, int status, const std::string& error) {
  answer(res, json{{"error", error}}, status);
}

// "+08:00" -> 28800; anything unreadable counts as UTC.
int zone_seconds(const std::string& zone) {
  // Only the exact shape sign, two digits, colon, two digits is read. For example, "-05:30" gives
  // -(5*3600 + 30*60) = -19800, and "0800" gives 0.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return 0;
  try {
    const int seconds = std::stoi(zone.substr(1, 2)) * 3600 + std::stoi(zone.substr(4, 2)) * 60;
    return zone[0] == '-' ? -seconds : seconds;
  } catch (const std::exception&) {
    return 0;
  }
}

std::int64_t micros_of(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

bool whole_in(const json& v, long long low, long long high) {
  // Only JSON integers count, so 2.0 or "2" is refused even though the value is in range.
  if (!v.is_number_integer()) return false;
  const long long n = v.get<long long>();
  return n >= low && n <= high;
}

// Why an entry cannot be stored, or empty when it can.
std::string invalid_reason(const json& e) {
  // Checks run in a fixed order and the first failure's text is returned. The uuid is checked by
  // the push handler before this is called, and note is never checked.
  if (!e.is_object()) return "条目应为对象";
  const json& date = docvalue::member(e, "date");
  if (!date.is_string() || !Date::parse(date.get<std::string>())) return "日期格式错误";
  const json& mood = docvalue::member(e, "mood");
  if (!mood.is_string() || !lumvi::is_mood_key(mood.get<std::string>())) return "未知的心情";
  if (!whole_in(docvalue::member(e, "intensity_level"), 1, 4)) return "强度等级应为 1-4";
  if (!whole_in(docvalue::member(e, "intensity_percent"), 0, 100)) return "强度百分比应为 0-100";
  const json& updated = docvalue::member(e, "updated_at");
  if (!updated.is_string() || !parse_iso(updated.get<std::string>())) return "updated_at 格式错误";
  return {};
}

// The instant of an entry's updated_at; the earliest time when it has none.
SystemTime updated_of(const json& e) {
  const json& v = docvalue::member(e, "updated_at");
  const auto t = v.is_string() ? parse_iso(v.get<std::string>()) : std::nullopt;
  // The minimum time makes an entry without a readable updated_at lose to any stored entry that
  // has one.
  return t.value_or(SystemTime::min());
}

json wire_of(const json& e) {
  // Only these fields reach the journal, and any others in the entry are dropped. Missing note,
  // level and percent get defaults, and deleted is normalised to a boolean.
  return json{{"uuid", docvalue::member(e, "uuid")},
              {"date", docvalue::member(e, "date")},
              {"at", docvalue::member(e, "at")},
              {"mood", docvalue::member(e, "mood")},
              {"note", e.value("note", json(""))},
              {"intensity_level", e.value("intensity_level", json(lumvi::DEFAULT_LEVEL))},
              {"intensity_percent", e.value("intensity_percent", json(lumvi::DEFAULT_PERCENT))},
              {"deleted", docvalue::truthy(docvalue::member(e, "deleted"))},
              {"updated_at", docvalue::member(e, "updated_at")}};
}

const char* badge_of(int streak) {
  const char* name = nullptr;
  // Keeps the last badge in list order whose day count the streak reaches, and returns null when
  // none is reached.
  for (const auto& b : lumvi::STREAK_BADGES) {
    if (streak >= b.days) name = b.name;
  }
  return name;
}

// Suggestions by mood: what the service recommends after an entry.
json suggestions_for(const lumvi::MoodKind& m) {
  // The choice depends only on the sign of valence: three suggestions for positive, three for
  // negative and two for zero.
  if (m.valence > 0) {
    return json::array(
        {{{"kind", "记录"},
          {"title", "写下三件好事"},
          {"text", "把让你" + std::string(m.label) + "的事情写下来, 以后翻看时会很温暖。"}},
         {{"kind", "分享"}, {"title", "和朋友分享"}, {"text", "给今天帮助过你的人发一句谢谢。"}},
         {{"kind", "运动"}, {"title", "出去走走"}, {"text", "趁着好心情散步十五分钟。"}}});
  }
  if (m.valence < 0) {
    return json::array(
        {{{"kind", "呼吸"},
          {"title", "4-7-8 呼吸"},
          {"text", "吸气 4 秒, 屏息 7 秒, 呼气 8 秒, 重复四次。"}},
         {{"kind", "休息"}, {"title", "给自己十分钟"}, {"text", "放下手机, 喝杯温水, 看看窗外。"}},
         {{"kind", "倾诉"},
          {"title", "找人聊聊"},
          {"text", "和信任的同学、家人或心理老师说说" + std::string(m.label) + "的感受。"}}});
  }
  return json::array(
      {{{"kind", "觉察"}, {"title", "身体扫描"}, {"text", "从头到脚留意身体的感觉, 不评判。"}},
       {{"kind", "记录"}, {"title", "写一句话"}, {"text", "此刻脑海里最明显的念头是什么?"}}});
}

json catalog_answer() {
  json moods = json::array();
  for (const auto& m : lumvi::MOODS) {
    moods.push_back({{"key", m.key},
                     {"label", m.label},
                     {"emoji", m.emoji},
                     {"color", m.colour},
                     {"valence", m.valence}});
  }
  json levels = json::array();
  for (std::size_t i = 0; i < lumvi::LEVEL_NAMES.size(); ++i)
    levels.push_back({{"level", i + 1}, {"name", lumvi::LEVEL_NAMES[i]}});
  json badges = json::array();
  for (const auto& b : lumvi::STREAK_BADGES)
    badges.push_back({{"days", b.days}, {"name", b.name}});
  const json activities = json::parse(R"([
    {"id": "breath", "title": "三分钟呼吸", "text": "跟着节奏慢慢呼吸, 让身体先安静下来。",
     "moods": ["anxious", "angry", "tired"]},
    {"id": "walk", "title": "校园散步", "text": "绕操场走两圈, 留意看到的五种颜色。",
     "moods": ["numb", "sad", "calm"]},
    {"id": "gratitude", "title": "感恩清单", "text": "写下今天值得感谢的三件小事。",
     "moods": ["happy", "grateful", "lonely"]},
    {"id": "music", "title": "一首歌的时间", "text": "戴上耳机听一首喜欢的歌, 什么也不做。",
     "moods": ["excited", "tired", "sad"]},
    {"id": "letter", "title": "给朋友的便条", "text": "给很久没联系的朋友写几句话。",
     "moods": ["lonely", "grateful"]}])");
  return json{{"version", 1},
              {"moods", moods},
              {"levels", levels},
              {"badges", badges},
              {"activities", activities}};
}

}  // namespace

FakeLumvi::FakeLumvi(FakeLumviOptions options)
    : options_(std::move(options)),
      zone_seconds_(zone_seconds(options_.zone)),
      server_(std::make_unique<httplib::Server>()) {
  // Routes are registered here, before start(), so the server never runs without its handlers.
  _routes();
}

FakeLumvi::~FakeLumvi() {
  stop();
}

std::string FakeLumvi::start(int port) {
  // Blocks until the server is listening; with port 0 the port actually bound is stored, so
  // base_url() is valid afterwards.
  port_ = serve_in_thread(*server_, thread_, "127.0.0.1", port, "fake mood journal");
  return base_url();
}

void FakeLumvi::stop() {
  server_->stop();
  // The join is skipped when no serving thread is running, so stop() may run both explicitly and
  // from the destructor.
  if (thread_.joinable()) thread_.join();
}

std::string FakeLumvi::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeLumvi::add_user(const std::string& name, const std::string& password) {
  std::lock_guard lock(mutex_);
  // An existing account keeps its journal but gets the new password and a fresh joined_at.
  Account& a = accounts_[name];
  a.password = password;
  a.joined_at = now_iso();
}

std::string FakeLumvi::issue_token(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!accounts_.count(name)) throw std::invalid_argument("no such account: " + name);
  return _new_token(name);
}

void FakeLumvi::accept_token(const std::string& name, const std::string& token) {
  std::lock_guard lock(mutex_);
  if (!accounts_.count(name)) throw std::invalid_argument("no such account: " + name);
  // A token already mapped to another account is moved to this one.
  tokens_[token] = name;
}

std::string FakeLumvi::_new_token(const std::string& name) {
  // The caller holds mutex_, which guards token_counter_ and tokens_. The counter makes each token
  // unique within this server, and the random part makes tokens differ between runs.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string token =
      "lv" + std::to_string(++token_counter_) + "." + std::to_string(rng()) + "+/=";
  tokens_[token] = name;
  return token;
}

void FakeLumvi::seed(const std::string& name, const std::vector<json>& entries) {
  std::lock_guard lock(mutex_);
  // at() throws std::out_of_range for an unknown account. Entries skip validation and the
  // later-writer rule, and are only normalised by wire_of.
  Account& a = accounts_.at(name);
  for (const json& e : entries)
    _store(a, wire_of(e));
}

std::vector<json> FakeLumvi::journal(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<json> out;
  const auto it = accounts_.find(name);
  if (it == accounts_.end()) return out;
  // Iterating by_stamp gives server-time order; by_uuid holds the entry itself.
  for (const auto& [stamp, uuid] : it->second.by_stamp)
    out.push_back(it->second.by_uuid.at(uuid).entry);
  return out;
}

std::string FakeLumvi::peek_server_time() const {
  std::lock_guard lock(mutex_);
  const std::int64_t now = micros_of(std::chrono::system_clock::now());
  // Uses the same rule as _next_stamp without advancing last_stamp_, so the next stamp given out
  // is at least this value.
  return _format(std::max(now, last_stamp_ + 1));
}

void FakeLumvi::set_delay_ms(int ms) {
  std::lock_guard lock(mutex_);
  options_.delay_ms = ms;
}

void FakeLumvi::set_reject_tokens(bool on) {
  std::lock_guard lock(mutex_);
  reject_tokens_ = on;
}

void FakeLumvi::set_rate_limited(bool on) {
  std::lock_guard lock(mutex_);
  rate_limited_ = on;
}

void FakeLumvi::refuse(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  refused_.insert(uuid);
}

void FakeLumvi::on_next_push(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  push_hook_ = std::move(hook);
}

void FakeLumvi::set_canned(const std::string& endpoint, int status, std::string body, int after) {
  std::lock_guard lock(mutex_);
  if (status == 0) {
    canned_.erase(endpoint);
  } else {
    // `after` is counted down by the pre-routing handler. For example, after=2 lets two requests
    // pass normally, and the third and every later one get the canned answer until it is cleared.
    canned_[endpoint] = {status, std::move(body), after};
  }
}

int FakeLumvi::requests(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  const auto it = requests_.find(endpoint);
  return it == requests_.end() ? 0 : it->second;
}

int FakeLumvi::total_requests() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::vector<std::string> FakeLumvi::pull_queries() const {
  std::lock_guard lock(mutex_);
  return pull_queries_;
}

std::vector<std::size_t> FakeLumvi::pull_sizes() const {
  std::lock_guard lock(mutex_);
  return pull_sizes_;
}

std::vector<std::size_t> FakeLumvi::push_sizes() const {
  std::lock_guard lock(mutex_);
  return push_sizes_;
}

json FakeLumvi::last_body(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  const auto it = last_bodies_.find(endpoint);
  return it == last_bodies_.end() ? json() : it->second;
}

std::string FakeLumvi::last_header(const std::string& endpoint, const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = last_headers_.find(endpoint);
  if (it == last_headers_.end()) return {};
  const auto h = it->second.find(name);
  return h == it->second.end() ? std::string() : h->second;
}

std::int64_t FakeLumvi::_next_stamp() {
  const std::int64_t now = micros_of(std::chrono::system_clock::now());
  // Stamps strictly increase even when the clock stalls or steps back. For example, with
  // last_stamp_ 100 and now 100, the result is 101.
  last_stamp_ = std::max(now, last_stamp_ + 1);
  return last_stamp_;
}

std::string FakeLumvi::_format(std::int64_t stamp) const {
  // Shifting the UTC stamp by the zone offset and formatting it with gmtime gives local wall-clock
  // fields. For example, stamp 0 with "+08:00" gives "1970-01-01T08:00:00.000000+08:00".
  const std::int64_t local = stamp + std::int64_t{zone_seconds_} * 1000000;
  const std::time_t seconds = static_cast<std::time_t>(local / 1000000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<long long>(local % 1000000));
  // An offset of zero from any text other than "+00:00" (for example an unreadable zone or
  // "-00:00") is written as "Z".
  const bool utc = zone_seconds_ == 0 && options_.zone != "+00:00";
  return std::string(text) + (utc ? "Z" : options_.zone);
}

void FakeLumvi::_store(Account& account, json entry) {
  const std::string uuid = entry["uuid"].get<std::string>();
  if (const auto it = account.by_uuid.find(uuid); it != account.by_uuid.end()) {
    // Dropping the old stamp keeps each uuid in by_stamp exactly once. The new stamp moves the
    // entry past any earlier pull's `since`, so clients see the change.
    account.by_stamp.erase(it->second.stamp);
  }
  const std::int64_t stamp = _next_stamp();
  account.by_uuid[uuid] = Stored{std::move(entry), stamp};
  account.by_stamp[stamp] = uuid;
}

int FakeLumvi::_streak(const Account& account) const {
  std::set<std::string> days;
  for (const auto& [uuid, stored] : account.by_uuid) {
    // Deleted entries do not count toward the streak, and an entry without a string date is
    // ignored.
    if (!docvalue::truthy(stored.entry["deleted"]) && stored.entry["date"].is_string())
      days.insert(stored.entry["date"].get<std::string>());
  }
  Date day = Date::today();
  // A day with no entry yet today does not break the streak. For example, entries only for
  // yesterday and the day before give 2.
  if (!days.count(day.iso())) day = day.plus_days(-1);
  int streak = 0;
  while (days.count(day.iso())) {
    ++streak;
    day = day.plus_days(-1);
  }
  return streak;
}

FakeLumvi::Account* FakeLumvi::_authorised(const httplib::Request& req, httplib::Response& res) {
  const std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // The caller must hold mutex_. While reject_tokens_ is set, even a valid token gets 401.
  if (!reject_tokens_ && header.rfind(prefix, 0) == 0) {
    const auto it = tokens_.find(header.substr(prefix.size()));
    if (it != tokens_.end()) return &accounts_.at(it->second);
  }
  refuse_with(res, 401, "登录已失效");
  return nullptr;
}

void FakeLumvi::_routes() {
  auto& s = *server_;
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    int delay = 0;
    bool limited = false;
    std::optional<std::pair<int, std::string>> canned;
    {
      std::lock_guard lock(mutex_);
      const std::string endpoint = endpoint_of(req);
      ++requests_[endpoint];
      ++total_;
      auto& headers = last_headers_[endpoint];
      headers.clear();
      for (const auto& [name, value] : req.headers)
        headers[name] = value;
      delay = options_.delay_ms;
      limited = rate_limited_;
      if (const auto it = canned_.find(endpoint); it != canned_.end()) {
        if (it->second.after > 0) {
          --it->second.after;
        } else {
          canned = std::pair{it->second.status, it->second.body};
        }
      }
    }
    // The sleep happens after the lock is released, so a delayed request does not hold up other
    // requests or the test's setters.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // The rate limit is checked before canned answers, so while both are set every request gets
    // 429. A canned answer's countdown still advances during that time.
    if (limited) {
      refuse_with(res, 429, "请求过于频繁");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (canned) {
      res.status = canned->first;
      res.set_content(canned->second, "application/json; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Bodies are read after pre-routing: they are recorded once answered.
  s.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    // With exceptions off, an unparsable or empty body is recorded as a discarded JSON value
    // instead of throwing.
    last_bodies_[endpoint_of(req)] = json::parse(req.body, nullptr, false);
  });

  const std::string api = kApi;

  s.Get(api + "ping/", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    answer(res, {{"ok", true}, {"server_time", _format(_next_stamp())}});
  });

  s.Post(api + "login/", [this](const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    // A body that is not an object yields an empty name and password, which is then refused like
    // any unknown account.
    const std::string name = body.is_object() ? body.value("username", "") : "";
    const std::string password = body.is_object() ? body.value("password", "") : "";
    std::lock_guard lock(mutex_);
    const auto it = accounts_.find(name);
    if (it == accounts_.end() || it->second.password != password) {
      return refuse_with(res, 401, "用户名或密码错误");
    }
    answer(res, {{"token", _new_token(name)}, {"username", name}, {"streak", _streak(it->second)}});
  });

  s.Post(api + "register/", [this](const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return refuse_with(res, 400, "请求格式错误");
    const std::string name = body.value("username", "");
    const std::string password = body.value("password", "");
    // Only a literal JSON true passes, so "true" or 1 is refused.
    if (body.value("agree", json(false)) != true) return refuse_with(res, 400, "请先同意免责声明");
    // Sizes are in bytes. For example, a name of 22 Chinese characters is 66 bytes in UTF-8 and is
    // refused.
    if (name.empty() || name.size() > 64) return refuse_with(res, 400, "用户名无效");
    if (password.size() < 6) return refuse_with(res, 400, "密码至少 6 位");
    std::lock_guard lock(mutex_);
    if (accounts_.count(name)) return refuse_with(res, 400, "用户名已被注册");
    Account& a = accounts_[name];
    a.password = password;
    a.joined_at = now_iso();
    answer(res, {{"token", _new_token(name)}, {"username", name}, {"streak", 0}});
  });

  s.Post(api + "logout/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!_authorised(req, res)) return;
    // 7 is the length of "Bearer ", and _authorised has already confirmed that prefix.
    tokens_.erase(req.get_header_value("Authorization").substr(7));
    answer(res, {{"ok", true}});
  });

  s.Get(api + "sync/pull/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::size_t q = req.target.find('?');
    // The query is recorded before authorisation, so refused pulls appear in pull_queries but not
    // in pull_sizes.
    pull_queries_.push_back(q == std::string::npos ? "" : req.target.substr(q + 1));
    Account* account = _authorised(req, res);
    if (!account) return;
    std::int64_t since = std::numeric_limits<std::int64_t>::min();
    if (req.has_param("since")) {
      if (const auto t = parse_iso(req.get_param_value("since"))) since = micros_of(*t);
    }
    json entries = json::array();
    std::int64_t last = 0;
    for (auto it = account->by_stamp.upper_bound(since);
         it != account->by_stamp.end() && entries.size() < options_.page_size; ++it) {
      entries.push_back(account->by_uuid.at(it->second).entry);
      last = it->first;
    }
    pull_sizes_.push_back(entries.size());
    const bool full = entries.size() == options_.page_size;
    // A full page reports its last entry's stamp so the next pull resumes right after it. A
    // shorter page reports a fresh stamp, which also advances last_stamp_.
    const std::string server_time = _format(full ? last : _next_stamp());
    answer(res, {{"entries", std::move(entries)}, {"server_time", server_time}});
  });

  s.Post(api + "sync/push/", [this](const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      if (!_authorised(req, res)) return;
      // The authorisation check comes before the hook is taken, so a refused push leaves the hook
      // in place for the next one.
      hook = std::exchange(push_hook_, nullptr);
    }
    // The hook runs outside the lock because it may call this object's setters, which lock the
    // non-recursive mutex_.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    // Authorisation is checked again because the hook may have rejected tokens or removed this
    // one.
    Account* account = _authorised(req, res);
    if (!account) return;
    const json& entries = body.is_object() ? docvalue::member(body, "entries") : json();
    if (!entries.is_array()) return refuse_with(res, 400, "entries 应为列表");
    // The full count sent is recorded, even though only the first push_limit entries are looked at
    // and the rest are dropped without an error.
    push_sizes_.push_back(entries.size());
    json errors = json::array();
    std::size_t accepted = 0;
    const std::size_t taken = std::min(entries.size(), options_.push_limit);
    for (std::size_t i = 0; i < taken; ++i) {
      const json& e = entries[i];
      const json& uuid = docvalue::member(e, "uuid");
      if (!uuid.is_string() || uuid.get<std::string>().empty()) {
        errors.push_back({{"uuid", nullptr}, {"error", "缺少 uuid"}});
        continue;
      }
      const std::string id = uuid.get<std::string>();
      std::string reason = refused_.count(id) ? "服务器拒绝了这条记录" : invalid_reason(e);
      if (!reason.empty()) {
        errors.push_back({{"uuid", id}, {"error", reason}});
        continue;
      }
      // An entry that passes the checks counts as accepted even when the later-writer rule below
      // keeps the stored version.
      ++accepted;
      const auto stored = account->by_uuid.find(id);
      // The later writer wins on the server too; a tie takes the newcomer.
      if (stored != account->by_uuid.end() && updated_of(stored->second.entry) > updated_of(e))
        continue;
      _store(*account, wire_of(e));
    }
    answer(res, {{"accepted", accepted},
                 {"errors", std::move(errors)},
                 {"server_time", _format(_next_stamp())}});
  });

  s.Get(api + "recommend/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!_authorised(req, res)) return;
    // A missing mood parameter reads as empty, so it matches no mood and gets 400.
    const std::string key = req.get_param_value("mood");
    for (const auto& m : lumvi::MOODS) {
      if (key != m.key) continue;
      return answer(res, {{"mood", m.key},
                          {"label", m.label},
                          {"emoji", m.emoji},
                          {"title", std::string("感到") + m.label + "的时候, 可以试试"},
                          {"suggestions", suggestions_for(m)}});
    }
    refuse_with(res, 400, "未知的心情");
  });

  s.Get(api + "catalog/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!_authorised(req, res)) return;
    answer(res, catalog_answer());
  });

  s.Get(api + "profile/", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    Account* account = _authorised(req, res);
    if (!account) return;
    std::string name;
    for (const auto& [n, a] : accounts_) {
      // The name is found by comparing addresses, which works because elements of a std::map keep
      // their addresses.
      if (&a == account) name = n;
    }
    std::set<std::string> days;
    int total = 0;
    for (const auto& [uuid, stored] : account->by_uuid) {
      if (docvalue::truthy(stored.entry["deleted"])) continue;
      ++total;
      // days_recorded counts distinct dates of entries that are not deleted, while total_entries
      // counts the entries themselves.
      days.insert(docvalue::text_of(stored.entry["date"]));
    }
    const int streak = _streak(*account);
    const char* badge = badge_of(streak);
    answer(res, {{"username", name},
                 {"streak", streak},
                 {"total_entries", total},
                 {"days_recorded", days.size()},
                 {"joined_at", account->joined_at},
                 {"badge", badge ? json(badge) : json(nullptr)}});
  });
}

}  // namespace tessalykit::fakes
