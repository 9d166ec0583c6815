// Where the sync tokens are kept: the four credential-store keys, the
// fallbacks and their migration, writing after every change, clearing at
// logout, and that no token reaches the log.

#include "tessalykit/sync/token_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tests/sync/sync_world.h"

namespace tessalykit::sync::testing {
namespace {

using TokenStoreTest = tessalykit::testing::IsolatedTest;

TEST(JwtShapeTest, IsThreeNonEmptyParts) {
  EXPECT_TRUE(looks_like_jwt("a.b.c"));
  for (const char* v : {"", "a.b", "a.b.c.d", ".b.c", "a..c", "a.b.", "abc"})
    EXPECT_FALSE(looks_like_jwt(v)) << v;
}

TEST_F(TokenStoreTest, FallbacksAreReadAndCopiedToTheNewKeys) {
  secrets::set(LEGACY_TOKEN_KEY, "h.p.s");
  secrets::set(OLD_REFRESH_KEY, "old-refresh");
  EXPECT_EQ(stored_tokens(false),
            (json{{"access", "h.p.s"}, {"refresh", "old-refresh"}, {"legacy", "h.p.s"}}));
  EXPECT_FALSE(secrets::get(ACCESS_TOKEN_KEY));  // not migrated without the flag
  stored_tokens();
  EXPECT_EQ(secrets::get(ACCESS_TOKEN_KEY), "h.p.s");
  EXPECT_EQ(secrets::get(REFRESH_TOKEN_KEY), "old-refresh");
  EXPECT_EQ(secrets::get(OLD_REFRESH_KEY), "old-refresh");  // old keys stay

  // A legacy token of another shape is never taken for an access token.
  clear_tokens();
  secrets::set(LEGACY_TOKEN_KEY, "opaque-legacy");
  EXPECT_EQ(stored_tokens()["access"], "");
  EXPECT_FALSE(secrets::get(ACCESS_TOKEN_KEY));
}

TEST_F(TokenStoreTest, PersistWritesWhatIsSetAndClearRemovesAllFour) {
  VoraClient legacy_only({.server = "http://127.0.0.1:9"});
  legacy_only.absorb_tokens(json{{"token", "legacy-only"}, {"refresh_token", "r1"}});
  EXPECT_EQ(legacy_only.tokens().token, "legacy-only");  // the Bearer
  persist_tokens(legacy_only);
  EXPECT_EQ(secrets::get(LEGACY_TOKEN_KEY), "legacy-only");
  EXPECT_EQ(secrets::get(REFRESH_TOKEN_KEY), "r1");
  EXPECT_FALSE(secrets::get(ACCESS_TOKEN_KEY));

  // Absorbing is idempotent and an empty field never clears a value.
  legacy_only.absorb_tokens(json{{"access_token", "a.b.c"}, {"refresh_token", ""}});
  legacy_only.absorb_tokens(json{{"access_token", "a.b.c"}});
  EXPECT_EQ(legacy_only.tokens().token, "a.b.c");
  EXPECT_EQ(legacy_only.tokens().refresh_token, "r1");
  persist_tokens(legacy_only);
  EXPECT_EQ(secrets::get(ACCESS_TOKEN_KEY), "a.b.c");

  secrets::set(OLD_REFRESH_KEY, "older");
  secrets::set("vora:other", "kept");
  clear_tokens();
  for (const char* key : {LEGACY_TOKEN_KEY, ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY, OLD_REFRESH_KEY})
    EXPECT_FALSE(secrets::get(key)) << key;
  EXPECT_EQ(secrets::get("vora:other"), "kept");
  EXPECT_EQ(stored_tokens(), (json{{"access", ""}, {"refresh", ""}, {"legacy", ""}}));
}

using TokenFlowTest = SyncWorld;

TEST_F(TokenFlowTest, EveryTokenChangeIsStoredOwnerOnlyAndNeverLogged) {
  auto c = client({.on_tokens = [](VoraClient& owner) { persist_tokens(owner); }});
  register_user(*c);
  EXPECT_EQ(secrets::get(ACCESS_TOKEN_KEY), c->tokens().token);
  EXPECT_EQ(secrets::get(REFRESH_TOKEN_KEY), c->tokens().refresh_token);
  const std::string first_refresh = c->tokens().refresh_token;
  server->expire_access_tokens();
  clock.advance(1);
  c->manifest();  // renewed and stored
  EXPECT_EQ(secrets::get(ACCESS_TOKEN_KEY), c->tokens().token);
  EXPECT_EQ(secrets::get(REFRESH_TOKEN_KEY), c->tokens().refresh_token);
  EXPECT_NE(c->tokens().refresh_token, first_refresh);

  struct stat st {};
  ASSERT_EQ(::stat(paths::settings_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // A callback that fails is logged as a warning without any token in it.
  c->set_on_tokens([](VoraClient& owner) {
    throw std::runtime_error("disk full (" + std::to_string(owner.tokens().token.size()) + ")");
  });
  c->refresh_access();
  const std::string log = tessalykit::testing::read_file(paths::log_dir() / "app.log");
  EXPECT_NE(log.find("vora 令牌保存回调失败（下次可能要重新登录）：disk full"), std::string::npos);
  for (const std::string& secret : {c->tokens().token, c->tokens().refresh_token, first_refresh})
    EXPECT_EQ(log.find(secret), std::string::npos);
}

}  // namespace
}  // namespace tessalykit::sync::testing
