// The setup wizard's methods. The wizard keeps no state of its own: each step
// logs in or saves through the accounts service and saves the settings, so a
// wizard left half-way keeps what was done, and running a step again replaces
// what it stored before.

#include "tessalykit/app/accounts/accounts_methods.h"
#include "tessalykit/app/accounts/accounts_service.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/timetable/edupage_service.h"
#include "tessalykit/docvalue.h"

namespace tessalykit {

// Each lambda holds references to the Api and the services, so these objects have to outlive every
// call the Api can make.
void register_wizard_methods(Api& api, AccountsService& accounts, EdupageService& edupage) {
  api.add("wizard_status", {}, [&accounts](const Args&) { return accounts.wizard_status(); });

  api.add(
      "wizard_edupage_login",
      {Param::text("username"), Param::text("password"), Param::text("subdomain")},
      [&accounts](const Args& a) {
        // The answer names the subdomain as connect_edupage returns it.
        return json{{"subdomain", accounts.connect_edupage(a.text("username"), a.text("password"),
                                                           a.text("subdomain"))}};
      });

  api.add("wizard_managebac_login",
          {Param::text("base_url"), Param::text("email"), Param::text("password")},
          [&accounts](const Args& a) {
            // The page gets back, under "base_url", the site address that connect_managebac
            // returns.
            return json{{"base_url", accounts.connect_managebac(a.text("base_url"), a.text("email"),
                                                                a.text("password"))}};
          });

  api.add("wizard_subject_options", {}, [&api, &edupage](const Args&) {
    // Each progress report the EduPage service hands to this callback becomes a
    // "subjects_progress" event pushed while the call still runs; the options themselves are the
    // method's answer.
    return edupage.subject_options([&api](const json& report) {
      // Only day, attempt and total are copied from the report, each read by name.
      api.push_event(json{{"type", "subjects_progress"},
                          {"day", docvalue::member(report, "day")},
                          {"attempt", docvalue::member(report, "attempt")},
                          {"total", docvalue::member(report, "total")}});
    });
  });

  api.add("wizard_mail_save",
          {Param::text("email"), Param::text("password"), Param::text("authcode"),
           Param::text("imap_host"), Param::text("smtp_host")},
          [&accounts](const Args& a) {
            // If the login behind connect_mail fails, the error propagates, so "verified": true is
            // only sent after it worked.
            const long long unread =
                accounts.connect_mail(a.text("email"), a.text("password"), a.text("authcode"),
                                      a.text("imap_host"), a.text("smtp_host"));
            return json{{"verified", true}, {"unread", unread}};
          });

  api.add("wizard_save_selection", {Param::any("selection_json")}, [&accounts](const Args& a) {
    // The selection arrives as JSON text and is parsed before saving; the count covers only the
    // items kept.
    return json{{"selected", accounts.save_selection(a.parsed_json("selection_json"))}};
  });

  api.add("wizard_finish", {}, [&accounts](const Args&) {
    // The answer is built only after finish_wizard returns, so a failure there never reports
    // "done".
    accounts.finish_wizard();
    return json{{"done", true}};
  });
}

}  // namespace tessalykit
