// The settings page's methods: the account settings (shown without any secret,
// saved step by step), the connection tests of the three school platforms, the
// deadlines the student swiped away, and web links opened in the browser.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessalykit/app/account_entry.h"
#include "tessalykit/app/api.h"
#include "tessalykit/app/bridge_methods.h"
#include "tessalykit/app/services.h"
#include "tessalykit/config.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/secrets.h"
#include "tessalykit/storage.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

using docvalue::member;

std::string managebac_key(const std::string& base_url) {
  return "managebac:" + base_url;
}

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
  if (!value || text::strip(*value).empty()) return std::nullopt;
  return value;
}

// The dismissed deadline of a stored key: title before the first "|", due
// time after it.
json dismissed_item(const json& row) {
  const std::string key = docvalue::text_of(member(row, "key"));
  const std::size_t bar = key.find('|');
  return json{{"key", key},
              {"title", key.substr(0, bar)},
              {"due_at", bar == std::string::npos ? std::string() : key.substr(bar + 1)},
              {"created", docvalue::text_of(member(row, "created"))}};
}

std::string dismissal_key_arg(const Args& a) {
  std::string key = a.text("key");
  if (key.empty()) throw ValueError("截止事项的标识不能为空");
  return key;
}

// A probe of the connection test: "✓", or "✗ " and what went wrong.
std::string probe(const std::function<void()>& check) {
  try {
    check();
    return "✓";
  } catch (...) {
    return "✗ " + current_error_text();
  }
}

// The unread count from a new login, never one held from before: a count
// from earlier would hide a password that no longer works.
long long fresh_unread_count(MailService& mail) {
  mail.forget_unread_count();
  return mail.unread_count();
}

const text::Regex& web_address() {
  static const text::Regex pattern("^https?://");
  return pattern;
}

json settings_view(const Config& cfg) {
  const ConfigValues v = cfg.snapshot();
  const bool managebac_password = secrets::get(managebac_key(v.managebac_base_url)).has_value();
  const bool edupage_password =
      secrets::get("edupage:" + v.edupage_subdomain + ":" + v.edupage_username).has_value();
  const bool mail_password = secrets::get("mail:" + v.mail_email).has_value();
  const bool mail_authcode = secrets::get("mail_authcode:" + v.mail_email).has_value();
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
               {{"managebac", managebac_password},
                {"edupage", edupage_password},
                {"mail", mail_password},
                {"mail_authcode", mail_authcode}}}};
}

// A new ManageBac password. For the site and account already in use it goes to
// the held session, which logs in only when its session has expired; it is
// stored either way, so a password typed while the old session still works is
// the one the next login uses. For another site or account it logs in afresh,
// since the held session belongs to the old one.
void save_managebac_password(CoursesService& courses, const ConfigValues& before, const Config& cfg,
                             const std::string& password) {
  const auto [base, email] = cfg.read(
      [](const ConfigValues& v) { return std::pair(v.managebac_base_url, v.managebac_email); });
  if (base != before.managebac_base_url || email != before.managebac_email) {
    courses.login(base, email, password);
    return;
  }
  courses.ensure_login(password);
  secrets::set(managebac_key(base), password);
}

json save_settings(Api& api, const Args& a) {
  const json payload = a.parsed_json("payload_json");
  if (!payload.is_object()) throw ValueError("设置数据应为 JSON 对象");
  Config& cfg = api.cfg();
  Services& svc = api.svc();
  const ConfigValues before = cfg.snapshot();

  const std::optional<std::string> base_url = filled(payload, "managebac_base_url");
  const auto set_if_filled = [&](std::string_view key, std::string ConfigValues::*field) {
    if (std::optional<std::string> value = filled(payload, key)) {
      cfg.update([&](ConfigValues& v) { v.*field = text::strip(*value); });
    }
  };
  if (base_url) {
    const std::string address = account_entry::site_address(*base_url);
    cfg.update([&](ConfigValues& v) { v.managebac_base_url = address; });
  }
  set_if_filled("managebac_email", &ConfigValues::managebac_email);
  set_if_filled("edupage_username", &ConfigValues::edupage_username);
  set_if_filled("edupage_subdomain", &ConfigValues::edupage_subdomain);
  set_if_filled("mail_imap_host", &ConfigValues::mail_imap_host);
  set_if_filled("mail_smtp_host", &ConfigValues::mail_smtp_host);
  set_if_filled("mail_email", &ConfigValues::mail_email);

  if (std::optional<std::string> password = filled(payload, "managebac_password")) {
    save_managebac_password(svc.courses, before, cfg, *password);
  }

  if (std::optional<std::string> password = filled(payload, "edupage_password")) {
    const auto [user, subdomain] = cfg.read(
        [](const ConfigValues& v) { return std::pair(v.edupage_username, v.edupage_subdomain); });
    if (user.empty()) throw ValueError("请先填写 EduPage 用户名");
    svc.edupage.login(user, *password, subdomain);
  }

  const ConfigValues mail = cfg.snapshot();
  bool mail_changed = false;
  if (std::optional<std::string> password = filled(payload, "mail_password")) {
    mail_changed = account_entry::store_mail_password(mail.mail_email, *password);
  }
  const std::optional<std::string> authcode = filled(payload, "mail_authcode");
  if (authcode && !mail.mail_email.empty()) {
    svc.mail.set_authcode(mail.mail_email, *authcode);
    mail_changed = true;
  }
  if (mail_changed) {
    svc.mail.configure(mail.mail_email, mail.mail_imap_host, mail.mail_smtp_host);
    // The count of the account as it was must not stand for the new login.
    svc.mail.forget_unread_count();
  }

  if (payload.contains("send_grades_to_llm")) {
    const bool allowed = docvalue::truthy(member(payload, "send_grades_to_llm"));
    cfg.update([&](ConfigValues& v) { v.send_grades_to_llm = allowed; });
  }

  api.save_cfg();
  api.snap_drop({"home"});
  return json{{"saved", true}};
}

}  // namespace

void register_settings_methods(Api& api) {
  Services& svc = api.svc();
  CoursesService& courses = svc.courses;

  api.add("ddl_dismiss", {Param::text("key")}, [&api, &courses](const Args& a) {
    const std::string key = dismissal_key_arg(a);
    storage::ddl_dismiss(courses.host_key(), key, api.clock());
    return json{{"dismissed", key}};
  });

  api.add("ddl_dismissed_list", {}, [&courses](const Args&) {
    json items = json::array();
    for (const json& row : storage::ddl_dismissed_rows(courses.host_key()))
      items.push_back(dismissed_item(row));
    return json{{"items", std::move(items)}};
  });

  api.add("ddl_restore", {Param::text("key")}, [&api, &courses](const Args& a) {
    const std::string key = dismissal_key_arg(a);
    storage::ddl_restore(courses.host_key(), key, api.clock());
    api.snap_drop({"home", "courses"});
    return json{{"restored", key}};
  });

  api.add("connect_managebac", {}, [&courses](const Args&) {
    return json{{"classes", courses.classes().size()}};
  });

  api.add("connect_edupage", {}, [&api, &svc](const Args&) {
    const Date monday = Date::today(api.clock()).monday();
    const std::size_t days = svc.edupage.week_plans(monday, 6)->size();
    return json{{"rooms", svc.edupage.rooms().size()}, {"days", days}};
  });

  api.add("connect_mail", {}, [&svc](const Args&) {
    return json{{"unread", fresh_unread_count(svc.mail)}};
  });

  // Handed to the desktop's opener as one argument, never through a shell.
  api.add("open_external", {Param::text("url")}, [&api](const Args& a) {
    const std::string url = a.text("url");
    if (!web_address().contains(url)) throw ValueError("只允许打开 http(s) 链接");
    if (!api.desktop().open(url)) throw TessalyError("无法打开系统浏览器");
    return json{{"opened", url}};
  });

  api.add("settings_get", {}, [&api](const Args&) { return settings_view(api.cfg()); });

  api.add("settings_save", {Param::any("payload_json")},
          [&api](const Args& a) { return save_settings(api, a); });

  api.add("connection_test", {}, [&svc](const Args&) {
    return json{{"managebac", probe([&] { svc.courses.classes(); })},
                {"edupage", probe([&] { svc.edupage.rooms(); })},
                {"mail", probe([&] { fresh_unread_count(svc.mail); })}};
  });
}

}  // namespace tessalykit
