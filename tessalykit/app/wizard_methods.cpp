// The setup wizard's methods. The wizard keeps no state of its own: each step
// logs in or saves through the service of its domain and then saves the
// settings, so a wizard left half-way keeps what was done, and running a step
// again replaces what it stored before.

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tessalykit/app/account_entry.h"
#include "tessalykit/app/api.h"
#include "tessalykit/app/bridge_methods.h"
#include "tessalykit/app/services.h"
#include "tessalykit/config.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

using docvalue::member;

// The readiness flags only test that settings are non-empty: EduPage needs both the username and
// the subdomain, AI needs a provider and an agent model; selected_count is the number of stored
// groups.
json wizard_status(const Config& cfg) {
  return cfg.read([](const ConfigValues& v) {
    return json{{"done", v.wizard_done},
                {"edupage_ready", !v.edupage_username.empty() && !v.edupage_subdomain.empty()},
                {"managebac_ready", !v.managebac_base_url.empty()},
                {"selected_count", v.selected_lessons.size()},
                {"ai_ready", !v.ai_providers.empty() && !v.agent_model.empty()}};
  });
}

// The lesson groups of the selection text: subject, teacher and group of each
// item trimmed; items without a subject and repeats of an earlier item left out.
std::vector<json> selected_groups(const json& selection) {
  // Bad input throws here, before the caller touches the settings, so a rejected selection leaves
  // the saved one as it was.
  if (!selection.is_array()) throw ValueError("选课数据应为列表(JSON 数组)");
  std::vector<json> kept;
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (const json& item : selection) {
    if (!item.is_object()) throw ValueError("选课列表的每一项都应为对象");
    std::string subject = text::strip(docvalue::text_of(member(item, "subject")));
    std::string teacher = text::strip(docvalue::text_of(member(item, "teacher")));
    std::string group = text::strip(docvalue::text_of(member(item, "group")));
    // Items are compared after trimming: {subject "Math", teacher " A "} and {subject "Math",
    // teacher "A"} keep only the first. Kept items stay in their input order.
    if (subject.empty() || !seen.emplace(subject, teacher, group).second) continue;
    kept.push_back(json{{"subject", std::move(subject)},
                        {"teacher", std::move(teacher)},
                        {"group", std::move(group)}});
  }
  return kept;
}

}  // namespace

void register_wizard_methods(Api& api) {
  Services& svc = api.svc();

  api.add("wizard_status", {}, [&api](const Args&) { return wizard_status(api.cfg()); });

  api.add("wizard_edupage_login",
          {Param::text("username"), Param::text("password"), Param::text("subdomain")},
          [&api, &svc](const Args& a) {
            // Only the username and subdomain are trimmed; the password is passed exactly as
            // given. If login throws, the settings are not updated.
            const std::string user = text::strip(a.text("username"));
            const std::string subdomain = text::strip(a.text("subdomain"));
            if (user.empty() || subdomain.empty()) throw ValueError("请填写用户名和学校子域名");
            svc.edupage.login(user, a.text("password"), subdomain);
            api.cfg().update_and_save([&](ConfigValues& v) {
              v.edupage_username = user;
              v.edupage_subdomain = subdomain;
            });
            // Cached weeks and the dashboard were built for the previous account, so they are
            // dropped.
            api.snap_drop_prefix("tt|");
            api.snap_drop({"home"});
            return json{{"subdomain", subdomain}};
          });

  api.add("wizard_managebac_login",
          {Param::text("base_url"), Param::text("email"), Param::text("password")},
          [&api, &svc](const Args& a) {
            // An address that site_address reduces to empty text is rejected before any login.
            const std::string base = account_entry::site_address(a.text("base_url"));
            if (base.empty()) throw ValueError("请填写 ManageBac 网站地址");
            svc.courses.login(base, a.text("email"), a.text("password"));
            api.save_cfg();
            // What the courses view and the dashboard hold belongs to the
            // account used before.
            api.snap_drop({"courses", "home"});
            return json{{"base_url", base}};
          });

  api.add("wizard_subject_options", {}, [&api, &svc](const Args&) {
    // Each progress report is forwarded as a subjects_progress event with its day, attempt and
    // total.
    return svc.edupage.subject_options([&api](const json& report) {
      api.push_event(json{{"type", "subjects_progress"},
                          {"day", docvalue::member(report, "day")},
                          {"attempt", docvalue::member(report, "attempt")},
                          {"total", docvalue::member(report, "total")}});
    });
  });

  api.add("wizard_mail_save",
          {Param::text("email"), Param::text("password"), Param::text("authcode"),
           Param::text("imap_host"), Param::text("smtp_host")},
          [&api, &svc](const Args& a) {
            // The address and both hosts are trimmed; the password and authcode are kept as typed.
            // The steps run in order, and any throw stops the ones after it.
            const std::string address = text::strip(a.text("email"));
            if (address.empty()) throw ValueError("请填写邮箱地址");
            account_entry::store_mail_password(address, a.text("password"));
            svc.mail.set_authcode(address, a.text("authcode"));
            svc.mail.configure(address, text::strip(a.text("imap_host")),
                               text::strip(a.text("smtp_host")));
            api.save_cfg();
            // The stored unread count is forgotten before unread_count is read, so the reply
            // counts with the new account; "verified" is true because every step before it
            // returned.
            svc.mail.forget_unread_count();
            api.snap_drop({"home"});
            return json{{"verified", true}, {"unread", svc.mail.unread_count()}};
          });

  api.add("wizard_save_selection", {Param::any("selection_json")}, [&api](const Args& a) {
    // The count is taken before `groups` is moved into the settings.
    std::vector<json> groups = selected_groups(a.parsed_json("selection_json"));
    const std::size_t count = groups.size();
    api.cfg().update_and_save([&](ConfigValues& v) { v.selected_lessons = std::move(groups); });
    // Personal weeks depend on the selection, so the cached weeks and the dashboard are dropped.
    api.snap_drop_prefix("tt|");
    api.snap_drop({"home"});
    return json{{"selected", count}};
  });

  api.add("wizard_finish", {}, [&api](const Args&) {
    // Sets only the flag; it does not check the readiness that wizard_status reports.
    api.cfg().update_and_save([](ConfigValues& v) { v.wizard_done = true; });
    return json{{"done", true}};
  });
}

}  // namespace tessalykit
