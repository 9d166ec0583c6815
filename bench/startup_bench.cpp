// Start-up cost against the physical limit: the time from process start until
// the page has loaded and answered its first bridge call (the probe's line on
// standard output), and the peak memory of the whole process tree (the program
// and WebKit's web and network processes), for tessaly-launcher-lite --smoke
// (with TQLL_SMOKE_ON_FIRST_ANSWER=1, so the 5-second wait is not counted)
// against bare-webkit-page on the same front-end. Starts its own Xvfb when no
// DISPLAY is set.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The bench binary sits one directory below the build tree, so two parent steps up from
// /proc/self/exe give that tree; for build/bench/startup_bench that is build.
fs::path build_dir() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// Resident memory of `root` and all its descendants, in KiB.
long tree_rss_kib(pid_t root) {
  // Takes one snapshot of the parent and VmRSS of each numeric /proc entry, then sums the
  // processes whose parent chain reaches `root`; `root` itself counts too, because each walk
  // starts at the process.
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> rss;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    pid_t ppid = 0;
    long kib = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) ppid = std::stoi(line.substr(5));
      if (line.rfind("VmRSS:", 0) == 0) kib = std::stol(line.substr(6));
    }
    parent[std::stoi(name)] = ppid;
    rss[std::stoi(name)] = kib;
  }
  long total = 0;
  for (const auto& [pid, kib] : rss) {
    // Climbs until pid 1 or until a pid missing from the snapshot, which becomes 0. With root 100,
    // child 120 and grandchild 130 of 120, the walk from 130 goes to 120 and then 100, so 130 is
    // counted.
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total += kib;
        break;
      }
    }
  }
  return total;
}

struct Run {
  double seconds;
  long peak_kib;
};

// Each run gets fresh HOME, data and XDG directories, removed before and after, so no cache or
// saved data from an earlier run speeds up the next.
Run run_once(const std::vector<std::string>& argv_text, const std::vector<std::string>& env) {
  const fs::path home =
      fs::temp_directory_path() / ("tqll-startup-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "data");
  std::vector<char*> argv;
  std::vector<std::string> args = argv_text;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The clock starts before fork, so the time covers fork, exec and everything until the child
  // exits.
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TQLL_DATA_DIR", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local").c_str(), 1);
    for (const auto& kv : env)
      ::putenv(const_cast<char*>(kv.c_str()));
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  long peak = 0;
  int status = 0;
  // Memory is sampled every 5 ms while the child runs; the peak is the highest sample, so a spike
  // shorter than that interval can be missed.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    peak = std::max(peak, tree_rss_kib(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(home);
  // A signal or a non-zero exit turns the time into -1, which measure treats as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, peak};
  return {seconds, peak};
}

const std::vector<std::string> kEnv{"NO_AT_BRIDGE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                                    "WEBKIT_DISABLE_COMPOSITING_MODE=1"};

void measure(benchmark::State& state, const std::vector<std::string>& argv,
             const std::vector<std::string>& env) {
  double peak_sum = 0;
  // Each iteration is one full run; with manual time the reported time is the child's own seconds,
  // not the loop's, which also includes sampling and cleanup.
  for (auto _ : state) {
    const Run run = run_once(argv, env);
    // The first failed run ends the benchmark, and the memory counter is then not set.
    if (run.seconds < 0) {
      state.SkipWithError("the program did not end cleanly");
      return;
    }
    state.SetIterationTime(run.seconds);
    peak_sum += static_cast<double>(run.peak_kib);
  }
  // The counter is the mean peak in MiB: peaks of 400000 and 420000 KiB give 410000 / 1024, about
  // 400 MiB.
  state.counters["peak_rss_MiB"] = peak_sum / static_cast<double>(state.iterations()) / 1024.0;
}

void BM_StartupBareWebKit(benchmark::State& state) {
  measure(state,
          {(build_dir() / "bench" / "bare-webkit-page").string(), (build_dir() / "ui").string()},
          kEnv);
}

void BM_StartupLauncher(benchmark::State& state) {
  std::vector<std::string> env = kEnv;
  env.push_back("TQLL_SMOKE_ON_FIRST_ANSWER=1");
  measure(state, {(build_dir() / "tessaly-launcher-lite").string(), "--smoke"}, env);
}

BENCHMARK(BM_StartupBareWebKit)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupLauncher)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

// An Xvfb of our own when there is no display; -displayfd picks a free one.
pid_t start_xvfb() {
  // Returns 0, meaning there is nothing to stop, when DISPLAY is already set or the pipe cannot be
  // made.
  if (const char* display = std::getenv("DISPLAY"); display && *display) return 0;
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  const pid_t xvfb = ::fork();
  if (xvfb == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[16] = {};
  const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  // The number read from the pipe, up to its newline, gets a colon in front, so "99\n" becomes
  // ":99". If nothing is read, DISPLAY stays unset, but the pid is still returned so main can stop
  // Xvfb.
  if (n > 0) ::setenv("DISPLAY", (":" + std::string(buf, std::strcspn(buf, "\n"))).c_str(), 1);
  return xvfb;
}

}  // namespace

int main(int argc, char** argv) {
  // Xvfb starts before any benchmark so that every forked program inherits DISPLAY; it is killed
  // and reaped after the last benchmark.
  const pid_t xvfb = start_xvfb();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (xvfb > 0) {
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
  }
  return 0;
}
