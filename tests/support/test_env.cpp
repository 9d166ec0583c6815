/*
 * Gives each test private temporary folders and process-wide changes it can undo. TempDir and
 * TestEnv each own an mkdtemp folder that their destructors delete; TestEnv also points HOME, the
 * XDG variables and TQLL_DATA_DIR into its folder and saves each earlier value, so its destructor
 * can restore or unset it. Nested TestEnv objects restore correctly when they are destroyed in
 * reverse order of creation. FileSizeLimit lowers the soft RLIMIT_FSIZE and puts it back; the
 * remaining functions are thin wrappers for tests.
 */
#include "tests/support/test_env.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tessalykit::testing {
namespace {

// mkdtemp fills in the X characters in place and creates the folder with mode 0700, so the edited
// pattern is the new path.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "tqll-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// data_ and home_ are built from root_, which works because members are initialised in declaration
// order; the data folder itself is left for the code under test to create.
TestEnv::TestEnv() : root_(make_temp_dir()), data_(root_ / "data"), home_(root_ / "home") {
  fs::create_directories(home_);
  const std::pair<const char*, fs::path> vars[] = {
      {"TQLL_DATA_DIR", data_},
      {"HOME", home_},
      {"XDG_CONFIG_HOME", home_ / ".config"},
      {"XDG_DATA_HOME", home_ / ".local/share"},
      {"XDG_CACHE_HOME", home_ / ".cache"},
      {"XDG_STATE_HOME", home_ / ".local/state"},
      {"XDG_RUNTIME_DIR", root_ / "runtime"},
  };
  fs::create_directories(root_ / "runtime");
  // The runtime folder is made owner-only, mode 0700, whatever the umask left.
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
  for (const auto& [name, value] : vars) {
    // The value is copied into saved_ before setenv, which may invalidate the pointer that getenv
    // returned.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
}

TestEnv::~TestEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

CommandRun run_command(const std::string& command_line) {
  // Appending 2>&1 folds standard error into the same pipe, so both streams come back interleaved
  // in one string.
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
    out.append(buf, n);
  const int status = ::pclose(pipe);
  // A command ended by a signal is not WIFEXITED and reports -1; for example, exit 3 gives status
  // 3.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes; the hard limit is written back as it was read.
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  old_soft_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_soft_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void write_file(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

json read_json_file(const fs::path& path) {
  return json::parse(read_file(path));
}

}  // namespace tessalykit::testing
