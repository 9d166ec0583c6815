#pragma once
// The credential store. Every password, mail authorisation code and token lives
// in settings.yaml beside the account it belongs to (the file is owner-only);
// the rest of the program asks for a value by credential key and never touches
// those fields itself. The key decides the place, first matching form wins:
//
//   "edupage:" SUBDOMAIN ":" USER  accounts.edupage.password  (fills subdomain
//                                  and username when absent, if the key has
//                                  exactly two colons)
//   "managebac:" SITE              accounts.managebac.password (fills base_url)
//   "mail_authcode:" ADDRESS       accounts.mail.authcode
//   "mail:" ADDRESS                accounts.mail.password      (fills email)
//   "lumvi:token"                  accounts.lumvi.token
//   "ai:" PROVIDER_ID              api_key of the entry of ai.providers with that
//                                  id (storing needs the entry to exist)
//   anything else                  secrets_extra[key]
//
// Each platform keeps one value: any key of a platform's form finds it.
// Identity fields are filled only where the map has no such key yet, even an
// empty one. Values never reach the log or an error text.
//
// On first use in a process, older credentials are moved into the document
// once (see migrate_once); get, set and remove wait for that to finish.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/json.h"
#include "tessalykit/oscredentials.h"

namespace tessalykit::secrets {

namespace fs = std::filesystem;

// The credential key of each platform's secret; every caller builds its keys
// here, so no two places can spell one differently.
namespace key {
std::string edupage(std::string_view subdomain, std::string_view username);
std::string managebac(std::string_view site_address);
std::string mail_password(std::string_view address);
std::string mail_authcode(std::string_view address);
inline constexpr std::string_view LUMVI_TOKEN = "lumvi:token";
// An AI provider's API key, kept in its entry of ai.providers.
std::string ai_provider(std::string_view provider_id);
}  // namespace key

// The stored text, or nothing (no section, no field, an empty value). Never
// fails because of the file.
std::optional<std::string> get(std::string_view key);
// Stores the value (an empty one removes it) in one locked read-modify-write of
// settings.yaml. Returns true; throws the file store's write error.
bool set(std::string_view key, std::string_view value);
// Removes the key's field; the platform's other fields stay. Throws the file
// store's write error.
void remove(std::string_view key);

// The same rules on a document in memory.
std::optional<std::string> lookup_in(const json& settings, std::string_view key);
void store_in(json& settings, std::string_view key, std::string_view value);
void remove_from(json& settings, std::string_view key);

// Moves older credentials into settings.yaml of the data directory in force,
// exactly once per process however many threads call it at once (later calls
// wait for the first to finish). The desktop program's start-up migration
// calls the second form with the system's credential store before anything
// else; the first form, which get/set/remove call, asks no system store (so a
// program that links none still moves the legacy file). Failures are
// swallowed: what could not be moved stays where it was. The second form
// answers whether that one pass finished (false when settings.yaml could not
// be written: the legacy files must then stay).
void migrate_once();
bool migrate_once(const OsCredentialStore& os_store);

// One migration pass over a data directory, without the once-guard:
//  1. decode secrets.json with .secret_key (both must be there);
//  2. keep the keys whose place in the document holds no value;
//  3. when "lumvi:token" is neither among them nor stored, ask the system store
//     under the services "tessalykit", then "campora";
//  4. store those with a non-empty value in one locked read-modify-write, never
//     over a value that is present by then.
// Throws only the file store's write error.
void migrate(const fs::path& data_dir, const OsCredentialStore& os_store);

// The entries of the legacy obfuscated file that decode; empty when either
// file is missing or unreadable.
std::map<std::string, std::string> read_legacy(const fs::path& data_dir);
// One legacy entry: Base64, XOR with a stream of SHA-256(key bytes + 4-byte
// big-endian block number) blocks, UTF-8. Nothing when any step fails.
std::optional<std::string> decode_legacy(std::string_view base64, std::string_view key_bytes);

}  // namespace tessalykit::secrets
