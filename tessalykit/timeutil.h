#pragma once
// Time: an injectable clock, local ISO 8601 text for the data files, and one
// ISO 8601 parser for every reader.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessalykit {

using SystemTime = std::chrono::system_clock::time_point;

// The clock every component asks for the time, so tests can set it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
  // Seconds on a monotonic clock (never jumps with the wall clock).
  virtual double monotonic() const = 0;
};

// The real clock.
const Clock& system_clock();

// A clock that stands still until a test moves it. Thread-safe.
class ManualClock : public Clock {
 public:
  explicit ManualClock(SystemTime start = std::chrono::system_clock::now(), double mono = 1000.0)
      : wall_(start.time_since_epoch().count()), mono_(mono) {}
  SystemTime now() const override { return SystemTime(SystemTime::duration(wall_.load())); }
  double monotonic() const override { return mono_.load(); }
  void set(SystemTime t) { wall_ = t.time_since_epoch().count(); }
  // Moves both the wall clock and the monotonic clock.
  void advance(double seconds);
  // Moves only the wall clock (a change of the system time).
  void shift_wall(double seconds);

 private:
  std::atomic<SystemTime::duration::rep> wall_;
  std::atomic<double> mono_;
};

// A broken-down date-time as written in ISO 8601, with the offset when the text
// had one.
struct IsoDateTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
  std::optional<int> offset_seconds;  // absent: local time
  bool has_time = false;              // false for a bare date

  // The instant; without an offset the local time zone applies.
  SystemTime instant() const;
};

// Parses "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS", with optional
// fractional seconds, a space instead of "T", and an offset "+HH:MM", "+HHMM",
// "+HH" or "Z". Impossible dates and times (Feb 30, hour 25) are refused.
std::optional<IsoDateTime> parse_iso_fields(std::string_view text);
// The instant of such a text (local time when it has no offset).
std::optional<SystemTime> parse_iso(std::string_view text);

// Local time with its UTC offset, to the second: "2026-12-16T07:30:00+01:00".
std::string now_iso(const Clock& clock = system_clock());
std::string format_iso_local(SystemTime t);
// Local time without offset, to the second: "2026-12-16T07:30:00".
std::string format_iso_naive_local(SystemTime t);
// Local time with fractional seconds and no offset (the start-up error report).
std::string format_iso_local_micro(SystemTime t);
// strftime of the local time.
std::string format_local(SystemTime t, const char* pattern);

// Local calendar helpers.
struct LocalParts {
  int year, month, day, hour, minute, second, weekday;  // weekday: Monday 0 .. Sunday 6
  long utc_offset_seconds;
};
LocalParts local_parts(SystemTime t);
// The instant of a local wall time (the usual DST rules of mktime apply).
SystemTime from_local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Whole-day arithmetic on calendar dates.
struct Date {
  int year = 1970, month = 1, day = 1;
  auto operator<=>(const Date&) const = default;
  static std::optional<Date> parse(std::string_view yyyy_mm_dd);  // exactly "YYYY-MM-DD"
  static Date today(const Clock& clock = system_clock());
  static Date of(SystemTime t);  // the local date of an instant
  static bool valid(int year, int month, int day);
  std::string iso() const;  // "YYYY-MM-DD"
  Date plus_days(int days) const;
  int weekday() const;  // Monday 0 .. Sunday 6
  Date monday() const;  // the Monday of its week
  long days_since_epoch() const;
};

}  // namespace tessalykit
