#pragma once
// The address book the school mailbox does not offer. Contacts are harvested
// from the From, To and Cc headers of recent mail, counted and ranked by how
// often they occur; the student's own entries live in a file of their own and
// are merged over the harvest. This component holds everything but the IMAP
// work: reading header blocks (the provider sometimes answers them in IMAP
// envelope form), ranking, the two files and the edits.
//
// Files (under tqll/mail/, UTF-8 JSON, non-ASCII as is):
//   contacts.json         {"ts": unix seconds, "contacts": [{name, email, count}]}, compact
//   contacts_custom.json  {"custom": [{name, email}], "hidden": [address]}, indent 1
// Both are written whole under the file store's lock of their path; a damaged
// one counts as absent (a damaged custom file is kept aside before it is
// replaced, so no hand-entered contact is lost).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/mime/header_text.h"

namespace tessalykit::mail_contacts {

namespace fs = std::filesystem;

inline constexpr double HARVEST_MAX_AGE_SECONDS = 86400;

fs::path harvest_path();  // tqll/mail/contacts.json
fs::path custom_path();   // tqll/mail/contacts_custom.json

struct Contact {
  std::string name;   // the display name seen most often; empty when none
  std::string email;  // lower case
  long long count = 0;

  json to_json() const;
};

// Counts the addresses of header blocks. The account's own address, addresses
// with an empty local part and automatic senders (no-reply, postmaster,
// notification, ... anywhere in the address) are never counted.
class ContactTally {
 public:
  explicit ContactTally(std::string own_address);

  // Every From, To and Cc field of a header block, in order. Throws ValueError
  // for an envelope-form list with a ")" that closes nothing.
  void add_header_block(std::string_view block);
  // One occurrence of an address with the display name it was written with.
  void add(std::string_view address, std::string_view display_name);

  // By count, highest first; equal counts in the order first seen. Each is
  // named by its most frequent display name (equal counts: the first seen).
  std::vector<Contact> ranked(std::size_t limit) const;

 private:
  struct Entry {
    std::string email;
    long long count = 0;
    std::vector<std::pair<std::string, long long>> names;  // in order first seen
  };
  std::string own_;
  std::vector<Entry> entries_;  // in order first seen
  std::unordered_map<std::string, std::size_t> index_;
};

// The (display name, address) pairs of an address list in IMAP envelope form,
// "((\"王老师\" NIL \"wang\" \"school.test\") (NIL NIL \"li\" \"school.test\"))".
// Throws ValueError when a ")" closes no open list.
std::vector<mime::Address> parse_envelope_addresses(std::string_view value);

// Whether a folder (its name as the server sends it, modified UTF-7) holds
// sent mail: "sent" in the raw or decoded name, any case, or "已发送".
bool is_sent_folder(std::string_view raw_name);

// The harvest cache when it is younger than `max_age` seconds at `now` (Unix
// seconds); nothing when missing, damaged or too old.
std::optional<std::vector<Contact>> load_harvest(double now,
                                                 double max_age = HARVEST_MAX_AGE_SECONDS);
// Writes the harvest cache; throws the file store's error.
void save_harvest(const std::vector<Contact>& contacts, double now);

// The student's own entries.
struct CustomContacts {
  std::vector<json> custom;         // maps with name and email, in the order of their last edit
  std::vector<std::string> hidden;  // lower-case addresses of harvested contacts taken away
};

// The custom file; missing, damaged or not a map: empty lists.
CustomContacts load_custom();

// Whether an address can be stored: an "@", a dot after the last "@", no
// white space or control characters.
bool valid_address(std::string_view address);

// Edits, each one locked read-modify-write of the custom file. Addresses are
// trimmed and lower-cased, names trimmed; TessalyError "邮箱地址不合法" or
// "姓名不能为空" (checked in that order) change nothing.
void add_custom(std::string_view name, std::string_view email);
void update_custom(std::string_view old_email, std::string_view name, std::string_view email);
// A harvested address that is not custom is hidden for good.
void delete_custom(std::string_view email);

// The custom entries first (each with "custom": true), then the harvest
// without hidden addresses and without those a custom entry stands for.
json merge(const CustomContacts& custom, const std::vector<Contact>& harvest);

// Merged contacts whose name and address, joined by a blank, contain the
// query (trimmed, any case); an empty query gives the first `limit`.
json search(const json& merged, std::string_view query, std::size_t limit);

}  // namespace tessalykit::mail_contacts
