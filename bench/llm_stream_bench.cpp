// The cost of our stream handling, against the scripted model double on
// loopback (which notes when it wrote each piece of its answer):
//  /PIECES/DELAY_MS: a chat turn through the whole bridge (agent_chat: HTTP
//      session, event-stream reader, protocol client, engine, the bridge's
//      push into a recording host) against a bare libcurl loop reading the
//      same answer to the same request in the same run. Time: from the request
//      to the last piece in hand. Counters: the mean time from a piece
//      leaving the double to its arrival (a "delta" at the host's push; bytes
//      in the bare loop's write callback), and the same for the first text
//      piece. DELAY_MS paces the double like a model writing.
//  SseReader against a plain line split of the same large recorded stream, fed
//      in pieces of 16 KiB as libcurl hands them over.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessalykit/app/assembly.h"
#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/llm/openai_client.h"
#include "tessalykit/net/sse_reader.h"
#include "tessalykit/paths.h"
#include "tests/fakes/model/fake_model.h"

namespace {

namespace fs = std::filesystem;
using namespace tessalykit;
using Clock = std::chrono::steady_clock;

// Events the double writes before the first text piece of an OpenAI answer:
// a comment and the role chunk.
constexpr std::size_t kLeadingEvents = 2;

std::vector<std::string> pieces(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back("第" + std::to_string(i) + "段文字, ");
  return out;
}

fakes::FakeModel& model() {
  static fakes::FakeModel m;
  return m;
}

void script(int count, int delay_ms) {
  fakes::ScriptRound round = fakes::ScriptRound::reply(pieces(count));
  round.piece_delay_ms = delay_ms;
  model().set_script({.fallback = {round}});
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct PieceTimes {
  double mean_us = 0;
  double first_us = 0;
};

// Latency of each text piece: when it arrived minus when the double wrote it.
PieceTimes latencies(const std::vector<Clock::time_point>& arrived) {
  const auto sent = model().piece_times();
  PieceTimes t;
  std::size_t n = 0;
  for (std::size_t i = 0; i < arrived.size() && kLeadingEvents + i < sent.size(); ++i, ++n)
    t.mean_us += micros(arrived[i] - sent[kLeadingEvents + i]);
  if (n > 0) {
    t.mean_us /= static_cast<double>(n);
    t.first_us = micros(arrived[0] - sent[kLeadingEvents]);
  }
  return t;
}

// Records when each "delta" reached the host's push.
class TimingHost : public ApiHost {
 public:
  void push(const json& event) override {
    const auto now = Clock::now();
    if (event.value("type", "") != "delta") return;
    std::lock_guard lock(mutex);
    arrived.push_back(now);
  }
  std::optional<std::string> pick_file(const std::string&) override { return std::nullopt; }
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::mutex mutex;
  std::vector<Clock::time_point> arrived;
};

// A data directory whose active provider is the double.
class BenchData {
 public:
  BenchData() {
    dir_ = fs::temp_directory_path() / ("tqll-bench-llm-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("TQLL_DATA_DIR", dir_.c_str(), 1);
    ConfigValues v;
    v.ai_providers = {model().provider("bench", "openai", "sk-bench")};
    v.agent_provider_id = fakes::FakeModel::kProviderId;
    filestore::save_yaml(paths::settings_path(), Config(v).to_doc(json::object()));
  }
  ~BenchData() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  fs::path dir_;
};

void report(benchmark::State& state, double mean_us, double first_us) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["piece_us"] = mean_us / runs;
  state.counters["first_piece_us"] = first_us / runs;
}

void BM_StreamToPush(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  script(count, static_cast<int>(state.range(1)));
  BenchData data;
  auto host = std::make_shared<TimingHost>();
  Assembly assembly;
  Api& api = assembly.api();
  api.set_host(host);
  double mean = 0, first = 0;
  for (auto _ : state) {
    host->arrived.clear();
    const auto start = Clock::now();
    const json answer = api.call("agent_chat", R"(["测一下速度"])");
    if (answer.value("ok", false) != true ||
        host->arrived.size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("the chat failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(host->arrived.back() - start).count());
    const PieceTimes t = latencies(host->arrived);
    mean += t.mean_us;
    first += t.first_us;
    api.call("agent_reset", "");
  }
  report(state, mean, first);
}

// The bare loop: the same request body, libcurl with a write callback noting
// when each event (ending in a blank line) was complete.
struct BareTransfer {
  std::string tail;
  std::size_t events = 0;
  std::vector<Clock::time_point> arrived;  // per text piece
};

size_t bare_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<BareTransfer*>(user);
  const auto now = Clock::now();
  const std::string_view piece(data, size * count);
  t->tail.append(piece);
  for (std::size_t at = t->tail.find("\n\n"); at != std::string::npos; at = t->tail.find("\n\n")) {
    if (t->events >= kLeadingEvents) t->arrived.push_back(now);
    ++t->events;
    t->tail.erase(0, at + 2);
  }
  return size * count;
}

void BM_StreamBare(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  script(count, static_cast<int>(state.range(1)));
  const std::string body = dump_compact(llm::openai_request(
      fakes::FakeModel::kModel,
      {llm::Message::system("你是学习助手"), llm::Message::user("测一下速度")}, json::array()));
  const std::string url = model().openai_base_url() + "/chat/completions";
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
  double mean = 0, first = 0;
  for (auto _ : state) {
    BareTransfer t;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &bare_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    const auto start = Clock::now();
    const CURLcode rc = curl_easy_perform(curl);
    // The last text piece; the events after it close the answer.
    if (rc != CURLE_OK || t.arrived.size() < static_cast<std::size_t>(count)) {
      state.SkipWithError("the transfer failed");
      break;
    }
    t.arrived.resize(static_cast<std::size_t>(count));
    state.SetIterationTime(std::chrono::duration<double>(t.arrived.back() - start).count());
    const PieceTimes times = latencies(t.arrived);
    mean += times.mean_us;
    first += times.first_us;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  report(state, mean, first);
}

BENCHMARK(BM_StreamBare)
    ->Args({200, 0})
    ->Args({100, 2})
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamToPush)
    ->Args({200, 0})
    ->Args({100, 2})
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// A recorded answer of about 4 MiB: OpenAI chunks of text and tool-call
// fragments, as the double writes them.
const std::string& recorded_stream() {
  static const std::string stream = [] {
    std::string s;
    for (int i = 0; s.size() < (4u << 20); ++i) {
      s += "data: " +
           dump_compact(
               {{"id", "chatcmpl-1"},
                {"object", "chat.completion.chunk"},
                {"choices",
                 {{{"index", 0},
                   {"delta", {{"content", "第" + std::to_string(i) + "段: 数学作业明天交"}}},
                   {"finish_reason", nullptr}}}}}) +
           "\n\n";
      if (i % 50 == 0) s += ": keep-alive\n\n";
    }
    return s + "data: [DONE]\n\n";
  }();
  return stream;
}

constexpr std::size_t kPiece = 16 * 1024;

void BM_SseLineSplitBaseline(benchmark::State& state) {
  const std::string& stream = recorded_stream();
  for (auto _ : state) {
    std::string carry;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < stream.size(); at += kPiece) {
      carry.append(stream, at, kPiece);
      std::size_t from = 0;
      for (std::size_t nl = carry.find('\n'); nl != std::string::npos;
           nl = carry.find('\n', from)) {
        benchmark::DoNotOptimize(std::string_view(carry).substr(from, nl - from));
        ++lines;
        from = nl + 1;
      }
      carry.erase(0, from);
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseLineSplitBaseline)->Unit(benchmark::kMillisecond);

void BM_SseReader(benchmark::State& state) {
  const std::string& stream = recorded_stream();
  for (auto _ : state) {
    std::size_t bytes = 0;
    net::SseReader reader([&](const net::SseEvent& e) { bytes += e.data.size(); });
    for (std::size_t at = 0; at < stream.size(); at += kPiece)
      reader.feed(std::string_view(stream).substr(at, kPiece));
    reader.finish();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseReader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
