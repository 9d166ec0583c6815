// The mailbox's bridge methods. Lists are cached for 45 seconds and contacts
// for 600; when the mailbox cannot be reached, the mail list falls back to the
// summary the sibling program last published.

#include <functional>

#include "tessalykit/app/api.h"
#include "tessalykit/app/bridge_methods.h"
#include "tessalykit/app/services.h"
#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"
#include "tessalykit/sharedschool.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

// Lifetimes in seconds passed to api.cached: list keys keep 45 seconds, contact keys 600.
constexpr double kListSeconds = 45;
constexpr double kContactsSeconds = 600;

std::string flag(bool value) {
  return value ? "1" : "0";
}

// One key for each force flag, so forced and unforced lists are cached apart; an edit drops both.
std::string contacts_key(bool force) {
  return "contacts|" + flag(force);
}

// The sibling program's mail summary in place of the list, or nothing when it
// has no rows.
std::optional<json> shared_mail_list() {
  json summary = sharedschool::mail_summary();
  // With no rows there is no fallback, and the caller rethrows the mailbox error.
  if (summary["items"].empty()) return std::nullopt;
  std::string note = "这是另一个程序上次同步到的邮箱摘要（只能看标题）";
  const std::string fetched_at = summary.value("fetched_at", "");
  // Without a fetched_at time the note simply leaves the time out.
  if (!fetched_at.empty()) note += "，读取于 " + fetched_at;
  note += "。要读正文，请在本机登录邮箱。";
  return json{{"mails", std::move(summary["items"])}, {"shared", true}, {"note", note}};
}

json mail_list(MailService& mail, bool unseen_only, long long limit) {
  try {
    return json{{"mails", mail.list_mail(unseen_only, limit)}, {"shared", false}};
  } catch (const TessalyError& e) {
    // Only the full list can fall back; an unread-only failure is always rethrown.
    if (unseen_only) throw;
    auto shared = shared_mail_list();
    if (!shared) throw;
    // The original failure is logged, so the fallback stays traceable.
    logutil::warn(std::string("mail_list: showing the shared summary: ") + e.what());
    return std::move(*shared);
  }
}

}  // namespace

void register_mail_methods(Api& api) {
  MailService& mail = api.svc().mail;

  api.add("mail_list", {Param::boolean("unseen_only", false), Param::integer("limit", 30)},
          [&api, &mail](const Args& a) {
            const bool unseen_only = a.boolean("unseen_only");
            const long long limit = a.integer("limit");
            // The key holds both arguments, so each pair is cached on its own: unseen_only true
            // with limit 30 gives "mail|1|30".
            return api.cached("mail|" + flag(unseen_only) + "|" + std::to_string(limit),
                              kListSeconds, [&] { return mail_list(mail, unseen_only, limit); });
          });

  // Not cached: each call goes to the mailbox, and read() marks the message read.
  api.add("mail_read", {Param::text("uid")},
          [&mail](const Args& a) { return mail.read(a.text("uid")); });

  api.add("mail_download_attachment",
          {Param::text("uid"), Param::integer("part_index"), Param::text("filename", "").or_null()},
          [&mail](const Args& a) {
            // filename may be null or missing, which gives "". The attachment is saved first, and
            // an open that fails only logs a warning; the path is still returned.
            const std::string path =
                mail.read_attachment(a.text("uid"), a.integer("part_index"), a.text("filename"));
            if (!mail.desktop().open(path))
              logutil::warn("mail attachment saved but not opened: " + path);
            return json{{"path", path}};
          });

  // No bridge cache here; unread_count keeps its own five-minute cache.
  api.add("mail_unread", {}, [&mail](const Args&) { return json{{"count", mail.unread_count()}}; });

  api.add("mail_contacts", {Param::boolean("force", false)}, [&api, &mail](const Args& a) {
    const bool force = a.boolean("force");
    return api.cached(contacts_key(force), kContactsSeconds, [&] {
      return json{{"contacts", mail.contacts_merged(force)}};
    });
  });

  // Every edit drops both cached contact lists, so the next view shows it,
  // also when the edit was saved but the list after it could not be built.
  auto edited = [&api](const std::function<json()>& edit) {
    struct DropContacts {
      Api& api;
      // The drop runs in a destructor, so it happens both on return and when edit() throws.
      ~DropContacts() { api.snap_drop({contacts_key(false), contacts_key(true)}); }
    } drop{api};
    return json{{"contacts", edit()}};
  };

  api.add("mail_contact_add", {Param::text("name"), Param::text("email")},
          [&mail, edited](const Args& a) {
            return edited([&] { return mail.contact_add(a.text("name"), a.text("email")); });
          });

  api.add("mail_contact_update",
          {Param::text("old_email"), Param::text("name"), Param::text("email")},
          [&mail, edited](const Args& a) {
            return edited([&] {
              return mail.contact_update(a.text("old_email"), a.text("name"), a.text("email"));
            });
          });

  api.add("mail_contact_delete", {Param::text("email")}, [&mail, edited](const Args& a) {
    return edited([&] { return mail.contact_delete(a.text("email")); });
  });

  api.add("mail_send", {Param::text("to"), Param::text("subject"), Param::text("body")},
          [&api, &mail](const Args& a) {
            // Only the recipient is trimmed; the subject and body are sent as given.
            mail.send(text::strip(a.text("to")), a.text("subject"), a.text("body"));
            // The home dashboard is dropped because send() also forgets the unread count it shows.
            api.snap_drop({"home"});
            return json{{"sent", true}};
          });
}

}  // namespace tessalykit
