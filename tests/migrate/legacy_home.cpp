/*
 * Fixture builders for the migration tests. sqlite_exec runs a script against a database file
 * inside a single transaction, make_old_database uses it to create the old tables with rows chosen
 * to hit edge cases, and make_legacy_home lays out a .tessalykit and a .campora folder with
 * config, credentials, caches, run markers and several kinds of symbolic links, plus an outside
 * folder for links to escape to. tree_of takes a path-to-content snapshot of a folder so tests can
 * show that a folder was not changed.
 */
#include "tests/migrate/legacy_home.h"

#include <sqlite3.h>

#include <stdexcept>

#include "tests/support/test_env.h"

namespace tessalykit::testing {

// The length argument keeps the bytes after the embedded NUL, which a plain C-string constructor
// would cut off.
const std::string kLegacyKey("k3y\0bytes\xff", 10);

void sqlite_exec(const fs::path& db, const std::string& sql_text) {
  // One transaction, no waiting for the disk: fixtures are made, not kept.
  const std::string sql = "PRAGMA synchronous = OFF; BEGIN;" + sql_text + "COMMIT;";
  sqlite3* raw = nullptr;
  if (sqlite3_open(db.c_str(), &raw) != SQLITE_OK) {
    // sqlite3_open can hand back a connection even when it fails, so the handle is closed before
    // throwing.
    sqlite3_close(raw);
    throw std::runtime_error("cannot open " + db.string());
  }
  char* message = nullptr;
  const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message);
  // The error text is copied before sqlite3_free releases it, because the exception is raised only
  // after the connection is closed.
  const std::string reason = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(raw);
  if (rc != SQLITE_OK) throw std::runtime_error("sqlite: " + reason);
}

void make_old_database(const fs::path& db) {
  // The rows are chosen to test repairs: a NULL, a repeated and a non-numeric event id, a NULL
  // created, a repeated and an empty dismissal key, NULL task fields, and NULL mood at and note.
  // Some columns are missing on purpose, such as note in events, category in deadlines and
  // can_submit in tasks_cache.
  sqlite_exec(db, R"sql(
CREATE TABLE events (id INTEGER, day TEXT, time TEXT, title TEXT, created TEXT);
INSERT INTO events VALUES (5, '2026-12-01', '08:00', '数学小测', '2026-11-20T10:00:00+08:00');
INSERT INTO events VALUES (NULL, '2026-12-02', '', '社团招新', '2026-11-21T09:00:00+08:00');
INSERT INTO events VALUES (1, '2026-12-03', '14:30', '物理实验报告', NULL);
INSERT INTO events VALUES (1, '2026-12-04', '', '同号的第二个', '2026-11-22T09:00:00+08:00');
INSERT INTO events VALUES ('abc', '2026-12-05', '9:00', '编号不是数字', '2026-11-23T09:00:00+08:00');

CREATE TABLE ddl_dismissed (host TEXT, dkey TEXT, created TEXT);
INSERT INTO ddl_dismissed VALUES ('tessaly.managebac.cn', 'Essay draft|2026-11-30T23:59', '2026-11-25T08:00:00+08:00');
INSERT INTO ddl_dismissed VALUES ('tessaly.managebac.cn', 'Essay draft|2026-11-30T23:59', '2026-11-26T08:00:00+08:00');
INSERT INTO ddl_dismissed VALUES ('tessaly.managebac.cn', 'Lab 3|2026-12-02T08:00', NULL);
INSERT INTO ddl_dismissed VALUES ('tessaly.managebac.cn', '', '2026-11-27T08:00:00+08:00');

CREATE TABLE tasks_cache (host TEXT, task_id TEXT, class_id INTEGER, class_name TEXT, title TEXT,
                          due_at TEXT, status TEXT, past_due INTEGER);
INSERT INTO tasks_cache VALUES ('tessaly.managebac.cn', 't1', 101, 'Physics HL', 'Lab 3', '2026-12-02T08:00:00+08:00', 'pending', 0);
INSERT INTO tasks_cache VALUES ('tessaly.managebac.cn', 't2', 102, 'English A', 'Essay draft', NULL, NULL, 1);
CREATE TABLE tasks_meta (host TEXT, updated TEXT);
INSERT INTO tasks_meta VALUES ('tessaly.managebac.cn', '2026-11-28T18:00:00+08:00');

CREATE TABLE classes (host TEXT, class_id TEXT, name TEXT, updated TEXT);
INSERT INTO classes VALUES ('tessaly.managebac.cn', '101', 'Physics HL', '2026-11-28T18:00:00+08:00');
INSERT INTO classes VALUES ('tessaly.managebac.cn', '102', 'English A', '2026-11-28T18:00:00+08:00');

CREATE TABLE deadlines (host TEXT, title TEXT, course TEXT, due_at TEXT, status TEXT, updated TEXT);
INSERT INTO deadlines VALUES ('tessaly.managebac.cn', 'Lab 3', 'Physics HL', '2026-12-02T08:00', 'pending', '2026-11-28T18:00:00+08:00');

CREATE TABLE lumvi_entries (uuid TEXT, date TEXT, at TEXT, mood TEXT, note TEXT, intensity_level INTEGER,
                            deleted INTEGER, created_at TEXT, updated_at TEXT, dirty INTEGER);
INSERT INTO lumvi_entries VALUES ('0b7e3c1e-1111-4c2a-9d7e-000000000001', '2026-11-29', '21:10', 'calm', '终于写完了', 3, 0, '2026-11-29T21:10:00+08:00', '2026-11-29T21:10:00+08:00', 1);
INSERT INTO lumvi_entries VALUES ('0b7e3c1e-1111-4c2a-9d7e-000000000002', '2026-11-30', NULL, 'tired', NULL, 0, 1, '2026-11-30T07:00:00+08:00', '2026-11-30T08:00:00+08:00', 0);

CREATE TABLE lumvi_state (key TEXT, value TEXT);
INSERT INTO lumvi_state VALUES ('server_time', '2026-11-30T08:00:00+08:00');
)sql");
}

// The old flat config shape, with a padded username and a nested agent block, for tests that
// convert config.
json old_config() {
  return json{{"managebac_email", "chen.lin@tessaly.example"},
              {"edupage_username", " chen.lin "},
              {"selected_lessons",
               json::array({{{"subject", "物理"}, {"teacher", "王老师"}, {"group", "HL1"}}})},
              {"wizard_done", true},
              {"ddl_notify_days", 5},
              {"window_size", json::array({1200, 800})},
              {"agent",
               {{"name", "DeepSeek"},
                {"base_url", "https://api.deepseek.com"},
                {"api_key", "sk-old"},
                {"model", "deepseek-chat"}}}};
}

std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // recursive_directory_iterator does not descend through linked folders by default, so a link to
  // outside is recorded without its target's contents.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).generic_string();
    // The link check comes first because is_directory follows links, and a link to a folder would
    // otherwise be recorded as "dir".
    if (entry.is_symlink()) {
      out[name] = "link -> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[name] = "dir";
    } else {
      out[name] = read_file(entry.path());
    }
  }
  return out;
}

LegacyHome make_legacy_home(const fs::path& home) {
  // outside sits next to the home folder rather than inside either legacy folder, so links to it
  // always point out of the folder being merged.
  LegacyHome h{home, home / ".tessalykit", home / ".campora", home.parent_path() / "outside"};
  write_file(h.outside / "private.txt", "not the program's\n");
  write_file(h.outside / "photos" / "a.txt", "a photo\n");

  const fs::path& t = h.tessalykit;
  write_file(t / "config.json", old_config().dump(2));
  write_file(
      t / "secrets.json",
      json{{"edupage:tessaly:chen.lin", kEdupageCipher}, {"vora:token", kTokenCipher}}.dump());
  write_file(t / ".secret_key", kLegacyKey);
  write_file(t / ".keyring_migrated", "1");
  make_old_database(t / "tessalykit.db");
  write_file(t / "edupage_week_2026-11-30.json", R"({"days": {}})");
  write_file(t / "session_tessaly.json", R"({"cookies": {"_session": "c0"}})");
  write_file(t / "mail_contacts.json", R"({"contacts": []})");
  write_file(
      t / "agent" / "20261128-190000.json",
      json{{"id", "20261128-190000"}, {"title", "物理复习"}, {"history", json::array()}}.dump(2));
  write_file(t / "agent_sessions" / "old.json", "{}");
  write_file(t / "notes.txt", "inside the folder\n");
  write_file(t / ".tll-running", R"({"pid": 4242})");
  write_file(t / ".tql-running", R"({"pid": 4343})");
  write_file(t / "_migrated_backup" / "config.json", "{}");
  // outside_file uses an absolute target, while up, notes_link and back use relative targets, so
  // both kinds of link resolution are covered.
  fs::create_symlink(h.outside / "private.txt", t / "outside_file");
  fs::create_symlink(h.outside, t / "outside_folder");
  fs::create_symlink("..", t / "up");
  fs::create_symlink("notes.txt", t / "notes_link");
  write_file(t / "agent" / "archive" / "20261001-080000.json", R"({"id": "20261001-080000"})");
  // back points from agent/archive to agent, a folder that is itself being copied, so following it
  // would create a loop.
  fs::create_symlink("..", t / "agent" / "archive" / "back");

  const fs::path& c = h.campora;
  // .campora repeats config.json and .secret_key from .tessalykit, so tests can check which folder
  // wins, and it adds Profile and contacts_custom.json, which only it has.
  write_file(c / "Profile", R"({"display_name": "陈琳"})");
  write_file(c / "config.json", R"({"managebac_email": "older@tessaly.example"})");
  write_file(c / ".secret_key", "another key");
  write_file(c / "contacts_custom.json", R"({"contacts": [{"name": "王老师"}]})");
  return h;
}

}  // namespace tessalykit::testing
