// What browser mode adds to a bridge call: one POST over loopback HTTP (kept
// alive, as a browser does) against calling the bridge directly.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/browser_server.h"

namespace {

namespace fs = std::filesystem;
using tessalykit::Api;
using tessalykit::ApiOptions;
using tessalykit::Args;
using tessalykit::json;
using tessalykit::Param;

// The same body goes to the direct call and to the POST, so the two runs differ only by transport.
constexpr const char* ARGS =
    R"([{"subject": "History HL/SL2", "teacher": "T1", "group": "B"}, "2026-12-18"])";

// echo returns its two arguments as an array, so the answer is about as large as the request.
void add_echo(Api& api) {
  api.add("echo", {Param::any("a"), Param::any("b")}, [](const Args& args) {
    return json::array({args.value("a"), args.value("b")});
  });
}

// The in-process baseline, with no socket and no HTTP parsing.
void BM_CallBaseline(benchmark::State& state) {
  Api api(ApiOptions{&tessalykit::system_clock()});
  add_echo(api);
  for (auto _ : state)
    benchmark::DoNotOptimize(api.call("echo", ARGS));
}
BENCHMARK(BM_CallBaseline);

void BM_CallOverHttp(benchmark::State& state) {
  // The process id keeps the folder apart from other runs; it holds a minimal page for the
  // server's ui_dir.
  const fs::path ui = fs::temp_directory_path() / ("tqll-bench-ui-" + std::to_string(::getpid()));
  fs::create_directories(ui);
  std::ofstream(ui / "index.html")
      << "<html><head></head><body><div id=\"app\"></div></body></html>";
  Api api(ApiOptions{&tessalykit::system_clock()});
  add_echo(api);
  tessalykit::BrowserServerOptions options;
  options.ui_dir = ui;
  tessalykit::BrowserServer server(api, options);
  server.start();
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do
  // The server's token is sent with every POST.
  const httplib::Headers headers{{"X-Tessaly-Token", server.token()}};
  for (auto _ : state) {
    auto res = client.Post("/__tqll/call/echo", headers, ARGS, "application/json");
    // Any failed or non-200 answer ends the run, so failed calls are never timed as successes.
    if (!res || res->status != 200) {
      state.SkipWithError("call failed");
      break;
    }
    benchmark::DoNotOptimize(res->body);
  }
  // The server is stopped before its folder is removed.
  server.stop();
  fs::remove_all(ui);
}
BENCHMARK(BM_CallOverHttp);

}  // namespace

BENCHMARK_MAIN();
