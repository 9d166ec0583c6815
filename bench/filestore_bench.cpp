// The file store's cost against the physical limit: update_json on a small
// document against a bare write + fsync + rename loop on the same disk, alone
// and with 2 and 8 threads, on one file and on eight files.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tessalykit/filestore.h"
#include "tessalykit/json.h"

namespace {

namespace fs = std::filesystem;
using tessalykit::json;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tqll-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path target(const benchmark::State& state, bool eight_files) {
  const int index = eight_files ? state.thread_index() % 8 : 0;
  return bench_dir() / ("doc" + std::to_string(index) + ".json");
}

const std::string& small_document() {
  static const std::string text =
      tessalykit::dump_document(json{{"version", 1},
                                     {"kind", "tqll-state"},
                                     {"app", "Tessaly Launcher Lite"},
                                     {"updated_at", "2026-12-16T07:00:00+01:00"},
                                     {"ddl_dismissed", json::object()}});
  return text;
}

// The physical limit: what any atomic replace must do at least.
void bare_write(const fs::path& path, int thread) {
  const std::string tmp = path.string() + ".bare" + std::to_string(thread);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string& text = small_document();
  if (::write(fd, text.data(), text.size()) < 0) std::abort();
  ::fsync(fd);
  ::close(fd);
  ::rename(tmp.c_str(), path.c_str());
}

void BM_BareWriteFsyncRename(benchmark::State& state) {
  const fs::path path = target(state, state.range(0) != 0);
  for (auto _ : state)
    bare_write(path, state.thread_index());
}

void BM_UpdateJson(benchmark::State& state) {
  const fs::path path = target(state, state.range(0) != 0);
  long long n = 0;
  for (auto _ : state) {
    tessalykit::filestore::update_json(path, [&](json& doc) {
      doc["version"] = 1;
      doc["counter"] = ++n;
    });
  }
}

// Arg 0: all threads on one file; arg 1: threads spread over eight files.
BENCHMARK(BM_BareWriteFsyncRename)->Arg(0)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(BM_UpdateJson)->Arg(0)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareWriteFsyncRename)->Arg(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(BM_UpdateJson)->Arg(1)->Threads(2)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
