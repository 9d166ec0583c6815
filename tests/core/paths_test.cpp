/*
 * Tests how the data directory is chosen and how the path helpers follow it. resolve_data_dir
 * takes an environment value, the executable folder and the home folder. A non-blank value,
 * trimmed and with a leading ~ expanded, wins. Otherwise, portable.flag beside the executable
 * selects exe/data, and failing that home/.tessalykit is used. The helpers read the current
 * TestEnv on each call and create nothing until ensure_root().
 */
#include "tessalykit/paths.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace tessalykit::paths {
namespace {

using testing::TempDir;

TEST(Paths, DataDirectoryRules) {
  TempDir exe;
  const fs::path home = "/home/student";
  struct Case {
    std::optional<std::string_view> env;
    bool portable_flag;
    fs::path expected;
  };
  const Case cases[] = {
      {"/srv/data", false, "/srv/data"},
      {"  /srv/data \t", true, "/srv/data"},
      {"~/tqll", false, "/home/student/tqll"},
      {"~", false, "/home/student"},
      {"   ", false, "/home/student/.tessalykit"},  // blanks only: ignored
      {std::nullopt, false, "/home/student/.tessalykit"},
      {std::nullopt, true, exe.path() / "data"},
      {"", true, exe.path() / "data"},
  };
  // The flag file is created or removed per case, so each case sees only its own portable_flag
  // setting.
  for (const auto& c : cases) {
    if (c.portable_flag) {
      testing::write_file(exe.path() / "portable.flag", "");
    } else {
      fs::remove(exe.path() / "portable.flag");
    }
    EXPECT_EQ(resolve_data_dir(c.env, exe.path(), home), c.expected)
        << (c.env ? std::string(*c.env) : "(unset)");
  }
  // Without an executable folder the flag cannot count.
  EXPECT_EQ(resolve_data_dir(std::nullopt, std::nullopt, home), home / ".tessalykit");
}

TEST(Paths, HelpersFollowTheEnvironmentAtOnce) {
  testing::TestEnv env;
  EXPECT_EQ(root(), env.data_dir());
  EXPECT_EQ(settings_path(), env.data_dir() / "settings.yaml");
  EXPECT_EQ(tqll(MANAGEBAC_SUB, "tasks.json"), env.data_dir() / "tqll/managebac/tasks.json");
  EXPECT_FALSE(fs::exists(env.data_dir()));  // nothing is created in advance
  EXPECT_EQ(ensure_root(), env.data_dir());
  EXPECT_TRUE(fs::is_directory(env.data_dir()));
  {
    // A nested TestEnv redirects root() while it lives; once its scope ends, root() follows the
    // outer one again.
    testing::TestEnv other;
    EXPECT_EQ(root(), other.data_dir());
  }
  EXPECT_EQ(root(), env.data_dir());
}

}  // namespace
}  // namespace tessalykit::paths
