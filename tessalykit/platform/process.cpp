/*
 * Answers the run markers' process questions from /proc and POSIX calls: whether a pid is alive,
 * this process's id, and its start time. The start time is derived once from /proc/self/stat plus
 * the boot time in /proc/stat and then cached.
 */
#include "tessalykit/platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessalykit/filestore.h"

namespace tessalykit::platform {
namespace {

// The fields after the process name: state is the first, start time (in clock
// ticks since boot) the twentieth.
std::vector<std::string> fields_after_name(std::string_view line) {
  const auto close = line.rfind(')');
  if (close == std::string_view::npos) return {};
  std::istringstream in{std::string(line.substr(close + 1))};
  std::vector<std::string> fields;
  for (std::string f; in >> f;)
    fields.push_back(f);
  return fields;
}

std::optional<long long> boot_time_seconds() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    // The btime line holds the boot moment in seconds since the epoch.
    if (line.rfind("btime ", 0) == 0) return std::stoll(line.substr(6));
  }
  return std::nullopt;
}

SystemTime read_own_start_time() {
  try {
    const auto stat = filestore::read_text("/proc/self/stat");
    const auto boot = boot_time_seconds();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (stat && boot && ticks > 0) {
      const auto fields = fields_after_name(*stat);
      if (fields.size() > 19) {
        // The start is boot time plus ticks divided by the tick rate. For example, btime 1000 with
        // 250 ticks at 100 ticks per second gives 1002.5 seconds since the epoch.
        const double since_boot = static_cast<double>(std::stoll(fields[19])) / ticks;
        return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
            std::chrono::duration<double>(static_cast<double>(*boot) + since_boot)));
      }
    }
  } catch (...) {
  }
  // Any missing file, a short field list or a failed stoll parse ends here with the current time.
  return std::chrono::system_clock::now();
}

}  // namespace

std::optional<char> proc_stat_state(std::string_view stat_line) {
  const auto fields = fields_after_name(stat_line);
  if (fields.empty() || fields[0].size() != 1) return std::nullopt;
  return fields[0][0];
}

bool process_alive(long long pid) {
  // Ids outside pid_t's range are rejected before the cast could wrap them.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // EPERM means the process exists but may not be signalled by this one.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // A process that was killed but not yet reaped still answers kill(0).
  const auto stat = filestore::read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const auto state = proc_stat_state(*stat);
  // Z marks a zombie; X and x mark a dead process.
  return state && *state != 'Z' && *state != 'X' && *state != 'x';
}

long long own_pid() {
  return static_cast<long long>(::getpid());
}

SystemTime own_start_time() {
  // This function-local static is initialised once, thread-safely, on the first call.
  static const SystemTime start = read_own_start_time();
  return start;
}

shareddata::MarkerSystem marker_system(const Clock& clock) {
  return {&clock, process_alive, own_pid(), own_start_time()};
}

}  // namespace tessalykit::platform
