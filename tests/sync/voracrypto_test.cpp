// The key hierarchy and sealed objects: the primitives against their RFC
// vectors, the composite constructions against vectors made once by an
// independent implementation (tests/fixtures/sync/make_vectors.py), and the
// refusals of hostile input before any slow derivation.

#include "tessalykit/sync/voracrypto.h"

#include <gtest/gtest.h>

#include <functional>

#include "tessalykit/errors.h"
#include "tessalykit/sync/crypto_error.h"
#include "tessalykit/sync/internal/primitives.h"
#include "tessalykit/sync/mk_cache.h"
#include "tessalykit/text/unicode.h"
#include "tests/support/test_env.h"
#include "tests/sync/vectors.h"

namespace tessalykit::sync {
namespace {

namespace fs = std::filesystem;

using testing::unhex;
using testing::vectors;

// The full-width form of a printable ASCII character.
std::string fullwidth(char c) {
  // Full-width forms follow ASCII order from U+FF01, the full-width '!'. For example 'A' (0x41)
  // becomes U+FF01 + 0x20 = U+FF21. Only characters from '!' to '~' map correctly.
  std::string out;
  text::append_utf8(out, U'\uff01' + static_cast<char32_t>(c - '!'));
  return out;
}

std::string hex(std::string_view bytes) {
  return crypto::hex_encode(bytes);
}

// The text of the ValueError that `f` raises, or "" when it raises none.
template <typename F>
std::string value_error(F&& f) {
  // Only ValueError is caught; any other exception propagates to the test.
  try {
    f();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "";
}

TEST(PrimitivesTest, MatchTheirRfcVectors) {
  const json& s = vectors()["scrypt_rfc7914"];
  // First scrypt vector: empty password and salt, N=16, r=1, p=1, 64 bytes of output.
  EXPECT_EQ(hex(crypto::scrypt("", "", {.n = 16, .r = 1, .p = 1}, 64).view()), s["output"]);

  const json& h = vectors()["hkdf_rfc5869"];
  EXPECT_EQ(
      hex(crypto::hkdf_sha256(unhex(h["ikm"]), unhex(h["salt"]), unhex(h["info"]), 42).view()),
      h["okm"]);

  const json& x = vectors()["x25519_rfc7748"];
  const SecretBytes alice(unhex(x["alice_private"]));
  EXPECT_EQ(hex(crypto::x25519_public(alice)), x["alice_public"]);
  // The shared secret from Alice's private key and Bob's public key must match the vector.
  EXPECT_EQ(hex(crypto::x25519_shared(alice, unhex(x["bob_public"])).view()), x["shared"]);

  const json& g = vectors()["aes_gcm_nist"];
  const std::string output =
      crypto::aes_gcm_seal(unhex(g["key"]), unhex(g["nonce"]), unhex(g["plaintext"]), "");
  EXPECT_EQ(hex(output), g["output"]);
  EXPECT_EQ(crypto::aes_gcm_open(unhex(g["key"]), unhex(g["nonce"]), output, "").view(),
            unhex(g["plaintext"]));
}

TEST(PrimitivesTest, RefuseWorkFactorsBeyondTheBounds) {
  // Each refused by check() before scrypt runs (the RFC's second vector, p=16,
  // among them).
  const crypto::ScryptParams refused[] = {{.n = 65536},
                                          {.n = 32768, .r = 9},
                                          {.n = 1024, .r = 8, .p = 16},
                                          {.n = 1000},
                                          {.n = 0},
                                          {.n = 32768, .r = 8, .p = 1, .maxmem = 16u << 20},
                                          {.n = 32768, .maxmem = 1ull << 40}};
  for (const auto& p : refused) {
    EXPECT_NE(value_error([&] { crypto::scrypt("pw", "salt", p); }).find("scrypt 参数超出范围"),
              std::string::npos)
        << p.n << " " << p.r << " " << p.p << " " << p.maxmem;
  }
  // The default parameters pass their own check.
  EXPECT_NO_THROW(crypto::ScryptParams{}.check());
}

TEST(PrimitivesTest, X25519RefusesALowOrderPeerKey) {
  const SecretBytes mine = crypto::x25519_generate().private_key;
  // An all-zero key is a low-order point, and 31 bytes is the wrong length; both are refused.
  EXPECT_THROW(crypto::x25519_shared(mine, std::string(32, '\0')), ValueError);
  EXPECT_THROW(crypto::x25519_shared(mine, std::string(31, '\x09')), ValueError);
}

TEST(Base64UrlTest, RoundTripsEveryLength) {
  std::string bytes;
  // Lengths 0 to 39 cover every remainder modulo 3. Each byte value n*37+250 wraps around within a
  // char, which mixes the bits.
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(b64d(b64e(bytes)), bytes);
    EXPECT_EQ(b64e(bytes).size(), b64_length(bytes.size()));
    bytes += static_cast<char>(n * 37 + 250);
  }
  // 0xfb 0xff splits into six-bit groups 111110, 111111, 1111(00): values 62, 63 and 60, written
  // '-', '_' and '8' in the URL alphabet.
  EXPECT_EQ(b64e("\xfb\xff"), "-_8");
}

TEST(Base64UrlTest, RefusesNonCanonicalTextInOrder) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"AAA=", "信封格式损坏（含非 base64url 字符）"},  // padding
      {"a+b/", "信封格式损坏（含非 base64url 字符）"},
      {"AA A", "信封格式损坏（含非 base64url 字符）"},
      {"AAAA\n", "信封格式损坏（含非 base64url 字符）"},
      {"=", "信封格式损坏（含非 base64url 字符）"},  // the character test comes first
      {"AAAAA", "信封格式损坏（base64url 长度非法）"},
      {"AB", "信封格式损坏（base64url 未规范化）"},  // trailing bits set
      {"AAB", "信封格式损坏（base64url 未规范化）"},
  };
  // The checks run in order: characters first, then length, then canonical form. "AAAAA" has
  // length 1 mod 4, which no byte count produces. In "AB" the 12 bits hold one byte, and B leaves
  // the 4 spare bits nonzero. In "AAB" the 18 bits hold two bytes, and the 2 spare bits are
  // nonzero.
  for (const auto& c : cases)
    EXPECT_EQ(value_error([&] { b64d(c.text); }), c.message) << c.text;
  EXPECT_EQ(b64d(""), "");
  // A JSON value that is not a string is a TypeError, not a format error.
  EXPECT_THROW(b64d_value(json(12)), TypeError);
}

TEST(NormalizationTest, PassphrasesMatchTheIndependentVectors) {
  for (const auto& c : vectors()["normalize_passphrase"]) {
    EXPECT_EQ(hex(normalize_passphrase(c["input"].get<std::string>()).view()), c["output"])
        << c["input"];
  }
  // Full-width letters are the ASCII ones; an inner blank and case stay.
  EXPECT_EQ(normalize_passphrase("\uff34\uff45\uff53\uff53").view(), "Tess");
  // The ideographic space at the start and the no-break space at the end are trimmed; the inner
  // ASCII space stays.
  EXPECT_EQ(normalize_passphrase("\u3000a b\u00a0").view(), "a b");
  EXPECT_NE(normalize_passphrase("ab").view(), normalize_passphrase("a b").view());
  EXPECT_NE(normalize_passphrase("ab").view(), normalize_passphrase("AB").view());
}

TEST(NormalizationTest, RecoveryCodesMatchTheIndependentVectors) {
  for (const auto& c : vectors()["normalize_recovery_code"]) {
    EXPECT_EQ(normalize_recovery_code(c["input"].get<std::string>()).view(), c["output"])
        << c["input"];
  }
  const SecretBytes code = new_recovery_code();
  const std::string display(code.view());
  // 24 characters in six groups of four, with a dash after each of the first five groups: 24 + 5 =
  // 29.
  ASSERT_EQ(display.size(), 29u);
  for (std::size_t i = 0; i < display.size(); ++i) {
    if (i % 5 == 4) {
      EXPECT_EQ(display[i], '-');
    } else {
      EXPECT_NE(RECOVERY_ALPHABET.find(display[i]), std::string_view::npos) << display;
    }
  }
  // Typed in lower case, with blanks, in full width: the same 24 characters.
  std::string typed;
  for (char c : display)
    typed += c == '-' ? ' ' : static_cast<char>(std::tolower(c));
  std::string wide;
  for (char c : display)
    wide += c == '-' ? std::string("\u3000") : fullwidth(c);
  EXPECT_EQ(normalize_recovery_code(typed), normalize_recovery_code(display));
  EXPECT_EQ(normalize_recovery_code(wide), normalize_recovery_code(display));
  EXPECT_EQ(normalize_recovery_code(typed).size(), RECOVERY_CHARS);
}

TEST(CompositeTest, KeysMatchTheIndependentVectors) {
  const json& k = vectors()["keys"];
  const std::string pass = k["passphrase"], user = k["username"];
  const std::string kdf_salt = k["kdf_salt"], auth_salt = k["auth_salt"];
  // derive_mk, the two KEK generations and the AuthHash each reproduce the independent vectors
  // from the same passphrase and salts.
  EXPECT_EQ(hex(derive_mk(pass, kdf_salt).view()), k["mk"]);
  EXPECT_EQ(hex(derive_kek(pass, kdf_salt, KDF_ALGO_V1).view()), k["kek_v1"]);
  EXPECT_EQ(hex(derive_kek(pass, kdf_salt, KDF_ALGO_V2).view()), k["kek_v2"]);
  EXPECT_EQ(auth_hash_hex(pass, auth_salt), k["auth_hash"]);
  // The trimmed passphrase and the upper-case salt give the same keys.
  EXPECT_EQ(hex(derive_kek("Tessaly 同步口令", text::upper(kdf_salt)).view()), k["kek_v2"]);

  const SecretBytes dek(unhex(k["dek"]));
  EXPECT_EQ(hex(derive_object_key(dek, k["object_name"].get<std::string>()).view()),
            k["object_key"]);
  const std::string name = k["object_name"];
  const std::int64_t uid = k["user_id"];
  // With the vector's fixed nonce, sealing reproduces the stored envelope exactly.
  EXPECT_EQ(seal_with_nonce(derive_object_key(dek, name).view(), unhex(k["nonce"]),
                            k["object_plaintext"].get<std::string>(), aad_object(uid, name)),
            k["object_envelope"]);
  EXPECT_EQ(unseal_object(dek, uid, name, k["object_envelope"].get<std::string>()).view(),
            k["object_plaintext"]);

  EXPECT_EQ(unwrap_dek(k["key_wrap_v2"].get<std::string>(), pass, kdf_salt, user, KDF_ALGO_V2),
            dek);
  EXPECT_EQ(unwrap_dek(k["key_wrap_v1"].get<std::string>(), pass, kdf_salt, user, KDF_ALGO_V1),
            dek);
  EXPECT_EQ(unwrap_dek_with_recovery(k["recovery_wrap"].get<std::string>(),
                                     k["recovery_code"].get<std::string>(),
                                     k["recovery_salt"].get<std::string>(), user),
            dek);
  // prove_dek opens key_check with the data key and returns its plaintext.
  EXPECT_EQ(prove_dek(dek, user, k["key_check"].get<std::string>()), k["key_check_plain"]);
  // The key check is bound to the username, so another name fails.
  EXPECT_FALSE(check_dek(dek, "someone.else", k["key_check"].get<std::string>()));
}

TEST(CompositeTest, ObjectsAreBoundToOwnerAndName) {
  const SecretBytes dek = crypto::random_secret(DEK_BYTES);
  const std::string envelope = seal_object(dek, 7, "schedule", R"({"a":1})");
  // The nonce is 12 bytes, written as 16 characters. A 7-byte plaintext plus a 16-byte tag is 23
  // bytes, and 23 bytes is 184 bits, which needs 31 unpadded characters.
  EXPECT_EQ(envelope.size(), ENVELOPE_PREFIX.size() + 16 + 1 + b64_length(7 + 16));
  EXPECT_EQ(unseal_object(dek, 7, "schedule", envelope).view(), R"({"a":1})");
  // The user id and the name are in the AAD, so changing either one, or the key, fails the tag.
  EXPECT_THROW(unseal_object(dek, 7, "timetable", envelope), InvalidTag);
  EXPECT_THROW(unseal_object(dek, 8, "schedule", envelope), InvalidTag);
  EXPECT_THROW(unseal_object(crypto::random_secret(DEK_BYTES), 7, "schedule", envelope),
               InvalidTag);
  // A flipped bit of the ciphertext.
  std::string damaged = envelope;
  // Swapping one character near the end alters the sealed bytes, so the tag no longer verifies.
  damaged[damaged.size() - 5] = damaged[damaged.size() - 5] == 'A' ? 'B' : 'A';
  EXPECT_THROW(unseal_object(dek, 7, "schedule", damaged), InvalidTag);
}

TEST(CompositeTest, MalformedEnvelopesAreRefusedUnopened) {
  const SecretBytes key = crypto::random_secret(32);
  const std::string good = seal(key.view(), "x", "aad");
  const std::string body = good.substr(ENVELOPE_PREFIX.size());
  // The body after the prefix is the nonce, a dot, then the sealed output.
  const std::string nonce = body.substr(0, body.find('.'));
  const struct {
    std::string envelope;
    std::string message;
  } cases[] = {
      {"VORA2." + body, "不是 VORA1 信封"},
      {"vora1." + body, "不是 VORA1 信封"},
      {"VORA1." + nonce, "信封格式损坏"},
      {"VORA1." + nonce + "=." + body.substr(nonce.size() + 1), "信封格式损坏"},
      {"VORA1." + nonce + ".ab+/", "信封格式损坏"},
      {"VORA1." + nonce.substr(0, 12) + "." + body.substr(nonce.size() + 1),
       "信封格式损坏（nonce 长度不对）"},
      // Fifteen bytes of output: the tag is cut short.
      {"VORA1." + nonce + "." + b64e(std::string(15, 'x')), "信封格式损坏（校验标签不完整）"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(value_error([&] { unseal(key.view(), c.envelope, "aad"); }), c.message) << c.envelope;
  // Appending 100 characters exceeds a limit of good's own length.
  EXPECT_EQ(value_error([&] { parse_envelope(good + std::string(100, 'A'), good.size()); }),
            "信封格式损坏（过长）");
}

TEST(CompositeTest, KeyInputsAreCheckedBeforeAnySlowDerivation) {
  const KeyMaterial m = new_material("chen.lin", "口令一二三");
  // Snapshot of the cache counters: a refusal made before derivation leaves hit and miss
  // unchanged.
  const json before = mk_cache_stats();
  // Every refusal below happens before scrypt: the cache sees no look-up.
  const struct {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {[&] { unwrap_dek(m.key_wrap + "A", "p", m.kdf_salt, "chen.lin"); }, "信封格式损坏（过长）"},
      {[&] { unwrap_dek("VORA2." + m.key_wrap.substr(6), "p", m.kdf_salt, "chen.lin"); },
       "不是 VORA1 信封"},
      {[&] { unwrap_dek(m.key_wrap.substr(0, 80), "p", m.kdf_salt, "chen.lin"); }, "信封格式损坏"},
      // Well-formed, but the envelope of a 31-byte key.
      {[&] {
         // This envelope is well formed but holds a 31-byte key, so its length does not match a
         // key envelope.
         unwrap_dek(seal(m.dek.view(), std::string(31, 'k'), ""), "p", m.kdf_salt, "chen.lin");
       },
       "信封格式损坏（密钥信封长度不对）"},
      {[&] { unwrap_dek(m.key_wrap, "p", m.kdf_salt.substr(2), "chen.lin"); },
       "盐长度不对（应为 16 字节，实际 15）"},
      {[&] { unwrap_dek(m.key_wrap, "p", m.kdf_salt + "00", "chen.lin"); },
       "盐长度不对（应为 16 字节，实际 17）"},
      {[&] { unwrap_dek(m.key_wrap, "p", "zz" + m.kdf_salt.substr(2), "chen.lin"); },
       "盐不是合法的十六进制"},
      {[&] { unwrap_dek(m.key_wrap, "p", m.kdf_salt, "chen.lin", "scrypt-n20-r8-p1"); },
       "不认识的 KDF：scrypt-n20-r8-p1"},
      {[&] { derive_auth_hash("p", m.auth_salt, KDF_ALGO_V1); },
       "v1 账号没有 AuthHash（它只能发口令原文）"},
      {[&] { prove_dek(m.dek, "chen.lin", m.key_check.substr(1)); }, "不是 VORA1 信封"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(value_error(c.call), c.message);
  EXPECT_EQ(mk_cache_stats()["miss"], before["miss"]);
  EXPECT_EQ(mk_cache_stats()["hit"], before["hit"]);
  // An empty generation counts as the second one, which sends an AuthHash; only the first sends
  // the password.
  EXPECT_TRUE(uses_auth_hash(""));
  EXPECT_TRUE(uses_auth_hash(KDF_ALGO_V2));
  EXPECT_FALSE(uses_auth_hash(KDF_ALGO_V1));
}

TEST(CompositeTest, MaterialAndRewrapKeepTheDataKeyAndTheLogin) {
  const KeyMaterial m = new_material("chen.lin", "第一个口令");
  EXPECT_EQ(m.kdf_algo, KDF_ALGO_V2);
  EXPECT_EQ(m.key_mode, KEY_MODE_PASSWORD);
  EXPECT_EQ(m.key_wrap.size(), KEY_ENVELOPE_CHARS);
  EXPECT_EQ(m.key_check.size(), KEY_ENVELOPE_CHARS);
  EXPECT_EQ(m.recovery_wrap.size(), KEY_ENVELOPE_CHARS);
  // 32 hex characters are 16 bytes of salt. The two salts are drawn separately.
  EXPECT_EQ(m.kdf_salt.size(), 32u);
  EXPECT_NE(m.kdf_salt, m.auth_salt);
  ASSERT_TRUE(m.auth_hash);
  EXPECT_EQ(*m.auth_hash, auth_hash_hex("第一个口令", m.auth_salt));

  // To a sync passphrase: the DEK and the key check stay, the AuthHash of the
  // login password under the unchanged auth salt stays, the wrap changes.
  const KeyMaterial again = rewrap(m.dek, "chen.lin", "独立同步口令",
                                   MaterialOptions{.key_mode = KEY_MODE_SYNCPHRASE,
                                                   .key_check_plain = m.key_check_plain.view(),
                                                   .generation = m.kdf_algo,
                                                   .auth_salt = m.auth_salt,
                                                   .auth_passphrase = "第一个口令"});
  // The rewrap opens only with the new sync passphrase, under a fresh kdf_salt.
  EXPECT_EQ(unwrap_dek(again.key_wrap, "独立同步口令", again.kdf_salt, "chen.lin"), m.dek);
  EXPECT_THROW(unwrap_dek(again.key_wrap, "第一个口令", again.kdf_salt, "chen.lin"), InvalidTag);
  // The AuthHash still comes from the login password under the unchanged auth salt, so the login
  // keeps working.
  EXPECT_EQ(again.auth_hash, m.auth_hash);
  EXPECT_NE(again.kdf_salt, m.kdf_salt);
  EXPECT_EQ(prove_dek(m.dek, "chen.lin", again.key_check), m.key_check_plain.view());
  // The identity AAD binds a wrap to its account.
  EXPECT_THROW(unwrap_dek(m.key_wrap, "第一个口令", m.kdf_salt, "chen.lin2"), InvalidTag);

  const KeyMaterial v1 = new_material("old.user", "pw", KEY_MODE_PASSWORD, KDF_ALGO_V1);
  EXPECT_FALSE(v1.auth_hash);
  EXPECT_EQ(unwrap_dek(v1.key_wrap, "pw", v1.kdf_salt, "old.user", KDF_ALGO_V1), v1.dek);
}

TEST(CompositeTest, SelfcheckPassesEveryStep) {
  const json result = selfcheck();
  // selfcheck reports eight named steps, and every one must be true.
  ASSERT_EQ(result.size(), 8u);
  for (const auto& [name, passed] : result.items())
    EXPECT_EQ(passed, true) << name;
}

TEST(MkCacheTest, EvictsTheOldestAndDropsExpiredEntriesEagerly) {
  ManualClock clock;
  MkCache cache(clock);
  const auto key = [&](int i) {
    return cache.key_for("pass" + std::to_string(i), "salt", 32768, 8, 1);
  };
  // Nine entries, one second apart, go into a cache that holds eight, so the oldest is evicted.
  for (int i = 0; i < 9; ++i) {
    cache.put(key(i), SecretBytes(std::string(32, static_cast<char>(i))));
    clock.advance(1);
  }
  EXPECT_EQ(cache.stats()["size"], 8);
  EXPECT_FALSE(cache.get(key(0)));  // the first went
  ASSERT_TRUE(cache.get(key(8)));
  EXPECT_EQ(cache.get(key(8))->view(), std::string(32, '\x08'));
  // The two look-ups of key 8 count as hits and the look-up of key 0 as a miss.
  EXPECT_EQ(cache.stats()["hit"], 2);
  EXPECT_EQ(cache.stats()["miss"], 1);

  // Past 300 seconds every entry goes at the next look-up of any key.
  clock.advance(300);
  // Entry 8 was stored at t=8, and the clock now reads 309, so its age of 301 s is past the limit.
  // The look-up counts as a miss and empties the whole cache.
  EXPECT_FALSE(cache.get(key(8)));
  EXPECT_EQ(cache.stats()["size"], 0);
  cache.put(key(1), SecretBytes(std::string(32, 'a')));
  cache.clear();
  EXPECT_EQ(cache.stats()["size"], 0);
  // clear empties the entries but keeps the hit and miss counters.
  EXPECT_EQ(cache.stats()["miss"], 2);
}

TEST(MkCacheTest, KeysHoldNoTestableFormOfThePassphrase) {
  MkCache first, second;
  const auto a = first.key_for("口令", "salt", 1, 1, 1);
  // The tag is 32 bytes and is not the plain SHA-256 of the passphrase. A different cache gives a
  // different tag, so each instance must use its own secret, while one cache gives equal keys for
  // equal inputs.
  EXPECT_EQ(a.tag.size(), 32u);
  EXPECT_EQ(a.tag.find("口令"), std::string::npos);
  EXPECT_NE(a.tag, crypto::sha256("口令"));
  // Another cache (another process) files the same passphrase elsewhere.
  EXPECT_NE(a.tag, second.key_for("口令", "salt", 1, 1, 1).tag);
  EXPECT_EQ(a, first.key_for("口令", "salt", 1, 1, 1));
}

TEST(SecretBytesTest, MovesLeaveNothingBehindAndCompareByContent) {
  SecretBytes a(std::string_view("key material"));
  SecretBytes b = std::move(a);
  // A move leaves the source empty.
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(b.view(), "key material");
  SecretBytes c(b);
  // Copies compare equal by content, and different content compares unequal.
  EXPECT_EQ(b, c);
  c = SecretBytes(std::string_view("other"));
  EXPECT_FALSE(b == c);
}

}  // namespace
}  // namespace tessalykit::sync
