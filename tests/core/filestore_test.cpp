/*
 * Tests the file store helpers: save_json and load_json, load_yaml, update_json as a locked
 * read-change-write, and the settings wrappers. They check that reads fall back to a default
 * instead of throwing, that updates from many threads lose nothing, and that a failing change or a
 * failing write leaves the old file and no temporary behind. Settings must be owner-only YAML,
 * with damaged copies kept aside. has_temp_files looks for the .tmp- prefix that the writes'
 * temporary files carry.
 */
#include "tessalykit/filestore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tessalykit/paths.h"
#include "tests/support/test_env.h"

namespace tessalykit::filestore {
namespace {

using testing::IsolatedTest;
using testing::read_file;
using testing::write_file;

bool has_temp_files(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (entry.path().filename().string().rfind(".tmp-", 0) == 0) return true;
  }
  return false;
}

class FileStoreTest : public IsolatedTest {
 protected:
  fs::path file(const std::string& name) { return env.data_dir() / name; }
};

TEST_F(FileStoreTest, JsonIsWrittenReadablyWithChineseAsIs) {
  const fs::path p = file("sub/dir/doc.json");
  save_json(p, json{{"b", 1}, {"a", "数学"}});
  // Output has two-space indentation, keys in insertion order, non-ASCII text unescaped, and a
  // final newline.
  EXPECT_EQ(read_file(p), "{\n  \"b\": 1,\n  \"a\": \"数学\"\n}\n");
  EXPECT_EQ(load_json(p)["a"], "数学");
}

TEST_F(FileStoreTest, ReadsNeverFail) {
  // Missing or unparsable files return the given default.
  EXPECT_EQ(load_json(file("missing"), json{{"d", 1}}), (json{{"d", 1}}));
  write_file(file("bad.json"), "{not json");
  EXPECT_EQ(load_json(file("bad.json"), json::array()), json::array());
  write_file(file("null.json"), "null");
  // A file holding null returns null rather than the default.
  EXPECT_TRUE(load_json(file("null.json"), json::array()).is_null());
  write_file(file("bad.yaml"), "a: [unclosed");
  EXPECT_EQ(load_yaml(file("bad.yaml"), json{{"x", 1}}), (json{{"x", 1}}));
  write_file(file("empty.yaml"), "");
  // An empty YAML file also gives the default.
  EXPECT_EQ(load_yaml(file("empty.yaml"), json("d")), json("d"));
}

TEST_F(FileStoreTest, UpdateJsonStartingPoints) {
  // Missing file, no default: an empty map, and the folders are created.
  json written = update_json(file("new/a.json"), [](json& d) { d["k"] = 1; });
  EXPECT_EQ(written, (json{{"k", 1}}));
  EXPECT_EQ(testing::read_json_file(file("new/a.json")), written);

  // A list on disk reaches the change function as a list.
  write_file(file("list.json"), "[1,2]");
  update_json(file("list.json"), [](json& d) { d.push_back(3); });
  EXPECT_EQ(load_json(file("list.json")), json::parse("[1,2,3]"));

  // A null document starts from the default.
  write_file(file("null.json"), "null");
  update_json(
      file("null.json"), [](json& d) { d["n"] = d.size(); }, json{{"seed", true}});
  EXPECT_EQ(load_json(file("null.json")), (json{{"seed", true}, {"n", 1}}));

  // A returned map replaces the document.
  update_json(file("list.json"), [](json&) -> std::optional<json> { return json{{"new", 1}}; });
  EXPECT_EQ(load_json(file("list.json")), (json{{"new", 1}}));
}

TEST_F(FileStoreTest, ConcurrentUpdatesLoseNothing) {
  const fs::path p = file("shared.json");
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // 8 threads times 25 distinct keys: each update must see all earlier ones, giving 200
        // keys.
        update_json(p, [&](json& d) { d[std::to_string(t) + "-" + std::to_string(i)] = i; });
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(load_json(p).size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_FALSE(has_temp_files(env.data_dir()));
}

TEST_F(FileStoreTest, AFailingUpdateAmongConcurrentOnesLosesOnlyItsOwnChange) {
  const fs::path p = file("shared.json");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        try {
          update_json(p, [&](json& d) {
            d[std::to_string(t) + "-" + std::to_string(i)] = i;
            // Thread 0 throws after setting its key, so its 30 changes are dropped while the other
            // five threads' 150 keys all land.
            if (t == 0) throw std::runtime_error("refused");
          });
        } catch (const std::runtime_error&) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads)
    th.join();
  const json doc = load_json(p);
  EXPECT_EQ(failures, 30);
  EXPECT_EQ(doc.size(), 150u);
  EXPECT_FALSE(doc.contains("0-0"));
}

TEST_F(FileStoreTest, FailingChangeFunctionLeavesFileUntouched) {
  const fs::path p = file("doc.json");
  save_json(p, json{{"keep", 1}});
  EXPECT_THROW(update_json(p,
                           [](json& d) {
                             // The partial change touches only the in-memory copy; the throw must
                             // keep it off disk.
                             d["half"] = 1;
                             throw std::runtime_error("boom");
                           }),
               std::runtime_error);
  EXPECT_EQ(load_json(p), (json{{"keep", 1}}));
  // The lock was released: the next update goes through.
  update_json(p, [](json& d) { d["after"] = 2; });
  EXPECT_EQ(load_json(p)["after"], 2);
}

TEST_F(FileStoreTest, WriteFailureMidwayKeepsOldFileAndRemovesTemporary) {
  const fs::path p = file("big.json");
  save_json(p, json{{"old", true}});
  // A file-size limit makes the write itself fail after the temporary file
  // exists (EFBIG), as a full disk would.
  {
    // The 64-byte limit lets the temporary file be created but stops the 4096-byte value from
    // being written.
    const testing::FileSizeLimit limit(64);
    const std::string big(4096, 'x');
    // Both a plain save and an update report the failure as system_error.
    EXPECT_THROW(save_json(p, json{{"new", big}}), std::system_error);
    EXPECT_THROW(update_json(p, [&](json& d) { d["new"] = big; }), std::system_error);
  }
  EXPECT_EQ(load_json(p), (json{{"old", true}}));
  EXPECT_FALSE(has_temp_files(env.data_dir()));
}

TEST_F(FileStoreTest, SettingsAreOwnerOnlyYaml) {
  const json doc =
      update_settings([](json& d) { d["accounts"]["mail"]["email"] = "学生@school.cn"; });
  const fs::path p = paths::settings_path();
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_file(p).find("学生@school.cn"), std::string::npos);
  EXPECT_EQ(load_settings(), doc);
}

TEST_F(FileStoreTest, DamagedSettingsAreKeptAsideBeforeReplacement) {
  const fs::path p = paths::settings_path();
  write_file(p, "accounts:\n  mail:\n    password: secret\n  bad: [\n");
  // The damaged file reads as an empty map.
  EXPECT_EQ(load_settings(), json::object());
  // The first write after that moves the damaged original aside with its text intact before
  // writing the new file.
  update_settings([](json& d) { d["version"] = 1; });
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(env.data_dir())) {
    if (entry.path().filename().string().rfind("settings.yaml.damaged-", 0) == 0) {
      ++aside;
      EXPECT_NE(read_file(entry.path()).find("password: secret"), std::string::npos);
    }
  }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(load_settings(), (json{{"version", 1}}));
}

TEST_F(FileStoreTest, SettingsThatAreNotAMapReadAsEmpty) {
  write_file(paths::settings_path(), "- a\n- b\n");
  // A top-level YAML list is read as an empty map.
  EXPECT_EQ(load_settings(), json::object());
}

}  // namespace
}  // namespace tessalykit::filestore
