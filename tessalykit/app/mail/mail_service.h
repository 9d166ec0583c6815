#pragma once
// The school mailbox: listing and reading mail, saving attachments, counting
// unread mail for the home dashboard, the harvested and custom contacts, and
// sending plain-text mail. Every mailbox operation opens its own IMAP
// connection (MailSession) and closes it before it returns; the account's
// address and hosts are read from the shared settings at each call, so a
// change made by configure() is used by the next connection.
//
// Listing and harvesting fetch with BODY.PEEK and never mark mail read; only
// read() does. A full listing publishes the mail summary into the shared
// `School` document for the sibling program.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/app/bridge/refresh.h"
#include "tessalykit/app/bridge/snapshot_keys.h"
#include "tessalykit/app/mail/mail_contacts.h"
#include "tessalykit/json.h"
#include "tessalykit/platform/desktop.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class Config;
class MailSession;

class MailService {
 public:
  static constexpr double UNREAD_CACHE_SECONDS = 300;

  // `drop_stale` hears of every write (a contact edited, a mail sent, a new
  // login stored).
  MailService(Config& cfg, const Clock& clock = system_clock(), platform::Desktop desktop = {},
              DropStale drop_stale = {});

  // ---- Account (setup wizard, settings page) ----

  // Sets the account address (trimmed) and, when given, the hosts. Changes the
  // settings in memory only: the caller saves them. Stores no secret.
  void configure(const std::string& email, const std::string& imap_host = "",
                 const std::string& smtp_host = "");
  // Stores the authorisation code with every white space character removed;
  // an empty code stores nothing (an older one stays).
  void set_authcode(const std::string& email, const std::string& authcode) const;
  // Stores the mailbox's web password as typed when the address is not empty
  // and the password is not blank; true when it stored one.
  bool set_web_password(const std::string& email, const std::string& password) const;
  // A new login was stored: the count of the account as it was must not stand
  // for it, nor the dashboard that shows it.
  void account_changed();

  // ---- Reading ----

  // Rows {uid, subject, from, date, seen} of the newest `limit` messages (all,
  // or only the unread ones), newest first.
  json list_mail(bool unseen_only = false, long long limit = 30) const;
  // The next page of the list ("更多"): {mails, more}, up to `limit` rows of
  // the messages older than `before_uid` (all, or only the unread ones),
  // newest first; `more` tells whether still older ones exist. The server
  // picks them (UID SEARCH); nothing else is read.
  json list_page(bool unseen_only, const std::string& before_uid, long long limit) const;
  // Mail found by the server's own search (UID SEARCH with FROM, SUBJECT and
  // TEXT, no charset named): {mails, more}, the newest `limit` matches,
  // newest first. Only their list headers are fetched. TessalyError for an
  // empty query or one of more than 100 characters.
  json search_mail(const std::string& query, long long limit = 30) const;
  // The mail view's list: {mails, shared: false}; when the mailbox cannot be
  // reached, the whole list (not the unread one) falls back to the summary the
  // sibling program last published: {mails, shared: true, note}.
  json list_view(bool unseen_only, long long limit) const;
  // {uid, subject, from, to, cc, date, body, is_html, body_cut (the body was
  // longer and is cut), inline_images (Content-ID to data: address of the
  // pictures its HTML shows), attachments}; marks the message read.
  // TessalyError "邮件 {uid} 不存在" for an unknown message.
  json read(const std::string& uid) const;
  // Saves attachment `part_index` (as read() lists them) into the Downloads
  // folder under a safe form of `filename`, never over an existing file;
  // returns the saved file's full path. TessalyError "附件不存在".
  std::string read_attachment(const std::string& uid, long long part_index,
                              const std::string& filename) const;
  // read_attachment, then opens the saved file with the system's program (a
  // file that cannot be opened stays saved).
  std::string download_attachment(const std::string& uid, long long part_index,
                                  const std::string& filename) const;
  // Unread messages in INBOX; one search per five minutes at most.
  long long unread_count();
  // Drops the cached count (after a send, a new login).
  void forget_unread_count();

  // ---- Contacts ----

  // The harvested contacts {name, email, count}, from the cache of the last
  // 24 hours unless forced.
  json contacts(Refresh refresh = Refresh::IfStale, long long limit = 300) const;
  // Custom contacts first ("custom": true), then the harvest.
  json contacts_merged(Refresh refresh = Refresh::IfStale) const;
  json contacts_search(const std::string& query, long long limit = 8) const;
  // Edits; each returns the merged contacts after the change, built from the
  // harvest stored last whatever its age (none when there is none): an edit
  // never reaches the mailbox. A refused edit changes nothing.
  json contact_add(const std::string& name, const std::string& email) const;
  json contact_update(const std::string& old_email, const std::string& name,
                      const std::string& email) const;
  json contact_delete(const std::string& email) const;

  // ---- Sending ----

  // One plain-text message from the account to exactly one recipient, over
  // SMTP with TLS; forgets the unread count.
  void send(const std::string& to, const std::string& subject, const std::string& body);
  // Logs in to the outgoing server and sends nothing: whether mail could be
  // sent. TessalyError "收信正常，但发不出邮件：" and the reason otherwise; the
  // login-required error when no code or password is stored.
  void verify_sending() const;

  const platform::Desktop& desktop() const { return desktop_; }

 private:
  // List rows of these UIDs (ascending), newest first, from one FETCH.
  json _rows(MailSession& session, const std::vector<std::uint32_t>& uids) const;
  // The whole message `uid` (checked to be a UID), parsed; the session stays
  // open for what follows.
  std::string _fetch_message(MailSession& session, const std::string& uid) const;
  // The harvest cache when fresh (and not forced), else a new harvest, which
  // is then cached.
  std::vector<mail_contacts::Contact> _contacts(Refresh refresh, std::size_t limit) const;
  // Runs a contact edit; both contact lists go stale, also when the edit was
  // stored but the list after it could not be read.
  json _edited(const std::function<void()>& edit) const;
  std::vector<mail_contacts::Contact> _harvest(std::size_t limit) const;
  void _publish_summary(const json& rows) const;

  Config& cfg_;
  const Clock& clock_;
  platform::Desktop desktop_;
  DropStale drop_stale_;
  mutable std::mutex unread_mutex_;
  std::optional<std::pair<double, long long>> unread_cache_;  // (monotonic time, count)
};

}  // namespace tessalykit
