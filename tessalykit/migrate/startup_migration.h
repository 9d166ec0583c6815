#pragma once
// The start-up migration: brings whatever older layouts left into the current
// one, before anything else of the program runs. In this order:
//
//  1. nothing at all on an installation marked fresh (fresh.flag);
//  2. make the data directory (stop if that fails);
//  3. merge the legacy folders .tessalykit and .campora of the home folder;
//  4. config.json -> settings.yaml, when there is no settings.yaml yet or an
//     earlier conversion failed;
//  5. the credential migration (secrets.json with .secret_key; the system's
//     credential store when the home folder holds an older data folder);
//  6. the old database tessalykit.db;
//  7. scattered caches into their folders under tqll/;
//  8. the legacy files moved aside into _migrated_backup/, and once more (9).
//
// A file is moved aside only once its content is safely in the new layout: a
// conversion that fails (config.json with a value of the wrong kind, a damaged
// database, settings.yaml that cannot be written) leaves its file, and its set,
// where it is, logs why, and is tried again at the next start. Each step is
// guarded: a failing step never stops the next one nor the start. Ending the
// process anywhere in between leaves a data directory that the next start
// completes.

#include <functional>

#include "tessalykit/oscredentials.h"
#include "tessalykit/paths.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::migrate {

struct MigrationOptions {
  // A test or demonstration installation (fresh.flag beside the program): its
  // data stays apart from the student's, so nothing is migrated at all.
  bool fresh = paths::is_fresh();
  // The system's credential store, asked for tokens of the earliest layout
  // when an older data folder exists in the home folder.
  const OsCredentialStore* os_store = nullptr;
  const Clock* clock = &system_clock();
  // Called between steps, wherever the data directory is consistent (tests
  // end the process there to see that the next start completes the work).
  std::function<void()> checkpoint;
};

// Runs the migration on the data directory in force, with the legacy folders
// of the home folder. Never throws.
void run_startup_migration(const MigrationOptions& options) noexcept;

}  // namespace tessalykit::migrate
