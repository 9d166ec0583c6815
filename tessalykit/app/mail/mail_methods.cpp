// The mailbox's bridge methods. Lists and contacts are held in the snapshot
// cache; the service drops what its writes make stale.

#include "tessalykit/app/mail/mail_methods.h"

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/mail/mail_service.h"

namespace tessalykit {

// Each add names a method, its parameters with their defaults, and a handler. Handlers hold api
// and mail by reference, so both must outlive the registered methods.
void register_mail_methods(Api& api, MailService& mail) {
  api.add("mail_list", {Param::boolean("unseen_only", false), Param::integer("limit", 30)},
          [&api, &mail](const Args& a) {
            const bool unseen_only = a.boolean("unseen_only");
            const long long limit = a.integer("limit");
            // Both arguments go into the snapshot key, so unread-only and full lists, and each
            // limit, are cached apart.
            return api.cached(snapshot::mail_list(unseen_only, limit),
                              [&] { return mail.list_view(unseen_only, limit); });
          });

  // Older pages and searches are asked for on purpose and not held.
  api.add("mail_more",
          {Param::boolean("unseen_only", false), Param::text("before_uid"),
           Param::integer("limit", 30)},
          [&mail](const Args& a) {
            return mail.list_page(a.boolean("unseen_only"), a.text("before_uid"),
                                  a.integer("limit"));
          });

  api.add("mail_search", {Param::text("query"), Param::integer("limit", 30)},
          [&mail](const Args& a) { return mail.search_mail(a.text("query"), a.integer("limit")); });

  api.add("mail_read", {Param::text("uid")},
          [&mail](const Args& a) { return mail.read(a.text("uid")); });

  api.add("mail_download_attachment",
          {Param::text("uid"), Param::integer("part_index"), Param::text("filename", "").or_null()},
          [&mail](const Args& a) {
            // A null or empty filename is passed on. The attachment's own name then serves as the
            // fallback when saving.
            return json{{"path", mail.download_attachment(a.text("uid"), a.integer("part_index"),
                                                          a.text("filename"))}};
          });

  // Served through the unread cache of MailService, not the snapshot cache.
  api.add("mail_unread", {}, [&mail](const Args&) { return json{{"count", mail.unread_count()}}; });

  api.add("mail_contacts", {Param::boolean("force", false)}, [&api, &mail](const Args& a) {
    const bool force = a.boolean("force");
    return api.cached(snapshot::contacts(force), [&] {
      // force asks for Refresh::Force, a new harvest from the mailbox, instead of a cache file
      // younger than its maximum age.
      return json{{"contacts", mail.contacts_merged(force ? Refresh::Force : Refresh::IfStale)}};
    });
  });

  api.add("mail_contact_add", {Param::text("name"), Param::text("email")}, [&mail](const Args& a) {
    // Each contact edit answers with the merged list as it stands after the edit, so the page can
    // redraw without a second call.
    return json{{"contacts", mail.contact_add(a.text("name"), a.text("email"))}};
  });

  api.add(
      "mail_contact_update", {Param::text("old_email"), Param::text("name"), Param::text("email")},
      [&mail](const Args& a) {
        return json{{"contacts",
                     mail.contact_update(a.text("old_email"), a.text("name"), a.text("email"))}};
      });

  api.add("mail_contact_delete", {Param::text("email")}, [&mail](const Args& a) {
    return json{{"contacts", mail.contact_delete(a.text("email"))}};
  });

  api.add("mail_send", {Param::text("to"), Param::text("subject"), Param::text("body")},
          [&mail](const Args& a) {
            // The reply comes only after send returns; any failure leaves as an error, never as
            // "sent": false.
            mail.send(a.text("to"), a.text("subject"), a.text("body"));
            return json{{"sent", true}};
          });
}

}  // namespace tessalykit
