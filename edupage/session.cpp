/*
 * Drives an EduPage login and the calls made after it. login fetches the login page for its
 * csrfauth token, posts the credentials, and reads the account object that the answer passes to
 * userhome(. From it, login stores the user id, the gsechash (sent back as __gsh) and the origin.
 * _call wraps each JSON-interface request as {"__args":[null,argument],"__gsh":…} and turns an
 * expired session, an HTTP error or an "e" member into an exception; timetable and directory are
 * built on _call. week_days instead scrapes gpid and gsh from the timetable page and merges three
 * /gcall windows.
 */
#include "edupage/session.h"

#include <sstream>

#include "edupage/day_plan.h"
#include "edupage/errors.h"
#include "edupage/origin.h"
#include "edupage/week_window.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace edupage {
namespace {

namespace text = tessalykit::text;

constexpr const char* kLoginPage = "/login/";
constexpr const char* kLoginPost = "/login/edubarLogin.php";
constexpr const char* kDayPlanCall = "/timetable/server/daytt.js?__func=getDayPlan";
constexpr const char* kListsCall = "/rpr/server/maindbi.js?__func=mainDBIAccessor";

// The login page is recognised under three spellings of its path, with or without the trailing
// slash or the index file.
bool is_login_path(std::string_view path) {
  return path == "/login" || path == "/login/" || path == "/login/index.php";
}

// The value of `key` in a query string, decoded.
std::string query_value(std::string_view query, std::string_view key) {
  std::size_t pos = 0;
  // The loop uses <= so a trailing empty pair is still examined. The key is compared undecoded.
  // For example, "msg=Bad%20x&a=1" with key "msg" gives "Bad x". An absent key and a key with no
  // '=' both give "".
  while (pos <= query.size()) {
    const std::size_t amp = std::min(query.find('&', pos), query.size());
    const std::string_view pair = query.substr(pos, amp - pos);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key)
      return eq == std::string_view::npos ? "" : net::percent_decode(pair.substr(eq + 1));
    pos = amp + 1;
  }
  return {};
}

// The JSON object passed to `marker` in a page's script: `userhome({...});`.
std::optional<json> script_argument(const std::string& page, std::string_view marker) {
  const std::size_t at = page.find(marker);
  if (at == std::string::npos) return std::nullopt;
  // Only the text after the marker is parsed, so the opening object of the call is the first thing
  // the stream sees.
  std::istringstream in(page.substr(at + marker.size()));
  json value;
  try {
    in >> value;  // reads one value and leaves the rest of the script
  } catch (const json::exception&) {
    return std::nullopt;
  }
  // An array or scalar argument is refused, because the caller looks members up by key.
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::string status_text(const net::HttpResponse& r) {
  return "HTTP " + std::to_string(r.status);
}

}  // namespace

bool session_expired(const net::HttpResponse& response) {
  // Counts as expired when the final URL of the answer is already the login page.
  if (const auto url = net::parse_url(response.url); url && is_login_path(url->path)) return true;
  if (response.status >= 300 && response.status < 400) {
    const auto location = response.header("Location");
    if (!location) return false;
    // A Location header is resolved against the answer's URL, so a relative "/login/?msg=x" also
    // counts as a login redirect.
    const auto target = net::resolve_url(response.url, *location);
    const auto url = target ? net::parse_url(*target) : std::nullopt;
    return url && is_login_path(url->path);
  }
  return false;
}

Session::Session(SessionOptions options)
    : options_(std::move(options)), http_(std::make_shared<net::HttpSession>(options_.http)) {
  // The function owns the HTTP session too, so a copy kept by a wrapper stays valid.
  request_ = [http = http_](const net::HttpRequest& r) { return http->send(r); };
}

void Session::set_request(Request request) {
  // An empty function is refused because send calls request_ unconditionally.
  if (!request) throw std::invalid_argument("EduPage 请求函数不能为空");
  request_ = std::move(request);
}

net::HttpResponse Session::get(const std::string& url) const {
  net::HttpRequest r;
  r.url = url;
  r.timeout_seconds = options_.timeout_seconds;
  return send(r);
}

net::HttpResponse Session::post_form(const std::string& url, const net::Fields& form,
                                     const net::Fields& headers) const {
  net::HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.form = form;
  r.headers = headers;
  r.timeout_seconds = options_.timeout_seconds;
  return send(r);
}

void Session::login(std::string_view username, std::string_view password,
                    std::string_view subdomain) {
  // The origin is checked before any state is cleared. A bad subdomain or override therefore
  // leaves an earlier login intact.
  const std::string origin = school_origin(subdomain, options_.origin);
  // Clearing user_id_ makes logged_in false, so a login that fails below leaves the session logged
  // out rather than half filled.
  subdomain_.clear();
  origin_.clear();
  user_id_.clear();
  gsh_.clear();
  user_data_ = json::object();
  {
    std::lock_guard lock(directory_mutex_);
    // The lists of a previous login are dropped under their mutex, so the next directory() fetches
    // them again from the new origin.
    directory_.reset();
  }

  // The login form carries a token that the post must send back.
  const net::HttpResponse form = get(origin + kLoginPage);
  if (!form.ok()) throw ProtocolError("EduPage 登录页无法打开 (" + status_text(form) + ")");
  // The regex is compiled once per process. It needs the name attribute before value, with only
  // white space between them.
  static const text::Regex token_re(R"re(name="csrfauth"\s+value="([^"]*)")re");
  const auto token = token_re.search(form.body);
  if (!token) throw ProtocolError("EduPage 登录页的格式无法识别");

  const net::HttpResponse answer =
      post_form(origin + kLoginPost, {{"csrfauth", token->str(1)},
                                      {"username", std::string(username)},
                                      {"password", std::string(password)}});
  // Nothing of the answer is read when its URL has left the school origin.
  if (!net::same_origin(answer.url, origin))
    throw ProtocolError("EduPage 登录后跳转到了其他网站, 已停止");
  // This check comes before the status check because a refusal arrives as the login page, which
  // may have a success status.
  if (session_expired(answer)) {
    // Refused: the site sends the login page back with the reason in "msg".
    const auto url = net::parse_url(answer.url);
    const std::string reason = url ? query_value(url->query, "msg") : "";
    if (reason == "BadCredentials") throw BadCredentials();
    if (reason == "Csrf") throw LoginFailed("EduPage 登录页已过期, 请重新登录");
    // The site's reason is cut to 40 characters before it is shown to the user.
    throw LoginFailed("EduPage 拒绝了登录" +
                      (reason.empty() ? std::string() : " (" + text::clean(reason, 40) + ")"));
  }
  if (!answer.ok()) throw ProtocolError("EduPage 登录失败 (" + status_text(answer) + ")");

  auto data = script_argument(answer.body, "userhome(");
  if (!data) throw ProtocolError("EduPage 登录后的页面格式无法识别");
  const auto id = data->find("userid");
  // The user id must be a non-blank string because logged_in depends on it. The gsechash is
  // optional and becomes "" when it is missing.
  if (id == data->end() || !id->is_string() || text::strip(id->get<std::string>()).empty())
    throw ProtocolError("EduPage 没有给出账号编号");
  const auto gsh = data->find("gsechash");
  gsh_ = gsh != data->end() && gsh->is_string() ? gsh->get<std::string>() : std::string();
  // The stored id is the stripped form, the same text that was tested for blankness above.
  user_id_ = text::strip(id->get<std::string>());
  user_data_ = std::move(*data);
  subdomain_ = std::string(subdomain);
  origin_ = origin;
}

json Session::_call(std::string_view path, json argument) const {
  // Every call needs a prior successful login, because the user id and __gsh come from it.
  if (!logged_in()) throw SessionExpired("尚未登录 EduPage");
  net::HttpRequest r;
  r.method = "POST";
  r.url = url(path);
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  r.body = tessalykit::dump_compact(
      json{{"__args", json::array({nullptr, std::move(argument)})}, {"__gsh", gsh_}});
  r.timeout_seconds = options_.timeout_seconds;
  const net::HttpResponse response = send(r);
  // Expiry is checked before the status, since a redirect to the login page would otherwise show
  // up as a generic HTTP error.
  if (session_expired(response)) throw SessionExpired();
  if (!response.ok()) throw ProtocolError("EduPage 服务器出错 (" + status_text(response) + ")");
  // Parsing without exceptions yields a discarded value for bad JSON, and the object check below
  // turns that into ProtocolError.
  const json answer = json::parse(response.body, nullptr, false);
  if (!answer.is_object()) throw ProtocolError("EduPage 返回的数据无法解析");
  if (const auto e = answer.find("e"); e != answer.end() && !e->is_null()) {
    std::string what = e->is_string() ? e->get<std::string>() : "";
    // An object error uses "message", falling back to "code"; for example {"code":"X"} reports
    // "X". The text is cut to 120 characters.
    if (e->is_object()) what = e->value("message", e->value("code", std::string()));
    throw ProtocolError("EduPage 报告错误: " + text::clean(what, 120));
  }
  const auto result = answer.find("r");
  // A missing "r" becomes null, which timetable reads as a day the site has no plan for.
  return result == answer.end() ? json() : *result;
}

std::optional<std::vector<Lesson>> Session::timetable(const tessalykit::Date& date) const {
  const json day = _call(kDayPlanCall, json{{"date", date.iso()}});
  if (day.is_null()) return std::nullopt;
  // find is only used on an object; for anything else plan is set to end() so the check below
  // fails.
  const auto plan = day.is_object() ? day.find("plan") : day.end();
  if (!day.is_object() || plan == day.end())
    throw ProtocolError("EduPage 返回的当天课表格式无法识别");
  return parse_plan(*plan);
}

std::vector<Lesson> Session::parse_plan(const json& plan) const {
  return parse_day_plan(plan, directory());
}

const Directory& Session::directory() const {
  // The lock is held across the network call, so concurrent first callers block until the single
  // fetch ends. A fetch that throws leaves directory_ empty, and the next call tries again.
  std::lock_guard lock(directory_mutex_);
  if (!directory_) {
    const json lists =
        _call(kListsCall, json{{"tables", {"teachers", "classes", "subjects", "classrooms"}}});
    // The shape is checked here so that Directory receives an object with a "tables" array.
    if (!lists.is_object() || !lists.contains("tables") || !lists.at("tables").is_array())
      throw ProtocolError("EduPage 返回的学校名单格式无法识别");
    directory_ = std::make_shared<const Directory>(lists);
  }
  return *directory_;
}

namespace {

// "Trieda-123" -> -123.
std::optional<long long> class_of_group(const json& group) {
  static const tessalykit::text::Regex trieda(R"(Trieda-(\d+))");
  if (!group.is_string()) return std::nullopt;
  // A full match is required, so "Trieda-12x" gives nothing. For example, "Trieda-123" gives -123.
  const auto m = trieda.full_match(group.get_ref<const std::string&>());
  if (!m) return std::nullopt;
  try {
    return -std::stoll(m->str(1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Days of the week each window is anchored on, from Monday; a window covers
// its anchor and a day either side.
constexpr int kWindowAnchors[] = {0, 3, 6};

}  // namespace

std::optional<long long> account_class_id(const json& user_data) {
  using tessalykit::docvalue::member;
  const json& class_id = member(member(user_data, "userrow"), "TriedaID");
  // A TriedaID of 0 counts as no class, so the search falls through to the groups.
  if (const auto n = tessalykit::docvalue::whole_number(class_id); n && *n != 0) return n;
  const json& groups = member(user_data, "userGroups");
  if (groups.is_object()) {
    // For a map, the group names are its keys; for a list, they are its items. The first name that
    // parses wins.
    for (const auto& [name, value] : groups.items()) {
      if (const auto id = class_of_group(json(name))) return id;
    }
  } else if (groups.is_array()) {
    for (const json& group : groups) {
      if (const auto id = class_of_group(group)) return id;
    }
  }
  return std::nullopt;
}

json Session::week_days(const tessalykit::Date& monday, int days) const {
  using tessalykit::current_kind_name;
  using tessalykit::current_message;
  namespace logutil = tessalykit::logutil;
  // The page is fetched on every call because the gpid and gsh it carries are used for all three
  // windows.
  const net::HttpResponse page = get(url(TIMETABLE_PAGE));
  if (session_expired(page)) throw SessionExpired();
  const auto ids = page_ids(page.body);
  if (!ids) throw tessalykit::TessalyError("课表拉取失败: EduPage 课表页面里没有 gpid/gsh");

  // The end is exclusive. For example, with days 7 the range runs from Monday through Sunday.
  const tessalykit::Date end = monday.plus_days(days);
  json merged = json::object();
  // Anchors on days 0, 3 and 6 cover Sunday–Tuesday, Wednesday–Friday and Saturday–Monday, so
  // every day from Monday to Sunday is covered at least once.
  for (const int offset : kWindowAnchors) {
    const tessalykit::Date anchor = monday.plus_days(offset);
    net::HttpResponse answer;
    try {
      answer = post_form(url(WINDOW_CALL), window_form(*ids, user_id_, anchor),
                         {{"Content-Type", "application/x-www-form-urlencoded"}});
    } catch (...) {
      logutil::warn("gcall window " + anchor.iso() + " failed: " + current_kind_name() + ": " +
                    current_message());
      continue;
    }
    // An expired session would fail every window: the caller logs in again.
    if (session_expired(answer)) throw SessionExpired();
    // An answer with a non-success status is treated like one whose payload cannot be cut out.
    const auto payload = answer.ok() ? window_payload(answer.body, user_id_) : std::nullopt;
    if (!payload) {
      logutil::warn("gcall window " + anchor.iso() + " gave no usable answer (HTTP " +
                    std::to_string(answer.status) + ")");
      continue;
    }
    const json& dates = tessalykit::docvalue::member(*payload, "dates");
    if (!dates.is_object()) continue;
    for (const auto& [key, day] : dates.items()) {
      const auto date = tessalykit::Date::parse(key);
      // Days outside [monday, end) are dropped, such as the Sunday before and the Monday after.
      // Where windows overlap, a later window overwrites the same date key.
      if (date && monday <= *date && *date < end) merged[key] = day;
    }
  }
  // Reached only when every window failed or none gave a date within the range.
  if (merged.empty()) throw tessalykit::TessalyError("课表拉取失败: gcall 三个窗口均无返回");
  return merged;
}

}  // namespace edupage
