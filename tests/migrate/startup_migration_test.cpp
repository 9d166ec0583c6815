#include "tessalykit/migrate/startup_migration.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tessalykit/storage.h"
#include "tessalykit/yamlio.h"
#include "tests/migrate/legacy_home.h"
#include "tests/support/test_env.h"

namespace tessalykit::migrate {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedTest;
using testing::read_file;
using testing::read_json_file;
using testing::write_file;

const SystemTime kNow = from_local(2026, 12, 16, 9, 30);
using testing::kLegacyHost;

// The data directory as the student sees it: every file but the log and the
// migration's own record; JSON and YAML as data, without their updated_at.
std::map<std::string, json> data_state(const fs::path& dir) {
  std::map<std::string, json> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(dir).generic_string();
    if (name.starts_with("logs/") || name == "tqll/migration.json") continue;
    const std::string bytes = read_file(entry.path());
    json value;
    if (name.ends_with(".yaml")) {
      value = yamlio::parse(bytes);
    } else {
      value = json::parse(bytes, nullptr, false);
      if (value.is_discarded()) value = std::to_string(std::hash<std::string>{}(bytes));
    }
    if (value.is_object()) value.erase("updated_at");
    out[name] = value;
  }
  return out;
}

class StartupMigrationTest : public IsolatedTest {
 protected:
  fs::path data() const { return paths::data_dir(); }
  fs::path aside() const { return data() / paths::BACKUP_DIR; }
  bool in_root(const std::string& name) const { return fs::exists(data() / name); }

  // One start, as far as the migration goes, in a process of its own (the
  // credential migration runs once per process, as in a real start). With
  // `stop_at`, the process ends at that checkpoint, as a start that is killed.
  // Returns the number of checkpoints passed.
  int start(int stop_at = 0, bool fresh = false) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const testing::FakeOsStore os;
      const ManualClock clock(kNow);
      int passed = 0;
      run_startup_migration({.fresh = fresh, .os_store = &os, .clock = &clock, .checkpoint = [&] {
                               const char tick = 1;
                               if (::write(fds[1], &tick, 1) != 1) ::_exit(3);
                               if (++passed == stop_at) ::_exit(0);
                             }});
      ::_exit(0);
    }
    ::close(fds[1]);
    int passed = 0;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      passed += static_cast<int>(n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return passed;
  }

  testing::LegacyHome fresh_legacy_home() {
    std::error_code ec;
    fs::remove_all(data(), ec);
    const fs::path home = paths::home_dir();
    fs::remove_all(home, ec);
    fs::remove_all(home.parent_path() / "outside", ec);
    return testing::make_legacy_home(home);
  }
};

TEST_F(StartupMigrationTest, TakesInAStudentsOlderLayout) {
  const auto h = fresh_legacy_home();
  const auto legacy_before = testing::tree_of(h.tessalykit);

  start();

  const json settings = filestore::load_settings();
  EXPECT_EQ(settings["accounts"]["managebac"]["email"], "chen.lin@tessaly.example");
  EXPECT_EQ(settings["accounts"]["edupage"]["username"], "chen.lin");
  EXPECT_EQ(settings["accounts"]["edupage"]["password"], "课表密码-2026");
  EXPECT_EQ(settings["accounts"]["lumvi"]["token"], "mood-token");
  EXPECT_EQ(settings["secrets_extra"]["vora:token"], "vora-token");
  EXPECT_EQ(settings["ai"]["active_provider_id"], "p-migrated");
  EXPECT_EQ(settings["agent"]["ddl_notify_days"], 5);
  EXPECT_EQ(settings["lessons"].size(), 1u);

  EXPECT_EQ(read_json_file(data() / "Schedule")["events"].size(), 5u);
  EXPECT_EQ(storage::ddl_dismissed_keys(kLegacyHost).size(), 2u);
  EXPECT_EQ(storage::load_tasks_cache(kLegacyHost).size(), 2u);
  EXPECT_EQ(read_json_file(paths::tqll("lumvi", "entries.json"))["entries"].size(), 2u);

  // Caches in their folders, conversations and .campora's own entries in place.
  for (const auto& name :
       {"tqll/edupage/edupage_week_2026-11-30.json", "tqll/managebac/session_tessaly.json",
        "tqll/mail/mail_contacts.json", "tqll/mail/contacts_custom.json",
        "agent/20261128-190000.json", "Profile"})
    EXPECT_TRUE(in_root(name)) << name;

  // The root holds no legacy file; they are set aside, owner-only, the
  // credential pair and the database from .tessalykit, not .campora's key.
  for (const auto& name : {"config.json", "secrets.json", ".secret_key", ".keyring_migrated",
                           "tessalykit.db", "agent_sessions", "session_tessaly.json"})
    EXPECT_FALSE(in_root(name)) << name;
  EXPECT_EQ(read_file(aside() / ".secret_key"), testing::kLegacyKey);
  EXPECT_EQ(read_json_file(aside() / "config.json"), testing::old_config());
  EXPECT_TRUE(fs::exists(aside() / "agent_sessions" / "old.json"));
  EXPECT_EQ(fs::status(aside()).permissions(), fs::perms::owner_all);

  // Nothing of another process's run, nothing from outside the folders.
  for (const auto& name : {".tll-running", ".tql-running", "outside_file", "outside_folder", "up"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(data() / name))) << name;
  EXPECT_EQ(testing::tree_of(h.tessalykit), legacy_before);
}

TEST_F(StartupMigrationTest, LaterStartsTakeNothingAgain) {
  fresh_legacy_home();
  start();
  const auto after_first = data_state(data());
  start();
  EXPECT_EQ(data_state(data()), after_first);

  // What the student removes after it was taken in does not come back.
  storage::ddl_restore(kLegacyHost, "Lab 3|2026-12-02T08:00");
  fs::remove(data() / "Profile");
  fs::remove(paths::tqll("managebac", "session_tessaly.json"));
  fs::remove_all(aside());
  const auto removed = data_state(data());
  start();
  EXPECT_EQ(data_state(data()), removed);
}

// A folder in memory when the system has one: the test ends starts at every
// step, and waiting for the disk at each would take minutes.
class MemoryFolder {
 public:
  explicit MemoryFolder(const fs::path& fallback) {
    std::string pattern = "/dev/shm/tqll-test-XXXXXX";
    if (fs::is_directory("/dev/shm") && ::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      owned_ = true;
    } else {
      path_ = fallback;
    }
  }
  ~MemoryFolder() {
    std::error_code ignored;
    if (owned_) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool owned_ = false;
};

TEST_F(StartupMigrationTest, AStartEndedAnywhereIsCompletedByTheNext) {
  const MemoryFolder folder(env.root() / "memory");
  // The environment goes back to the test's own when the test ends.
  ::setenv("HOME", (folder.path() / "home").c_str(), 1);
  ::setenv("TQLL_DATA_DIR", (folder.path() / "data").c_str(), 1);
  fresh_legacy_home();
  const int checkpoints = start();
  const auto complete = data_state(data());
  ASSERT_GT(checkpoints, 20);
  for (int stop = 1; stop <= checkpoints; ++stop) {
    fresh_legacy_home();
    start(stop);
    start();
    EXPECT_EQ(data_state(data()), complete) << "ended at checkpoint " << stop;
  }
}

TEST_F(StartupMigrationTest, TheSystemStoreIsAskedOnlyWhereAnOlderLayoutLivesAtHome) {
  fs::create_directories(data());
  write_file(data() / "secrets.json", json{{"vora:token", testing::kTokenCipher}}.dump());
  write_file(data() / ".secret_key", testing::kLegacyKey);
  start();
  const json settings = filestore::load_settings();
  EXPECT_EQ(settings["secrets_extra"]["vora:token"], "vora-token");
  EXPECT_FALSE(settings["accounts"].contains("lumvi"));
  EXPECT_FALSE(in_root("secrets.json"));
}

TEST_F(StartupMigrationTest, AFreshInstallationIsLeftAlone) {
  const auto h = fresh_legacy_home();
  write_file(data() / "config.json", "{}");
  start(0, /*fresh=*/true);
  EXPECT_EQ(data_state(data()), (std::map<std::string, json>{{"config.json", json::object()}}));
}

TEST_F(StartupMigrationTest, ConfigWithAWrongKindStaysUntilItIsPutRight) {
  fs::create_directories(data());
  write_file(data() / "config.json",
             R"({"managebac_email": "chen.lin@tessaly.example", "wizard_done": "yes"})");
  write_file(data() / "secrets.json",
             json{{"edupage:tessaly:chen.lin", testing::kEdupageCipher}}.dump());
  write_file(data() / ".secret_key", testing::kLegacyKey);

  start();
  EXPECT_TRUE(in_root("config.json"));
  EXPECT_NE(read_file(paths::log_dir() / "app.log").find("wizard_done"), std::string::npos);
  // The credentials came in meanwhile, and the student signed in to mail.
  EXPECT_EQ(filestore::load_settings()["accounts"]["edupage"]["password"], "课表密码-2026");
  filestore::update_settings([](json& doc) { doc["accounts"]["mail"]["email"] = "me@x.cn"; });

  start();  // still wrong: still kept
  EXPECT_TRUE(in_root("config.json"));

  write_file(data() / "config.json",
             R"({"managebac_email": "chen.lin@tessaly.example", "wizard_done": true,
                 "mail_email": "old@x.cn"})");
  start();
  const json settings = filestore::load_settings();
  EXPECT_FALSE(in_root("config.json"));
  EXPECT_TRUE(fs::exists(aside() / "config.json"));
  EXPECT_EQ(settings["accounts"]["managebac"]["email"], "chen.lin@tessaly.example");
  EXPECT_EQ(settings["wizard_done"], true);
  EXPECT_EQ(settings["accounts"]["mail"]["email"], "me@x.cn");
  EXPECT_EQ(settings["accounts"]["edupage"]["password"], "课表密码-2026");

  // Once converted, a config.json beside settings.yaml is only set aside.
  write_file(data() / "config.json", R"({"managebac_email": "other@x.cn"})");
  start();
  EXPECT_EQ(filestore::load_settings()["accounts"]["managebac"]["email"],
            "chen.lin@tessaly.example");
  EXPECT_FALSE(in_root("config.json"));
}

TEST_F(StartupMigrationTest, ADamagedDatabaseStaysWithItsSetUntilItCanBeRead) {
  fs::create_directories(data());
  write_file(data() / "tessalykit.db", std::string(4096, 'x'));
  write_file(data() / "tessalykit.db-wal", "wal");
  write_file(data() / "edupage_week_1.json", "{}");

  start();
  EXPECT_TRUE(in_root("tessalykit.db"));
  EXPECT_TRUE(in_root("tessalykit.db-wal"));
  EXPECT_TRUE(fs::exists(paths::tqll("edupage", "edupage_week_1.json")));
  EXPECT_NE(read_file(paths::log_dir() / "app.log").find("old database"), std::string::npos);

  fs::remove(data() / "tessalykit.db");
  fs::remove(data() / "tessalykit.db-wal");
  testing::make_old_database(data() / "tessalykit.db");
  start();
  EXPECT_FALSE(in_root("tessalykit.db"));
  EXPECT_TRUE(fs::exists(aside() / "tessalykit.db"));
  EXPECT_EQ(read_json_file(data() / "Schedule")["events"].size(), 5u);
}

}  // namespace
}  // namespace tessalykit::migrate
