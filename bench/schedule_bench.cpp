// The personal schedule's cost against plain file work on the same file:
// listing a month of a Schedule of N events (100, 1000) against loading the
// file, and adding an event through the bridge against a bare update_json
// that appends the same map. Each add grows the file, so both sides of a pair
// start from the same N and grow alike.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/filestore.h"
#include "tessalykit/json.h"
#include "tessalykit/storage.h"

namespace {

namespace fs = std::filesystem;
using tessalykit::json;

// A data directory of its own, set before anything reads it.
const fs::path& data_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tqll-bench-schedule-" + std::to_string(::getpid()));
    fs::create_directories(d);
    ::setenv("TQLL_DATA_DIR", d.c_str(), 1);
    return d;
  }();
  return dir;
}

// A Schedule of `n` events spread over twelve months.
void write_schedule(long n) {
  json events = json::array();
  for (long i = 1; i <= n; ++i) {
    char day[16];
    std::snprintf(day, sizeof day, "2026-%02ld-%02ld", 1 + i % 12, 1 + i % 28);
    events.push_back({{"id", i},
                      {"day", day},
                      {"time", i % 3 == 0 ? "" : "9:30"},
                      {"title", "第 " + std::to_string(i) + " 项"},
                      {"note", ""},
                      {"created", "2026-01-01T08:00:00+08:00"}});
  }
  tessalykit::filestore::save_json(
      data_dir() / "Schedule",
      tessalykit::storage::new_doc("tessaly-schedule", json{{"events", events}, {"lastId", n}}));
}

void BM_BaselineLoadSchedule(benchmark::State& state) {
  write_schedule(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(tessalykit::filestore::load_json(data_dir() / "Schedule"));
}

void BM_ScheduleMonth(benchmark::State& state) {
  write_schedule(state.range(0));
  tessalykit::Assembly assembly;
  tessalykit::Api& api = assembly.api();
  for (auto _ : state)
    benchmark::DoNotOptimize(api.call("schedule_month", R"(["2026-06"])"));
}

void BM_BaselineAppendEvent(benchmark::State& state) {
  write_schedule(state.range(0));
  const json event = {{"id", 0},         {"day", "2026-06-01"}, {"time", "9:30"},
                      {"title", "补课"}, {"note", ""},          {"created", "x"}};
  for (auto _ : state) {
    tessalykit::filestore::update_json(data_dir() / "Schedule",
                                       [&](json& doc) { doc["events"].push_back(event); });
  }
}

void BM_ScheduleAdd(benchmark::State& state) {
  write_schedule(state.range(0));
  tessalykit::Assembly assembly;
  tessalykit::Api& api = assembly.api();
  for (auto _ : state)
    benchmark::DoNotOptimize(api.call("schedule_add", R"(["2026-06-01","9:30","补课",""])"));
}

// Second argument: 0 pairs the listing with its baseline, 1 the add.
BENCHMARK(BM_BaselineLoadSchedule)->Args({100, 0})->Args({1000, 0});
BENCHMARK(BM_ScheduleMonth)->Args({100, 0})->Args({1000, 0});
BENCHMARK(BM_BaselineAppendEvent)->Args({100, 1})->Args({1000, 1});
BENCHMARK(BM_ScheduleAdd)->Args({100, 1})->Args({1000, 1});

}  // namespace

BENCHMARK_MAIN();
