/*
 * Records usernames per server in one JSON map, read by knows and extended by remember, which
 * appends a name only when knows has not found it.
 */
#include "tessalykit/sync/derived_accounts.h"

#include "tessalykit/filestore.h"
#include "tessalykit/json.h"
#include "tessalykit/sync/pin_store.h"

namespace tessalykit::sync {

bool DerivedAccounts::knows(std::string_view server, std::string_view username) const {
  const json doc = filestore::load_json(file_, json::object());
  // A damaged file, or a server entry that is no list, reads as an unknown account.
  if (!doc.is_object()) return false;
  const auto it = doc.find(std::string(server));
  if (it == doc.end() || !it->is_array()) return false;
  for (const auto& name : *it) {
    if (name.is_string() && name.get_ref<const std::string&>() == username) return true;
  }
  return false;
}

void DerivedAccounts::remember(std::string_view server, std::string_view username) const {
  if (knows(server, username)) return;
  try {
    // The parent folder is created through make_private_folder before writing; any exception there
    // or in the write is swallowed.
    make_private_folder(file_.parent_path());
    filestore::update_json(
        file_,
        [&](json& doc) {
          if (!doc.is_object()) doc = json::object();
          json& list = doc[std::string(server)];
          if (!list.is_array()) list = json::array();
          list.push_back(username);
        },
        json::object());
  } catch (const std::exception&) {
  }
}

}  // namespace tessalykit::sync
