/*
 * Wraps one SQLite connection and its prepared statements so that destructors release every
 * handle, and each failing SQLite call becomes a std::runtime_error carrying SQLite's error text.
 * Database opens the file in WAL mode with foreign keys on and hands out Statement objects through
 * prepare. Each Statement borrows the raw connection pointer, so it must not outlive its Database.
 * transaction brackets a callback with BEGIN IMMEDIATE and COMMIT, and backup_to copies the live
 * database through SQLite's online backup API.
 */
#include "sync_server/sqlite_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace tessalykit::syncserver {
namespace {

// With no connection handle there is nothing to ask for an error text, so the message ends in "?".
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error("SQLite: " + what + ": " + (db ? sqlite3_errmsg(db) : "?"));
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // The explicit byte length means the view need not be null-terminated.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK)
    fail(db, "prepare");
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the view may point into a
  // temporary that is gone before step runs.
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_, "bind");
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

// Any result other than ROW or DONE throws, for example a constraint violation or a lock still
// held after the busy timeout. fail never returns, so no return is needed after it.
bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

// Steps until DONE and discards any rows it meets.
void Statement::run() {
  while (step()) {
  }
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text(int column) const {
  // A NULL column gives a null pointer and reads as an empty string, so only is_null can tell NULL
  // from "".
  const auto* p = sqlite3_column_text(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Database::Database(const std::filesystem::path& file) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // Created owner-only before SQLite opens it; the WAL files take its mode.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  ::close(fd);
  ::chmod(file.c_str(), 0600);
  // FULLMUTEX serialises calls on this one connection, so several threads can share it.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open can still leave a handle that must be closed; db_ is null only when SQLite
    // could not allocate one.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("SQLite: cannot open " + file.string() + ": " + message);
  }
  // Waits up to 5000 ms for another writer's lock instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  exec("PRAGMA foreign_keys=ON");
}

Database::~Database() {
  // close_v2 postpones the real close until any statements still open are finalized.
  sqlite3_close_v2(db_);
}

void Database::exec(std::string_view sql) {
  char* error = nullptr;
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("SQLite: " + message);
  }
}

std::int64_t Database::last_insert_id() const {
  return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const {
  return sqlite3_changes(db_);
}

void Database::transaction(const std::function<void()>& work) {
  // IMMEDIATE takes the write lock at the start, so two overlapping transactions cannot both read
  // and then fail when upgrading to write.
  exec("BEGIN IMMEDIATE");
  try {
    work();
  } catch (...) {
    // The rollback result is ignored so that the work's own exception is the one that propagates.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  exec("COMMIT");
}

void Database::backup_to(const std::filesystem::path& target) {
  sqlite3* out = nullptr;
  if (sqlite3_open(target.c_str(), &out) != SQLITE_OK) {
    sqlite3_close(out);
    throw std::runtime_error("SQLite: cannot open " + target.string());
  }
  ::chmod(target.c_str(), 0600);
  sqlite3_backup* b = sqlite3_backup_init(out, "main", db_, "main");
  // A page count of -1 copies every page in one step; a null backup handle counts as an error.
  const int rc = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
  sqlite3_backup_finish(b);
  // Read before the close, because closing frees the handle that holds the message.
  const std::string message = sqlite3_errmsg(out);
  sqlite3_close(out);
  if (rc != SQLITE_DONE) throw std::runtime_error("SQLite: backup failed: " + message);
}

}  // namespace tessalykit::syncserver
