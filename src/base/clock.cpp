/*
 * Converts between system-clock time points and the UTC texts the store uses, and parses RFC 3339
 * date-times into Instant. The three formatters share civil(), which splits a time point into
 * calendar date and time of day with the chrono calendar types. The parser reads fixed positions
 * with digits(), then an optional fraction and a required zone. whole_seconds_between combines the
 * seconds and nanoseconds of two Instants, truncating toward zero.
 */
#include "base/clock.h"

#include <cstdio>

namespace lanjian {
namespace {

using namespace std::chrono;

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  long long nanoseconds;
};

Civil civil(TimePoint time) {
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  // floor rather than truncation, so a time before 1970 falls in the previous day with a
  // non-negative time of day: one second before the epoch gives 1969-12-31 and 23:59:59.
  const auto day_point = floor<days>(sys_time<nanoseconds>(since_epoch));
  const year_month_day date{day_point};
  const auto in_day = sys_time<nanoseconds>(since_epoch) - day_point;
  const auto secs = duration_cast<seconds>(in_day).count();
  return Civil{static_cast<int>(date.year()),         static_cast<unsigned>(date.month()),
               static_cast<unsigned>(date.day()),     static_cast<unsigned>(secs / 3600),
               static_cast<unsigned>(secs / 60 % 60), static_cast<unsigned>(secs % 60),
               (in_day - seconds(secs)).count()};
}

// Reads exactly count decimal digits starting at at; fails when the text is too short or any of
// them is not a digit, possibly with value partly written.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

TimePoint system_now() {
  return system_clock::now();
}

std::string format_timestamp(TimePoint time) {
  const Civil c = civil(time);
  char text[64];
  // Milliseconds are truncated, not rounded: 999,999,999 ns prints as .999.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03lldZ", c.year, c.month, c.day,
                c.hour, c.minute, c.second, c.nanoseconds / 1'000'000);
  return text;
}

std::string format_date(TimePoint time) {
  const Civil c = civil(time);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", c.year, c.month, c.day);
  return text;
}

std::string format_precise_name(TimePoint time) {
  const Civil c = civil(time);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u_%02u-%02u-%02u-%09lld", c.year, c.month, c.day,
                c.hour, c.minute, c.second, c.nanoseconds);
  return text;
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The leading digits() call checks its own bounds, and the size check of 19 comes before the
  // separator reads at positions 4 to 16.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // A leap second (60) is accepted as RFC 3339 allows and folds into the next second.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::size_t at = 19;
  long long fraction_ns = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first_digit = at;
    // Each fraction digit is weighted by a power of ten falling from 0.1 s: ".5" gives 500,000,000
    // ns. From the tenth digit on the scale is 0, so extra digits are accepted but add nothing.
    long long scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction_ns += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first_digit) return std::nullopt;
  }

  // A zone is required; text that ends after the seconds or the fraction is refused.
  if (at >= text.size()) return std::nullopt;
  seconds offset{0};
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int offset_hours, offset_minutes;
    // The offset must be exactly sign, HH, colon, MM; the at + 3 test guards the read of the
    // colon.
    if (!digits(text, at + 1, 2, offset_hours) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
      return std::nullopt;
    }
    offset = hours(offset_hours) + minutes(offset_minutes);
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  // Subtracting the offset turns local time into UTC: 10:00+02:00 becomes 08:00Z.
  const sys_seconds whole =
      sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - offset;
  return Instant{whole, nanoseconds(fraction_ns)};
}

Instant instant_of(TimePoint time) {
  const auto whole = floor<seconds>(time);
  return Instant{whole, duration_cast<nanoseconds>(time - whole)};
}

std::int64_t whole_seconds_between(Instant from, Instant to) {
  std::int64_t whole = (to.seconds - from.seconds).count();
  const nanoseconds part = to.nanoseconds - from.nanoseconds;
  // When the two parts differ in sign, the whole count overstates the gap by one: from 1.8 s to
  // 3.2 s, whole is 2 and part is -0.6 s, giving 1.
  if (whole > 0 && part < nanoseconds::zero()) --whole;
  if (whole < 0 && part > nanoseconds::zero()) ++whole;
  return whole;
}

}  // namespace lanjian
