/*
 * Checks process helpers built on /proc and kill. They parse the state letter from a
 * /proc/<pid>/stat line and tell a live process from a zombie, a reaped pid and an impossible pid.
 * The test also checks the process's own start time, directly and as bundled by marker_system.
 */
#include "tessalykit/platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tessalykit::platform {
namespace {

TEST(ProcStat, StateIsTheFieldAfterTheLastParenthesis) {
  struct Case {
    const char* line;
    std::optional<char> state;
  };
  // The name may hold spaces and parentheses, so the state is read after the last ')'. It must be
  // one character followed by more fields; a missing or two-letter state gives nothing.
  const Case cases[] = {
      {"1234 (bash) S 1 1234 1234 0 -1", 'S'},
      {"1234 (tessaly-launcher) R 1 2 3", 'R'},
      {"99 (defunct) Z 1 99 99", 'Z'},
      {"7 (a) b (c) X 1 2", 'X'},        // a name holding ") b (" still parses
      {"7 (name with ) Z) S 1 2", 'S'},  // the last ')' closes the name
      {"garbage", std::nullopt},
      {"1 (x)", std::nullopt},
      {"1 (x) SS 1", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proc_stat_state(c.line), c.state) << c.line;
}

TEST(ProcessAlive, RunningZombieAndReaped) {
  EXPECT_TRUE(process_alive(own_pid()));
  EXPECT_TRUE(process_alive(1));  // init, owned by root: EPERM still means alive
  // kill treats pid 0 and negative pids as process groups, and 1 << 40 is beyond the range of
  // pid_t, so each must count as not alive.
  for (long long pid : {0LL, -1LL, -4242LL, 1LL << 40})
    EXPECT_FALSE(process_alive(pid)) << pid;

  const pid_t child = ::fork();
  // The child sleeps in pause() until a signal comes; _exit keeps it from running the test
  // process's exit handlers.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_alive(child));
  ::kill(child, SIGKILL);
  // Killed but not yet reaped: a zombie, which kill(pid, 0) still reaches.
  for (int i = 0; i < 200 && process_alive(child); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // kill(pid, 0) still succeeds on the zombie while process_alive says false, so process_alive
  // must look at the process state, not only at kill.
  EXPECT_EQ(::kill(child, 0), 0);
  EXPECT_FALSE(process_alive(child));
  int status = 0;
  ::waitpid(child, &status, 0);
  // After waitpid reaps the child, the pid is gone altogether and still counts as not alive.
  EXPECT_FALSE(process_alive(child));
}

TEST(ProcessStart, OwnStartTimeIsRecentAndFixed) {
  const auto start = own_start_time();
  const auto now = std::chrono::system_clock::now();
  EXPECT_LE(start, now + std::chrono::seconds(2));
  EXPECT_GT(start, now - std::chrono::minutes(10));
  // A second call must return an equal time, so the value stays fixed for the life of the process.
  EXPECT_EQ(own_start_time(), start);
  // marker_system bundles the own pid, the start time and a liveness check; each must agree with
  // the direct calls.
  const auto sys = marker_system();
  EXPECT_EQ(sys.own_pid, own_pid());
  EXPECT_EQ(sys.started_at, start);
  EXPECT_TRUE(sys.process_alive(own_pid()));
}

}  // namespace
}  // namespace tessalykit::platform
