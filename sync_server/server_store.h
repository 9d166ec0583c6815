#pragma once
// The reference sync server's storage: one SQLite file in WAL mode holding the
// accounts (credentials and key proof only under a slow hash), the login
// sessions with their refresh tokens (only as SHA-256 of the random token),
// and every account's sealed objects with their revisions. Every write runs
// in a transaction; the operations are safe from many threads at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sync_server/sqlite_db.h"

namespace tessalykit::syncserver {

struct UserRecord {
  std::int64_t id = 0;
  std::string username;
  std::string credential_hash;  // slow hash of "a:" + AuthHash or "p:" + password
  std::string proof_hash;       // slow hash of the key-check plaintext
  std::string kdf_algo, kdf_salt, auth_salt, key_wrap, key_check, key_mode;
  std::string recovery_salt, recovery_wrap;
};

struct SessionRecord {
  std::int64_t id = 0;
  std::int64_t user_id = 0;
  std::string device;
  std::int64_t created_at = 0, last_seen = 0;
  bool revoked = false;
};

struct RefreshRecord {
  std::int64_t id = 0;
  std::int64_t session_id = 0;
  std::int64_t expires_at = 0;
  std::optional<std::int64_t> used_at;
};

struct ObjectRecord {
  std::string name;
  std::int64_t revision = 0;
  bool deleted = false;
  std::string payload;
  std::string device;
  std::int64_t updated_at = 0;
};

// One write of an object: a new payload, or a deletion.
struct ObjectWrite {
  std::string name;
  std::int64_t base_revision = 0;
  std::string payload;
  bool deleted = false;
  std::string device;
};

struct PutResult {
  bool conflict = false;
  std::int64_t revision = 0;  // the new one, or the current one on a conflict
};

class UsernameTaken : public std::runtime_error {
 public:
  UsernameTaken() : std::runtime_error("username taken") {}
};

class ServerStore {
 public:
  explicit ServerStore(const std::filesystem::path& file);

  // A value of the server's own (signing secret, channel key), made by
  // `make` the first time and kept.
  std::string meta(const std::string& key, const std::function<std::string()>& make);
  void set_meta(const std::string& key, const std::string& value);

  std::optional<UserRecord> user_by_name(const std::string& username);
  std::optional<UserRecord> user_by_id(std::int64_t id);
  // Creates the account and its first session; throws UsernameTaken.
  std::pair<std::int64_t, std::int64_t> create_user(const UserRecord& user,
                                                    const std::string& device, std::int64_t now);
  void update_user(const UserRecord& user);

  std::int64_t create_session(std::int64_t user_id, const std::string& device, std::int64_t now);
  std::optional<SessionRecord> session(std::int64_t id);
  void touch_session(std::int64_t id, std::int64_t now);
  // Revokes one session of the user; false when it is not the user's.
  bool revoke_session(std::int64_t user_id, std::int64_t session_id);
  // Revokes every session of the user but `keep`; returns how many.
  int revoke_sessions(std::int64_t user_id, std::optional<std::int64_t> keep);
  std::vector<SessionRecord> sessions_of(std::int64_t user_id);

  void add_refresh(std::int64_t session_id, const std::string& token_hash, std::int64_t now,
                   std::int64_t expires_at);
  std::optional<RefreshRecord> refresh_by_hash(const std::string& token_hash);
  // Claims an unused refresh token and stores its successor in one
  // transaction; false when another request used it first.
  bool rotate_refresh(std::int64_t used_id, std::int64_t session_id, const std::string& next_hash,
                      std::int64_t now, std::int64_t expires_at);

  std::vector<ObjectRecord> manifest(std::int64_t user_id);
  std::optional<ObjectRecord> object(std::int64_t user_id, const std::string& name);
  PutResult put_object(std::int64_t user_id, const ObjectWrite& write, std::int64_t now);
  // All writes in one transaction; each keeps its own result.
  std::vector<PutResult> put_objects(std::int64_t user_id, const std::vector<ObjectWrite>& writes,
                                     std::int64_t now);

  void backup_to(const std::filesystem::path& target);

 private:
  std::int64_t _insert_session(std::int64_t user_id, const std::string& device, std::int64_t now);
  void _insert_refresh(std::int64_t session_id, const std::string& token_hash, std::int64_t now,
                       std::int64_t expires_at);
  PutResult _put_locked(std::int64_t user_id, const ObjectWrite& write, std::int64_t now);
  std::optional<UserRecord> _user_where(const char* column_sql,
                                        const std::function<void(Statement&)>& bind);

  std::recursive_mutex mutex_;
  Database db_;
};

}  // namespace tessalykit::syncserver
