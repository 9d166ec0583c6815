/*
 * Checks two desktop helpers inside an isolated home. The first is the user folder lookup, which
 * reads ~/.config/user-dirs.dirs when it exists. The second is open_with_system, which must hand
 * its target to xdg-open as one argument. A shell script placed first on PATH writes each argument
 * it receives on its own line, so the recorded file shows exactly how the target was split.
 */
#include "tessalykit/platform/desktop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "tests/support/test_env.h"

namespace tessalykit::platform {
namespace {

using testing::IsolatedTest;

TEST_F(IsolatedTest, UserFoldersFollowUserDirsOrFallBack) {
  // With no user-dirs.dirs file the folders fall back to Downloads and Documents under home.
  EXPECT_EQ(downloads_dir(), env.home() / "Downloads");
  EXPECT_EQ(documents_dir(), env.home() / "Documents");
  // $HOME inside a quoted value is expanded to the isolated home, while an absolute value is taken
  // as it stands.
  testing::write_file(env.home() / ".config/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"
                      "XDG_DOCUMENTS_DIR=\"/srv/文档\"\n");
  EXPECT_EQ(downloads_dir(), env.home() / "下载");
  EXPECT_EQ(documents_dir(), fs::path("/srv/文档"));
}

TEST_F(IsolatedTest, OpenRunsXdgOpenWithTheTargetAsOneArgument) {
  // A stand-in xdg-open first on PATH records its arguments.
  const fs::path bin = env.root() / "bin";
  const fs::path record = env.root() / "args.txt";
  testing::write_file(
      bin / "xdg-open",
      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  // Spaces, a semicolon and $( ) would split the target or run a command if it passed through a
  // shell; one recorded line equal to the target shows it did not.
  const std::string target = "https://example.org/a b;$(touch /tmp/x)";
  EXPECT_TRUE(open_with_system(target));
  // The script may write after open_with_system returns, so the file is polled up to 250 times at
  // 20 ms, about five seconds.
  for (int i = 0; i < 250 && testing::read_file(record).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::read_file(record), target + "\n");

  // A target starting with a dash, which xdg-open could read as an option, is refused, and so is
  // an empty one.
  EXPECT_FALSE(open_with_system("--help"));
  EXPECT_FALSE(open_with_system(""));
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace tessalykit::platform
