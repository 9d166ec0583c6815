// The sync cryptography and the reference server, each against a yardstick
// measured in the same run:
//   - one scrypt derivation at the protocol's parameters, through our derive_mk
//     (cache emptied every time) and through OpenSSL's own `openssl kdf`
//     command for the same parameters (goal ~1.0x: we add nothing; the command
//     also pays for starting a process, a few milliseconds);
//   - sealing throughput (seal_object of 16 KiB and 1 MiB) against
//     `openssl speed -evp aes-256-gcm` for 16 KiB blocks (goal >= 0.8x);
//   - the reference server's put and get rate for 1,000 small objects over
//     loopback, with the encrypted channel on and off (the channel's cost).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "sync_server/sync_server.h"
#include "tessalykit/sync/internal/primitives.h"
#include "tessalykit/sync/vora_client.h"
#include "tessalykit/sync/voracrypto.h"

namespace {

namespace fs = std::filesystem;
using namespace tessalykit;

constexpr const char* kSalt = "00112233445566778899aabbccddeeff";

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

void BM_ScryptDeriveMk(benchmark::State& state) {
  for (auto _ : state) {
    sync::clear_mk_cache();
    benchmark::DoNotOptimize(sync::derive_mk("correct horse battery staple", kSalt));
  }
}
BENCHMARK(BM_ScryptDeriveMk)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ScryptOpensslCommand(benchmark::State& state) {
  const std::string command =
      std::string(
          "openssl kdf -keylen 32 -kdfopt pass:'correct horse battery staple' "
          "-kdfopt hexsalt:") +
      kSalt + " -kdfopt n:32768 -kdfopt r:8 -kdfopt p:1 -kdfopt maxmem_bytes:67108864 SCRYPT";
  // The same bytes as ours, or the comparison means nothing.
  sync::clear_mk_cache();
  std::string ours;
  const sync::SecretBytes mk = sync::derive_mk("correct horse battery staple", kSalt);
  for (unsigned char c : mk.view()) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X:", c);
    ours += hex;
  }
  ours.pop_back();
  if (run(command).find(ours) == std::string::npos) state.SkipWithError("openssl kdf disagrees");
  for (auto _ : state)
    benchmark::DoNotOptimize(run(command + " > /dev/null 2>&1"));
}
BENCHMARK(BM_ScryptOpensslCommand)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SealObject(benchmark::State& state) {
  const sync::SecretBytes dek = sync::crypto::random_secret(32);
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state)
    benchmark::DoNotOptimize(sync::seal_object(dek, 7, "schedule", plaintext));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealObject)->Arg(16 << 10)->Arg(1 << 20);

// Raw AES-256-GCM without the envelope's key derivation and base64url.
void BM_AesGcmRaw(benchmark::State& state) {
  const std::string key(32, 'k'), nonce(12, 'n');
  const std::string plaintext(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state)
    benchmark::DoNotOptimize(sync::crypto::aes_gcm_seal(key, nonce, plaintext, "aad"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmRaw)->Arg(16 << 10);

// `openssl speed` for 16 KiB blocks, reported as bytes per second.
void BM_OpensslSpeedAesGcm(benchmark::State& state) {
  double bytes_per_second = 0;
  for (auto _ : state) {
    const std::string out =
        run("openssl speed -evp aes-256-gcm -bytes 16384 -seconds 2 2>/dev/null");
    // The last line: "AES-256-GCM  <n>k" (thousands of bytes per second).
    const auto line = out.rfind("AES-256-GCM");
    if (line == std::string::npos) {
      state.SkipWithError("no openssl speed output");
      return;
    }
    std::istringstream in(out.substr(line + 11));
    std::string figure;
    in >> figure;
    bytes_per_second = std::stod(figure) * 1000;
  }
  state.counters["bytes_per_second"] = bytes_per_second;
}
BENCHMARK(BM_OpensslSpeedAesGcm)->Iterations(1)->Unit(benchmark::kSecond);

// 1,000 puts and 1,000 gets of small sealed objects, one after another.
void BM_ServerPutGet(benchmark::State& state) {
  const bool channel = state.range(0) != 0;
  const fs::path dir =
      fs::temp_directory_path() / ("tqll-sync-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  syncserver::SyncServer server({.database = dir / "sync.db", .rate_per_minute = 0});
  sync::VoraClient client({.server = server.base_url(), .e2e = channel});
  const auto reg = client.register_account("bench", "bench passphrase", "bench");
  const std::int64_t uid = reg.answer["user_id"];
  std::int64_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "obj:" + std::to_string(i);
      client.put_object(name, round, sync::seal_object(reg.material.dek, uid, name, R"({"n":1})"),
                        "bench");
    }
    for (int i = 0; i < 1000; ++i)
      benchmark::DoNotOptimize(client.get_object("obj:" + std::to_string(i)));
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  state.SetLabel(channel ? "channel on" : "channel off");
  server.stop();
  fs::remove_all(dir);
}
BENCHMARK(BM_ServerPutGet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
