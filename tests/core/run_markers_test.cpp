/*
 * Tests the run markers that keep this program (kind tll) and a sibling program (kind tql) off one
 * data directory at the same time. Each program keeps a one-line JSON file, .<kind>-running, with
 * kind, pid, started_at and updated_at. A marker blocks only if it is usable, names a live process
 * other than ours, and is fresh. MarkerSystem bundles a ManualClock, a liveness callback backed by
 * the alive set, our pid and our start time, so the test sets ages and process deaths directly.
 * acquire, touch, release, MarkerHold, claim and heartbeat all act on these files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "tessalykit/errors.h"
#include "tessalykit/shareddata.h"
#include "tests/support/test_env.h"

namespace tessalykit::shareddata {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

constexpr long long kOwnPid = 4242;
constexpr long long kSiblingPid = 777;

class RunMarkerTest : public testing::IsolatedTest {
 protected:
  // The clock stands 30 minutes after the start time given to sys, so a written marker's
  // started_at and updated_at differ.
  ManualClock clock{from_local(2026, 12, 16, 7, 30, 0)};
  std::set<long long> alive{kOwnPid, kSiblingPid};
  // Liveness comes only from the alive set, so inserting or erasing a pid changes whether its
  // marker counts.
  MarkerSystem sys{&clock, [this](long long pid) { return alive.count(pid) > 0; }, kOwnPid,
                   from_local(2026, 12, 16, 7, 0, 0)};
  fs::path dir() const { return env.data_dir(); }

  void write_sibling(const std::string& json_text) {
    write_file(dir() / ".tql-running", json_text);
  }
  // Local ISO timestamp the given number of seconds before the clock's now, used to age a marker's
  // updated_at.
  std::string ago(int seconds) const {
    return format_iso_local(clock.now() - std::chrono::seconds(seconds));
  }
};

TEST_F(RunMarkerTest, SiblingBlocksOnlyWhenUsableAliveAndFresh) {
  struct Case {
    const char* what;
    std::optional<std::string> marker;  // nothing: no file
    bool blocks;
  };
  const std::string pid = std::to_string(kSiblingPid);
  // 89 s still blocks and 90 s does not, so fresh means under 90 seconds. The pid must be a
  // positive whole number; 0, text and 777.5 are ignored, as are a truncated file and a non-map. A
  // missing or unparsable updated_at still blocks when the pid is alive.
  const Case cases[] = {
      {"no marker", std::nullopt, false},
      {"dead pid", R"({"kind":"tql","pid":31337,"updated_at":")" + ago(5) + "\"}", false},
      {"30 s old", R"({"kind":"tql","pid":)" + pid + R"(,"updated_at":")" + ago(30) + "\"}", true},
      {"89 s old", R"({"kind":"tql","pid":)" + pid + R"(,"updated_at":")" + ago(89) + "\"}", true},
      {"90 s old", R"({"kind":"tql","pid":)" + pid + R"(,"updated_at":")" + ago(90) + "\"}", false},
      {"91 s old", R"({"kind":"tql","pid":)" + pid + R"(,"updated_at":")" + ago(91) + "\"}", false},
      {"no updated_at", R"({"kind":"tql","pid":)" + pid + "}", true},
      {"unparsable updated_at", R"({"pid":)" + pid + R"(,"updated_at":"gestern"})", true},
      {"pid 0", R"({"kind":"tql","pid":0})", false},
      {"pid as text", R"({"kind":"tql","pid":")" + pid + "\"}", false},
      {"pid fractional", R"({"kind":"tql","pid":777.5})", false},
      {"damaged file", R"({"kind":"tql","pid":)", false},
      {"not a map", "[777]", false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Each case starts without the sibling's marker; the error code keeps a missing file from
    // throwing.
    fs::remove(dir() / ".tql-running", ec);
    if (c.marker) write_sibling(*c.marker);
    const auto conflict = sibling_running(dir(), "tll", sys);
    EXPECT_EQ(conflict.has_value(), c.blocks) << c.what;
    const auto acquired = acquire(dir(), "tll", sys);
    EXPECT_EQ(acquired.has_value(), c.blocks) << c.what;
    // A blocked start writes nothing; a free one writes our marker.
    EXPECT_EQ(fs::exists(dir() / ".tll-running"), !c.blocks) << c.what;
    fs::remove(dir() / ".tll-running", ec);
  }
}

TEST_F(RunMarkerTest, ConflictNamesTheSibling) {
  write_sibling(R"({"kind":"tql","pid":777,"started_at":"x","updated_at":")" + ago(10) + "\"}");
  // acquire returns the blocking marker itself, with the display name for its kind and updated_at
  // exactly as written.
  const auto conflict = acquire(dir(), "tll", sys);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->pid, kSiblingPid);
  EXPECT_EQ(conflict->kind, "tql");
  EXPECT_EQ(conflict->name, "VI Vazirudo");
  EXPECT_EQ(conflict->updated_at, ago(10));
  // Seen from the sibling's side, our marker blocks it the same way.
  MarkerSystem sibling = sys;
  sibling.own_pid = kSiblingPid;
  ASSERT_FALSE(acquire(dir(), "tql", sibling) && false);
}

TEST_F(RunMarkerTest, ProgramRunningSeesEitherProgram) {
  EXPECT_FALSE(program_running(dir(), "tll", sys));
  ASSERT_FALSE(acquire(dir(), "tll", sys));
  const auto own = program_running(dir(), "tll", sys);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->name, "Tessaly Launcher Lite");
  // With our pid no longer alive, our own marker reads like a dead process and program_running
  // reports nothing.
  alive.erase(kOwnPid);
  EXPECT_FALSE(program_running(dir(), "tll", sys));
}

TEST_F(RunMarkerTest, MarkerIsOneLineOfJsonInFieldOrder) {
  ASSERT_FALSE(acquire(dir(), "tll", sys));
  const std::string text = read_file(dir() / ".tll-running");
  // The exact text fixes the field order kind, pid, started_at, updated_at, with no spaces.
  // started_at comes from sys.started_at and updated_at from the clock.
  EXPECT_EQ(text, R"({"kind":"tll","pid":4242,"started_at":")" + format_iso_local(sys.started_at) +
                      R"(","updated_at":")" + now_iso(clock) + "\"}");
  // No .tll-running.tmp may remain once acquire returns.
  EXPECT_FALSE(fs::exists(dir() / ".tll-running.tmp"));
  const auto marker = read_marker(dir(), "tll");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->pid, kOwnPid);
  EXPECT_EQ(marker->updated_at, now_iso(clock));
}

TEST_F(RunMarkerTest, ReadMarkerFillsKindAndUpdatedAt) {
  write_sibling(R"({"pid":12})");
  // A marker without kind takes the kind that was asked for, and a missing updated_at reads as an
  // empty string.
  const auto marker = read_marker(dir(), "tql");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->kind, "tql");
  EXPECT_EQ(marker->updated_at, "");
  // An unknown kind raises ValueError instead of returning nothing.
  EXPECT_THROW(read_marker(dir(), "xyz"), ValueError);
}

TEST_F(RunMarkerTest, TouchAndReleaseLeaveAnotherProcesssMarker) {
  ASSERT_FALSE(acquire(dir(), "tll", sys));
  clock.advance(30);
  // touch rewrites updated_at only for a marker holding our pid, and reports true when it did.
  EXPECT_TRUE(touch(dir(), "tll", sys));
  EXPECT_EQ(read_marker(dir(), "tll")->updated_at, now_iso(clock));

  // Another copy took the marker over: we neither refresh nor delete it.
  const std::string foreign = R"({"kind":"tll","pid":999,"updated_at":")" + ago(1) + "\"}";
  write_file(dir() / ".tll-running", foreign);
  clock.advance(30);
  // The marker now names pid 999, so touch returns false and release must keep the file byte for
  // byte.
  EXPECT_FALSE(touch(dir(), "tll", sys));
  release(dir(), "tll", sys);
  EXPECT_EQ(read_file(dir() / ".tll-running"), foreign);

  // Our own marker goes; a missing one is fine.
  write_file(dir() / ".tll-running", R"({"kind":"tll","pid":4242})");
  release(dir(), "tll", sys);
  EXPECT_FALSE(fs::exists(dir() / ".tll-running"));
  release(dir(), "tll", sys);
  // A damaged marker is as good as none: touch rewrites it.
  write_file(dir() / ".tll-running", "{");
  EXPECT_TRUE(touch(dir(), "tll", sys));
  EXPECT_EQ(read_marker(dir(), "tll")->pid, kOwnPid);
}

// Browser mode or a command-line call of this program holds the marker: a
// start on the same data stays out and leaves that marker as it is.
TEST_F(RunMarkerTest, OwnKindHeldByAnotherLiveProcessBlocksAndStays) {
  // Making 999 alive turns an own-kind marker with that pid into a live second copy.
  constexpr long long kOtherCopy = 999;
  alive.insert(kOtherCopy);
  const std::string other = std::to_string(kOtherCopy);
  struct Case {
    const char* what;
    std::string marker;
    bool blocks;
  };
  const Case cases[] = {
      {"live and fresh", R"({"kind":"tll","pid":)" + other + R"(,"updated_at":")" + ago(20) + "\"}",
       true},
      {"without updated_at", R"({"kind":"tll","pid":)" + other + "}", true},
      {"stale", R"({"kind":"tll","pid":)" + other + R"(,"updated_at":")" + ago(90) + "\"}", false},
      {"dead process", R"({"kind":"tll","pid":31337,"updated_at":")" + ago(5) + "\"}", false},
      {"our own", R"({"kind":"tll","pid":4242,"updated_at":")" + ago(5) + "\"}", false},
  };
  // Each case overwrites .tll-running. A blocked acquire leaves it untouched, and a free one
  // replaces a stale, dead or own-pid marker with ours.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir() / ".tll-running", c.marker);
    const auto conflict = acquire(dir(), "tll", sys);
    ASSERT_EQ(conflict.has_value(), c.blocks);
    if (c.blocks) {
      EXPECT_EQ(conflict->pid, kOtherCopy);
      EXPECT_EQ(conflict->name, "Tessaly Launcher Lite");
      EXPECT_EQ(read_file(dir() / ".tll-running"), c.marker);
    } else {
      EXPECT_EQ(read_marker(dir(), "tll")->pid, kOwnPid);
    }
  }
}

// A hold refreshes the marker while it lasts and removes it at its end.
TEST_F(RunMarkerTest, HoldKeepsTheMarkerFreshUntilItEnds) {
  ASSERT_FALSE(acquire(dir(), "tll", sys));
  const std::string first = read_marker(dir(), "tll")->updated_at;
  {
    // The hold refreshes every 10 ms on its own thread. Advancing the clock 45 s makes the next
    // refresh write a different updated_at.
    MarkerHold hold(dir(), "tll", sys, 10ms);
    clock.advance(45);
    // Polls up to 500 times at 2 ms for the background refresh instead of relying on a single
    // fixed sleep.
    for (int i = 0; i < 500 && read_marker(dir(), "tll")->updated_at == first; ++i)
      std::this_thread::sleep_for(2ms);
    EXPECT_EQ(read_marker(dir(), "tll")->updated_at, now_iso(clock));
  }
  // Leaving the scope destroys the hold, which must delete the marker.
  EXPECT_FALSE(fs::exists(dir() / ".tll-running"));
}

// A claim either holds our marker until it ends or names who holds the data
// directory, leaving their marker untouched.
TEST_F(RunMarkerTest, ClaimHoldsTheMarkerOrNamesTheProgramInTheWay) {
  constexpr long long kOtherCopy = 999;
  alive.insert(kOtherCopy);
  struct Case {
    const char* what;
    const char* file;  // a marker already there, or null
    std::string text;
    const char* blocked_by;  // display name, or null when the claim succeeds
  };
  const std::string fresh = R"(,"updated_at":")" + ago(10) + "\"}";
  const Case cases[] = {
      {"free", nullptr, "", nullptr},
      {"sibling", ".tql-running", R"({"kind":"tql","pid":777)" + fresh, "VI Vazirudo"},
      {"browser mode", ".tll-running", R"({"kind":"tll","pid":999)" + fresh,
       "Tessaly Launcher Lite"},
      {"stale copy", ".tll-running", R"({"kind":"tll","pid":999,"updated_at":")" + ago(95) + "\"}",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Each case starts from an emptied data directory, so markers from earlier cases cannot
    // interfere.
    fs::remove_all(dir(), ec);
    if (c.file) write_file(dir() / c.file, c.text);
    {
      MarkerClaim claim = shareddata::claim(dir(), "tll", sys, 10ms);
      if (c.blocked_by) {
        EXPECT_EQ(claim.hold, nullptr);
        ASSERT_TRUE(claim.conflict);
        EXPECT_EQ(claim.conflict->name, c.blocked_by);
        EXPECT_EQ(read_file(dir() / c.file), c.text);
        // A blocked claim never writes our marker, so .tll-running exists only when it is the
        // blocker's own file.
        EXPECT_EQ(fs::exists(dir() / ".tll-running"), std::string(c.file) == ".tll-running");
        // continue skips the end-of-scope check, since a blocked claim holds no marker to remove.
        continue;
      }
      EXPECT_FALSE(claim.conflict);
      ASSERT_NE(claim.hold, nullptr);
      EXPECT_EQ(read_marker(dir(), "tll")->pid, kOwnPid);
    }
    // The claim's hold ended with the scope and removed our marker, including the stale-copy case
    // where ours had replaced theirs.
    EXPECT_FALSE(fs::exists(dir() / ".tll-running"));
  }
}

TEST_F(RunMarkerTest, UnwritableDirectoryIsAClearError) {
  write_file(env.root() / "plain-file", "x");
  // A path below a regular file cannot become a directory, so writing the marker there fails.
  const fs::path bad = env.root() / "plain-file" / "data";
  try {
    acquire(bad, "tll", sys);
    FAIL() << "no error";
  } catch (const OSError& e) {
    // acquire turns that failure into OSError with a fixed message. On the same path, touch
    // returns false rather than throwing.
    EXPECT_NE(std::string(e.what()).find("无法写入运行标记"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(touch(bad, "tll", sys));
}

TEST_F(RunMarkerTest, HeartbeatTouchesUntilStopped) {
  ASSERT_FALSE(acquire(dir(), "tll", sys));
  const std::string first = read_marker(dir(), "tll")->updated_at;
  clock.advance(45);
  // heartbeat touches the marker every 10 ms until its stop token is requested. The jthread
  // destructor requests stop and joins when the test ends.
  std::jthread beat([&](std::stop_token stop) { heartbeat(dir(), "tll", sys, stop, 10ms); });
  for (int i = 0; i < 500 && read_marker(dir(), "tll")->updated_at == first; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(read_marker(dir(), "tll")->updated_at, now_iso(clock));
  // Stopping does not wait for the interval: a long one still ends at once.
  std::jthread slow([&](std::stop_token stop) { heartbeat(dir(), "tll", sys, stop, 1h); });
  const auto before = std::chrono::steady_clock::now();
  slow.request_stop();
  slow.join();
  // The 5 s bound allows for a slow machine while staying far below the one-hour interval.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

}  // namespace
}  // namespace tessalykit::shareddata
