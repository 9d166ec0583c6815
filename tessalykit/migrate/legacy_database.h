#pragma once
// Reading the old SQLite database, read-only: every row of the tables asked for,
// by column name. A table that is not there reads as no rows; a database that
// cannot be opened or read (damaged, not a database, locked) fails the whole
// read, so that nothing is taken from it half-way.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::migrate {

namespace fs = std::filesystem;

// Rows as maps from column name to value: integers, floats, texts, null; a
// blob reads as the text of its bytes.
using Rows = std::vector<json>;

// The rows of each table in `tables` (absent tables give no rows), in the
// order SQLite stores them. Throws ValueError with SQLite's reason.
std::map<std::string, Rows> read_tables(const fs::path& db, const std::vector<std::string>& tables);

}  // namespace tessalykit::migrate
