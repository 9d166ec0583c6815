// The mood journal's first sync of a 10,000-entry journal against the test
// service answering every request after 20 ms (TQLL_LUMVI_DELAY_MS sets
// another delay), and the mirror file's load and save.
//  /0: the journal on the service, an empty mirror: pulls only.
//  /1: the journal in the mirror, all of it dirty: pushes in batches, then
//      the pulls that bring it back.
// BM_FirstSync runs the whole synchronisation on a new data directory each
// time; BM_BareRequestsBaseline sends the same requests (same bodies, the
// cursors the service answers) with a plain HTTP session and no other work.
// The counters say how many requests each made.
//  BM_MirrorLoad / BM_BareReadBaseline: every entry of a 10,000-entry mirror
//      against reading the file's bytes.
//  BM_MirrorSave / BM_BareWriteBaseline: one entry changed (locked read,
//      change, atomic replace) against writing the same bytes with write,
//      fsync and rename, the least an atomic replace does.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/fresh_data_dir.h"
#include "tessalykit/app/mood/mood_mirror.h"
#include "tessalykit/app/mood/mood_sync.h"
#include "tessalykit/filestore.h"
#include "tessalykit/lumvi/lumvi_client.h"
#include "tessalykit/lumvi/mood_entry.h"
#include "tessalykit/net/http_session.h"
#include "tessalykit/net/url.h"
#include "tests/fakes/lumvi/fake_lumvi.h"

namespace {

namespace fs = std::filesystem;
using namespace tessalykit;
using Steady = std::chrono::steady_clock;

constexpr int kJournal = 10000;

int delay_ms() {
  const char* text = std::getenv("TQLL_LUMVI_DELAY_MS");
  return text ? std::atoi(text) : 20;
}

json entry(int i) {
  return json{{"uuid", "bench-" + std::to_string(i)},
              {"date", Date{2020, 1, 1}.plus_days(i / 3).iso()},
              {"at", i % 2 ? json("21:30") : json(nullptr)},
              {"mood", lumvi::MOODS[static_cast<std::size_t>(i) % 10].key},
              {"note", i % 4 ? "" : "今天上完体育课很累, 但是心情不错"},
              {"intensity_level", 1 + i % 4},
              {"intensity_percent", i % 101},
              {"deleted", false},
              {"updated_at", "2026-03-01T08:00:00+08:00"}};
}

// The service, its account and token, shared by every benchmark.
struct World {
  fakes::FakeLumvi service{fakes::FakeLumviOptions{.delay_ms = 0}};
  std::string site = service.start();
  std::string token;
  World() {
    service.add_user("bench", "bench-pass");
    token = service.issue_token("bench");
  }
};

World& world() {
  static World w;
  return w;
}

struct FreshData : bench::FreshDataDir {
  FreshData() : FreshDataDir("lumvi") {}
};

// A mirror of the whole journal, every entry dirty, written at once.
void write_dirty_mirror() {
  json list = json::array();
  for (int i = 0; i < kJournal; ++i) {
    json e = lumvi::normalise_entry(entry(i));
    e["created_at"] = e["updated_at"];
    e["dirty"] = true;
    list.push_back(std::move(e));
  }
  filestore::save_json(MoodMirror::entries_path(), json{{"version", 1},
                                                        {"kind", "tqll-lumvi-entries"},
                                                        {"app", "Tessaly Launcher Lite"},
                                                        {"updated_at", now_iso()},
                                                        {"entries", list}});
}

// Puts the journal on the service (case 0) or into the mirror (case 1).
void prepare(int with_local) {
  World& w = world();
  w.service.set_delay_ms(0);
  if (with_local) {
    write_dirty_mirror();
  } else {
    std::vector<json> all;
    for (int i = 0; i < kJournal; ++i)
      all.push_back(entry(i));
    w.service.seed("bench", all);
  }
  w.service.set_delay_ms(delay_ms());
}

// Runs `work` once an iteration, each time on a new data directory with the
// journal in place, timing `work` alone, and counts the requests it made.
// `work` answers what went wrong, or nothing.
void timed_runs(benchmark::State& state, int with_local, const std::function<std::string()>& work) {
  World& w = world();
  int requests = 0;
  std::optional<FreshData> data;
  for (auto _ : state) {
    state.PauseTiming();
    data.reset();
    data.emplace();
    prepare(with_local);
    const int before = w.service.total_requests();
    state.ResumeTiming();
    const std::string error = work();
    state.PauseTiming();
    requests = w.service.total_requests() - before;
    if (!error.empty()) state.SkipWithError(error.c_str());
    state.ResumeTiming();
  }
  state.counters["requests"] = requests;
}

void BM_FirstSync(benchmark::State& state) {
  World& w = world();
  timed_runs(state, static_cast<int>(state.range(0)), [&]() -> std::string {
    lumvi::LumviClient client(w.site);
    MoodMirror mirror;
    const MoodSyncReport report = sync_mirror(client, mirror, w.token);
    if (!report.error.empty()) return report.error;
    return mirror.entries().size() == kJournal ? "" : "the mirror is incomplete";
  });
}

// The same requests as a first sync, with nothing else done: the pushes send
// the same bodies, the pulls follow the cursor the service answers.
void BM_BareRequestsBaseline(benchmark::State& state) {
  World& w = world();
  const std::string root = w.site + "/api/v1/";
  const net::Fields headers = {{"Accept", "application/json"},
                               {"Authorization", "Bearer " + w.token}};
  std::vector<std::string> bodies;
  if (state.range(0)) {
    for (int start = 0; start < kJournal; start += 500) {
      json batch = json::array();
      for (int i = start; i < start + 500; ++i)
        batch.push_back(lumvi::wire_entry(entry(i)));
      bodies.push_back(dump_compact(json{{"entries", batch}}));
    }
  }
  timed_runs(state, 0, [&]() -> std::string {
    net::HttpSession session;
    for (const std::string& body : bodies) {
      net::HttpRequest push{.method = "POST", .url = root + "sync/push/", .headers = headers};
      push.headers.emplace_back("Content-Type", "application/json");
      push.body = body;
      session.send(push);
    }
    std::string cursor;
    std::size_t got = lumvi::PULL_PAGE;
    while (got == lumvi::PULL_PAGE) {
      const std::string url =
          root + "sync/pull/" + (cursor.empty() ? "" : "?since=" + net::percent_encode(cursor));
      const net::HttpResponse r = session.send({.url = url, .headers = headers});
      // Only what the next request needs: the count and the cursor.
      const std::size_t at = r.body.rfind("\"server_time\":\"");
      const std::size_t start = at + 15;
      cursor = r.body.substr(start, r.body.find('"', start) - start);
      got = 0;
      for (std::size_t p = r.body.find("\"uuid\""); p != std::string::npos;
           p = r.body.find("\"uuid\"", p + 1))
        ++got;
    }
    return "";
  });
}

BENCHMARK(BM_FirstSync)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRequestsBaseline)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- The mirror file ----

struct MirrorFile {
  FreshData data;
  MirrorFile() { write_dirty_mirror(); }
};

void BM_MirrorLoad(benchmark::State& state) {
  MirrorFile file;
  const MoodMirror mirror;
  for (auto _ : state) {
    std::vector<json> entries = mirror.entries();
    benchmark::DoNotOptimize(entries);
  }
}

void BM_BareReadBaseline(benchmark::State& state) {
  MirrorFile file;
  for (auto _ : state) {
    auto bytes = filestore::read_text(MoodMirror::entries_path());
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_MirrorSave(benchmark::State& state) {
  MirrorFile file;
  MoodMirror mirror;
  json changed = lumvi::normalise_entry(entry(kJournal / 2));
  int n = 0;
  for (auto _ : state) {
    changed["note"] = "第 " + std::to_string(++n) + " 次修改";
    mirror.upsert(changed);
  }
}

void BM_BareWriteBaseline(benchmark::State& state) {
  MirrorFile file;
  const fs::path path = MoodMirror::entries_path();
  const std::string text = *filestore::read_text(path);
  const std::string tmp = path.string() + ".bare";
  for (auto _ : state) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (::write(fd, text.data(), text.size()) < 0) std::abort();
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), path.c_str());
  }
}

BENCHMARK(BM_MirrorLoad)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReadBaseline)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorSave)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWriteBaseline)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
