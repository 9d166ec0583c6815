// The home dashboard against the test doubles, each answering every request
// after its own delay: ManageBac 300 ms, EduPage 500 ms, the IMAP server
// 800 ms (the defaults; TQLL_HOME_DELAYS="mb,edu,mail" in milliseconds sets
// others). Every cold run starts on a new data directory with new services, so
// no cache of an earlier run helps.
//  /1: a cold home_data against the slowest of its three parts run alone in
//      the same iteration (each part alone on the same kind of cold start; the
//      slowest one's time is the baseline's). A ratio near 1 shows that the
//      parts run in parallel: the sum of the parts would be far slower.
//  /2: a warm home_data (answered from the bridge's snapshot) against a cold
//      one.
// Times are measured by hand around the call alone; setting up the data
// directory and the bridge is not counted.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/home/home_dashboard.h"
#include "tests/app/support/home_world.h"

namespace {

namespace fs = std::filesystem;
using namespace tessalykit;
using Clock = std::chrono::steady_clock;

testing::HomeDelays delays() {
  testing::HomeDelays d{300, 500, 800};
  if (const char* text = std::getenv("TQLL_HOME_DELAYS")) {
    std::sscanf(text, "%d,%d,%d", &d.managebac_ms, &d.edupage_ms, &d.mail_ms);
  }
  return d;
}

testing::HomeWorld& world() {
  static testing::HomeWorld w(delays());
  return w;
}

// A new, empty data directory with the world's settings, for one cold run.
class FreshData {
 public:
  FreshData() {
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("tqll-bench-home-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(dir_);
    ::setenv("TQLL_DATA_DIR", dir_.c_str(), 1);
    world().write_settings();
  }
  ~FreshData() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void expect_complete(benchmark::State& state, const json& answer) {
  if (answer.value("ok", false) == false || answer["data"].contains("timetable_error") ||
      answer["data"].contains("ddl_error") || answer["data"].contains("mail_error")) {
    state.SkipWithError(("incomplete answer: " + answer.dump()).c_str());
  }
}

double cold_home(benchmark::State& state) {
  FreshData data;
  Assembly assembly;
  json answer;
  const double t = seconds_of([&] { answer = assembly.api().call("home_data", ""); });
  expect_complete(state, answer);
  return t;
}

// One part of the dashboard alone, on a cold start like the whole one; the
// other parts answer at once with nothing.
enum class Part { Timetable, Deadlines, Mail };
double cold_part(benchmark::State& state, Part part) {
  FreshData data;
  Assembly assembly;
  Services& svc = assembly.svc();
  HomeSources sources = home_sources(svc.schedule, svc.edupage, svc.courses, svc.mail);
  if (part != Part::Timetable) sources.lessons = [](const Date&) { return json::array(); };
  if (part != Part::Deadlines) sources.deadlines = [](int) { return json::array(); };
  if (part != Part::Mail) sources.unread_count = [] { return 0LL; };
  const HomeDashboard dashboard(std::move(sources), assembly.api().clock());
  json answer;
  const double t = seconds_of([&] { answer = dashboard.build(); });
  expect_complete(state, json{{"ok", true}, {"data", answer}});
  return t;
}

void BM_HomeDataCold(benchmark::State& state) {
  for (auto _ : state)
    state.SetIterationTime(cold_home(state));
}

void BM_SlowestPartAloneBaseline(benchmark::State& state) {
  double parts[3] = {};
  for (auto _ : state) {
    parts[0] = cold_part(state, Part::Timetable);
    parts[1] = cold_part(state, Part::Deadlines);
    parts[2] = cold_part(state, Part::Mail);
    state.SetIterationTime(*std::max_element(std::begin(parts), std::end(parts)));
  }
  // The last iteration's parts, to see which one sets the pace.
  state.counters["timetable_s"] = parts[0];
  state.counters["deadlines_s"] = parts[1];
  state.counters["mail_s"] = parts[2];
}

void BM_HomeDataWarm(benchmark::State& state) {
  FreshData data;
  Assembly assembly;
  Api& api = assembly.api();
  expect_complete(state, api.call("home_data", ""));
  for (auto _ : state) {
    json answer;
    state.SetIterationTime(seconds_of([&] { answer = api.call("home_data", ""); }));
    benchmark::DoNotOptimize(answer);
  }
}

void BM_HomeDataColdBaseline(benchmark::State& state) {
  for (auto _ : state)
    state.SetIterationTime(cold_home(state));
}

BENCHMARK(BM_HomeDataCold)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowestPartAloneBaseline)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeDataWarm)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HomeDataColdBaseline)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
