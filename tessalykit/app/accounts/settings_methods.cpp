// The settings page's methods: the account settings (shown without any secret,
// saved step by step), the connection tests of the three school platforms, the
// deadlines the student swiped away, and web links opened in the browser.

#include "tessalykit/app/accounts/accounts_methods.h"
#include "tessalykit/app/accounts/accounts_service.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/courses/courses_service.h"

namespace tessalykit {

void register_settings_methods(Api& api, AccountsService& accounts, CoursesService& courses) {
  api.add("ddl_dismiss", {Param::text("key")}, [&courses](const Args& a) {
    const std::string key = a.text("key");
    courses.dismiss(key);
    return json{{"dismissed", key}};
  });

  api.add("ddl_dismissed_list", {}, [&courses](const Args&) {
    return json{{"items", courses.dismissed_list()}};
  });

  api.add("ddl_restore", {Param::text("key")}, [&courses](const Args& a) {
    const std::string key = a.text("key");
    courses.restore(key);
    return json{{"restored", key}};
  });

  api.add("connect_managebac", {}, [&accounts](const Args&) {
    return json{{"classes", accounts.managebac_classes()}};
  });

  api.add("connect_edupage", {}, [&accounts](const Args&) { return accounts.edupage_reach(); });

  api.add("connect_mail", {}, [&accounts](const Args&) {
    return json{{"unread", accounts.mail_both_ways()}};
  });

  api.add("open_external", {Param::text("url")}, [&accounts](const Args& a) {
    const std::string url = a.text("url");
    accounts.open_web_link(url);
    return json{{"opened", url}};
  });

  api.add("settings_get", {}, [&accounts](const Args&) { return accounts.settings_view(); });

  api.add("settings_save", {Param::any("payload_json")}, [&accounts](const Args& a) {
    accounts.save_settings(a.parsed_json("payload_json"));
    return json{{"saved", true}};
  });

  api.add("connection_test", {}, [&accounts](const Args&) { return accounts.connection_test(); });
}

}  // namespace tessalykit
