// VoraClient against the reference sync server over loopback: accounts,
// sealed objects, revisions, token renewal and its races, refresh-token reuse,
// revoked devices, the encrypted channel with pinning, and a restart.

#include "tessalykit/sync/vora_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "tessalykit/errors.h"
#include "tessalykit/sync/crypto_error.h"
#include "tessalykit/sync/internal/primitives.h"
#include "tessalykit/sync/pin_store.h"
#include "tessalykit/text/unicode.h"
#include "tests/sync/sync_world.h"

namespace tessalykit::sync::testing {
namespace {

int mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Recovers the data key from a login answer. It unwraps key_wrap with the password, the account's
// kdf_salt, the username and the KDF generation the server reported. The default password is the
// one register_user used, so the result can be compared with the key made at registration.
SecretBytes dek_of(const json& login, const std::string& password = kPassword) {
  return unwrap_dek(login["key_wrap"].get<std::string>(), password,
                    login["kdf_salt"].get<std::string>(), login["username"].get<std::string>(),
                    login["kdf_algo"].get<std::string>());
}

using VoraClientTest = SyncWorld;

// A second client that logs in must unwrap the same data key the first client generated at
// registration. Objects sealed on one client then open on the other, which shows the stored wrap
// and the sealed payloads round-trip through the server.
TEST_F(VoraClientTest, RegistersLogsInAndKeepsSealedObjects) {
  auto first = client();
  const auto reg = register_user(*first);
  EXPECT_TRUE(first->has_token());
  const std::int64_t uid = reg.answer["user_id"];

  auto second = client();
  // The third argument names the device; the same name later appears as the session's device in
  // the devices listing.
  const json login = second->login(kUser, kPassword, "台式机");
  EXPECT_EQ(login["user_id"], uid);
  EXPECT_EQ(login["key_mode"], "password");
  const SecretBytes dek = dek_of(login);
  EXPECT_EQ(dek, reg.material.dek);
  // check_dek confirms the unwrapped key against the key_check the server returned, and the check
  // is bound to the username.
  EXPECT_TRUE(check_dek(dek, kUser, login["key_check"].get<std::string>()));

  // Names with characters that must be percent-encoded in the path.
  const std::string names[] = {"schedule", "agent:abc", "笔记/第一周", "a b?c#d"};
  // Every name is new, so base revision 0 creates it and the server answers with revision 1.
  for (const auto& name : names) {
    const json put = first->put_object(
        name, 0, seal_object(dek, uid, name, "{\"n\":\"" + name + "\"}"), "笔记本");
    EXPECT_EQ(put["revision"], 1) << name;
  }
  for (const auto& name : names) {
    const json got = second->get_object(name);
    EXPECT_EQ(got["revision"], 1);
    EXPECT_EQ(unseal_object(dek, uid, name, got["payload"].get<std::string>()).view(),
              "{\"n\":\"" + name + "\"}");
  }
  // Deleting at base revision 1 makes revision 2 flagged deleted, and the manifest keeps listing
  // the name.
  second->delete_object("agent:abc", 1);
  json listed = json::object();
  const json manifest = first->manifest();
  for (const auto& o : manifest["objects"])
    listed[o["name"].get<std::string>()] = json{o["revision"], o["deleted"]};
  EXPECT_EQ(listed, (json{{"a b?c#d", {1, false}},
                          {"agent:abc", {2, true}},
                          {"schedule", {1, false}},
                          {"笔记/第一周", {1, false}}}));
  // A name that was never written surfaces as a VoraError coded not_found, not as an empty answer.
  EXPECT_EQ(vora_error([&] { second->get_object("missing"); }).code(), "not_found");
}

TEST_F(VoraClientTest, AStaleBaseRevisionIsAConflict) {
  auto a = client();
  const auto reg = register_user(*a);
  auto b = client();
  b->login(kUser, kPassword, "台式机");
  const std::int64_t uid = reg.answer["user_id"];
  const auto sealed = [&](const char* text) {
    return seal_object(reg.material.dek, uid, "school", text);
  };

  EXPECT_EQ(a->put_object("school", 0, sealed("{}"), "a")["revision"], 1);
  // b's base 0 is stale once a has written revision 1. The 409 payload carries current_revision,
  // so the caller can retry at base 1, as the next put does.
  const VoraError conflict =
      vora_error([&] { b->put_object("school", 0, sealed("{\"b\":1}"), "b"); });
  EXPECT_TRUE(conflict.is_conflict());
  EXPECT_EQ(conflict.status(), 409);
  EXPECT_EQ(conflict.payload()["current_revision"], 1);
  EXPECT_EQ(b->put_object("school", 1, sealed("{\"b\":1}"), "b")["revision"], 2);

  // A conflict the server injects (another device writing meanwhile).
  server->inject_conflicts("school", 1);
  // The injected conflict costs exactly one attempt: the same put at base 2 fails once and then
  // succeeds with revision 3.
  EXPECT_TRUE(vora_error([&] { a->put_object("school", 2, sealed("{}"), "a"); }).is_conflict());
  EXPECT_EQ(a->put_object("school", 2, sealed("{}"), "a")["revision"], 3);
}

// The barrier releases both threads together, so both meet the expired access token. Renewal must
// be shared between them: the server sees one /auth/refresh and the on_tokens callback runs once,
// yet both manifest calls succeed.
TEST_F(VoraClientTest, TwoThreadsMeetingAnExpiredTokenMakeOneRefresh) {
  std::atomic<int> notified = 0;
  auto c = client({.on_tokens = [&](VoraClient&) { ++notified; }});
  register_user(*c);
  const std::string before = c->tokens().token;
  const std::string refresh_before = c->tokens().refresh_token;
  // Registration already fired the callback, so the counter is reset to count only the renewal.
  notified = 0;
  server->expire_access_tokens();
  clock.advance(1);

  std::barrier start(2);
  std::atomic<int> succeeded = 0;
  const auto work = [&] {
    start.arrive_and_wait();
    c->manifest();
    ++succeeded;
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(succeeded, 2);
  EXPECT_EQ(server->requests("/auth/refresh"), 1);
  EXPECT_EQ(notified, 1);
  EXPECT_NE(c->tokens().token, before);
  EXPECT_NE(c->tokens().refresh_token, refresh_before);
}

// With a zero lifetime the renewed token is expired too. The client refreshes once and retries
// once, then passes token_expired (401) to the caller: two manifest requests, one refresh.
TEST_F(VoraClientTest, ASecondExpiryOnTheRetryReachesTheCaller) {
  start_server({.access_ttl_seconds = 0});  // every access token is born expired
  auto c = client();
  register_user(*c);
  const VoraError e = vora_error([&] { c->manifest(); });
  EXPECT_EQ(e.code(), "token_expired");
  EXPECT_EQ(e.status(), 401);
  EXPECT_EQ(server->requests("/auth/refresh"), 1);
  EXPECT_EQ(server->requests("/sync/manifest"), 2);
}

TEST_F(VoraClientTest, ReusedRefreshTokenEndsTheWholeLogin) {
  auto c = client();
  register_user(*c);
  const std::string first_refresh = c->tokens().refresh_token;
  // rotated true means the server issued a new refresh token in place of the one presented.
  const json rotated = c->refresh_access();
  EXPECT_EQ(rotated["rotated"], true);
  const std::string second_refresh = c->tokens().refresh_token;
  EXPECT_NE(second_refresh, first_refresh);

  // Within the grace window the used token gets an access token only, and
  // the refresh token that client holds stays exactly as it was.
  auto racer = client({.refresh_token = first_refresh});
  // The racer presents the refresh token that was just rotated away, still inside the grace
  // window.
  const json again = racer->refresh_access();
  EXPECT_EQ(again["rotated"], false);
  EXPECT_FALSE(again.contains("refresh_token"));
  EXPECT_EQ(racer->tokens().refresh_token, first_refresh);
  EXPECT_TRUE(racer->has_token());

  // Later, the same token is taken for a stolen one: the login ends.
  clock.advance(31);
  // Thirty-one seconds later the grace window has passed, so presenting the old token again counts
  // as reuse and the server revokes the session.
  auto thief = client({.refresh_token = first_refresh});
  const VoraError reused = vora_error([&] { thief->refresh_access(); });
  EXPECT_EQ(reused.code(), "session_revoked");
  EXPECT_EQ(std::string(reused.what()),
            "这次登录已被服务端作废（续期凭据被判定为重复使用），需要重新登录");
  // The original client shares the revoked session: its access token is now unauthorized and its
  // refresh token gets relogin_required.
  EXPECT_EQ(vora_error([&] { c->manifest(); }).code(), "unauthorized");
  EXPECT_EQ(vora_error([&] { c->refresh_access(); }).code(), "relogin_required");
  // A new login is a new session and works.
  auto fresh = client();
  fresh->login(kUser, kPassword, "笔记本");
  EXPECT_NO_THROW(fresh->manifest());
  // A client built with no refresh token at all gets no_refresh_token.
  EXPECT_EQ(vora_error([&] { client()->refresh_access(); }).code(), "no_refresh_token");
}

TEST_F(VoraClientTest, ARevokedDeviceIsLoggedOut) {
  auto laptop = client();
  register_user(*laptop);
  auto desktop = client();
  desktop->login(kUser, kPassword, "台式机");
  const json devices = laptop->devices();
  // One session per login: the laptop's registration and the desktop's login.
  ASSERT_EQ(devices["sessions"].size(), 2u);
  EXPECT_EQ(devices["access_ttl"], 900);
  std::int64_t desktop_session = 0;
  for (const auto& s : devices["sessions"]) {
    if (s["device"] == "台式机") {
      desktop_session = s["id"];
      // The listing is made by the laptop, so the desktop's session is not the current one.
      EXPECT_EQ(s["current"], false);
    }
  }
  const int revokes = server->requests("/auth/devices/revoke");
  // A revoke with no session id is refused as bad_request, and the unchanged request count shows
  // it never reached the server.
  EXPECT_EQ(vora_error([&] { laptop->revoke_device({}); }).code(), "bad_request");
  EXPECT_EQ(server->requests("/auth/devices/revoke"), revokes);  // refused before sending

  laptop->revoke_device({.session_id = desktop_session});
  const VoraError gone = vora_error([&] { desktop->manifest(); });
  EXPECT_EQ(gone.code(), "unauthorized");
  // An unauthorized answer is not treated as an expired token, so no renewal is attempted.
  EXPECT_EQ(server->requests("/auth/refresh"), 0);  // "unauthorized" is never renewed
  EXPECT_EQ(laptop->devices()["sessions"].size(), 1u);

  // After logout the client holds no token.
  laptop->logout();
  EXPECT_FALSE(laptop->has_token());
}

TEST_F(VoraClientTest, TheChannelIsPinnedAndUsedForEveryCall) {
  auto c = client();
  register_user(*c);
  // The server offers the channel, so the client's probe selects the encrypted transport; only
  // that probe goes out in the clear.
  EXPECT_TRUE(c->encrypted());
  EXPECT_EQ(c->transport(), Transport::Encrypted);
  c->manifest();
  // Every call but the probe went sealed.
  EXPECT_EQ(server->requests("(sealed)"), 2);

  const fs::path pin = pin_dir() / ("127.0.0.1_" + std::to_string(server->port()) + ".txt");
  EXPECT_EQ(PinStore(pin_dir()).file_for(server->base_url()), pin);
  EXPECT_EQ(tessalykit::testing::read_file(pin), crypto::hex_encode(server->public_key()) + "\n");
  // The pin file, its directory and the derived-accounts file are all restricted to the owner.
  EXPECT_EQ(mode_of(pin), 0600);
  EXPECT_EQ(mode_of(pin_dir()), 0700);
  EXPECT_EQ(mode_of(sync_dir() / "derived_accounts.json"), 0600);
}

TEST_F(VoraClientTest, APinnedServerThatDropsTheChannelIsRefused) {
  auto pinned = client();
  register_user(*pinned);
  server->set_encryption(false);

  // A new client: the probe says the channel is off, but the key is pinned.
  auto next = client();
  // The probe reports no channel, but a key is pinned for this server. The client refuses with
  // e2e_unavailable before the login is sent, so no password goes out in plain.
  const VoraError e = vora_error([&] { next->login(kUser, kPassword, "台式机"); });
  EXPECT_EQ(e.code(), "e2e_unavailable");
  EXPECT_EQ(next->transport(), Transport::Refused);
  EXPECT_EQ(server->requests("/auth/login"), 0);  // nothing went out in the clear

  // The client that already speaks sealed gets the server's plain refusal
  // as an error, never a plain success.
  EXPECT_EQ(vora_error([&] { pinned->manifest(); }).code(), "enc_unavailable");

  // The student decides to trust the server again: plain from now on.
  next->trust_new_server_key();
  // Trusting the server again deletes the pin file, so the next probe finds nothing pinned and
  // plain transport is allowed.
  EXPECT_FALSE(fs::exists(PinStore(pin_dir()).file_for(server->base_url())));
  next->login(kUser, kPassword, "台式机");
  EXPECT_EQ(next->transport(), Transport::Plain);
}

TEST_F(VoraClientTest, AChangedServerKeyFailsUntilTrustedAgain) {
  auto first = client();
  register_user(*first);
  const PinStore pins(pin_dir());
  const auto old_key = pins.read(server->base_url());
  // A pin written in upper-case hex is the same key.
  tessalykit::testing::write_file(pins.file_for(server->base_url()),
                                  text::upper(crypto::hex_encode(*old_key)) + "\n");
  // The pinned key is compared as bytes, so upper-case hex in the file still matches.
  EXPECT_NO_THROW(client()->login(kUser, kPassword, "x"));

  server->rotate_key();
  auto next = client();
  const VoraError e = vora_error([&] { next->login(kUser, kPassword, "台式机"); });
  EXPECT_EQ(e.code(), "server_key_changed");
  // The failed login leaves the old pin in place.
  EXPECT_EQ(pins.read(server->base_url()), old_key);
  // The refusal persists for later calls on the same client, not only for the login.
  EXPECT_EQ(vora_error([&] { next->manifest(); }).code(), "server_key_changed");

  next->trust_new_server_key();
  next->login(kUser, kPassword, "台式机");
  // After trusting again, the next login pins the rotated key.
  EXPECT_EQ(pins.read(server->base_url()), server->public_key());
  EXPECT_TRUE(next->encrypted());
}

TEST_F(VoraClientTest, AServerWithoutTheChannelIsSpokenToPlainWithoutPinning) {
  server->set_encryption(false);
  auto c = client();
  register_user(*c);
  c->manifest();
  EXPECT_FALSE(c->encrypted());
  EXPECT_EQ(c->transport(), Transport::Plain);
  // Without the channel nothing is pinned, not even the pin directory.
  EXPECT_FALSE(fs::exists(pin_dir()));
  EXPECT_EQ(server->requests("(sealed)"), 0);

  // With the channel switched off by the caller, nothing is probed.
  const int pings = server->requests("/ping");
  // With e2e off the client sends no probe, so the ping count stays the same.
  auto off = client({.e2e = false});
  off->login(kUser, kPassword, "x");
  EXPECT_EQ(off->transport(), Transport::Plain);
  EXPECT_EQ(server->requests("/ping"), pings);
}

TEST_F(VoraClientTest, ATamperedObjectDoesNotOpen) {
  auto c = client();
  const auto reg = register_user(*c);
  const std::int64_t uid = reg.answer["user_id"];
  const std::string envelope = seal_object(reg.material.dek, uid, "schedule", R"({"events":[]})");
  std::string tampered = envelope;
  // Swapping one character near the end alters the sealed bytes. The server stores the envelope
  // anyway, and the damage only shows when it is opened.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'a' ? 'b' : 'a';
  c->put_object("schedule", 0, tampered, "x");
  // The envelope of another object stored under this name.
  c->put_object("timetable", 0, envelope, "x");
  EXPECT_THROW(unseal_object(reg.material.dek, uid, "schedule",
                             c->get_object("schedule")["payload"].get<std::string>()),
               InvalidTag);
  EXPECT_THROW(unseal_object(reg.material.dek, uid, "timetable",
                             c->get_object("timetable")["payload"].get<std::string>()),
               InvalidTag);
  // Something that is not an envelope at all is refused by the server.
  EXPECT_EQ(vora_error([&] { c->put_object("school", 0, "plain text", "x"); }).code(),
            "bad_request");
}

TEST_F(VoraClientTest, ARestartedServerKeepsEveryObject) {
  auto c = client();
  const auto reg = register_user(*c);
  const std::int64_t uid = reg.answer["user_id"];
  for (int i = 0; i < 20; ++i) {
    const std::string name = "agent:" + std::to_string(i);
    c->put_object(name, 0, seal_object(reg.material.dek, uid, name, std::to_string(i)), "x");
  }
  const std::string key = server->public_key();
  // Restarting the server keeps its key pair as well as the stored objects, so existing pins stay
  // valid.
  start_server();
  EXPECT_EQ(server->public_key(), key);

  auto after = client();
  // A fresh login after the restart must still unwrap the same data key.
  const SecretBytes dek = dek_of(after->login(kUser, kPassword, "x"));
  ASSERT_EQ(after->manifest()["objects"].size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const std::string name = "agent:" + std::to_string(i);
    EXPECT_EQ(
        unseal_object(dek, uid, name, after->get_object(name)["payload"].get<std::string>()).view(),
        std::to_string(i));
  }
}

TEST_F(VoraClientTest, LoginNeverSendsThePasswordForAnAccountKnownToDeriveIt) {
  auto c = client();
  register_user(*c);
  const json real = client()->keymaterial(kUser);
  // Builds a copy of the real public material: it erases the listed keys, then merges the changes
  // over the remainder.
  const auto without = [&](std::initializer_list<const char*> keys, json changes = json::object()) {
    json m = real;
    for (const char* k : keys)
      m.erase(k);
    m.update(changes);
    return m;
  };
  const struct {
    const char* why;
    json material;
  } downgrades[] = {
      {"first generation", without({}, {{"kdf_algo", "scrypt-n15-r8-p1"}})},
      {"no generation", without({"kdf_algo"})},
      {"no salts", without({"auth_salt", "kdf_salt"})},
  };
  const int logins = server->requests("/auth/login");
  // This machine's derived-accounts file knows the account derives its AuthHash. Each weaker
  // material is refused with kdf_downgrade, and the unchanged login count shows the password was
  // never sent.
  for (const auto& d : downgrades) {
    auto next = client();
    const VoraError e =
        vora_error([&] { next->login(kUser, kPassword, "x", {.public_material = d.material}); });
    EXPECT_EQ(e.code(), "kdf_downgrade") << d.why;
  }
  EXPECT_EQ(server->requests("/auth/login"), logins);

  // On a machine that has never seen the account, a material without its
  // generation counts as the second one: the AuthHash goes out and works.
  auto elsewhere = client({.derived_accounts_file = env.root() / "other" / "derived.json"});
  // A separate derived-accounts file has no record of the account, so a material without kdf_algo
  // is taken as the second generation and the login succeeds.
  EXPECT_NO_THROW(
      elsewhere->login(kUser, kPassword, "x", {.public_material = without({"kdf_algo"})}));
  auto no_salts = client({.derived_accounts_file = env.root() / "other2" / "derived.json"});
  // Without salts nothing can be derived, so the material is rejected as bad_response.
  EXPECT_EQ(vora_error([&] {
              no_salts->login(kUser, kPassword, "x",
                              {.public_material = without({"auth_salt", "kdf_salt"})});
            }).code(),
            "bad_response");
}

TEST_F(VoraClientTest, NetworkFailuresAreCodedNetwork) {
  server->set_delay_ms(1500);
  // A 0.3 s timeout against a 1.5 s server delay forces a timeout. e2e is off so that no probe
  // runs first.
  auto slow = client({.timeout = 0.3, .e2e = false});
  const VoraError timeout = vora_error([&] { slow->ping(); });
  EXPECT_EQ(timeout.code(), "network");
  EXPECT_EQ(std::string(timeout.what()), "连接超时：" + server->base_url());
  server->set_delay_ms(0);

  const std::string gone = server->base_url();
  // Destroying the server leaves its address refusing connections.
  server.reset();
  auto c = client({.server = gone});
  const VoraError refused = vora_error([&] { c->ping(); });
  EXPECT_EQ(refused.code(), "network");
  EXPECT_TRUE(std::string(refused.what()).starts_with("连不上 vora 服务："));
  // A network failure has no HTTP answer, so its status is 0.
  EXPECT_EQ(refused.status(), 0);
}

}  // namespace
}  // namespace tessalykit::sync::testing
