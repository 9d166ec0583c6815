#pragma once
// Process queries for the run markers: whether a process id is alive, and this
// process's own id and start time, read from /proc.

#include <optional>
#include <string_view>

#include "tessalykit/shareddata.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::platform {

// The state letter of a /proc/<pid>/stat line ('R', 'S', 'Z' ...), or nothing
// when the line does not have one. The process name may hold blanks and
// parentheses, so the state is the field after the last ')'.
std::optional<char> proc_stat_state(std::string_view stat_line);

// True when the id belongs to a running process: kill(pid, 0) reaches it (or
// is refused for permission only) and it is not a zombie or dead. False for
// ids not above 0.
bool process_alive(long long pid);

long long own_pid();
// When this process started, from /proc/self/stat and the boot time; the time
// of the first call when that cannot be read. Fixed after the first call.
SystemTime own_start_time();

// The run markers' view of the real system.
shareddata::MarkerSystem marker_system(const Clock& clock = system_clock());

}  // namespace tessalykit::platform
