/*
 * Implements the sync key chain. A passphrase is normalized and stretched by scrypt into an MK,
 * which is memoised through mk_cache(). The MK yields a KEK and, in the second generation, an
 * AuthHash, and the KEK seals the account DEK in a fixed-length envelope bound to the username.
 * Objects are sealed with per-name keys derived from the DEK, under AAD that carries the user id
 * and the name. The entry points check salts, the generation and envelope form before scrypt runs,
 * and material_from_dek assembles a full KeyMaterial that selfcheck then exercises end to end.
 */
#include "tessalykit/sync/voracrypto.h"

#include <openssl/crypto.h>

#include "tessalykit/errors.h"
#include "tessalykit/sync/crypto_error.h"
#include "tessalykit/sync/internal/labels.h"
#include "tessalykit/sync/internal/primitives.h"
#include "tessalykit/sync/mk_cache.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::sync {
namespace {

// The set that ECMAScript's String.prototype.trim removes.
bool is_trim_char(char32_t c) {
  // Compared against decoded code points, so a multi-byte character such as U+FEFF or U+2028 is
  // matched as a whole.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

crypto::ScryptParams protocol_scrypt() {
  // The cost used for every MK; scrypt needs about 128 * N * r bytes, 32 MiB at N = 32768 and r =
  // 8, which fits under SCRYPT_MAXMEM.
  return crypto::ScryptParams{.n = SCRYPT_N, .r = SCRYPT_R, .p = SCRYPT_P, .maxmem = SCRYPT_MAXMEM};
}

// Salts and the generation are checked before anything slow runs.
std::string checked_salt(std::string_view salt, std::string_view generation) {
  // Decodes first, then checks the generation; either failure throws ValueError, and the raw 16
  // bytes are what HKDF takes as salt.
  std::string raw = decode_salt(salt);
  check_generation(generation);
  return raw;
}

SecretBytes kek_from_mk(const SecretBytes& mk, std::string_view raw_salt,
                        std::string_view generation) {
  // First generation: the KEK is the MK itself. Otherwise HKDF-SHA256 over the MK, salted with the
  // raw KDF salt and given the encryption label, produces the KEK.
  if (generation == KDF_ALGO_V1) return mk;
  return crypto::hkdf_sha256(mk.view(), raw_salt, labels::kEncryptionInfo);
}

// A key envelope (DEK wrap, key check) has one length; any other is refused
// before the passphrase is derived.
EnvelopeParts parse_key_envelope(std::string_view envelope) {
  // parse_envelope runs first so a bad prefix or base64 gets its own message. The exact length of
  // 87 is 6 prefix characters, 16 for the 12-byte nonce, one dot and 64 for 32 bytes plus the
  // 16-byte tag. Base64url of 12 and 48 bytes needs no padding.
  EnvelopeParts parts = parse_envelope(envelope, KEY_ENVELOPE_CHARS);
  if (envelope.size() != KEY_ENVELOPE_CHARS) throw ValueError("信封格式损坏（密钥信封长度不对）");
  return parts;
}

SecretBytes open_parts(std::string_view key, const EnvelopeParts& parts, std::string_view aad) {
  // Shared by unseal, unseal_object, unwrap_dek and prove_dek, which differ only in the key and
  // AAD they pass.
  return crypto::aes_gcm_open(key, parts.nonce, parts.output, aad);
}

}  // namespace

SecretBytes normalize_passphrase(std::string_view passphrase) {
  // NFKC runs before trimming, so trimming sees compatibility-folded code points; for example "
  // pass\t" becomes "pass", while "pa ss" keeps its inner space.
  std::string nfkc = text::nfkc(passphrase);
  std::u32string chars = text::to_u32(nfkc);
  std::size_t begin = 0, end = chars.size();
  while (begin < end && is_trim_char(chars[begin]))
    ++begin;
  // Stops at begin, so an empty or all-whitespace passphrase yields empty bytes rather than a
  // reversed range.
  while (end > begin && is_trim_char(chars[end - 1]))
    --end;
  std::string trimmed = text::from_u32(std::u32string_view(chars).substr(begin, end - begin));
  SecretBytes out(trimmed);
  // The intermediate copies held the passphrase too.
  OPENSSL_cleanse(nfkc.data(), nfkc.size());
  OPENSSL_cleanse(trimmed.data(), trimmed.size());
  OPENSSL_cleanse(chars.data(), chars.size() * sizeof(char32_t));
  return out;
}

std::string new_salt() {
  return crypto::hex_encode(crypto::random_bytes(SALT_BYTES));
}

std::string decode_salt(std::string_view salt) {
  // hex_decode gives an empty optional on non-hex text; the length is checked separately so the
  // message can report the byte count, e.g. 15 bytes from 30 hex characters.
  auto raw = crypto::hex_decode(salt);
  if (!raw) throw ValueError("盐不是合法的十六进制");
  if (raw->size() != SALT_BYTES) {
    throw ValueError("盐长度不对（应为 " + std::to_string(SALT_BYTES) + " 字节，实际 " +
                     std::to_string(raw->size()) + "）");
  }
  return *raw;
}

std::string aad_identity(std::string_view username) {
  // The label, a bar, then the username with no normalization, so the username must be
  // byte-identical on wrap and unwrap.
  return std::string(labels::kIdentity) + "|" + std::string(username);
}

std::string aad_object(std::int64_t user_id, std::string_view name) {
  // User 7 and name "schedule" give the object label followed by "|7|schedule"; any other user id
  // or name changes the AAD and opening fails.
  return std::string(labels::kObject) + "|" + std::to_string(user_id) + "|" + std::string(name);
}

bool uses_auth_hash(std::string_view generation) {
  return generation != KDF_ALGO_V1;
}

void check_generation(std::string_view generation) {
  // An empty generation passes; derive_kek, derive_auth_hash, unwrap_dek and material_from_dek
  // replace it with KDF_ALGO before calling this.
  if (generation.empty() || generation == KDF_ALGO_V1 || generation == KDF_ALGO_V2) return;
  throw ValueError("不认识的 KDF：" + std::string(generation));
}

SecretBytes derive_mk(std::string_view passphrase, std::string_view salt) {
  // Decoded before normalizing or hashing, so a bad salt never costs a scrypt run.
  const std::string raw_salt = decode_salt(salt);
  const SecretBytes normalized = normalize_passphrase(passphrase);
  MkCache& cache = mk_cache();
  // The key covers the normalized passphrase, the salt as given in hex and the cost parameters, so
  // two spellings that normalize alike share one entry.
  const MkCache::Key key = cache.key_for(normalized.view(), salt, SCRYPT_N, SCRYPT_R, SCRYPT_P);
  // A hit returns without running scrypt.
  if (auto hit = cache.get(key)) return std::move(*hit);
  // Outside the cache's lock: two threads missing on one key both derive it.
  SecretBytes mk = crypto::scrypt(normalized.view(), raw_salt, protocol_scrypt(), DEK_BYTES);
  // scrypt is deterministic, so racing threads put identical bytes under the same key.
  cache.put(key, mk);
  return mk;
}

SecretBytes derive_kek(std::string_view passphrase, std::string_view salt,
                       std::string_view generation) {
  // Resolved before checked_salt, so the default is what gets validated and passed on.
  if (generation.empty()) generation = KDF_ALGO;
  const std::string raw_salt = checked_salt(salt, generation);
  // kek_from_mk needs the raw salt only for the second-generation HKDF step.
  return kek_from_mk(derive_mk(passphrase, salt), raw_salt, generation);
}

SecretBytes derive_auth_hash(std::string_view password, std::string_view auth_salt,
                             std::string_view generation) {
  if (generation.empty()) generation = KDF_ALGO;
  check_generation(generation);
  // Comes after check_generation so an unknown identifier gets that message instead; v1 throws
  // before any scrypt.
  if (generation == KDF_ALGO_V1) throw ValueError("v1 账号没有 AuthHash（它只能发口令原文）");
  const std::string raw_salt = decode_salt(auth_salt);
  // The auth salt doubles as the scrypt salt, so this MK comes from a separate scrypt run from the
  // KEK's, which uses the KDF salt.
  const SecretBytes mk = derive_mk(password, auth_salt);
  // The same MK-to-output step as the KEK, but with the auth label and the auth salt.
  return crypto::hkdf_sha256(mk.view(), raw_salt, labels::kAuthInfo);
}

std::string auth_hash_hex(std::string_view password, std::string_view auth_salt,
                          std::string_view generation) {
  // The 32 HKDF bytes become 64 lower-case hex characters.
  return crypto::hex_encode(derive_auth_hash(password, auth_salt, generation).view());
}

SecretBytes derive_object_key(const SecretBytes& dek, std::string_view name) {
  // Fixed salt label, with the object name as HKDF info: one DEK and one name always give the same
  // key, so the name must be byte-identical on seal and open.
  return crypto::hkdf_sha256(dek.view(), labels::kObjectKeySalt, name);
}

EnvelopeParts parse_envelope(std::string_view envelope, std::size_t max_chars) {
  // Cheapest checks first: the length cap applies to the whole text including the prefix, before
  // any base64 decoding.
  if (!envelope.starts_with(ENVELOPE_PREFIX)) throw ValueError("不是 VORA1 信封");
  if (envelope.size() > max_chars) throw ValueError("信封格式损坏（过长）");
  const std::string_view rest = envelope.substr(ENVELOPE_PREFIX.size());
  // Only the first dot splits; everything after it, including any further dots, goes to b64d as
  // the output part.
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) throw ValueError("信封格式损坏");
  EnvelopeParts parts;
  try {
    parts.nonce = b64d(rest.substr(0, dot));
    parts.output = b64d(rest.substr(dot + 1));
  } catch (const ValueError&) {
    // b64d's own message is replaced by the generic one.
    throw ValueError("信封格式损坏");
  }
  if (parts.nonce.size() != NONCE_BYTES) throw ValueError("信封格式损坏（nonce 长度不对）");
  // An output exactly one tag long is accepted: it holds an empty plaintext.
  if (parts.output.size() < crypto::kGcmTagBytes)
    throw ValueError("信封格式损坏（校验标签不完整）");
  return parts;
}

std::string seal_with_nonce(std::string_view key, std::string_view nonce,
                            std::string_view plaintext, std::string_view aad) {
  // Layout: prefix, base64url nonce, dot, then base64url of the ciphertext followed by the tag.
  return std::string(ENVELOPE_PREFIX) + b64e(nonce) + "." +
         b64e(crypto::aes_gcm_seal(key, nonce, plaintext, aad));
}

std::string seal(std::string_view key, std::string_view plaintext, std::string_view aad) {
  // A fresh random 12-byte nonce per call, so sealing the same plaintext twice gives different
  // envelopes.
  return seal_with_nonce(key, crypto::random_bytes(NONCE_BYTES), plaintext, aad);
}

SecretBytes unseal(std::string_view key, std::string_view envelope, std::string_view aad) {
  // Uses the default MAX_ENVELOPE_CHARS cap, not the fixed key-envelope length.
  return open_parts(key, parse_envelope(envelope), aad);
}

std::string seal_object(const SecretBytes& dek, std::int64_t user_id, std::string_view name,
                        std::string_view plaintext) {
  // The key comes from the name and the AAD from the user id plus the name, so moving an envelope
  // to another name or user makes it fail to open.
  return seal(derive_object_key(dek, name).view(), plaintext, aad_object(user_id, name));
}

SecretBytes unseal_object(const SecretBytes& dek, std::int64_t user_id, std::string_view name,
                          std::string_view envelope) {
  // Parsing first refuses a malformed envelope before the HKDF step.
  const EnvelopeParts parts = parse_envelope(envelope);
  return open_parts(derive_object_key(dek, name).view(), parts, aad_object(user_id, name));
}

std::string wrap_dek(const SecretBytes& dek, std::string_view passphrase, std::string_view kdf_salt,
                     std::string_view username, std::string_view generation) {
  // Checked before derive_kek, so a wrong-length DEK never triggers scrypt.
  if (dek.size() != DEK_BYTES) throw ValueError("DEK 长度不对");
  const SecretBytes kek = derive_kek(passphrase, kdf_salt, generation);
  // A 32-byte plaintext always gives a KEY_ENVELOPE_CHARS-long envelope, which unwrap_dek
  // requires.
  return seal(kek.view(), dek.view(), aad_identity(username));
}

SecretBytes unwrap_dek(std::string_view envelope, std::string_view passphrase,
                       std::string_view kdf_salt, std::string_view username,
                       std::string_view generation) {
  if (generation.empty()) generation = KDF_ALGO;
  // Form, salt and generation are all checked before derive_kek runs scrypt.
  const EnvelopeParts parts = parse_key_envelope(envelope);
  checked_salt(kdf_salt, generation);
  const SecretBytes kek = derive_kek(passphrase, kdf_salt, generation);
  SecretBytes dek = open_parts(kek.view(), parts, aad_identity(username));
  // An envelope that authenticates but holds the wrong length is still refused.
  if (dek.size() != DEK_BYTES) throw ValueError("DEK 长度不对");
  return dek;
}

std::string new_key_check_plain() {
  // 32 random bytes as 64 hex characters, the form make_key_check accepts.
  return crypto::hex_encode(crypto::random_bytes(DEK_BYTES));
}

std::string make_key_check(const SecretBytes& dek, std::string_view username,
                           std::string_view key_check_plain_hex) {
  const auto plain = crypto::hex_decode(key_check_plain_hex);
  // Anything other than hex of exactly 32 bytes throws before a key is derived.
  if (!plain || plain->size() != DEK_BYTES) throw ValueError("自检明文必须是 64 位十六进制");
  // The key-check key is the ordinary object key for a fixed label name.
  const SecretBytes key = derive_object_key(dek, labels::kKeyCheckObject);
  return seal(key.view(), *plain, aad_identity(username));
}

std::string prove_dek(const SecretBytes& dek, std::string_view username,
                      std::string_view key_check) {
  const EnvelopeParts parts = parse_key_envelope(key_check);
  const SecretBytes key = derive_object_key(dek, labels::kKeyCheckObject);
  // Only the right DEK and username open it; re-encoding as lower-case hex makes it equal
  // key_check_plain when that was lower-case.
  return crypto::hex_encode(open_parts(key.view(), parts, aad_identity(username)).view());
}

bool check_dek(const SecretBytes& dek, std::string_view username, std::string_view key_check) {
  // Every std::exception counts as a mismatch, so a malformed key check returns false rather than
  // throwing.
  try {
    prove_dek(dek, username, key_check);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

SecretBytes new_recovery_code() {
  // 256 is a multiple of 32, so a byte modulo 32 picks uniformly.
  const SecretBytes random = crypto::random_secret(RECOVERY_CHARS);
  // 24 symbols plus 24 / 4 - 1 = 5 dashes, 29 bytes.
  SecretBytes code(RECOVERY_CHARS + RECOVERY_CHARS / 4 - 1);
  std::size_t out = 0;
  for (std::size_t i = 0; i < RECOVERY_CHARS; ++i) {
    // A dash goes before symbols 4, 8, 12, 16 and 20, never before the first.
    if (i && i % 4 == 0) code.data()[out++] = '-';
    code.data()[out++] = static_cast<unsigned char>(RECOVERY_ALPHABET[random.data()[i] % 32]);
  }
  return code;
}

SecretBytes normalize_recovery_code(std::string_view code) {
  // The filter drops dashes, spaces and every byte of non-ASCII UTF-8, so "abcd-efgh" and
  // "ABCDEFGH" normalize alike.
  std::string upper = text::upper(text::nfkc(code));
  std::string kept;
  kept.reserve(upper.size());
  for (char c : upper) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) kept += c;
  }
  SecretBytes out(kept);
  OPENSSL_cleanse(upper.data(), upper.size());
  OPENSSL_cleanse(kept.data(), kept.size());
  return out;
}

std::string wrap_dek_with_recovery(const SecretBytes& dek, std::string_view recovery_code,
                                   std::string_view recovery_salt, std::string_view username,
                                   std::string_view generation) {
  // The dash-free code becomes the passphrase fed to scrypt; normalize_passphrase leaves it
  // unchanged because it holds only ASCII letters and digits.
  const SecretBytes normalized = normalize_recovery_code(recovery_code);
  return wrap_dek(dek, normalized.view(), recovery_salt, username, generation);
}

SecretBytes unwrap_dek_with_recovery(std::string_view envelope, std::string_view recovery_code,
                                     std::string_view recovery_salt, std::string_view username,
                                     std::string_view generation) {
  // Must normalize exactly as wrap_dek_with_recovery does, or scrypt sees different input.
  const SecretBytes normalized = normalize_recovery_code(recovery_code);
  return unwrap_dek(envelope, normalized.view(), recovery_salt, username, generation);
}

KeyMaterial material_from_dek(const SecretBytes& dek, std::string_view username,
                              std::string_view passphrase, const MaterialOptions& options) {
  // This resolved identifier is also the one stored in kdf_algo.
  const std::string_view generation = options.generation.empty() ? KDF_ALGO : options.generation;
  check_generation(generation);
  // Decoded only to validate it, so a bad auth salt fails before any of the scrypt runs below.
  if (options.auth_salt) decode_salt(*options.auth_salt);
  KeyMaterial m;
  m.dek = dek;
  m.recovery_code =
      options.recovery_code ? SecretBytes(*options.recovery_code) : new_recovery_code();
  m.key_check_plain = options.key_check_plain ? SecretBytes(*options.key_check_plain)
                                              : SecretBytes(new_key_check_plain());
  // The KDF and recovery salts are always new, so even a rewrap under the same passphrase gives a
  // different key_wrap.
  m.kdf_salt = new_salt();
  m.recovery_salt = new_salt();
  // A given auth salt is kept, so the same auth passphrase reproduces the same AuthHash.
  m.auth_salt = options.auth_salt ? std::string(*options.auth_salt) : new_salt();
  m.kdf_algo = std::string(generation);
  m.key_mode = std::string(options.key_mode);
  m.key_wrap = wrap_dek(dek, passphrase, m.kdf_salt, username, generation);
  // Needs m.recovery_code set above; the stored code keeps the form given, while the wrap uses its
  // normalized form.
  m.recovery_wrap =
      wrap_dek_with_recovery(dek, m.recovery_code.view(), m.recovery_salt, username, generation);
  // Keeping key_check_plain keeps what prove_dek returns, though the envelope itself gets a new
  // nonce.
  m.key_check = make_key_check(dek, username, m.key_check_plain.view());
  if (uses_auth_hash(generation)) {
    m.auth_hash =
        auth_hash_hex(options.auth_passphrase.value_or(passphrase), m.auth_salt, generation);
  }
  return m;
}

KeyMaterial new_material(std::string_view username, std::string_view passphrase,
                         std::string_view key_mode, std::string_view generation) {
  // A new random 32-byte DEK, with a new recovery code, key-check plaintext and salts.
  return material_from_dek(crypto::random_secret(DEK_BYTES), username, passphrase,
                           MaterialOptions{.key_mode = key_mode, .generation = generation});
}

KeyMaterial rewrap(const SecretBytes& dek, std::string_view username, std::string_view passphrase,
                   const MaterialOptions& options) {
  // Options carry what should survive the rewrap, such as the recovery code and the auth salt.
  return material_from_dek(dek, username, passphrase, options);
}

void clear_mk_cache() {
  // The next derivation of each dropped MK runs scrypt again.
  mk_cache().clear();
}

json mk_cache_stats() {
  return mk_cache().stats();
}

json selfcheck() {
  static constexpr std::string_view kFirst = "selfcheck 样例口令 one";
  static constexpr std::string_view kSecond = "selfcheck 样例口令 two";
  static constexpr std::string_view kUser = "selfcheck";
  // Each key starts false, so the result always lists all eight names.
  json out = {{"key_wrap_roundtrip", false},
              {"key_check_ok", false},
              {"key_check_rejects_wrong_dek", false},
              {"dek_proof_matches", false},
              {"recovery_roundtrip", false},
              {"object_roundtrip", false},
              {"aad_binds_name", false},
              {"rewrap_keeps_dek_and_check", false}};
  // An exception inside a check records false for that key and lets the later steps still run.
  const auto step = [&](const char* name, auto&& check) {
    try {
      out[name] = static_cast<bool>(check());
    } catch (const std::exception&) {
      out[name] = false;
    }
  };
  // One material build under the first passphrase feeds every later step.
  const KeyMaterial m = new_material(kUser, kFirst);
  step("key_wrap_roundtrip",
       [&] { return unwrap_dek(m.key_wrap, kFirst, m.kdf_salt, kUser, m.kdf_algo) == m.dek; });
  step("key_check_ok", [&] { return check_dek(m.dek, kUser, m.key_check); });
  step("key_check_rejects_wrong_dek",
       [&] { return !check_dek(crypto::random_secret(DEK_BYTES), kUser, m.key_check); });
  step("dek_proof_matches",
       [&] { return prove_dek(m.dek, kUser, m.key_check) == m.key_check_plain.view(); });
  step("recovery_roundtrip", [&] {
    return unwrap_dek_with_recovery(m.recovery_wrap, m.recovery_code.view(), m.recovery_salt, kUser,
                                    m.kdf_algo) == m.dek;
  });
  // Sealed under user 7 and the name "schedule"; the next two steps open it with the same name and
  // with another name.
  const std::string object = seal_object(m.dek, 7, "schedule", R"({"课程":"物理"})");
  step("object_roundtrip",
       [&] { return unseal_object(m.dek, 7, "schedule", object).view().starts_with("{"); });
  step("aad_binds_name", [&] {
    try {
      unseal_object(m.dek, 7, "timetable", object);
      return false;
    } catch (const InvalidTag&) {
      return true;
    }
  });
  step("rewrap_keeps_dek_and_check", [&] {
    // Rewraps under the second passphrase, keeping the recovery code, key-check plaintext,
    // generation and auth salt.
    const KeyMaterial again = rewrap(m.dek, kUser, kSecond,
                                     MaterialOptions{.recovery_code = m.recovery_code.view(),
                                                     .key_check_plain = m.key_check_plain.view(),
                                                     .generation = m.kdf_algo,
                                                     .auth_salt = m.auth_salt});
    // Passes only if the new wrap opens to the old DEK and the new key check proves the unchanged
    // plaintext.
    return unwrap_dek(again.key_wrap, kSecond, again.kdf_salt, kUser, again.kdf_algo) == m.dek &&
           again.key_check_plain == m.key_check_plain &&
           prove_dek(m.dek, kUser, again.key_check) == m.key_check_plain.view();
  });
  return out;
}

}  // namespace tessalykit::sync
