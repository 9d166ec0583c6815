/*
 * Tests the application log. Each line carries a bracketed local timestamp and the level before
 * the message. The file rotates into app.log.1 only once its size is past kRotateBytes, and exc()
 * appends the current exception without rotating. Logging never throws when the log folder cannot
 * be created. LogTest runs isolated, so paths::log_dir() points into a fresh data directory.
 */
#include "tessalykit/logutil.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tessalykit/errors.h"
#include "tessalykit/paths.h"
#include "tessalykit/text/regex.h"
#include "tests/support/test_env.h"

namespace tessalykit::logutil {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class LogTest : public testing::IsolatedTest {
 protected:
  fs::path app_log() { return paths::log_dir() / "app.log"; }
  // Overwrites app.log with exactly `bytes` copies of 'x' and no newline, so the file size equals
  // the argument and any newline found later belongs to a logged line.
  void fill_to(long long bytes) {
    testing::write_file(app_log(), std::string(static_cast<std::size_t>(bytes), 'x'));
  }
};

TEST_F(LogTest, LineFormat) {
  log("启动: 数据目录 /tmp/x");
  warn("w");
  error("e");
  const std::string text = read_file(app_log());
  const text::Regex line(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[(INFO|WARN|ERROR)\] .*$)",
                         text::Regex::kMultiline);
  EXPECT_EQ(line.find_all(text).size(), 3u) << text;
  EXPECT_NE(text.find("] [INFO] 启动: 数据目录 /tmp/x\n"), std::string::npos);
  EXPECT_NE(text.find("] [WARN] w\n"), std::string::npos);
}

TEST_F(LogTest, RotatesOnlyPastTheLimit) {
  fill_to(kRotateBytes);
  log("at limit");
  EXPECT_FALSE(fs::exists(paths::log_dir() / "app.log.1"));

  // One byte past the limit, the next log call must move this content over the older generation
  // written next, and start app.log afresh with a single line.
  fill_to(kRotateBytes + 1);
  testing::write_file(paths::log_dir() / "app.log.1", "older generation");
  log("new line");
  EXPECT_EQ(fs::file_size(paths::log_dir() / "app.log.1"),
            static_cast<std::uintmax_t>(kRotateBytes + 1));
  const std::string fresh = read_file(app_log());
  EXPECT_NE(fresh.find("new line"), std::string::npos);
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
}

TEST_F(LogTest, ExcAppendsTheExceptionWithoutRotating) {
  fill_to(kRotateBytes + 1);
  try {
    throw ValueError("坏的日期");
  } catch (...) {
    exc("schedule failed");
  }
  EXPECT_FALSE(fs::exists(paths::log_dir() / "app.log.1"));
  const std::string text = read_file(app_log());
  EXPECT_NE(text.find("[ERROR] schedule failed\n  ValueError: 坏的日期\n"), std::string::npos);
}

TEST_F(LogTest, NeverThrowsWhenTheFolderCannotBeMade) {
  // The data directory is a file: creating logs/ fails, the call stays silent.
  testing::write_file(env.data_dir(), "not a folder");
  EXPECT_NO_THROW(log("lost"));
  EXPECT_NO_THROW(exc("lost too"));
}

}  // namespace
}  // namespace tessalykit::logutil
