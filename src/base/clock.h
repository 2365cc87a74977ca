#pragma once

// Time as the store writes and reads it. The clock is a seam: the store takes one in its
// constructor so tests can stand at any instant.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lanjian {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

[[nodiscard]] TimePoint system_now();

// YYYY-MM-DDTHH:MM:SS.mmmZ in UTC (24 characters), the form of every stored timestamp.
[[nodiscard]] std::string format_timestamp(TimePoint time);
// YYYY-MM-DD in UTC.
[[nodiscard]] std::string format_date(TimePoint time);
// YYYY-MM-DD_HH-MM-SS-nnnnnnnnn in UTC, nanoseconds of the second zero-padded.
[[nodiscard]] std::string format_precise_name(TimePoint time);

// An instant as whole seconds since the epoch and the nanoseconds after them. Unlike
// TimePoint (nanoseconds in 64 bits, about 1678 to 2262) it holds every year a date-time
// text can name.
struct Instant {
  std::chrono::sys_seconds seconds;
  std::chrono::nanoseconds nanoseconds;  // 0 to 999,999,999

  auto operator<=>(const Instant&) const = default;
};

[[nodiscard]] Instant instant_of(TimePoint time);

// Any RFC 3339 date-time: "T", "t" or a space between date and time, optional fraction,
// "Z", "z" or a numeric offset. Nothing when the text is not one.
[[nodiscard]] std::optional<Instant> parse_rfc3339(std::string_view text);

// The time from `from` to `to` in whole seconds, truncated toward zero.
[[nodiscard]] std::int64_t whole_seconds_between(Instant from, Instant to);

}  // namespace lanjian
