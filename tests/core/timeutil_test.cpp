/*
 * Tests the time helpers: parsing ISO text into instants and fields, now_iso output, ManualClock,
 * and Date arithmetic. TimeZone sets TZ and calls tzset so local-time conversions use a fixed
 * zone, and it restores the previous state when destroyed. A second TimeZone in the same test
 * switches zone partway through; destructors run in reverse order, so the outer state comes back
 * last.
 */
#include "tessalykit/timeutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace tessalykit {
namespace {

// Runs a test body in a fixed time zone.
class TimeZone {
 public:
  // Records whether TZ was set at all, so that an unset TZ is unset again afterwards rather than
  // set to an empty value.
  explicit TimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    if (old) old_ = old;
    had_ = old != nullptr;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

using std::chrono::seconds;

TEST(Time, ParsesTheIsoFormsInUse) {
  TimeZone tz("Asia/Shanghai");
  const SystemTime utc_noon = SystemTime(seconds(1767614400));  // 2026-01-05T12:00:00Z
  struct Case {
    const char* text;
    std::optional<SystemTime> expected;
  };
  // Worked example: every offset form names the same instant. "20:00" with +08:00, "20:00" without
  // an offset in the Shanghai zone, and "11:00" at -01:00 all give noon UTC. An impossible day, an
  // hour above 23, a dangling sign, a word, or a one-digit month or day each give nullopt.
  const Case cases[] = {
      {"2026-01-05T12:00:00Z", utc_noon},
      {"2026-01-05T20:00:00+08:00", utc_noon},
      {"2026-01-05T20:00:00+0800", utc_noon},
      {"2026-01-05T20:00:00", utc_noon},  // no offset: local time
      {"2026-01-05 20:00", utc_noon},
      {"2026-01-05T12:00:00.250Z", utc_noon + std::chrono::milliseconds(250)},
      {"2026-01-05T11:00:00-01:00", utc_noon},
      {"2026-02-30T10:00:00", std::nullopt},
      {"2026-01-05T25:00:00", std::nullopt},
      {"2026-01-05T10:00:00+", std::nullopt},
      {"yesterday", std::nullopt},
      {"2026-1-5", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_iso(c.text), c.expected) << c.text;
  }
  // A bare date parses with has_time false and no offset.
  auto bare = parse_iso_fields("2026-01-05");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_time);
  EXPECT_FALSE(bare->offset_seconds);
}

TEST(Time, NowIsoIsLocalWithOffset) {
  TimeZone tz("Asia/Shanghai");
  ManualClock clock(SystemTime(seconds(1767614400)));
  EXPECT_EQ(now_iso(clock), "2026-01-05T20:00:00+08:00");
  TimeZone tz2("America/New_York");
  // The same instant is printed with -05:00 once the zone changes. Parsing now_iso's output
  // returns the exact instant.
  EXPECT_EQ(now_iso(clock), "2026-01-05T07:00:00-05:00");
  EXPECT_EQ(parse_iso(now_iso(clock)), clock.now());
}

TEST(Time, ManualClockMovesWallAndMonotonicApart) {
  // The second argument starts the monotonic reading at 50. advance moves both readings by 10,
  // while shift_wall moves only the wall time.
  ManualClock clock(SystemTime(seconds(1000)), 50.0);
  clock.advance(10);
  EXPECT_EQ(clock.now(), SystemTime(seconds(1010)));
  EXPECT_DOUBLE_EQ(clock.monotonic(), 60.0);
  clock.shift_wall(-3600);
  EXPECT_DOUBLE_EQ(clock.monotonic(), 60.0);
}

TEST(Time, DateArithmetic) {
  const Date d = *Date::parse("2026-12-31");
  EXPECT_EQ(d.plus_days(1).iso(), "2027-01-01");
  EXPECT_EQ(d.weekday(), 3);  // a Thursday
  EXPECT_EQ(d.monday().iso(), "2026-12-28");
  // One day back from the first of March in a leap year lands on the 29th, while the 29th of
  // February in a common year fails to parse.
  EXPECT_EQ(Date::parse("2028-03-01")->plus_days(-1).iso(), "2028-02-29");
  EXPECT_FALSE(Date::parse("2027-02-29"));
  EXPECT_FALSE(Date::parse("2027-2-1"));
}

}  // namespace
}  // namespace tessalykit
