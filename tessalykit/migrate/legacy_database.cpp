/*
 * Reads whole tables of the old SQLite file into rows of JSON maps keyed by column name.
 * read_tables opens the file read-only, lists the existing tables from sqlite_master, then selects
 * every row of each requested table. RAII wrappers finalize statements and close the connection on
 * every path, including the throws from fail.
 */
#include "tessalykit/migrate/legacy_database.h"

#include <sqlite3.h>

#include <memory>
#include <set>

#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"

namespace tessalykit::migrate {
namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// A null handle means SQLite could not even allocate a connection, so there is no message to read.
// Every failure becomes a ValueError.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw ValueError("old database: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Stmt prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) fail(db, "cannot read");
  return Stmt(raw);
}

// Integers stay 64-bit. Text and blobs become std::string with an explicit length, so embedded NUL
// bytes survive.
json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_NULL:
      return nullptr;
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
  }
}

// Steps through every row; a step that fails (a damaged page) fails the read.
template <typename F>
void each_row(sqlite3* db, sqlite3_stmt* stmt, F on_row) {
  while (true) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) fail(db, "cannot read");
    on_row();
  }
}

// Each double quote is doubled, so a"b becomes "a""b" and the name is always read as one
// identifier.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::map<std::string, Rows> read_tables(const fs::path& path,
                                        const std::vector<std::string>& tables) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // SQLite returns a handle even when the open fails, so the handle is wrapped first and then used
  // for the error message.
  Db db(raw);
  if (rc != SQLITE_OK) fail(raw, "cannot open");
  // A locked file is retried for up to 2000 ms before a statement fails.
  sqlite3_busy_timeout(db.get(), 2000);

  // Which tables exist; this first read also finds a file that is no database.
  std::set<std::string> present;
  Stmt list = prepare(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table'");
  each_row(db.get(), list.get(),
           [&] { present.insert(docvalue::text_of(column_value(list.get(), 0))); });

  std::map<std::string, Rows> out;
  for (const std::string& table : tables) {
    // Each requested table gets an entry, an empty one when the table is absent, so callers can
    // index the map without checking.
    Rows& rows = out[table];
    if (!present.contains(table)) continue;
    Stmt select = prepare(db.get(), "SELECT * FROM " + quoted(table));
    const int columns = sqlite3_column_count(select.get());
    each_row(db.get(), select.get(), [&] {
      json row = json::object();
      for (int i = 0; i < columns; ++i)
        row[sqlite3_column_name(select.get(), i)] = column_value(select.get(), i);
      rows.push_back(std::move(row));
    });
  }
  return out;
}

}  // namespace tessalykit::migrate
