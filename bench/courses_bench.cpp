// The courses service against the bare HTTP work it cannot avoid, on the test
// ManageBac site with a latency of 0 or 20 ms per answer (first argument):
//  - the courses view with warm caches (held grades, a fresh task cache)
//    against a bare client reading the same pages (the session check and the
//    class list);
//  - the task list from the disk cache, which also publishes it into the
//    shared School document, against reading the cache alone;
//  - a submission (task page, dropbox page, upload) against a bare multipart
//    post of the same fields and file to the upload route.
// The second argument pairs each benchmark with its baseline.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/managebac/managebac_client.h"
#include "tessalykit/paths.h"
#include "tessalykit/storage.h"
#include "tessalykit/yamlio.h"
#include "tests/fakes/managebac/fake_managebac.h"

namespace {

namespace fs = std::filesystem;
using namespace tessalykit;

constexpr const char* kEmail = "student@school.test";
constexpr const char* kPassword = "correct horse battery";

// A data directory of its own, set before anything reads it and removed at
// exit (it holds the test site's password).
const fs::path& data_dir() {
  struct Dir {
    fs::path path;
    ~Dir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Dir dir = [] {
    fs::path d = fs::temp_directory_path() / ("tqll-bench-courses-" + std::to_string(::getpid()));
    fs::create_directories(d);
    ::setenv("TQLL_DATA_DIR", d.c_str(), 1);
    return Dir{d};
  }();
  return dir.path;
}

// One test site per latency, with settings pointing at it and a service whose
// caches are warm.
struct World {
  explicit World(int delay_ms)
      : site({.email = kEmail, .password = kPassword, .delay_ms = delay_ms}) {
    data_dir();
    base = site.start();
    const json settings = {
        {"version", 1},
        {"accounts",
         {{"managebac", {{"base_url", base}, {"email", kEmail}, {"password", kPassword}}}}}};
    fs::create_directories(paths::root());
    filestore::save_yaml(paths::settings_path(), settings);
    config = std::make_unique<Config>(Config::load());
    courses = std::make_unique<CoursesService>(*config, system_clock(), DropStale{},
                                               CoursesOptions{0, 0});
    courses->all_tasks(Refresh::Force);
    courses->grades();
    bare = std::make_unique<managebac::ManageBacClient>(base);
    bare->login(kEmail, kPassword);
    file = data_dir() / "upload.pdf";
    filestore::atomic_write(file, std::string(4096, 'x'));
  }

  testing::FakeManageBac site;
  std::string base;
  std::unique_ptr<Config> config;
  std::unique_ptr<CoursesService> courses;
  std::unique_ptr<managebac::ManageBacClient> bare;
  fs::path file;
};

World& world(int delay_ms) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& w = worlds[delay_ms];
  if (!w) w = std::make_unique<World>(delay_ms);
  return *w;
}

void BM_BaselineViewPages(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.bare->is_logged_in());
    benchmark::DoNotOptimize(w.bare->get_classes());
  }
}

void BM_CoursesView(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(w.courses->courses_view());
}

void BM_BaselineLoadTasksCache(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  const std::string host = w.courses->host_key();
  for (auto _ : state)
    benchmark::DoNotOptimize(storage::load_tasks_cache(host));
}

void BM_AllTasksFromCache(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(w.courses->all_tasks());
}

void BM_BaselineUpload(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  const std::string token = "dropbox-token-60001";
  for (auto _ : state) {
    net::HttpRequest post;
    post.method = "POST";
    post.url = "/student/classes/10002/core_tasks/60001/dropbox/upload";
    post.headers = {{"X-CSRF-Token", token}};
    post.multipart = {
        {"_method", "patch"},
        {"authenticity_token", token},
        {"dropbox[file_cache]", ""},
        {"commit", "Upload"},
        {"dropbox[assets_attributes][0][file]", *filestore::read_text(w.file), "upload.pdf"}};
    const auto answer = w.bare->send(std::move(post));
    if (answer.status != 200) state.SkipWithError("upload refused");
  }
}

void BM_SubmitTask(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(w.courses->submit_task("10002", "60001", w.file));
}

BENCHMARK(BM_BaselineViewPages)->Args({0, 0})->Args({20, 0})->UseRealTime();
BENCHMARK(BM_CoursesView)->Args({0, 0})->Args({20, 0})->UseRealTime();
BENCHMARK(BM_BaselineLoadTasksCache)->Args({0, 1})->UseRealTime();
BENCHMARK(BM_AllTasksFromCache)->Args({0, 1})->UseRealTime();
BENCHMARK(BM_BaselineUpload)->Args({0, 2})->Args({20, 2})->UseRealTime();
BENCHMARK(BM_SubmitTask)->Args({0, 2})->Args({20, 2})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
