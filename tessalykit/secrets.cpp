/*
 * Maps credential keys to fields of the settings document and reads, writes or removes them there.
 * place_of turns a key into a platform, a field and identity fields, and lookup_in, store_in and
 * remove_from apply that to a JSON value. get, set and remove first run migrate_once and then go
 * through the file store. migrate decodes the legacy file, may ask a system store for the token,
 * and writes what is missing in one locked update.
 */
#include "tessalykit/secrets.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/logutil.h"
#include "tessalykit/paths.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::secrets {

namespace key {
std::string edupage(std::string_view subdomain, std::string_view username) {
  return "edupage:" + std::string(subdomain) + ":" + std::string(username);
}
std::string managebac(std::string_view site_address) {
  return "managebac:" + std::string(site_address);
}
std::string mail_password(std::string_view address) {
  return "mail:" + std::string(address);
}
std::string mail_authcode(std::string_view address) {
  return "mail_authcode:" + std::string(address);
}
std::string ai_provider(std::string_view provider_id) {
  return "ai:" + std::string(provider_id);
}
}  // namespace key
namespace {

constexpr std::string_view kLumviToken = key::LUMVI_TOKEN;
const char* const kOsServices[] = {"tessalykit", "campora"};

// Where a credential key keeps its value.
struct Place {
  const char* platform = nullptr;  // accounts.<platform>; null: secrets_extra
  const char* field = nullptr;
  std::vector<std::pair<const char*, std::string>> identity;  // filled when absent
};

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string after_first_colon(std::string_view key) {
  // Returns everything after the first colon, so later colons stay in the result; for example,
  // "mail:a@b" gives "a@b".
  return std::string(key.substr(key.find(':') + 1));
}

Place place_of(std::string_view key) {
  if (starts_with(key, "edupage:")) {
    Place p{"edupage", "password", {}};
    // Identity is filled only for exactly two colons. The second colon is searched from 8, the
    // prefix's length, so this prefix followed by "abc:u1" gives subdomain "abc" and username
    // "u1".
    if (std::count(key.begin(), key.end(), ':') == 2) {
      const auto second = key.find(':', 8);
      p.identity = {{"subdomain", std::string(key.substr(8, second - 8))},
                    {"username", std::string(key.substr(second + 1))}};
    }
    return p;
  }
  if (starts_with(key, "managebac:"))
    return {"managebac", "password", {{"base_url", after_first_colon(key)}}};
  if (starts_with(key, "mail_authcode:")) return {"mail", "authcode", {}};
  if (starts_with(key, "mail:")) return {"mail", "password", {{"email", after_first_colon(key)}}};
  // This is an exact match only; other keys with the same prefix fall through to secrets_extra.
  if (key == kLumviToken) return {"lumvi", "token", {}};
  return {};
}

json& as_map(json& slot) {
  // Any non-object value in the slot, scalar or array, is replaced by an empty map and lost.
  if (!slot.is_object()) slot = json::object();
  return slot;
}

// The slot's value as a stored credential: texts as they are, numbers (a
// hand-typed PIN) as their text; empty counts as none.
std::optional<std::string> credential_of(const json& value) {
  if (!value.is_string() && !value.is_number()) return std::nullopt;
  std::string text = docvalue::text_of(value);
  if (text.empty()) return std::nullopt;
  return text;
}

std::vector<unsigned char> base64_decode(std::string_view text) {
  // Allows three bytes per four characters plus slack; the real length is set afterwards from what
  // the decoder wrote.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 4);
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  if (ctx == nullptr) throw std::bad_alloc();
  EVP_DecodeInit(ctx);
  int written = 0;
  int tail = 0;
  const int rc = EVP_DecodeUpdate(ctx, out.data(), &written,
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
  // The final step is skipped after an update error, and the context is freed before either error
  // throws.
  const int rc_final = rc < 0 ? -1 : EVP_DecodeFinal(ctx, out.data() + written, &tail);
  EVP_ENCODE_CTX_free(ctx);
  if (rc < 0 || rc_final < 0) throw ValueError("invalid Base64");
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

void sha256(std::string_view data, unsigned char (&digest)[32]) {
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32)
    throw ValueError("SHA-256 failed");
}

// The map under `key`, or null when there is none.
json* map_at(json* parent, std::string_view key) {
  if (parent == nullptr || !parent->is_object()) return nullptr;
  auto it = parent->find(key);
  return it != parent->end() && it->is_object() ? &*it : nullptr;
}
json* map_at(json& parent, std::string_view key) {
  return map_at(&parent, key);
}

constexpr std::string_view kAiPrefix = "ai:";

// The entry of ai.providers whose id is `id`, or null.
const json* provider_entry(const json& settings, std::string_view id) {
  const json& providers = docvalue::member(docvalue::member(settings, "ai"), "providers");
  if (!providers.is_array()) return nullptr;
  // Returns the first object entry whose id text equals id; entries that are not objects are
  // skipped.
  for (const json& p : providers) {
    if (p.is_object() && docvalue::text_of(docvalue::member(p, "id")) == id) return &p;
  }
  return nullptr;
}
json* provider_entry(json& settings, std::string_view id) {
  return const_cast<json*>(provider_entry(std::as_const(settings), id));
}

json load_settings_of(const fs::path& data_dir) {
  return filestore::load_settings_at(data_dir / paths::SETTINGS);
}

}  // namespace

std::optional<std::string> lookup_in(const json& settings, std::string_view key) {
  if (starts_with(key, kAiPrefix)) {
    const json* entry = provider_entry(settings, key.substr(kAiPrefix.size()));
    // A missing provider entry gives nothing, the same as an empty key.
    return entry ? credential_of(docvalue::member(*entry, "api_key")) : std::nullopt;
  }
  const Place place = place_of(key);
  if (place.platform == nullptr)
    return credential_of(docvalue::member(docvalue::member(settings, "secrets_extra"), key));
  const json& accounts = docvalue::member(settings, "accounts");
  return credential_of(docvalue::member(docvalue::member(accounts, place.platform), place.field));
}

void store_in(json& settings, std::string_view key, std::string_view value) {
  if (value.empty()) {
    remove_from(settings, key);
    return;
  }
  json& doc = as_map(settings);
  if (starts_with(key, kAiPrefix)) {
    json* entry = provider_entry(doc, key.substr(kAiPrefix.size()));
    // No entry is created for an unknown provider id.
    if (entry == nullptr) throw TessalyError("提供商不存在");
    (*entry)["api_key"] = std::string(value);
    return;
  }
  const Place place = place_of(key);
  if (place.platform == nullptr) {
    as_map(doc["secrets_extra"])[std::string(key)] = std::string(value);
    return;
  }
  // Creates accounts and the platform's map as needed, replacing any non-map values in their way.
  json& account = as_map(as_map(doc["accounts"])[place.platform]);
  account[place.field] = std::string(value);
  for (const auto& [field, identity] : place.identity) {
    // Identity fields are only added, never overwritten, so a stored username stays even when the
    // key spells another.
    if (!account.contains(field)) account[field] = identity;
  }
}

void remove_from(json& settings, std::string_view key) {
  if (starts_with(key, kAiPrefix)) {
    if (json* entry = provider_entry(settings, key.substr(kAiPrefix.size())))
      entry->erase("api_key");
    return;
  }
  const Place place = place_of(key);
  if (place.platform == nullptr) {
    // map_at never creates sections, so removing from a document that lacks them leaves it
    // unchanged.
    if (json* extra = map_at(settings, "secrets_extra")) extra->erase(std::string(key));
    return;
  }
  if (json* account = map_at(map_at(settings, "accounts"), place.platform))
    account->erase(place.field);
}

std::optional<std::string> get(std::string_view key) {
  // Each public call first waits for the once-per-process migration, and this form asks no system
  // store.
  migrate_once();
  return lookup_in(filestore::load_settings(), key);
}

bool set(std::string_view key, std::string_view value) {
  migrate_once();
  filestore::update_settings([&](json& doc) { store_in(doc, key, value); });
  return true;
}

void remove(std::string_view key) {
  migrate_once();
  filestore::update_settings([&](json& doc) { remove_from(doc, key); });
}

std::optional<std::string> decode_legacy(std::string_view base64, std::string_view key_bytes) {
  try {
    const std::vector<unsigned char> cipher = base64_decode(base64);
    std::string plain(cipher.size(), '\0');
    std::string block_input(key_bytes);
    // Four bytes are reserved after the key for the block counter, which is rewritten every 32
    // bytes.
    block_input.append(4, '\0');
    unsigned char stream[32];
    for (std::size_t i = 0; i < cipher.size(); ++i) {
      // Each 32-byte stream block is SHA-256 of the key bytes plus the big-endian block number. So
      // bytes 0 to 31 use block 0, and byte 40 uses block 1 at stream[8].
      if (i % 32 == 0) {
        const auto block = static_cast<std::uint32_t>(i / 32);
        const std::size_t at = key_bytes.size();
        block_input[at] = static_cast<char>(block >> 24);
        block_input[at + 1] = static_cast<char>(block >> 16);
        block_input[at + 2] = static_cast<char>(block >> 8);
        block_input[at + 3] = static_cast<char>(block);
        sha256(block_input, stream);
      }
      plain[i] = static_cast<char>(cipher[i] ^ stream[i % 32]);
    }
    // Bytes that are not valid UTF-8 are rejected rather than returned.
    if (!text::is_valid_utf8(plain)) return std::nullopt;
    return plain;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::map<std::string, std::string> read_legacy(const fs::path& data_dir) {
  std::map<std::string, std::string> entries;
  const auto table = filestore::read_text(data_dir / "secrets.json");
  const auto key = filestore::read_text(data_dir / ".secret_key");
  if (!table || !key) return entries;
  json doc;
  try {
    doc = json::parse(*table);
  } catch (const json::exception&) {
    return entries;
  }
  if (!doc.is_object()) return entries;
  for (const auto& [name, value] : doc.items()) {
    // Non-string values and entries that fail to decode are skipped silently.
    if (!value.is_string()) continue;
    if (auto plain = decode_legacy(value.get<std::string>(), *key)) entries[name] = *plain;
  }
  return entries;
}

void migrate(const fs::path& data_dir, const OsCredentialStore& os_store) {
  std::map<std::string, std::string> legacy = read_legacy(data_dir);
  const json doc = load_settings_of(data_dir);
  std::vector<std::string> missing;
  for (const auto& [key, value] : legacy) {
    if (!lookup_in(doc, key)) missing.push_back(key);
  }
  const std::string lumvi(kLumviToken);
  const bool lumvi_missing = std::find(missing.begin(), missing.end(), lumvi) != missing.end();
  // The system store is asked only when the token is neither among the missing legacy keys nor
  // stored. The first service giving a non-empty token wins.
  if (!lumvi_missing && !lookup_in(doc, lumvi)) {
    for (const char* service : kOsServices) {
      if (auto token = os_store.lookup(service, lumvi); token && !token->empty()) {
        legacy[lumvi] = *token;
        missing.push_back(lumvi);
        break;
      }
    }
  }
  if (missing.empty()) return;
  std::size_t moved = 0;
  filestore::update_settings_at(data_dir / paths::SETTINGS, [&](json& settings) {
    // The count is reset at each call of the callback, so it covers only the last run.
    moved = 0;
    for (const auto& key : missing) {
      const std::string& value = legacy[key];
      // Rechecked inside the locked update, so a value stored since the first read is not
      // overwritten; empty values are skipped.
      if (!value.empty() && !lookup_in(settings, key)) {
        store_in(settings, key, value);
        ++moved;
      }
    }
  });
  if (moved > 0) logutil::log("credentials moved into settings.yaml: " + std::to_string(moved));
}

bool migrate_once(const OsCredentialStore& os_store) {
  static std::once_flag once;
  static std::atomic<bool> finished{false};
  // call_once blocks concurrent callers until the first finishes. Because the lambda catches
  // everything, a failed pass still completes the flag, so it is never retried and finished stays
  // false.
  std::call_once(once, [&os_store] {
    try {
      migrate(paths::root(), os_store);
      finished = true;
    } catch (...) {
      logutil::warn("credential migration failed: " + current_kind_name());
    }
  });
  return finished;
}

void migrate_once() {
  // This form shares the once-flag with the other, so whichever runs first in the process decides
  // whether a system store is asked.
  static const NoCredentialStore none;
  migrate_once(none);
}

}  // namespace tessalykit::secrets
