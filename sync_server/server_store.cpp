/*
 * Keeps the sync server's accounts, login sessions, refresh tokens and per-account objects in one
 * SQLite database, reached through the Database and Statement wrappers. Each public method other
 * than the constructor takes the recursive mutex_ first; writes then run inside db_.transaction.
 * The private helpers _insert_session, _insert_refresh and _put_locked take neither the lock nor a
 * transaction, so callers can chain several steps into one commit, as create_user, rotate_refresh
 * and put_objects do. Objects use optimistic revisions: a write names the revision it was based on
 * and is refused when the stored one differs.
 */
#include "sync_server/server_store.h"

namespace tessalykit::syncserver {
namespace {

// Every statement is IF NOT EXISTS, so running it on an existing file leaves its tables and rows
// as they are. Objects are keyed by (user_id, name), so an account has one row per name, and a
// deletion keeps that row with deleted = 1. A refresh token's used_at stays NULL until it is
// claimed.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  credential_hash TEXT NOT NULL,
  proof_hash TEXT NOT NULL,
  kdf_algo TEXT NOT NULL, kdf_salt TEXT NOT NULL, auth_salt TEXT NOT NULL,
  key_wrap TEXT NOT NULL, key_check TEXT NOT NULL, key_mode TEXT NOT NULL,
  recovery_salt TEXT NOT NULL, recovery_wrap TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id),
  device TEXT NOT NULL,
  created_at INTEGER NOT NULL, last_seen INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS refresh_tokens(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  token_hash TEXT NOT NULL UNIQUE,
  issued_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,
  used_at INTEGER);
CREATE TABLE IF NOT EXISTS objects(
  user_id INTEGER NOT NULL REFERENCES users(id),
  name TEXT NOT NULL,
  revision INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  payload TEXT NOT NULL,
  device TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(user_id, name));
)sql";

// Ends in "WHERE " so _user_where can append its condition, and the column order must match the
// indices 0 to 11 read there.
constexpr const char* kUserColumns =
    "SELECT id, username, credential_hash, proof_hash, kdf_algo, kdf_salt, auth_salt, key_wrap, "
    "key_check, key_mode, recovery_salt, recovery_wrap FROM users WHERE ";

// The ten columns after the user name, from parameter `first` on, in the
// order of the users table.
void bind_material(Statement& s, const UserRecord& u, int first) {
  // The list order must match the column lists in create_user and update_user. With first = 2,
  // credential_hash goes to parameter 2 and recovery_wrap to 11; with first = 1 they fill 1 to 10,
  // leaving 11 for the id.
  for (const std::string* value :
       {&u.credential_hash, &u.proof_hash, &u.kdf_algo, &u.kdf_salt, &u.auth_salt, &u.key_wrap,
        &u.key_check, &u.key_mode, &u.recovery_salt, &u.recovery_wrap})
    s.bind(first++, *value);
}

// Reads by position, so any query passed here must select id, user_id, device, created_at,
// last_seen, revoked in that order; any nonzero revoked value reads as true.
SessionRecord session_from(const Statement& s) {
  return SessionRecord{.id = s.integer(0),
                       .user_id = s.integer(1),
                       .device = s.text(2),
                       .created_at = s.integer(3),
                       .last_seen = s.integer(4),
                       .revoked = s.integer(5) != 0};
}

}  // namespace

ServerStore::ServerStore(const std::filesystem::path& file) : db_(file) {
  db_.transaction([&] { db_.exec(kSchema); });
}

// The lookup and the insert share one lock and one transaction, so two first calls for the same
// key cannot both store a value; make runs only when the key is missing. The return inside the
// lambda only leaves the lambda.
std::string ServerStore::meta(const std::string& key, const std::function<std::string()>& make) {
  std::lock_guard lock(mutex_);
  std::string value;
  db_.transaction([&] {
    auto s = db_.prepare("SELECT value FROM meta WHERE key = ?");
    s.bind(1, key);
    if (s.step()) {
      value = s.text(0);
      return;
    }
    value = make();
    db_.prepare("INSERT INTO meta(key, value) VALUES(?, ?)").bind(1, key).bind(2, value).run();
  });
  return value;
}

// Unlike meta, this overwrites any stored value through an upsert on the key.
void ServerStore::set_meta(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  db_.transaction([&] {
    db_.prepare(
           "INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = "
           "excluded.value")
        .bind(1, key)
        .bind(2, value)
        .run();
  });
}

// The condition is pasted into the SQL, so callers pass fixed text with ? placeholders and bind
// their values in the callback. Only the first row is read; username is UNIQUE and id is the
// primary key, so at most one row can match.
std::optional<UserRecord> ServerStore::_user_where(const char* condition,
                                                   const std::function<void(Statement&)>& bind) {
  std::lock_guard lock(mutex_);
  auto s = db_.prepare(std::string(kUserColumns) + condition);
  bind(s);
  if (!s.step()) return std::nullopt;
  return UserRecord{.id = s.integer(0),
                    .username = s.text(1),
                    .credential_hash = s.text(2),
                    .proof_hash = s.text(3),
                    .kdf_algo = s.text(4),
                    .kdf_salt = s.text(5),
                    .auth_salt = s.text(6),
                    .key_wrap = s.text(7),
                    .key_check = s.text(8),
                    .key_mode = s.text(9),
                    .recovery_salt = s.text(10),
                    .recovery_wrap = s.text(11)};
}

std::optional<UserRecord> ServerStore::user_by_name(const std::string& username) {
  return _user_where("username = ?", [&](Statement& s) { s.bind(1, username); });
}

std::optional<UserRecord> ServerStore::user_by_id(std::int64_t id) {
  return _user_where("id = ?", [&](Statement& s) { s.bind(1, id); });
}

// The name check comes before any insert, so a taken name throws before this call writes a row;
// the UNIQUE column backs the same rule. The account and its first session are made in one
// transaction, and the pair returned is {user_id, session_id}.
std::pair<std::int64_t, std::int64_t> ServerStore::create_user(const UserRecord& u,
                                                               const std::string& device,
                                                               std::int64_t now) {
  std::lock_guard lock(mutex_);
  std::int64_t user_id = 0, session_id = 0;
  db_.transaction([&] {
    auto exists = db_.prepare("SELECT 1 FROM users WHERE username = ?");
    exists.bind(1, u.username);
    if (exists.step()) throw UsernameTaken();
    auto insert = db_.prepare(
        "INSERT INTO users(username, credential_hash, proof_hash, kdf_algo, kdf_salt, auth_salt, "
        "key_wrap, key_check, key_mode, recovery_salt, recovery_wrap) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, u.username);
    bind_material(insert, u, 2);
    insert.run();
    // Read right after the users insert, because _insert_session's own insert would change
    // last_insert_id.
    user_id = db_.last_insert_id();
    session_id = _insert_session(user_id, device, now);
  });
  return {user_id, session_id};
}

// Rewrites all ten material columns; username stays as it is. An id with no row matches nothing
// and changes nothing.
void ServerStore::update_user(const UserRecord& u) {
  std::lock_guard lock(mutex_);
  db_.transaction([&] {
    auto update = db_.prepare(
        "UPDATE users SET credential_hash = ?, proof_hash = ?, kdf_algo = ?, kdf_salt = ?, "
        "auth_salt = ?, key_wrap = ?, key_check = ?, key_mode = ?, recovery_salt = ?, "
        "recovery_wrap = ? WHERE id = ?");
    bind_material(update, u, 1);
    update.bind(11, u.id);
    update.run();
  });
}

// Both timestamps start at now and revoked takes its default of 0. The new id comes from
// last_insert_id, so no other insert may run between the two statements.
std::int64_t ServerStore::_insert_session(std::int64_t user_id, const std::string& device,
                                          std::int64_t now) {
  db_.prepare("INSERT INTO sessions(user_id, device, created_at, last_seen) VALUES(?, ?, ?, ?)")
      .bind(1, user_id)
      .bind(2, device)
      .bind(3, now)
      .bind(4, now)
      .run();
  return db_.last_insert_id();
}

std::int64_t ServerStore::create_session(std::int64_t user_id, const std::string& device,
                                         std::int64_t now) {
  std::lock_guard lock(mutex_);
  std::int64_t id = 0;
  db_.transaction([&] { id = _insert_session(user_id, device, now); });
  return id;
}

// Revoked sessions are returned too, so callers must check revoked themselves.
std::optional<SessionRecord> ServerStore::session(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto s = db_.prepare(
      "SELECT id, user_id, device, created_at, last_seen, revoked FROM sessions WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return session_from(s);
}

void ServerStore::touch_session(std::int64_t id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // The last_seen < ? guard keeps last_seen from moving backwards: with last_seen 100, a touch at
  // 90 or at 100 changes nothing.
  db_.transaction([&] {
    db_.prepare("UPDATE sessions SET last_seen = ? WHERE id = ? AND last_seen < ?")
        .bind(1, now)
        .bind(2, id)
        .bind(3, now)
        .run();
  });
}

bool ServerStore::revoke_session(std::int64_t user_id, std::int64_t session_id) {
  std::lock_guard lock(mutex_);
  bool done = false;
  // user_id in the WHERE clause means another user's session id matches no row and gives false. An
  // already revoked session of this user still matches one row, so it returns true.
  db_.transaction([&] {
    db_.prepare("UPDATE sessions SET revoked = 1 WHERE id = ? AND user_id = ?")
        .bind(1, session_id)
        .bind(2, user_id)
        .run();
    done = db_.changes() == 1;
  });
  return done;
}

int ServerStore::revoke_sessions(std::int64_t user_id, std::optional<std::int64_t> keep) {
  std::lock_guard lock(mutex_);
  int count = 0;
  db_.transaction([&] {
    // With no keep, -1 is bound, which no AUTOINCREMENT id equals, so every session is revoked.
    // The revoked = 0 term makes the count cover only sessions that were still active.
    db_.prepare("UPDATE sessions SET revoked = 1 WHERE user_id = ? AND revoked = 0 AND id != ?")
        .bind(1, user_id)
        .bind(2, keep.value_or(-1))
        .run();
    count = db_.changes();
  });
  return count;
}

// Only active sessions, in id order, which is the order they were created.
std::vector<SessionRecord> ServerStore::sessions_of(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  auto s = db_.prepare(
      "SELECT id, user_id, device, created_at, last_seen, revoked FROM sessions "
      "WHERE user_id = ? AND revoked = 0 ORDER BY id");
  s.bind(1, user_id);
  std::vector<SessionRecord> out;
  while (s.step())
    out.push_back(session_from(s));
  return out;
}

// Issued at now with used_at left NULL, so the new token is claimable once.
void ServerStore::_insert_refresh(std::int64_t session_id, const std::string& token_hash,
                                  std::int64_t now, std::int64_t expires_at) {
  db_.prepare(
         "INSERT INTO refresh_tokens(session_id, token_hash, issued_at, expires_at) "
         "VALUES(?, ?, ?, ?)")
      .bind(1, session_id)
      .bind(2, token_hash)
      .bind(3, now)
      .bind(4, expires_at)
      .run();
}

void ServerStore::add_refresh(std::int64_t session_id, const std::string& token_hash,
                              std::int64_t now, std::int64_t expires_at) {
  std::lock_guard lock(mutex_);
  db_.transaction([&] { _insert_refresh(session_id, token_hash, now, expires_at); });
}

// Returns the record whatever its expiry or use; used_at stays empty when the column is NULL, and
// the caller judges both.
std::optional<RefreshRecord> ServerStore::refresh_by_hash(const std::string& token_hash) {
  std::lock_guard lock(mutex_);
  auto s = db_.prepare(
      "SELECT id, session_id, expires_at, used_at FROM refresh_tokens WHERE token_hash = ?");
  s.bind(1, token_hash);
  if (!s.step()) return std::nullopt;
  RefreshRecord r{.id = s.integer(0), .session_id = s.integer(1), .expires_at = s.integer(2)};
  if (!s.is_null(3)) r.used_at = s.integer(3);
  return r;
}

bool ServerStore::rotate_refresh(std::int64_t used_id, std::int64_t session_id,
                                 const std::string& next_hash, std::int64_t now,
                                 std::int64_t expires_at) {
  std::lock_guard lock(mutex_);
  bool claimed = false;
  db_.transaction([&] {
    // The used_at IS NULL guard makes the claim one-shot. If two requests present the same token,
    // the first sets used_at and sees one change; the second sees zero and stores no successor.
    db_.prepare("UPDATE refresh_tokens SET used_at = ? WHERE id = ? AND used_at IS NULL")
        .bind(1, now)
        .bind(2, used_id)
        .run();
    claimed = db_.changes() == 1;
    if (!claimed) return;
    _insert_refresh(session_id, next_hash, now, expires_at);
  });
  return claimed;
}

// Leaves out payload, so a listing does not load bodies. Deleted rows are included so clients can
// see deletions, and rows are sorted by name.
std::vector<ObjectRecord> ServerStore::manifest(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  auto s = db_.prepare(
      "SELECT name, revision, deleted, device, updated_at FROM objects WHERE user_id = ? "
      "ORDER BY name");
  s.bind(1, user_id);
  std::vector<ObjectRecord> out;
  while (s.step()) {
    out.push_back(ObjectRecord{.name = s.text(0),
                               .revision = s.integer(1),
                               .deleted = s.integer(2) != 0,
                               .device = s.text(3),
                               .updated_at = s.integer(4)});
  }
  return out;
}

// A deleted object is still returned, with deleted set and an empty payload.
std::optional<ObjectRecord> ServerStore::object(std::int64_t user_id, const std::string& name) {
  std::lock_guard lock(mutex_);
  auto s = db_.prepare(
      "SELECT name, revision, deleted, payload, device, updated_at FROM objects "
      "WHERE user_id = ? AND name = ?");
  s.bind(1, user_id).bind(2, name);
  if (!s.step()) return std::nullopt;
  return ObjectRecord{.name = s.text(0),
                      .revision = s.integer(1),
                      .deleted = s.integer(2) != 0,
                      .payload = s.text(3),
                      .device = s.text(4),
                      .updated_at = s.integer(5)};
}

PutResult ServerStore::_put_locked(std::int64_t user_id, const ObjectWrite& w, std::int64_t now) {
  auto current = db_.prepare("SELECT revision FROM objects WHERE user_id = ? AND name = ?");
  current.bind(1, user_id).bind(2, w.name);
  // A name with no row counts as revision 0, so a new object must be written with base_revision 0.
  const std::int64_t revision = current.step() ? current.integer(0) : 0;
  // Example: with stored revision 3, base 3 writes revision 4, while base 2 returns a conflict
  // carrying 3 and writes nothing.
  if (revision != w.base_revision) return PutResult{.conflict = true, .revision = revision};
  db_.prepare(
         "INSERT INTO objects(user_id, name, revision, deleted, payload, device, updated_at) "
         "VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT(user_id, name) DO UPDATE SET "
         "revision = excluded.revision, deleted = excluded.deleted, payload = excluded.payload, "
         "device = excluded.device, updated_at = excluded.updated_at")
      .bind(1, user_id)
      .bind(2, w.name)
      .bind(3, revision + 1)
      .bind(4, w.deleted ? 1 : 0)
      .bind(5, w.deleted ? std::string() : w.payload)
      .bind(6, w.device)
      .bind(7, now)
      .run();
  return PutResult{.conflict = false, .revision = revision + 1};
}

PutResult ServerStore::put_object(std::int64_t user_id, const ObjectWrite& write,
                                  std::int64_t now) {
  std::lock_guard lock(mutex_);
  PutResult result;
  db_.transaction([&] { result = _put_locked(user_id, write, now); });
  return result;
}

// A conflict does not stop the other writes, and results keep the input order. A later write sees
// earlier ones in the batch: two writes of one new name, both with base 0, give revision 1 and
// then a conflict carrying 1.
std::vector<PutResult> ServerStore::put_objects(std::int64_t user_id,
                                                const std::vector<ObjectWrite>& writes,
                                                std::int64_t now) {
  std::lock_guard lock(mutex_);
  std::vector<PutResult> results;
  db_.transaction([&] {
    for (const auto& w : writes)
      results.push_back(_put_locked(user_id, w, now));
  });
  return results;
}

void ServerStore::backup_to(const std::filesystem::path& target) {
  // Holding the lock keeps every store operation out while the copy is made.
  std::lock_guard lock(mutex_);
  db_.backup_to(target);
}

}  // namespace tessalykit::syncserver
