#include "tessalykit/migrate/startup_migration.h"

#include <set>
#include <string>

#include "tessalykit/logutil.h"
#include "tessalykit/migrate/config_import.h"
#include "tessalykit/migrate/database_import.h"
#include "tessalykit/migrate/legacy_files.h"
#include "tessalykit/migrate/legacy_folders.h"
#include "tessalykit/migrate/migration_record.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"

namespace tessalykit::migrate {
namespace {

// An OS store that answers nothing, for callers that give none.
class NoOsStore : public OsCredentialStore {
 public:
  std::optional<std::string> lookup(const std::string&, const std::string&) const override {
    return std::nullopt;
  }
};

bool older_layout_at_home() {
  for (const fs::path& folder : legacy_folders(paths::home_dir())) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
  }
  return false;
}

// Step 4. True when config.json may be moved aside: converted now, or not to
// be read because settings.yaml was there first.
bool convert_config() {
  const fs::path config = paths::root() / CONFIG_JSON;
  if (!exists_here(config)) return true;
  const bool pending = config_pending();
  if (exists_here(paths::settings_path()) && !pending) return true;
  try {
    import_config(config);
  } catch (...) {
    logutil::exc("migration: config.json not converted; it stays for the next start");
    set_config_pending(true);
    return false;
  }
  set_config_pending(false);
  logutil::log("migration: config.json converted into settings.yaml");
  return true;
}

// Step 6. True when the database may be moved aside.
bool import_old_database(const MigrationOptions& options) {
  const fs::path db = paths::root() / DATABASE;
  if (!exists_here(db)) return true;
  try {
    import_database(db, *options.clock, options.checkpoint);
    return true;
  } catch (...) {
    logutil::exc("migration: the old database was not imported; it stays for the next start");
    return false;
  }
}

template <typename F>
void guarded(const char* step, F work) {
  try {
    work();
  } catch (...) {
    logutil::exc(std::string("migration: ") + step + " failed");
  }
}

void checkpoint(const MigrationOptions& options) {
  if (options.checkpoint) options.checkpoint();
}

}  // namespace

void run_startup_migration(const MigrationOptions& options) noexcept {
  try {
    if (options.fresh) return;
    std::error_code ec;
    fs::create_directories(paths::root(), ec);
    if (ec || !fs::is_directory(paths::root(), ec)) return;

    // Without a record of what was taken in, moving anything aside could
    // bring it back at the next start: the rest waits for a start that works.
    try {
      merge_legacy_folders(legacy_folders(paths::home_dir()), options.checkpoint);
    } catch (...) {
      logutil::exc("migration: the record of the merge could not be written");
      return;
    }

    // What is not known to be in the new layout stays where it is.
    std::set<std::string> keep;
    guarded("config.json", [&] {
      keep.insert(CONFIG_JSON);
      if (convert_config()) keep.erase(CONFIG_JSON);
      checkpoint(options);
    });

    // The system's credential store is the user's, not the data directory's:
    // it is asked only where an older layout lives in the home folder, so a
    // demonstration or a test with a home of its own never reads the
    // student's tokens.
    static const NoOsStore kNoStore;
    const OsCredentialStore& os_store =
        options.os_store && older_layout_at_home() ? *options.os_store : kNoStore;
    bool credentials_in = false;
    guarded("credentials", [&] {
      credentials_in = secrets::migrate_once(os_store);
      checkpoint(options);
    });
    if (!credentials_in) keep.insert(SECRETS_SET.begin(), SECRETS_SET.end());

    bool database_in = false;
    guarded("database", [&] { database_in = import_old_database(options); });
    if (!database_in) keep.insert(DATABASE_SET.begin(), DATABASE_SET.end());

    guarded("caches and legacy files", [&] {
      move_scattered_caches(options.checkpoint);
      move_all_legacy(keep, *options.clock, options.checkpoint);
    });
    guarded("legacy files", [&] { move_all_legacy(keep, *options.clock, options.checkpoint); });
  } catch (...) {
    logutil::exc("migration failed");
  }
}

}  // namespace tessalykit::migrate
