#pragma once
// A new, empty data directory for one benchmark run: made under the system's
// temporary folder, put in force through TQLL_DATA_DIR, removed at the end.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tessalykit::bench {

class FreshDataDir {
 public:
  explicit FreshDataDir(std::string_view tag) {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("tqll-bench-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
            std::to_string(++counter));
    std::filesystem::create_directories(dir_);
    ::setenv("TQLL_DATA_DIR", dir_.c_str(), 1);
  }
  ~FreshDataDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FreshDataDir(const FreshDataDir&) = delete;
  FreshDataDir& operator=(const FreshDataDir&) = delete;

 private:
  std::filesystem::path dir_;
};

}  // namespace tessalykit::bench
