#pragma once
// Merging older data folders (.tessalykit, then .campora in the home folder)
// into the data directory. Each top-level entry of a legacy folder is taken in
// once: copied when the data directory has no entry of that name, left out when
// it has; either way it is recorded (tqll/migration.json) and never looked at
// again, so an entry that was later moved aside or deleted does not come back.
// The legacy folders themselves are never changed.
//
// What is never taken: run markers (they describe a process working on that
// folder), its _migrated_backup/, links that lead out of the folder or back up
// into it (skipped and logged), and anything that holds the data directory.
// secrets.json with .secret_key, and the database with its -wal and -shm, are
// taken together from one folder or not at all.
//
// An entry is copied into a staging folder inside the data directory first and
// renamed into place when complete, so a start that is ended half-way never
// leaves half an entry under its real name; the next start finishes or removes
// what it left (finish_staging).

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace tessalykit::migrate {

namespace fs = std::filesystem;

// The legacy folders in the order they are merged.
std::vector<fs::path> legacy_folders(const fs::path& home);

// True for top-level names that are never taken from a legacy folder.
bool never_merged(std::string_view name);

// Moves in what complete staging folders of an interrupted start hold (where
// the name is still free) and removes every staging folder.
void finish_staging();

// Merges the folders that exist and are not the data directory itself, in
// order. An error stops the copying from that folder (logged); the next folder
// is still tried. `checkpoint` is called whenever the data directory is in a
// consistent state (tests end the process there). Throws only when the record
// of what was taken in cannot be written: the caller must then leave the legacy
// files of the root where they are for this start.
void merge_legacy_folders(const std::vector<fs::path>& folders,
                          const std::function<void()>& checkpoint = {});

}  // namespace tessalykit::migrate
