/*
 * Connects the EduPage, ManageBac and mail accounts, saves the settings page and the setup
 * wizard's data into the config, and reports what is connected. ManageBac and EduPage connections
 * log in through their service before the config is saved, so a failed login throws before the
 * save. Each change that alters what views hold ends in drop_stale_ with the matching stale set.
 * save_settings applies filled fields one by one and saves once at the end; new passwords go
 * through the connect methods or the mail service.
 */
#include "tessalykit/app/accounts/accounts_service.h"

#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "tessalykit/app/bridge/failure.h"
#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/app/mail/mail_service.h"
#include "tessalykit/app/timetable/edupage_service.h"
#include "tessalykit/config.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/secrets.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

using docvalue::member;

// A text field of the payload: absent or null gives nothing; another kind than
// text is refused.
std::optional<std::string> payload_text(const json& payload, std::string_view key) {
  const json& value = member(payload, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw TypeError("设置项 " + std::string(key) + " 应为文本");
  return value.get<std::string>();
}

// The payload's value when it is a non-empty text (blanks count as empty).
std::optional<std::string> filled(const json& payload, std::string_view key) {
  std::optional<std::string> value = payload_text(payload, key);
  // "  " gives nothing, but " x " comes back untrimmed; callers trim what they store.
  if (!value || text::strip(*value).empty()) return std::nullopt;
  return value;
}

// A probe of the connection test: "✓", or "✗ " and what went wrong.
std::string probe(const std::function<void()>& check) {
  try {
    check();
    return "✓";
  } catch (...) {
    // Failure::current() runs while the caught exception is being handled, so any exception type
    // becomes "✗ " and its message.
    return "✗ " + Failure::current().message;
  }
}

const text::Regex& web_address() {
  // A function-local static, so the pattern is built once, on first use.
  static const text::Regex pattern("^https?://");
  return pattern;
}

// The lesson groups of the selection: subject, teacher and group of each item
// trimmed; items without a subject and repeats of an earlier item left out.
std::vector<json> selected_groups(const json& selection) {
  if (!selection.is_array()) throw ValueError("选课数据应为列表(JSON 数组)");
  std::vector<json> kept;
  // The key is the trimmed triple: {"Math","A",""} twice keeps one item, while {"Math","B",""} is
  // kept as another group.
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (const json& item : selection) {
    if (!item.is_object()) throw ValueError("选课列表的每一项都应为对象");
    std::string subject = text::strip(docvalue::text_of(member(item, "subject")));
    std::string teacher = text::strip(docvalue::text_of(member(item, "teacher")));
    std::string group = text::strip(docvalue::text_of(member(item, "group")));
    // The subject is checked first, so items without a subject never enter seen.
    if (subject.empty() || !seen.emplace(subject, teacher, group).second) continue;
    kept.push_back(json{{"subject", std::move(subject)},
                        {"teacher", std::move(teacher)},
                        {"group", std::move(group)}});
  }
  return kept;
}

}  // namespace

std::string site_address(std::string_view typed) {
  std::string address = text::strip(typed);
  if (address.empty() || address.starts_with("http")) return address;
  return "https://" + address;
}

AccountsService::AccountsService(Config& cfg, EdupageService& edupage, CoursesService& courses,
                                 MailService& mail, const Clock& clock, platform::Desktop desktop,
                                 DropStale drop_stale)
    : cfg_(cfg),
      edupage_(edupage),
      courses_(courses),
      mail_(mail),
      clock_(clock),
      desktop_(std::move(desktop)),
      drop_stale_(drop_stale ? std::move(drop_stale) : [](const Stale&) {}) {}

// ---- Connecting an account ----

std::string AccountsService::connect_edupage(const std::string& username,
                                             const std::string& password,
                                             const std::string& subdomain) {
  const std::string user = text::strip(username);
  const std::string school = text::strip(subdomain);
  if (user.empty() || school.empty()) throw ValueError("请填写用户名和学校子域名");
  // The login comes first: if it throws, the stored username and subdomain stay as they were.
  edupage_.login(user, password, school);
  cfg_.update_and_save([&](ConfigValues& v) {
    v.edupage_username = user;
    v.edupage_subdomain = school;
  });
  drop_stale_(stale::after_edupage_account());
  return school;
}

std::string AccountsService::connect_managebac(const std::string& base_url,
                                               const std::string& email,
                                               const std::string& password) {
  // site_address returns empty only for blank input, so this check also catches an address of
  // spaces.
  const std::string base = site_address(base_url);
  if (base.empty()) throw ValueError("请填写 ManageBac 网站地址");
  courses_.login(base, email, password);
  cfg_.save();
  // What the courses view and the dashboard hold belongs to the account used
  // before.
  drop_stale_(stale::after_managebac_account());
  return base;
}

bool AccountsService::_store_mail_login(const std::string& email, const std::string& password,
                                        const std::string& authcode, const std::string& imap_host,
                                        const std::string& smtp_host) {
  // stored is true when the web password was set or an authcode was given; configure runs in every
  // case, even when nothing was stored.
  bool stored = mail_.set_web_password(email, password);
  if (!text::strip(email).empty() && !text::strip(authcode).empty()) {
    mail_.set_authcode(email, authcode);
    stored = true;
  }
  mail_.configure(email, imap_host, smtp_host);
  return stored;
}

long long AccountsService::connect_mail(const std::string& email, const std::string& password,
                                        const std::string& authcode, const std::string& imap_host,
                                        const std::string& smtp_host) {
  const std::string address = text::strip(email);
  if (address.empty()) throw ValueError("请填写邮箱地址");
  // The result is ignored: the config is saved and the change announced even when neither secret
  // was given.
  _store_mail_login(address, password, authcode, imap_host, smtp_host);
  cfg_.save();
  mail_.account_changed();
  return mail_.unread_count();
}

// ---- What is connected ----

std::size_t AccountsService::managebac_classes() {
  return courses_.classes().size();
}

json AccountsService::edupage_reach() {
  const Date monday = Date::today(clock_).monday();
  // days counts the plans returned for the six days from this week's Monday.
  const std::size_t days = edupage_.week_plans(monday, 6)->size();
  return json{{"rooms", edupage_.rooms().size()}, {"days", days}};
}

long long AccountsService::fresh_unread_count() {
  mail_.forget_unread_count();
  return mail_.unread_count();
}

long long AccountsService::mail_both_ways() {
  // Unread is counted first; if the send check throws, the count is lost with it.
  const long long unread = fresh_unread_count();
  mail_.verify_sending();
  return unread;
}

json AccountsService::connection_test() {
  // Mail counts as working only when it can send as well as receive.
  return json{{"managebac", probe([&] { courses_.classes(); })},
              {"edupage", probe([&] { edupage_.rooms(); })},
              {"mail", probe([&] { mail_both_ways(); })}};
}

// ---- Settings page ----

json AccountsService::settings_view() const {
  const ConfigValues v = cfg_.snapshot();
  const auto stored = [](const std::string& key) { return secrets::get(key).has_value(); };
  json lessons = json::array();
  for (const json& lesson : v.selected_lessons)
    lessons.push_back(lesson);
  return json{{"managebac_base_url", v.managebac_base_url},
              {"managebac_email", v.managebac_email},
              {"edupage_username", v.edupage_username},
              {"edupage_subdomain", v.edupage_subdomain},
              {"mail_email", v.mail_email},
              {"mail_imap_host", v.mail_imap_host},
              {"mail_smtp_host", v.mail_smtp_host},
              {"selected_lessons", std::move(lessons)},
              {"send_grades_to_llm", v.send_grades_to_llm},
              // Whether a secret is stored, never the secret itself.
              {"password_set",
               {{"managebac", stored(secrets::key::managebac(v.managebac_base_url))},
                {"edupage", stored(secrets::key::edupage(v.edupage_subdomain, v.edupage_username))},
                {"mail", stored(secrets::key::mail_password(v.mail_email))},
                {"mail_authcode", stored(secrets::key::mail_authcode(v.mail_email))}}}};
}

// A new ManageBac password is stored only once a login with it worked, so a
// mistyped one never replaces the one that works. For the site and account
// already in use it is proven on a separate session and the held one keeps
// working; for another site or account the new login replaces the held one,
// which belongs to the old account.
void AccountsService::_save_managebac_password(const std::string& old_base,
                                               const std::string& old_email,
                                               const std::string& password) {
  // Read after save_settings has applied the new fields, so this compares the new site and email
  // with those from before the call; changing the email and the password together logs in with
  // both.
  const auto [base, email] = cfg_.read(
      [](const ConfigValues& v) { return std::pair(v.managebac_base_url, v.managebac_email); });
  if (base != old_base || email != old_email) {
    connect_managebac(base, email, password);
    return;
  }
  courses_.change_password(password);
}

void AccountsService::save_settings(const json& payload) {
  if (!payload.is_object()) throw ValueError("设置数据应为 JSON 对象");
  // Captured before any update, for the ManageBac comparison in _save_managebac_password.
  const ConfigValues before = cfg_.snapshot();

  // Only filled fields change; a blank or absent field keeps the stored value, so no field can be
  // cleared here.
  if (std::optional<std::string> base_url = filled(payload, "managebac_base_url")) {
    const std::string address = site_address(*base_url);
    cfg_.update([&](ConfigValues& v) { v.managebac_base_url = address; });
  }
  // The pointer to member lets one lambda set each of the text fields below.
  const auto set_if_filled = [&](std::string_view key, std::string ConfigValues::*field) {
    if (std::optional<std::string> value = filled(payload, key)) {
      cfg_.update([&](ConfigValues& v) { v.*field = text::strip(*value); });
    }
  };
  set_if_filled("managebac_email", &ConfigValues::managebac_email);
  set_if_filled("edupage_username", &ConfigValues::edupage_username);
  set_if_filled("edupage_subdomain", &ConfigValues::edupage_subdomain);
  set_if_filled("mail_imap_host", &ConfigValues::mail_imap_host);
  set_if_filled("mail_smtp_host", &ConfigValues::mail_smtp_host);
  // mail_email is set before the mail secrets below, which read it from a fresh snapshot.
  set_if_filled("mail_email", &ConfigValues::mail_email);

  if (std::optional<std::string> password = filled(payload, "managebac_password")) {
    _save_managebac_password(before.managebac_base_url, before.managebac_email, *password);
  }

  if (std::optional<std::string> password = filled(payload, "edupage_password")) {
    // Read after the updates above, so a username and a password sent together log in with the new
    // username.
    const auto [user, subdomain] = cfg_.read(
        [](const ConfigValues& v) { return std::pair(v.edupage_username, v.edupage_subdomain); });
    if (user.empty()) throw ValueError("请先填写 EduPage 用户名");
    connect_edupage(user, *password, subdomain);
  }

  const std::optional<std::string> mail_password = filled(payload, "mail_password");
  const std::optional<std::string> authcode = filled(payload, "mail_authcode");
  // Either secret alone is enough; the missing one is passed as "".
  if (mail_password || authcode) {
    const ConfigValues mail = cfg_.snapshot();
    if (_store_mail_login(mail.mail_email, mail_password.value_or(""), authcode.value_or(""),
                          mail.mail_imap_host, mail.mail_smtp_host)) {
      mail_.account_changed();
    }
  }

  // Tested with contains rather than filled, so a present false value is applied too.
  if (payload.contains("send_grades_to_llm")) {
    const bool allowed = docvalue::truthy(member(payload, "send_grades_to_llm"));
    cfg_.update([&](ConfigValues& v) { v.send_grades_to_llm = allowed; });
  }

  cfg_.save();
  drop_stale_(stale::after_settings_saved());
}

void AccountsService::open_web_link(const std::string& url) const {
  // Handed to the desktop's opener as one argument, never through a shell.
  if (!web_address().contains(url)) throw ValueError("只允许打开 http(s) 链接");
  if (!desktop_.open(url)) throw TessalyError("无法打开系统浏览器");
}

// ---- Setup wizard ----

json AccountsService::wizard_status() const {
  return cfg_.read([](const ConfigValues& v) {
    // ai_ready needs both at least one provider and an agent model.
    return json{{"done", v.wizard_done},
                {"edupage_ready", !v.edupage_username.empty() && !v.edupage_subdomain.empty()},
                {"managebac_ready", !v.managebac_base_url.empty()},
                {"selected_count", v.selected_lessons.size()},
                {"ai_ready", !v.ai_providers.empty() && !v.agent_model.empty()}};
  });
}

std::size_t AccountsService::save_selection(const json& selection) {
  // The selection is checked before anything is written, so an invalid one throws and leaves the
  // config unchanged.
  std::vector<json> groups = selected_groups(selection);
  const std::size_t count = groups.size();
  // count was taken before groups is moved into the config.
  cfg_.update_and_save([&](ConfigValues& v) { v.selected_lessons = std::move(groups); });
  drop_stale_(stale::after_subject_selection());
  return count;
}

void AccountsService::finish_wizard() {
  // Unlike the other wizard steps, finishing drops no stale data.
  cfg_.update_and_save([](ConfigValues& v) { v.wizard_done = true; });
}

}  // namespace tessalykit
