/*
 * Supplies the time through Clock, with RealClock behind system_clock() and ManualClock for tests,
 * and converts instants to local ISO 8601 text and back. parse_iso_fields checks text field by
 * field and keeps any offset; IsoDateTime::instant then uses pure calendar arithmetic when an
 * offset is present and mktime for the local zone when not. Date works on a day count since
 * 1970-01-01 through days_from_civil and civil_from_days, so no time zone or DST enters whole-day
 * arithmetic.
 */
#include "tessalykit/timeutil.h"

#include <cstdio>
#include <ctime>

namespace tessalykit {
namespace {

class RealClock : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  double monotonic() const override {
    // Seconds from the steady clock's own epoch, meaningful only as differences between calls.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

std::tm local_tm(SystemTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // The reentrant call keeps concurrent conversions from sharing one static result.
  localtime_r(&secs, &tm);
  return tm;
}

std::string offset_text(long offset) {
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[48];
  // Seconds become ±HH:MM: -19800 gives "-05:30", 0 gives "+00:00"; leftover seconds are dropped.
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
  return buf;
}

// Reads exactly n ASCII digits at pos, with no sign; out is left untouched on failure.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
long days_from_civil(int y, int m, int d) {
  // Years start in March so the leap day ends the year. For 2000-03-01: y stays 2000, era 5, yoe
  // 0, doy 0, so 5 * 146097 - 719468 = 11017.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

Date civil_from_days(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long y = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March (mp 0), so January and February (mp 10, 11) move into the
  // following year.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Date{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

}  // namespace

const Clock& system_clock() {
  static const RealClock clock;
  return clock;
}

void ManualClock::advance(double seconds) {
  shift_wall(seconds);
  double m = mono_.load();
  // The compare-exchange loop adds atomically under concurrent advance calls; wall and monotonic
  // move in two steps, so a reader in between sees only the wall change.
  while (!mono_.compare_exchange_weak(m, m + seconds)) {
  }
}

void ManualClock::shift_wall(double seconds) {
  // Fractions finer than a system_clock tick are dropped before the atomic add.
  const auto delta =
      std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(seconds));
  wall_ += delta.count();
}

bool Date::valid(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 is not, so 1900-02-29 is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int max = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= max;
}

std::optional<Date> Date::parse(std::string_view s) {
  Date d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!digits(s, 0, 4, d.year) || !digits(s, 5, 2, d.month) || !digits(s, 8, 2, d.day))
    return std::nullopt;
  if (!valid(d.year, d.month, d.day)) return std::nullopt;
  return d;
}

Date Date::of(SystemTime t) {
  const std::tm tm = local_tm(t);
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

Date Date::today(const Clock& clock) {
  return of(clock.now());
}

std::string Date::iso() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

long Date::days_since_epoch() const {
  return days_from_civil(year, month, day);
}

Date Date::plus_days(int days) const {
  return civil_from_days(days_since_epoch() + days);
}

int Date::weekday() const {
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  const long z = days_since_epoch();
  // Adding 7 keeps earlier days non-negative: z = -1 gives (-1 + 7 + 3) % 7 = 2, a Wednesday.
  return static_cast<int>(((z % 7) + 7 + 3) % 7);
}

Date Date::monday() const {
  return plus_days(-weekday());
}

SystemTime IsoDateTime::instant() const {
  if (offset_seconds) {
    const long days = days_from_civil(year, month, day);
    const long long secs =
        static_cast<long long>(days) * 86400 + hour * 3600 + minute * 60 + second - *offset_seconds;
    return SystemTime(std::chrono::seconds(secs)) + std::chrono::microseconds(microsecond);
  }
  return from_local(year, month, day, hour, minute, second) +
         std::chrono::microseconds(microsecond);
}

std::optional<IsoDateTime> parse_iso_fields(std::string_view s) {
  IsoDateTime r;
  // Surrounding blanks are tolerated; everything else must be exact.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  // Date::parse demands exactly ten characters, so short text such as "2024" fails here.
  auto date = Date::parse(s.substr(0, 10));
  if (!date) return std::nullopt;
  r.year = date->year;
  r.month = date->month;
  r.day = date->day;
  if (s.size() == 10) return r;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  std::size_t p = 11;
  if (s.size() < p + 5 || !digits(s, p, 2, r.hour) || s[p + 2] != ':' ||
      !digits(s, p + 3, 2, r.minute))
    return std::nullopt;
  p += 5;
  // Seconds are optional and a fraction is sought only after them, so "12:30.5" is refused.
  if (p < s.size() && s[p] == ':') {
    if (!digits(s, p + 1, 2, r.second)) return std::nullopt;
    p += 3;
    if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
      ++p;
      int frac = 0;
      int n = 0;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        // Only six fraction digits count and shorter ones are padded: ".5" gives 500000,
        // ".1234567" gives 123456.
        if (n < 6) frac = frac * 10 + (s[p] - '0');
        ++n;
        ++p;
      }
      if (n == 0) return std::nullopt;
      for (int k = n; k < 6; ++k)
        frac *= 10;
      r.microsecond = frac;
    }
  }
  // A leap second :60 and hour 24 are refused here.
  if (r.hour > 23 || r.minute > 59 || r.second > 59) return std::nullopt;
  r.has_time = true;
  if (p == s.size()) return r;
  if (s[p] == 'Z' || s[p] == 'z') {
    if (p + 1 != s.size()) return std::nullopt;
    r.offset_seconds = 0;
    return r;
  }
  if (s[p] != '+' && s[p] != '-') return std::nullopt;
  const int sign = s[p] == '-' ? -1 : 1;
  int oh = 0;
  int om = 0;
  if (!digits(s, p + 1, 2, oh)) return std::nullopt;
  std::size_t q = p + 3;
  // Minutes are optional after +HH, with or without a colon: "+05" gives 18000, "+0530" and
  // "+05:30" give 19800.
  if (q < s.size()) {
    if (s[q] == ':') ++q;
    if (!digits(s, q, 2, om)) return std::nullopt;
    q += 2;
  }
  if (q != s.size() || oh > 23 || om > 59) return std::nullopt;
  r.offset_seconds = sign * (oh * 3600 + om * 60);
  return r;
}

std::optional<SystemTime> parse_iso(std::string_view text) {
  auto fields = parse_iso_fields(text);
  if (!fields) return std::nullopt;
  return fields->instant();
}

LocalParts local_parts(SystemTime t) {
  const std::tm tm = local_tm(t);
  // tm_wday counts from Sunday 0, so adding 6 modulo 7 makes Monday 0 and Sunday 6.
  return LocalParts{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,           tm.tm_hour,
                    tm.tm_min,         tm.tm_sec,     (tm.tm_wday + 6) % 7, tm.tm_gmtoff};
}

SystemTime from_local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether DST is in force at that wall time.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string format_local(SystemTime t, const char* pattern) {
  const std::tm tm = local_tm(t);
  char buf[128];
  // strftime returns 0 when the text would not fit 128 bytes, giving an empty string.
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string format_iso_naive_local(SystemTime t) {
  return format_local(t, "%Y-%m-%dT%H:%M:%S");
}

std::string format_iso_local(SystemTime t) {
  const std::tm tm = local_tm(t);
  // tm_gmtoff is the offset at that instant, so the suffix follows DST.
  return format_iso_naive_local(t) + offset_text(tm.tm_gmtoff);
}

std::string format_iso_local_micro(SystemTime t) {
  // The tick count modulo one second gives the sub-second part, printed as six digits.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()) %
                      std::chrono::seconds(1);
  char buf[32];
  std::snprintf(buf, sizeof buf, ".%06ld", static_cast<long>(micros.count()));
  return format_iso_naive_local(t) + buf;
}

std::string now_iso(const Clock& clock) {
  return format_iso_local(clock.now());
}

}  // namespace tessalykit
