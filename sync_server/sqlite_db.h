#pragma once
// A small RAII layer over SQLite: one connection, prepared statements with
// bound parameters (never SQL built from outside text), and transactions that
// roll back when the work throws.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessalykit::syncserver {

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind_null(int index);
  // True while there is a row.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating it owner-only) the file in WAL mode.
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  std::int64_t last_insert_id() const;
  int changes() const;
  // BEGIN IMMEDIATE ... COMMIT around `work`; ROLLBACK when it throws.
  void transaction(const std::function<void()>& work);
  // A consistent copy of the whole database into `target`, also while the
  // server runs.
  void backup_to(const std::filesystem::path& target);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tessalykit::syncserver
