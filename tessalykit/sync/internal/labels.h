#pragma once
// Every fixed text of the sync protocol that enters a key derivation or an
// authenticated-data prefix, in one place. These values are part of protocol
// version 1: every client and the server must use exactly these bytes, and data
// sealed under them opens only under them. Chosen once; never change them.
// Each length is a property of the protocol and is checked when compiling.

#include <string_view>

namespace tessalykit::sync::labels {

// HKDF salt when an object key is derived from the data key.
inline constexpr std::string_view kObjectKeySalt = "vora-object-key-v01";
// Prefix of the identity AAD that binds key wraps and the key check to an account.
inline constexpr std::string_view kIdentity = "vora-identity-v1";
// Prefix of the object AAD that binds an envelope to its owner and name.
inline constexpr std::string_view kObject = "vora-object-v1";
// HKDF info when the AuthHash is derived from the master key.
inline constexpr std::string_view kAuthInfo = "vora-auth-v1";
// HKDF info when a second-generation key-encryption key is derived.
inline constexpr std::string_view kEncryptionInfo = "vora-enc-v1";
// Object name whose object key seals the key check; no sync object bears it.
inline constexpr std::string_view kKeyCheckObject = "__keycheck__";
// HKDF info of the key of a sealed box (encrypted request channel).
inline constexpr std::string_view kSealInfo = "vora-seal-v1";
// Prefix of the request AAD of the encrypted channel; ends with "|".
inline constexpr std::string_view kRequestAad = "vora-req-v1|";

static_assert(kObjectKeySalt.size() == 19);
static_assert(kIdentity.size() == 16);
static_assert(kObject.size() == 14);
static_assert(kAuthInfo.size() == 12);
static_assert(kEncryptionInfo.size() == 11);
static_assert(kKeyCheckObject.size() == 12);
static_assert(kSealInfo.size() == 12);
static_assert(kRequestAad.size() == 12 && kRequestAad.back() == '|');

// Labels must differ from each other, or two derivations could collide.
constexpr bool all_distinct() {
  constexpr std::string_view all[] = {kObjectKeySalt,  kIdentity,       kObject,   kAuthInfo,
                                      kEncryptionInfo, kKeyCheckObject, kSealInfo, kRequestAad};
  for (std::size_t i = 0; i < std::size(all); ++i)
    for (std::size_t j = i + 1; j < std::size(all); ++j)
      if (all[i] == all[j]) return false;
  return true;
}
static_assert(all_distinct());

}  // namespace tessalykit::sync::labels
