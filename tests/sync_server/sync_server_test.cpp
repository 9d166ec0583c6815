// The reference sync server on its own: what it stores, what it refuses, the
// server side of the channel, its limits, its test controls, backups, and the
// program with its command line.

#include "sync_server/sync_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include "tessalykit/errors.h"
#include "tessalykit/net/http_session.h"
#include "tessalykit/sync/base64url.h"
#include "tessalykit/sync/sealed_channel.h"
#include "tessalykit/sync/vora_client.h"
#include "tests/support/test_env.h"

namespace tessalykit::syncserver {
namespace {

namespace fs = std::filesystem;
using sync::VoraClient;

constexpr const char* kUser = "li.hua";
constexpr const char* kPassword = "口令-Server-Test";

// Each case gets a fresh server whose database lies under the isolated test root and whose clock
// is the fixture's ManualClock. Expiry, staleness and rate windows therefore move only when a test
// sets or advances that clock.
class SyncServerTest : public testing::IsolatedTest {
 protected:
  void SetUp() override { start({}); }

  // Replaces the running server with one built from these options. The database path and clock are
  // always overwritten, so callers set only limits and flags. The old server is destroyed before
  // the new one is built on the same path, so two servers never hold the file at once.
  void start(SyncServerOptions options) {
    options.database = db();
    options.clock = &clock;
    server.reset();
    server = std::make_unique<SyncServer>(options);
  }
  fs::path db() const { return env.root() / "server" / "sync.db"; }

  // Clients share the fixture clock with the server, so both sides see the same time; end-to-end
  // sealing is on unless false is passed.
  std::unique_ptr<VoraClient> client(bool e2e = true) {
    return std::make_unique<VoraClient>(
        sync::VoraClientOptions{.server = server->base_url(), .e2e = e2e, .clock = &clock});
  }

  // A raw call; the answer's status and JSON body.
  std::pair<long, json> call(const std::string& method, const std::string& path, const json& body,
                             net::Fields headers = {}) {
    // A null body sends no body at all, so passing nullptr makes a bodyless request. An empty
    // answer becomes a null json instead of a parse error.
    net::HttpRequest r{.method = method,
                       .url = server->base_url() + "/api/v1" + path,
                       .headers = std::move(headers)};
    if (!body.is_null()) r.body = body.dump();
    const auto answer = http.send(r);
    return {answer.status, answer.body.empty() ? json() : json::parse(answer.body)};
  }

  // Builds a raw registration request without going through the client: fresh key material for the
  // test account, its public fields, plus username, agreement, device and the proof plaintext.
  // Cases then alter single fields of it.
  json registration_body() {
    const sync::KeyMaterial m = sync::new_material(kUser, kPassword);
    json body = sync::public_fields(m);
    body.update(json{{"username", kUser},
                     {"agree", true},
                     {"device", "d"},
                     {"key_check_plain", m.key_check_plain.view()}});
    return body;
  }

  ManualClock clock;
  std::unique_ptr<SyncServer> server;
  net::HttpSession http;
};

// A missing file reads as empty, so a write-ahead log that does not exist adds nothing to the
// search.
std::string file_bytes(const fs::path& path) {
  return fs::exists(path) ? testing::read_file(path) : std::string();
}

TEST_F(SyncServerTest, StoresCredentialsAndProofOnlyUnderSlowHashes) {
  auto c = client();
  const auto reg = c->register_account(kUser, kPassword, "笔记本");
  c->refresh_access();
  // The write-ahead log is searched too, so a secret that has only reached the log still fails the
  // check.
  const std::string stored = file_bytes(db()) + file_bytes(fs::path(db().string() + "-wal"));
  ASSERT_FALSE(stored.empty());
  // None of the secrets may appear verbatim: the auth hash, proof plaintext, password, access
  // token and both refresh tokens.
  for (const std::string& secret :
       {*reg.material.auth_hash, std::string(reg.material.key_check_plain.view()),
        std::string(kPassword), c->tokens().token, c->tokens().refresh_token,
        reg.answer["refresh_token"].get<std::string>()}) {
    // Only the secret's length is printed on failure, so the log never shows the secret itself.
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret.size();
  }
  EXPECT_NE(stored.find("scrypt$14$8$1$"), std::string::npos);
  EXPECT_NE(stored.find(reg.material.key_wrap), std::string::npos);  // the material itself is kept

  // The wrong credential and an unknown account are refused alike.
  auto other = client();
  // A known account with a wrong password and a name that does not exist must give the same code
  // and status, so login cannot tell whether an account exists.
  for (const char* user : {kUser, "nobody"}) {
    try {
      other->login(user, "wrong password", "x");
      // Reached only if login did not throw.
      ADD_FAILURE();
    } catch (const VoraError& e) {
      EXPECT_EQ(e.code(), "bad_credentials");
      EXPECT_EQ(e.status(), 401);
    }
  }
}

TEST_F(SyncServerTest, RegistrationRefusesMalformedMaterial) {
  const json good = registration_body();
  const struct {
    const char* why;
    json change;
    const char* code;
  } cases[] = {
      {"short salt", {{"kdf_salt", "00ff"}}, "bad_request"},
      {"non-hex salt", {{"auth_salt", std::string(32, 'g')}}, "bad_request"},
      {"long wrap", {{"key_wrap", good["key_wrap"].get<std::string>() + "AAAA"}}, "bad_request"},
      {"other prefix",
       {{"key_check", "VORA2." + good["key_check"].get<std::string>().substr(6)}},
       "bad_request"},
      {"unknown kdf", {{"kdf_algo", "scrypt-n20-r8-p1"}}, "bad_request"},
      {"password for a derived account",
       {{"auth_hash", nullptr}, {"password", "plain"}},
       "bad_request"},
      {"no credential", {{"auth_hash", nullptr}}, "bad_request"},
      {"proof not hex", {{"key_check_plain", std::string(64, 'z')}}, "bad_request"},
      {"no agreement", {{"agree", false}}, "must_agree"},
      {"control character", {{"username", "a\nb"}}, "bad_request"},
  };
  // Each case starts from the good body. A null value in the change erases that key and any other
  // value overwrites it; for example, "no credential" removes auth_hash, and the password case
  // removes it and adds a plain password.
  for (const auto& c : cases) {
    json body = good;
    for (const auto& [k, v] : c.change.items()) {
      if (v.is_null())
        body.erase(k);
      else
        body[k] = v;
    }
    const auto [status, answer] = call("POST", "/auth/register", body);
    EXPECT_EQ(answer["error"]["code"], c.code) << c.why;
    EXPECT_EQ(status, 400) << c.why;
  }
  // The good body is still accepted after every refusal, showing none of them registered the
  // account; sending it again is a duplicate and gets 409.
  EXPECT_EQ(call("POST", "/auth/register", good).first, 200);
  const auto [status, answer] = call("POST", "/auth/register", good);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(answer["error"]["code"], "username_taken");
}

TEST_F(SyncServerTest, KeyMaterialOfUnknownAccountsLooksLikeARealOne) {
  call("POST", "/auth/register", registration_body());
  const json real = call("POST", "/auth/keymaterial", {{"username", kUser}}).second;
  const json ghost = call("POST", "/auth/keymaterial", {{"username", "ghost"}}).second;
  std::vector<std::string> real_keys, ghost_keys;
  for (const auto& [k, v] : real.items())
    real_keys.push_back(k);
  for (const auto& [k, v] : ghost.items())
    ghost_keys.push_back(k);
  EXPECT_EQ(real_keys, ghost_keys);
  EXPECT_EQ(ghost["key_check"].get<std::string>().size(), sync::KEY_ENVELOPE_CHARS);
  EXPECT_NO_THROW(sync::parse_envelope(ghost["recovery_wrap"].get<std::string>()));
  // Asking again for the same unknown name gives an identical answer, and a different unknown name
  // gets a different salt, so repeat queries cannot reveal that the material is invented.
  EXPECT_EQ(call("POST", "/auth/keymaterial", {{"username", "ghost"}}).second, ghost);
  EXPECT_NE(call("POST", "/auth/keymaterial", {{"username", "ghost2"}}).second["kdf_salt"],
            ghost["kdf_salt"]);
}

TEST_F(SyncServerTest, SealedRequestsAreCheckedAndAnsweredWithFreshIvs) {
  const std::string pk = server->public_key();
  // Seconds since the epoch on the manual clock, used as the envelope timestamp.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  const net::Fields sealed = {{"X-Vora-Enc", "1"}, {"Content-Type", "application/json"}};
  // Seals a bodyless GET for the given path to the server's public key with the given timestamp;
  // the result keeps the session key so the answer can be opened.
  const auto envelope = [&](const std::string& path, std::int64_t ts) {
    return sync::make_envelope(pk, "GET", "/api/v1" + path, nullptr, "", ts);
  };

  const auto first = envelope("/ping", now);
  const auto [status, answer] = call("GET", "/ping", first.body, sealed);
  EXPECT_EQ(status, 200);
  // The answer's IV must differ from the request's, so the server never reuses the client's IV.
  EXPECT_NE(answer["iv"], first.body["iv"]);
  const json opened = json::parse(
      sync::open_envelope_response(first.session_key, "GET", "/api/v1/ping", answer).view());
  EXPECT_EQ(opened["enc"], 1);
  // The identical sealed body sent a second time is refused as a replay.
  const auto again = call("GET", "/ping", first.body, sealed).second;
  EXPECT_EQ(again["error"]["code"], "replay");

  // Timestamps 400 s behind or ahead are stale, an envelope sealed for another path does not
  // match, and arbitrary short fields do not open.
  const struct {
    json body;
    std::string path;
    const char* code;
  } refusals[] = {
      {envelope("/ping", now - 400).body, "/ping", "stale_request"},
      {envelope("/ping", now + 400).body, "/ping", "stale_request"},
      {envelope("/auth/me", now).body, "/ping", "bad_envelope"},  // sealed for another path
      {json{{"sealed_sk", "AAAA"}, {"iv", "AAAA"}, {"ct", "AAAA"}}, "/ping", "bad_envelope"},
  };
  for (const auto& r : refusals) {
    const auto [s, a] = call("GET", r.path, r.body, sealed);
    EXPECT_EQ(s, 400);
    EXPECT_EQ(a["error"]["code"], r.code);
    EXPECT_FALSE(a.contains("ct"));  // refused before anything was opened
  }

  // With encryption off, a sealed request is refused and a plain ping reports enc 0 and no public
  // key.
  server->set_encryption(false);
  EXPECT_EQ(call("GET", "/ping", envelope("/ping", now).body, sealed).second["error"]["code"],
            "enc_unavailable");
  EXPECT_EQ(call("GET", "/ping", nullptr).second["enc"], 0);
  EXPECT_FALSE(call("GET", "/ping", nullptr).second.contains("pk"));
}

TEST_F(SyncServerTest, LimitsRefuseLargeBodiesAndFloods) {
  // With a 4096-byte body limit, the 5000-character username alone exceeds it and is refused with
  // 413.
  start({.max_body_bytes = 4096, .rate_per_minute = 5});
  const auto [status, answer] =
      call("POST", "/auth/keymaterial", {{"username", std::string(5000, 'x')}});
  EXPECT_EQ(status, 413);
  EXPECT_EQ(answer["error"]["code"], "too_large");

  // The clock is set to a fixed point so the rate window starts from a known time.
  clock.set(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
  const auto ask = [&](const char* name) {
    return call("POST", "/auth/keymaterial", {{"username", name}});
  };
  // Five requests per minute are allowed for one account; the sixth gets 429.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(ask("li.hua").first, 200);
  const auto flood = ask("li.hua");
  EXPECT_EQ(flood.first, 429);
  EXPECT_EQ(flood.second["error"]["code"], "rate_limited");
  // Another account behind the same address is not held back by it ...
  EXPECT_EQ(ask("wang.fang").first, 200);
  // ... until the address itself has asked ten accounts' worth.
  for (int i = 0; i < 44; ++i)
    ask(("student" + std::to_string(i)).c_str());
  // The address has now made 51 requests: six for the first account, one for the second and 44
  // more. That is past ten times the per-account rate of five.
  EXPECT_EQ(ask("zhao.lei").first, 429);
  // Sixty seconds later a new window opens and the first account is accepted again.
  clock.advance(60);
  EXPECT_EQ(ask("li.hua").first, 200);
}

TEST_F(SyncServerTest, TestControlsAnswerOnlyWithTheFlag) {
  // The fixture server was started without the flag, so the test route is unknown there.
  EXPECT_EQ(call("POST", "/_test/expire_tokens", json::object()).first, 404);
  start({.test_controls = true});
  auto c = client(false);
  c->register_account(kUser, kPassword, "d");
  // After the expire control and one more second, the token the client holds is refused as
  // expired.
  EXPECT_EQ(call("POST", "/_test/expire_tokens", json::object()).first, 200);
  clock.advance(1);
  const auto token = c->tokens().token;
  const auto [status, answer] =
      call("GET", "/sync/manifest", nullptr, {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(answer["error"]["code"], "token_expired");
  EXPECT_EQ(call("POST", "/_test/conflict", {{"name", "school"}, {"count", 1}}).first, 200);
  EXPECT_EQ(call("POST", "/_test/encryption", {{"on", false}}).first, 200);
  EXPECT_EQ(call("GET", "/ping", nullptr).second["enc"], 0);
}

TEST_F(SyncServerTest, ABackupHoldsEveryAccountAndObject) {
  auto c = client();
  const auto reg = c->register_account(kUser, kPassword, "d");
  // The object is stored on top of revision 0, and the check after restoring expects revision 1.
  c->put_object("schedule", 0,
                sync::seal_object(reg.material.dek, reg.answer["user_id"], "schedule", "{}"), "d");
  const fs::path copy = env.root() / "backup" / "copy.db";
  fs::create_directories(copy.parent_path());
  // The copy is taken while the first server runs; that server is then destroyed, and a new one
  // opened on the copy must still log the account in and return the object.
  server->backup_to(copy);
  server.reset();
  SyncServer restored({.database = copy, .clock = &clock});
  auto after = std::make_unique<VoraClient>(
      sync::VoraClientOptions{.server = restored.base_url(), .clock = &clock});
  after->login(kUser, kPassword, "d");
  EXPECT_EQ(after->get_object("schedule")["revision"], 1);
}

// The program: starts, prints its address, serves, backs up, stops on SIGTERM.
TEST_F(SyncServerTest, TheProgramServesBacksUpAndStops) {
  // The fixture's in-process server is not needed here; the binary runs as its own process.
  server.reset();
  const fs::path data = env.root() / "program" / "sync.db";
  const fs::path out = env.root() / "program.out";
  fs::create_directories(data.parent_path());
  // Port 0 lets the program choose a free port; the test learns it from the address the program
  // prints.
  std::vector<std::string> args = {TQLL_SYNC_SERVER_BIN, "--db", data.string(), "--port", "0"};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to a file the test polls.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  std::string url;
  // Polls up to 500 times at 20 ms. The URL is the text after "listening on " (13 characters) up
  // to the next space.
  for (int i = 0; i < 500 && url.empty(); ++i) {
    const std::string text = file_bytes(out);
    const auto at = text.find("listening on ");
    if (at != std::string::npos)
      url = text.substr(at + 13, text.find(' ', at + 13) - at - 13);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(url.empty()) << file_bytes(out);
  const auto ping = json::parse(http.get(url + "/api/v1/ping").body);
  EXPECT_EQ(ping["enc"], 1);
  EXPECT_EQ(ping["pk"].get<std::string>().size(), 43u);

  const fs::path copy = env.root() / "program" / "copy.db";
  // The backup subcommand runs against the database while the server process is still serving it.
  const std::string backup = std::string(TQLL_SYNC_SERVER_BIN) + " backup --db " + data.string() +
                             " --to " + copy.string() + " > /dev/null";
  EXPECT_EQ(std::system(backup.c_str()), 0);
  EXPECT_TRUE(fs::exists(copy));

  // SIGTERM must end the program with a normal exit and status 0.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The database file must be readable and writable by its owner only.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tessalykit::syncserver
