/*
 * Talks to one ManageBac site through a single cookie session and returns what the page parsers
 * make of its pages. The constructor fixes the site's origin, host and scheme; url resolves every
 * path against that origin, send adds the default headers, and get turns any status of 400 or more
 * into an HttpStatusError. login reads the sign-in form, posts the credentials without following
 * redirects to other sites, and confirms the session with is_logged_in. The page getters read with
 * whatever cookies the session holds, so login or restore_session_cookies comes before them.
 * session_cookies and restore_session_cookies carry those cookies in and out as a plain JSON
 * object.
 */
#include "tessalykit/managebac/managebac_client.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <tuple>

#include "tessalykit/errors.h"
#include "tessalykit/html/selector.h"
#include "tessalykit/managebac/page_text.h"
#include "tessalykit/net/http_status_error.h"
#include "tessalykit/net/url.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::managebac {
namespace {

using html::Element;
using html::Selector;

// Given to the session's options, which send it; send therefore skips the User-Agent entry of the
// default headers.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0.0.0 Safari/537.36";

// checked_id throws unless the id is 1 to 20 ASCII digits, so only digits reach the path.
std::string class_path(const std::string& class_id) {
  return "/student/classes/" + checked_id(class_id, "课程");
}

bool header_is(std::string_view a, std::string_view b) {
  return text::lower(a) == text::lower(b);
}

// A missing element gives an empty string, the same as an element without the attribute.
std::string nonempty_attr(Element e, std::string_view name) {
  return e ? e.attr_or(name) : std::string();
}

// The origin of an address for a message; the address cut short when it has none.
std::string origin_of(const std::string& url) {
  const auto parsed = net::parse_url(url);
  // Used in error messages, which then show only where a redirect points, not its full address.
  return parsed ? parsed->origin() : text::cut(url, 80);
}

// Where a redirect the session did not follow points (the answer of a post
// sent with Redirects::SameOriginOnly); nothing for any other answer.
std::optional<std::string> unfollowed_redirect(const net::HttpResponse& answer) {
  // Only a 3xx answer is a redirect left unfollowed. Its Location is resolved against the answer's
  // address; when that fails, the raw Location is used as it stands.
  if (answer.status < 300 || answer.status >= 400) return std::nullopt;
  const std::string location = answer.header("Location").value_or("");
  return origin_of(net::resolve_url(answer.url, location).value_or(location));
}

}  // namespace

std::string address_on_site(std::string_view page_url, std::string_view ref,
                            std::string_view site) {
  const std::string address = text::strip(ref);
  if (address.empty()) return {};
  const auto resolved = net::resolve_url(page_url, address);
  if (!resolved || !net::same_origin(*resolved, site)) return {};
  return *resolved;
}

const std::string& checked_id(const std::string& id, const char* what) {
  // The error names the kind of id through `what` and shows at most the first 40 characters of the
  // bad id.
  if (id.empty() || id.size() > 20 ||
      !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw ValueError(std::string("ManageBac ") + what + "编号无效(应为数字): " + text::cut(id, 40));
  }
  return id;
}

std::optional<std::string> page_csrf_token(const html::Document& page) {
  static const Selector input("input[name=authenticity_token]");
  static const Selector meta("meta[name=csrf-token]");
  // The form's hidden token comes first. A meta tag, once found, is returned even when its content
  // is empty.
  if (const std::string v = nonempty_attr(page.select_first(input), "value"); !v.empty()) return v;
  if (const Element m = page.select_first(meta)) return m.attr_or("content");
  return std::nullopt;
}

const net::Fields& ManageBacClient::default_headers() {
  static const net::Fields headers = {
      {"User-Agent", kUserAgent},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
      {"Upgrade-Insecure-Requests", "1"}};
  return headers;
}

std::string site_origin(std::string_view address) {
  std::string origin = text::strip(address);
  while (!origin.empty() && origin.back() == '/')
    origin.pop_back();
  return origin;
}

ManageBacClient::ManageBacClient(std::string base_url, double timeout_seconds, std::string ca_file,
                                 const Clock& clock)
    : timeout_(timeout_seconds),
      clock_(clock),
      session_(net::HttpOptions{.ca_file = std::move(ca_file), .user_agent = kUserAgent}) {
  // base_url_, host_ and https_ are all derived from the trimmed address. host_ and https_ later
  // scope restored cookies and decide whether login must refuse a non-https form target.
  base_url = site_origin(base_url);
  const auto parsed = net::parse_url(base_url);
  if (!parsed)
    throw ValueError("ManageBac 地址无效(应以 https:// 开头): " + text::cut(base_url, 80));
  base_url_ = std::move(base_url);
  host_ = parsed->host;
  https_ = parsed->scheme == "https";
}

std::string ManageBacClient::url(std::string_view path) const {
  // Leading slashes are dropped so the path resolves below base_url_ instead of replacing its
  // path. An absolute address resolves to itself, which lets login hand an already resolved target
  // to send.
  std::size_t start = 0;
  while (start < path.size() && path[start] == '/')
    ++start;
  const auto resolved = net::resolve_url(base_url_ + "/", path.substr(start));
  if (!resolved) throw ValueError("无法组成 ManageBac 地址: " + text::cut(path, 80));
  return *resolved;
}

net::HttpResponse ManageBacClient::send(net::HttpRequest request) {
  request.url = url(request.url);
  net::Fields headers;
  for (const auto& [name, value] : default_headers()) {
    if (name == "User-Agent") continue;  // the session sends it
    // Names are compared case-insensitively, so a caller's "accept" replaces the default Accept.
    // The defaults go first and the caller's headers follow.
    const bool overridden = std::any_of(request.headers.begin(), request.headers.end(),
                                        [&](const auto& h) { return header_is(h.first, name); });
    if (!overridden) headers.emplace_back(name, value);
  }
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  request.headers = std::move(headers);
  return session_.send(request);
}

net::HttpResponse ManageBacClient::get(std::string_view path) {
  net::HttpRequest request;
  request.url = std::string(path);
  request.timeout_seconds = timeout_;
  net::HttpResponse response = send(std::move(request));
  // Statuses below 400, including any 3xx the session returns, reach the caller unchanged.
  if (response.status >= 400) throw net::HttpStatusError(response.status, response.url);
  return response;
}

json ManageBacClient::session_cookies() const {
  json out = json::object();
  // Cookies are keyed by name alone: two cookies of the same name leave the value of the later
  // one.
  for (const net::Cookie& c : session_.cookies())
    out[c.name] = c.value;
  return out;
}

void ManageBacClient::restore_session_cookies(const json& cookies) {
  // A value that is not an object is ignored and non-string values are skipped. Each cookie is
  // rebuilt as host-only for host_ at path "/", and secure when the site is https.
  if (!cookies.is_object()) return;
  std::vector<net::Cookie> jar;
  for (const auto& [name, value] : cookies.items()) {
    if (!value.is_string()) continue;
    net::Cookie c;
    c.domain = host_;
    c.host_only = true;
    c.path = "/";
    c.secure = https_;
    c.name = name;
    c.value = value.get<std::string>();
    jar.push_back(std::move(c));
  }
  session_.set_cookies(jar);
}

LoginProbe ManageBacClient::probe_login() {
  net::HttpRequest request;
  request.url = "/login";
  request.timeout_seconds = timeout_;
  // Goes through send rather than get, so an error status is recorded in the probe instead of
  // thrown.
  const net::HttpResponse response = send(std::move(request));
  const html::Document page(response.body);
  LoginProbe probe;
  probe.url = response.url;
  probe.status = response.status;
  if (const Element form = page.select_first("form#session_form")) {
    probe.form_action = form.attr_or("action");
  }
  probe.has_login_field = static_cast<bool>(page.select_first("#session_login"));
  probe.has_password_field = static_cast<bool>(page.select_first("#session_password"));
  probe.has_csrf = static_cast<bool>(page.select_first("[name=authenticity_token]"));
  for (const net::Cookie& c : session_.cookies())
    probe.cookies.push_back(c.name);
  return probe;
}

void ManageBacClient::login(const std::string& email, const std::string& password, bool remember) {
  static const Selector form_sel("form#session_form");
  static const Selector login_id("#session_login");
  static const Selector password_id("#session_password");
  static const Selector email_type("[type=email]");
  static const Selector password_type("[type=password]");
  static const Selector commit_sel("[name=commit]");
  static const text::Regex failure("invalid|incorrect|locked|required", text::Regex::kIgnoreCase);

  const net::HttpResponse login_page = get("/login");
  const html::Document page(login_page.body);
  const Element form = page.select_first(form_sel);
  if (!form) throw LoginError("登录页结构异常: 未找到 #session_form(学校可能启用了 SSO?)");

  // Each field is looked up by its id anywhere on the page, then by input type inside the form.
  // Without a name attribute the posted names fall back to "login" and "password".
  Element login_field = page.select_first(login_id);
  if (!login_field) login_field = form.select_first(email_type);
  Element password_field = page.select_first(password_id);
  if (!password_field) password_field = form.select_first(password_type);
  std::string login_name = nonempty_attr(login_field, "name");
  if (login_name.empty()) login_name = "login";
  std::string password_name = nonempty_attr(password_field, "name");
  if (password_name.empty()) password_name = "password";

  // With no token on the page the field is still sent, empty.
  net::Fields body = {{"authenticity_token", page_csrf_token(page).value_or("")},
                      {login_name, email},
                      {password_name, password},
                      {"remember_me", remember ? "1" : "0"}};
  if (const std::string commit = nonempty_attr(form.select_first(commit_sel), "value");
      !commit.empty())
    body.emplace_back("commit", commit);

  // A form without an action posts to "/sessions". url makes the target absolute before the https
  // check below.
  std::string action = form.attr_or("action");
  if (action.empty()) action = "/sessions";
  const std::string target = url(action);
  // The password never travels in the clear from an https site.
  if (https_ && !target.starts_with("https://")) {
    throw LoginError("登录页结构异常: 登录表单指向不安全的地址(非 https), 已停止登录");
  }
  net::HttpRequest post;
  post.method = "POST";
  post.url = target;
  post.form = std::move(body);
  post.timeout_seconds = timeout_;
  post.redirects = net::Redirects::SameOriginOnly;
  const net::HttpResponse answer = send(std::move(post));
  // A redirect left unfollowed points to another site, or asks for the form
  // (with the password) once more: the login stops there.
  if (const auto elsewhere = unfollowed_redirect(answer)) {
    throw LoginError("登录请求被转到 " + *elsewhere + ", 为保护密码已停止登录");
  }

  const html::Document result(answer.body);
  // The server may answer a rejection without redirecting to the login page, so a password field
  // on the result also counts as a rejection. The hint is the first text line that matches the
  // failure pattern.
  if (answer.url.find("/login") != std::string::npos || result.select_first(password_id)) {
    std::string hint = "(页面没有给出原因)";
    for (const std::string& line : split_lines(result.text("\n"))) {
      if (failure.search(line)) {
        hint = text::cut(line, 200);
        break;
      }
    }
    throw LoginError("登录被拒绝(密码错误/账号锁定/需要 SSO)。页面提示: " + hint);
  }
  // This check costs one more GET of "/student".
  if (!is_logged_in()) {
    throw LoginError("登录请求已发出,但会话未生效(请检查账号类型是否为学生账号)");
  }
}

bool ManageBacClient::is_logged_in() {
  // get throws on a status of 400 or more, so such an answer raises an error instead of returning
  // false.
  const net::HttpResponse response = get("/student");
  // Landing on the sign-in page means no session, also when its password field
  // carries no id.
  if (response.url.find("/login") != std::string::npos) return false;
  const html::Document page(response.body);
  return !page.select_first("#session_password");
}

json ManageBacClient::get_classes() {
  json classes = json::object();
  // At most 20 pages are read. After the first page, the no-classes marker ends the loop, as does
  // any page that yields no classes. A class id seen again keeps its later name.
  for (int page = 1; page <= 20; ++page) {
    const net::HttpResponse response = get("/student/classes/my?page=" + std::to_string(page));
    if (page > 1 && response.body.find(kNoClassesMarker) != std::string::npos) break;
    const json found = extract_classes(response.body);
    if (found.empty()) break;
    for (const auto& [id, name] : found.items())
      classes[id] = name;
  }
  return classes;
}

std::vector<Deadline> ManageBacClient::get_deadlines(const std::vector<std::string>& views,
                                                     std::optional<int> days_ahead) {
  const LocalDateTime reference = local_now(clock_);
  std::vector<Deadline> merged;
  // Deadlines are told apart by lower-cased title, course and due text; when several views list
  // the same one, the first view's copy is kept.
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (const std::string& view : views) {
    const net::HttpResponse response =
        get("/student/tasks_and_deadlines?view=" + net::percent_encode(view));
    for (Deadline& d : extract_deadlines(response.body, view, response.url, reference)) {
      if (!seen.emplace(text::lower(d.title), d.course.value_or(""), d.due_text).second) continue;
      merged.push_back(std::move(d));
    }
  }
  if (days_ahead) {
    // Only dated deadlines later than now plus days_ahead days are dropped; undated ones stay.
    const SystemTime limit = clock_.now() + std::chrono::hours(24) * *days_ahead;
    std::erase_if(merged,
                  [&](const Deadline& d) { return d.due_at && d.due_at->instant() > limit; });
  }
  std::stable_sort(merged.begin(), merged.end(), [](const Deadline& a, const Deadline& b) {
    // Dated deadlines sort before undated ones. Two undated ones compare equal, so stable_sort
    // keeps their order of arrival.
    if (!a.due_at || !b.due_at) return a.due_at.has_value() && !b.due_at.has_value();
    return a.due_at->instant() < b.due_at->instant();
  });
  return merged;
}

json ManageBacClient::get_overall_grades() {
  json grades = json::object();
  const json classes = get_classes();
  for (const auto& [id, name] : classes.items()) {
    const auto grade = extract_overall_grade(get(class_path(id) + "/units").body);
    // Grades are keyed by class name, so two classes with the same name leave one entry, the later
    // one's. A class without an overall grade maps to null.
    grades[name.get<std::string>()] = grade ? json(*grade) : json(nullptr);
  }
  return grades;
}

std::vector<Task> ManageBacClient::get_class_tasks(const std::string& class_id,
                                                   const std::string& class_name) {
  const net::HttpResponse response = get(class_path(class_id) + "/core_tasks");
  // Today's date from the clock is what the parser uses to give each card's month and day a year.
  return extract_task_cards(response.body, class_id, class_name, Date::of(clock_.now()));
}

std::vector<Task> ManageBacClient::get_all_tasks(double pause_seconds) {
  std::vector<Task> all;
  const json classes = get_classes();
  for (const auto& [id, name] : classes.items()) {
    std::vector<Task> tasks;
    try {
      tasks = get_class_tasks(id, name.get<std::string>());
    } catch (const std::exception&) {
      continue;  // one class that fails does not spoil the others
    }
    all.insert(all.end(), std::make_move_iterator(tasks.begin()),
               std::make_move_iterator(tasks.end()));
    if (pause_seconds > 0) {
      // The pause follows each class that was read, including the last one; a class that failed is
      // skipped without a pause.
      std::this_thread::sleep_for(std::chrono::duration<double>(pause_seconds));
    }
  }
  // Undated cards sort as 1 January 1970, before every dated one.
  std::stable_sort(all.begin(), all.end(), [](const Task& a, const Task& b) {
    const long long ka = a.due_at ? naive_seconds(*a.due_at) : 0;
    const long long kb = b.due_at ? naive_seconds(*b.due_at) : 0;
    return ka < kb;
  });
  return all;
}

json ManageBacClient::get_class_files(const std::string& class_id) {
  const net::HttpResponse page = get(class_path(class_id) + "/files");
  json files = extract_files(page.body);
  // The page gives its links relative to itself; the student's browser needs
  // them whole, and never on another site.
  for (json& file : files)
    file["url"] = address_on_site(page.url, file["url"].get<std::string>(), base_url_);
  return files;
}

json ManageBacClient::get_class_events(const std::string& class_id) {
  const net::HttpResponse response = get(class_path(class_id) + "/events.json");
  const json feed = json::parse(response.body, nullptr, false);
  // A body that is not JSON throws. A top-level array is returned as it is; an object gives its
  // first non-empty "events" or "items" array; anything else gives an empty array.
  if (feed.is_discarded()) throw ValueError("ManageBac 日历数据无法解析(不是 JSON)");
  if (feed.is_array()) return feed;
  if (feed.is_object()) {
    for (const char* key : {"events", "items"}) {
      const auto it = feed.find(key);
      if (it != feed.end() && it->is_array() && !it->empty()) return *it;
    }
  }
  return json::array();
}

json ManageBacClient::get_class_units(const std::string& class_id) {
  return extract_units_tab(get(class_path(class_id) + "/units").body);
}

json ManageBacClient::get_task_detail(const std::string& class_id, const std::string& task_id) {
  json detail = extract_task_detail(
      get(class_path(class_id) + "/core_tasks/" + checked_id(task_id, "任务")).body);
  // The ids are added after parsing and overwrite any keys of the same names.
  detail["task_id"] = task_id;
  detail["class_id"] = class_id;
  return detail;
}

json ManageBacClient::get_class_discussions(const std::string& class_id) {
  return extract_discussions(get(class_path(class_id) + "/discussions").body);
}

json ManageBacClient::get_discussion_detail(const std::string& class_id,
                                            const std::string& discussion_id) {
  const net::HttpResponse page =
      get(class_path(class_id) + "/discussions/" + checked_id(discussion_id, "讨论"));
  // Passing the final page address lets the parser make the post bodies' links and pictures
  // absolute.
  json thread = extract_discussion_detail(page.body, page.url);
  thread["discussion_id"] = discussion_id;
  thread["class_id"] = class_id;
  return thread;
}

void ManageBacClient::post_discussion_reply(const std::string& class_id,
                                            const std::string& discussion_id,
                                            const std::string& body_html, bool is_private,
                                            bool notify_by_email) {
  static const Selector meta("meta[name=csrf-token]");
  const std::string path =
      class_path(class_id) + "/discussions/" + checked_id(discussion_id, "讨论");
  const html::Document page(get(path).body);
  // Only the page's meta token is read; without one the header is sent empty.
  const std::string token = nonempty_attr(page.select_first(meta), "content");

  net::HttpRequest post;
  post.method = "POST";
  post.url = path + "/replies";
  post.timeout_seconds = timeout_;
  post.form = net::Fields{{"reply[body]", body_html},
                          {"reply[notify_via_email]", notify_by_email ? "1" : "0"},
                          {"reply[private]", is_private ? "1" : "0"},
                          {"commit", "Comment"}};
  post.headers = {{"X-CSRF-Token", token},
                  {"X-Requested-With", "XMLHttpRequest"},
                  {"Accept", "text/javascript, application/javascript, */*; q=0.01"}};
  post.redirects = net::Redirects::SameOriginOnly;
  const net::HttpResponse response = send(std::move(post));
  if (response.status >= 400) throw net::HttpStatusError(response.status, response.url);
  std::string landing = response.url;
  // For a redirect the landing is where Location points; for any other status it is the address
  // the answer came from.
  if (response.status >= 300 && response.status < 400) {
    landing = net::resolve_url(response.url, response.header("Location").value_or(""))
                  .value_or(response.url);
  }
  // Landing on the sign-in page means the session had expired, whether the server redirected there
  // or the session followed the redirect there.
  if (landing.find("/login") != std::string::npos) {
    throw NamedError("RuntimeError", "ManageBac 会话过期, 请重新登录");
  }
  // 307 and 308 ask for the reply (and the token) once more elsewhere: it was
  // not taken. Another redirect just shows a page after the reply was taken.
  if (response.status == 307 || response.status == 308) {
    throw TessalyError("回复没有发出: ManageBac 要求把回复转发到 " + origin_of(landing) +
                       ", 为保护登录信息已停止");
  }
}

json ManageBacClient::_digest(const std::string& path, const Focus& focus) {
  // "url" holds the path as given, relative to the site, not the full address.
  json digest = extract_core_digest(get(path).body, focus);
  digest["url"] = path;
  return digest;
}

json ManageBacClient::get_cas_overview() {
  // Each pair is a CSS selector and the heading its section is shown under.
  static const Focus focus = {{".aims-and-goals", "Aims & Goals 目标"},
                              {".statuses-legend", "进度状态图例"},
                              {".card-body", "官方指南"}};
  return _digest("/student/ib/activity/cas", focus);
}

json ManageBacClient::get_ee_overview() {
  // Both selectors and the path are fixed; extract_core_digest falls back to the page's h2/h3
  // headings when neither selector matches.
  static const Focus focus = {{".pbl-worksheet", "EE 工作表"},
                              {".js-core-project-documents", "EE 文档"}};
  return _digest("/student/ib/pbl/778", focus);
}

}  // namespace tessalykit::managebac
