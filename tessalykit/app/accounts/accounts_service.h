#pragma once
// The student's accounts: connecting EduPage, ManageBac and the mailbox (the
// setup wizard and the settings page do it the same way, here), the settings
// page's view and save, the connection test, the wizard's state, the chosen
// subject groups, and opening web links.
//
// Nothing here shows or logs a secret: the settings view says only whether a
// password or code is stored.

#include <functional>
#include <string>
#include <string_view>

#include "tessalykit/app/bridge/snapshot_keys.h"
#include "tessalykit/json.h"
#include "tessalykit/platform/desktop.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class Config;
class CoursesService;
class EdupageService;
class MailService;

// A site address as typed, trimmed, with "https://" in front unless it begins
// with "http" already; empty stays empty.
std::string site_address(std::string_view typed);

class AccountsService {
 public:
  AccountsService(Config& cfg, EdupageService& edupage, CoursesService& courses, MailService& mail,
                  const Clock& clock = system_clock(), platform::Desktop desktop = {},
                  DropStale drop_stale = {});

  // ---- Connecting an account ----
  // Logs in to EduPage with what the student typed (both names trimmed; empty
  // ones refused), stores the account and saves the settings. Returns the
  // subdomain.
  std::string connect_edupage(const std::string& username, const std::string& password,
                              const std::string& subdomain);
  // Logs in to the ManageBac site (an address as typed) on a fresh session,
  // stores the account and saves the settings. Returns the site address.
  std::string connect_managebac(const std::string& base_url, const std::string& email,
                                const std::string& password);
  // Stores the mailbox account (web password, authorisation code, hosts),
  // saves the settings and answers the unread count from a new login.
  long long connect_mail(const std::string& email, const std::string& password,
                         const std::string& authcode, const std::string& imap_host,
                         const std::string& smtp_host);

  // ---- What is connected ----
  // The number of ManageBac classes; the rooms and this week's days on EduPage;
  // the unread count from a new login (never one held from before: it would
  // hide a password that no longer works).
  std::size_t managebac_classes();
  json edupage_reach();
  long long fresh_unread_count();
  // The mailbox both ways: the unread count read afresh, then a login to the
  // outgoing server that sends nothing (MailService::verify_sending).
  long long mail_both_ways();
  // Every platform at once: "✓", or "✗ " and what went wrong.
  json connection_test();

  // ---- Settings page ----
  // The account settings without any secret; `password_set` says which are
  // stored.
  json settings_view() const;
  // Saves the fields the payload fills (blank ones leave the stored value),
  // step by step: addresses and names first, then each password with its
  // login, then the switches; the dashboard goes stale.
  void save_settings(const json& payload);
  // Opens an http(s) address in the student's browser (ValueError for any
  // other address).
  void open_web_link(const std::string& url) const;

  // ---- Setup wizard ----
  json wizard_status() const;
  // Stores the chosen subject groups (a JSON list of {subject, teacher,
  // group}; items trimmed, without a subject or repeated left out) and saves;
  // returns how many.
  std::size_t save_selection(const json& selection);
  void finish_wizard();

 private:
  // Stores what the student typed for the mailbox; true when a secret was
  // stored (the held count then belongs to the old login).
  bool _store_mail_login(const std::string& email, const std::string& password,
                         const std::string& authcode, const std::string& imap_host,
                         const std::string& smtp_host);
  void _save_managebac_password(const std::string& old_base, const std::string& old_email,
                                const std::string& password);

  Config& cfg_;
  EdupageService& edupage_;
  CoursesService& courses_;
  MailService& mail_;
  const Clock& clock_;
  platform::Desktop desktop_;
  DropStale drop_stale_;
};

}  // namespace tessalykit
