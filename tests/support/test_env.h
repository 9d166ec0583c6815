#pragma once
// Isolation for tests: a fresh temporary folder per test, with HOME, the XDG
// folders and TQLL_DATA_DIR pointing into it, restored afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::testing {

namespace fs = std::filesystem;

class TestEnv {
 public:
  TestEnv();
  ~TestEnv();
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& data_dir() const { return data_; }
  const fs::path& home() const { return home_; }

 private:
  fs::path root_, data_, home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh temporary folder (removed with its contents by the destructor).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// While it lives, files this process writes may not grow past `bytes`
// (RLIMIT_FSIZE, with SIGXFSZ ignored): a write then fails part way with EFBIG,
// as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long old_soft_ = 0;
};

// A test whose data directory, HOME and XDG folders are its own.
class IsolatedTest : public ::testing::Test {
 protected:
  TestEnv env;
};

// A command line run by the shell: its exit status (-1 when it did not exit)
// and what it wrote to standard output and standard error, together.
struct CommandRun {
  int status;
  std::string out;
};
CommandRun run_command(const std::string& command_line);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& text);
json read_json_file(const fs::path& path);

}  // namespace tessalykit::testing
