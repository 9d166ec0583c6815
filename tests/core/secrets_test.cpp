/*
 * Tests where credentials live in settings.yaml and how older stores are moved into it. A
 * credential key such as edupage:sub:user or mail:address maps to one field under accounts, with
 * identity fields filled only when absent. Any other key lands in secrets_extra under its full
 * text. set, get and remove go through this mapping, and AI provider keys sit in their provider's
 * entry. Credential writes and Config saves share one file, so the tests check that neither erases
 * the other, even across threads. Migration reads secrets.json together with .secret_key and fills
 * only missing values.
 */
#include "tessalykit/secrets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tessalykit/yamlio.h"
#include "tests/support/test_env.h"

namespace tessalykit::secrets {
namespace {

using testing::IsolatedTest;
using testing::read_file;
using testing::write_file;

// The system credential store, as far as the migration sees it.
class FakeOsStore : public OsCredentialStore {
 public:
  // Keyed by (service, account); lookup returns the stored value or nullopt.
  std::map<std::pair<std::string, std::string>, std::string> entries;
  mutable std::vector<std::string> asked;  // services asked, in order
  // Guards entries and asked, because migrate_once may call lookup from several threads at once.
  mutable std::mutex mutex;

  std::optional<std::string> lookup(const std::string& service,
                                    const std::string& account) const override {
    std::lock_guard lock(mutex);
    // Every call is recorded, hit or miss, so tests can check both the number of questions and
    // their order.
    asked.push_back(service);
    auto it = entries.find({service, account});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
};

// Legacy entries made with the old obfuscation by an independent tool.
const std::string kLegacyKey("k3y\0bytes\xff", 10);
constexpr const char* kEdupageCipher = "1wDZvzichp3rqZyBQi8WK5E=";  // "课表密码-2026"
constexpr const char* kLongCipher =  // "邮箱授权码" five times: 75 bytes, three blocks
    "1i3JsDeFhbzlqKGDiL2n8CUrXCNDUaSUz2juDthc/i++cPybe/IMHX30nLwgARn2shDvevSykoRva1K6yMzuJb/"
    "ANvf2eVO1wup+";
constexpr const char* kNotUtf8Cipher = "wFHn";            // bytes ff fe 80
constexpr const char* kTokenCipher = "ScAVNrRADFkIIA==";  // "vora-token"

class SecretsTest : public IsolatedTest {
 protected:
  // Parses the settings file as it is on disk, so assertions see what was saved rather than any
  // in-memory copy.
  static json on_disk() { return yamlio::parse(read_file(paths::settings_path())); }
  void write_settings(const std::string& yaml) { write_file(paths::settings_path(), yaml); }
  // Writes both legacy files, since migration acts only when both are present.
  void write_legacy(const json& table) {
    write_file(env.data_dir() / "secrets.json", table.dump());
    write_file(env.data_dir() / ".secret_key", kLegacyKey);
  }
};

TEST(CredentialPlaces, EachKeyFormFindsItsPlace) {
  struct Case {
    const char* key;
    json expected;  // the document after storing "v" into an empty one
  };
  // edupage with one part, or with three or more, sets only the password; exactly subdomain:user
  // also records the identity. Prefixes are case-sensitive, so MAIL:... goes to secrets_extra.
  // Only lumvi:token has an accounts field.
  const Case cases[] = {
      {"edupage:tessaly:lin",
       {{"accounts",
         {{"edupage", {{"password", "v"}, {"subdomain", "tessaly"}, {"username", "lin"}}}}}}},
      {"edupage:lin", {{"accounts", {{"edupage", {{"password", "v"}}}}}}},
      {"edupage:a:b:c", {{"accounts", {{"edupage", {{"password", "v"}}}}}}},
      {"managebac:https://x.managebac.cn",
       {{"accounts",
         {{"managebac", {{"password", "v"}, {"base_url", "https://x.managebac.cn"}}}}}}},
      {"mail_authcode:a@b.cn", {{"accounts", {{"mail", {{"authcode", "v"}}}}}}},
      {"mail:a@b.cn", {{"accounts", {{"mail", {{"password", "v"}, {"email", "a@b.cn"}}}}}}},
      {"lumvi:token", {{"accounts", {{"lumvi", {{"token", "v"}}}}}}},
      {"lumvi:other", {{"secrets_extra", {{"lumvi:other", "v"}}}}},
      {"vora:refresh_token", {{"secrets_extra", {{"vora:refresh_token", "v"}}}}},
      {"MAIL:a@b.cn", {{"secrets_extra", {{"MAIL:a@b.cn", "v"}}}}},
  };
  for (const auto& c : cases) {
    json doc = json::object();
    // store_in and lookup_in work on an in-memory document, and the round trip must find the value
    // under the same key.
    store_in(doc, c.key, "v");
    EXPECT_EQ(doc, c.expected) << c.key;
    EXPECT_EQ(lookup_in(doc, c.key), "v") << c.key;
  }
}

TEST_F(SecretsTest, OnePasswordPerPlatformAndIdentityFilledOnlyWhenAbsent) {
  set("edupage:s1:u1", "first");
  set("edupage:s2:u2", "second");
  // The second set replaced the password but kept subdomain s1 and username u1 from the first.
  EXPECT_EQ(on_disk()["accounts"]["edupage"],
            (json{{"password", "second"}, {"subdomain", "s1"}, {"username", "u1"}}));
  // There is one password per platform, so any edupage key reads the latest value whatever its
  // subdomain or user.
  EXPECT_EQ(get("edupage:anything:else"), "second");

  // An existing key, even an empty one, is never overwritten.
  write_settings("accounts:\n  managebac:\n    base_url: \"\"\n");
  set("managebac:https://other.managebac.cn", "pw");
  EXPECT_EQ(on_disk()["accounts"]["managebac"], (json{{"base_url", ""}, {"password", "pw"}}));
}

TEST_F(SecretsTest, EmptyValueAndRemoveTouchOnlyTheirField) {
  write_settings(R"(accounts:
  mail:
    email: a@b.cn
    password: p
    authcode: c
secrets_extra:
  vora:token: t
)");
  set("mail:a@b.cn", "");
  // An empty value removes the password field but keeps email and authcode, and get then reports
  // nothing.
  EXPECT_EQ(on_disk()["accounts"]["mail"], (json{{"email", "a@b.cn"}, {"authcode", "c"}}));
  EXPECT_FALSE(get("mail:a@b.cn"));
  EXPECT_EQ(get("mail_authcode:a@b.cn"), "c");

  // Removing a key that was never set is harmless. secrets_extra stays as an empty map after its
  // last entry goes, and no lumvi entry is created.
  remove("vora:token");
  remove("vora:never-there");
  remove("lumvi:token");
  EXPECT_EQ(on_disk()["secrets_extra"], json::object());
  EXPECT_EQ(on_disk()["accounts"]["mail"], (json{{"email", "a@b.cn"}, {"authcode", "c"}}));
  EXPECT_FALSE(on_disk()["accounts"].contains("lumvi"));
}

TEST_F(SecretsTest, ReadsNeverFail) {
  EXPECT_FALSE(get("mail:a@b.cn"));
  write_settings("accounts: [broken\n");
  EXPECT_FALSE(get("mail:a@b.cn"));
  // Wrong shapes, such as lumvi as text or secrets_extra as a number, read as absent instead of
  // throwing.
  write_settings("accounts:\n  lumvi: token-as-text\nsecrets_extra: 5\n");
  EXPECT_FALSE(get("lumvi:token"));
  EXPECT_FALSE(get("vora:token"));
  // A hand-typed numeric PIN reads as its text.
  write_settings("accounts:\n  edupage:\n    password: 123456\n");
  EXPECT_EQ(get("edupage:s:u"), "123456");
}

TEST_F(SecretsTest, CredentialsAndSettingsSavesNeverEraseEachOther) {
  Config cfg = Config::load();
  set("mail:a@b.cn", "mail-pw");
  // cfg was loaded before the mail password was set, yet its save must keep that password in the
  // file.
  cfg.update_and_save([](ConfigValues& v) { v.mail_email = "a@b.cn"; });
  set("lumvi:token", "tok");
  const json doc = on_disk();
  EXPECT_EQ(doc["accounts"]["mail"]["password"], "mail-pw");
  EXPECT_EQ(doc["accounts"]["mail"]["email"], "a@b.cn");
  EXPECT_EQ(doc["accounts"]["lumvi"]["token"], "tok");
  // The password must never appear in the log.
  EXPECT_EQ(read_file(paths::log_dir() / "app.log").find("mail-pw"), std::string::npos);
}

TEST_F(SecretsTest, ProviderKeysLiveInTheirEntryAndSurviveSettingsSaves) {
  write_settings(
      "ai:\n  providers:\n  - id: p-a\n    name: A\n    base_url: https://a\n    api_key: sk-a\n"
      "    models: [m1]\n  - id: p-b\n    name: B\n");
  Config cfg = Config::load();
  // The settings object never holds a key.
  for (const json& p : cfg.snapshot().ai_providers)
    EXPECT_FALSE(p.contains("api_key")) << p.dump();
  EXPECT_EQ(get(key::ai_provider("p-a")), "sk-a");
  EXPECT_FALSE(get(key::ai_provider("p-b")));
  EXPECT_TRUE(set(key::ai_provider("p-b"), "sk-b"));
  // A key for a provider id not in the list throws TessalyError instead of creating an entry.
  EXPECT_THROW(set(key::ai_provider("p-gone"), "sk-x"), TessalyError);

  // A settings save keeps the listed providers' keys in their place and drops
  // the key of a provider left out.
  cfg.update_and_save([](ConfigValues& v) {
    // Swaps the two providers and renames A. Each api_key must travel with its provider, not stay
    // at its old position.
    v.ai_providers = {v.ai_providers[1], v.ai_providers[0]};
    v.ai_providers[1]["name"] = "A2";
  });
  json doc = on_disk();
  ASSERT_EQ(doc["ai"]["providers"].size(), 2u);
  EXPECT_EQ(doc["ai"]["providers"][0]["api_key"], "sk-b");
  const json& a = doc["ai"]["providers"][1];
  std::vector<std::string> keys;
  for (const auto& [key, value] : a.items())
    keys.push_back(key);
  // api_key comes back between base_url and models, where it stood in the original file.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "base_url", "api_key", "models"}));
  EXPECT_EQ(a["name"], "A2");
  EXPECT_EQ(a["api_key"], "sk-a");

  remove(key::ai_provider("p-a"));
  EXPECT_FALSE(get(key::ai_provider("p-a")));
  cfg.update_and_save([](ConfigValues& v) { v.ai_providers.pop_back(); });
  doc = on_disk();
  ASSERT_EQ(doc["ai"]["providers"].size(), 1u);
  EXPECT_EQ(doc["ai"]["providers"][0]["api_key"], "sk-b");
  // Checks the raw text, so no copy of sk-a may survive anywhere in the file.
  EXPECT_EQ(read_file(paths::settings_path()).find("sk-a"), std::string::npos);
}

TEST_F(SecretsTest, SettingsAndCredentialWritesFromManyThreadsAllLand) {
  Config cfg = Config::load();
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread does one Config save and one credential set. All six of each must land, so
    // interleaved writes cannot overwrite one another.
    threads.emplace_back([&cfg, t] {
      cfg.update_and_save(
          [t](ConfigValues& v) { v.agent_workspaces.push_back("/w/" + std::to_string(t)); });
      set("extra:" + std::to_string(t), "v" + std::to_string(t));
    });
  }
  for (auto& th : threads)
    th.join();
  const json doc = on_disk();
  EXPECT_EQ(doc["agent"]["workspaces"].size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(doc["secrets_extra"].size(), static_cast<std::size_t>(kThreads));
  // The in-memory snapshot must also hold all six workspaces, not only the file.
  EXPECT_EQ(cfg.snapshot().agent_workspaces.size(), static_cast<std::size_t>(kThreads));
}

TEST(LegacyDecoding, DecodesAcrossBlocksAndRefusesWhatIsNotText) {
  EXPECT_EQ(decode_legacy(kEdupageCipher, kLegacyKey), "课表密码-2026");
  std::string five;
  for (int i = 0; i < 5; ++i)
    five += "邮箱授权码";
  EXPECT_EQ(decode_legacy(kLongCipher, kLegacyKey), five);
  // Results that are not valid UTF-8, and input that does not decode, both yield nothing.
  EXPECT_FALSE(decode_legacy(kNotUtf8Cipher, kLegacyKey));
  EXPECT_FALSE(decode_legacy("%%not base64%%", kLegacyKey));
  // A different key must not reproduce the expected text.
  EXPECT_NE(decode_legacy(kEdupageCipher, "another key"), "课表密码-2026");
}

TEST_F(SecretsTest, MigrationMovesWhatIsMissingAndNothingElse) {
  write_settings(R"(accounts:
  mail:
    authcode: already-here
)");
  write_legacy({{"edupage:tessaly:lin", kEdupageCipher},
                {"mail_authcode:a@b.cn", kLongCipher},
                {"vora:token", kTokenCipher},
                {"mail:a@b.cn", kNotUtf8Cipher},
                {"odd", 42}});
  FakeOsStore os;
  // Expected: edupage gains password and identity, the existing authcode is not overwritten, and
  // vora:token goes to secrets_extra. The non-UTF-8 mail entry and the non-string odd entry are
  // skipped.
  migrate(env.data_dir(), os);
  const json doc = on_disk();
  EXPECT_EQ(doc["accounts"]["edupage"],
            (json{{"password", "课表密码-2026"}, {"subdomain", "tessaly"}, {"username", "lin"}}));
  EXPECT_EQ(doc["accounts"]["mail"], (json{{"authcode", "already-here"}}));
  EXPECT_EQ(doc["secrets_extra"], (json{{"vora:token", "vora-token"}}));
  // The legacy files themselves stay for the start-up migration to set aside.
  EXPECT_TRUE(fs::exists(env.data_dir() / "secrets.json"));
  const std::string log = read_file(paths::log_dir() / "app.log");
  // No decoded secret may reach the log.
  EXPECT_EQ(log.find("课表密码"), std::string::npos);
  EXPECT_EQ(log.find("vora-token"), std::string::npos);
}

TEST_F(SecretsTest, MigrationNeedsBothLegacyFiles) {
  write_file(env.data_dir() / "secrets.json", json{{"vora:token", kTokenCipher}}.dump());
  FakeOsStore os;
  migrate(env.data_dir(), os);
  // Without .secret_key nothing is migrated, no settings file is created, and read_legacy returns
  // empty.
  EXPECT_FALSE(fs::exists(paths::settings_path()));
  EXPECT_TRUE(read_legacy(env.data_dir()).empty());
}

TEST_F(SecretsTest, MigrationAsksTheSystemStoreOnlyForAMissingMoodToken) {
  FakeOsStore os;
  os.entries[{"campora", "lumvi:token"}] = "from-campora";
  migrate(env.data_dir(), os);
  // tessalykit is asked before campora; the first has no entry, so both are asked.
  EXPECT_EQ(os.asked, (std::vector<std::string>{"tessalykit", "campora"}));
  EXPECT_EQ(on_disk()["accounts"]["lumvi"]["token"], "from-campora");

  // Stored now: the system store is not asked again.
  os.asked.clear();
  migrate(env.data_dir(), os);
  EXPECT_TRUE(os.asked.empty());

  // The first service that answers wins.
  write_settings("version: 1\n");
  os.entries[{"tessalykit", "lumvi:token"}] = "from-tessalykit";
  migrate(env.data_dir(), os);
  EXPECT_EQ(os.asked, (std::vector<std::string>{"tessalykit"}));
  EXPECT_EQ(on_disk()["accounts"]["lumvi"]["token"], "from-tessalykit");
}

TEST_F(SecretsTest, MigrationRunsOncePerProcessWhateverTheThreads) {
  // In a child process of its own, so the once-guard is fresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, and the check passes only if that process exits with code
  // 0.
  EXPECT_EXIT(
      {
        write_legacy({{"vora:token", kTokenCipher}});
        FakeOsStore os;
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
          threads.emplace_back([&] {
            ++started;
            // Eight threads race through migrate_once, then the main thread calls it once more;
            // all nine calls must share a single pass.
            migrate_once(os);
          });
        }
        for (auto& t : threads)
          t.join();
        migrate_once(os);
        // Each pass asks the system store for the missing mood token once or
        // twice; one pass in all means at most two questions.
        const bool once = os.asked.size() == 2 && get("vora:token") == "vora-token";
        std::exit(once && started == 8 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessalykit::secrets
