/*
 * Tests the timestamp formats, parse_rfc3339, whole_seconds_between and new_uuid. Times are built
 * from sample_time, a fixed instant whose fraction formats as .123. Parsed results are compared
 * through instant_of as Instant values, which hold whole seconds and a nanosecond part separately.
 * The format cases show that the text has a fixed width, so its order as text follows its order in
 * time.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <vector>

#include "base/uuid.h"
#include "support/fake_clock.h"

namespace lanjian {
namespace {

using namespace std::chrono;
using testing::sample_time;

TEST(Timestamp, FormatsUtcWithThreeFractionDigits) {
  struct Case {
    const char* name;
    TimePoint time;
    const char* text;
  };
  // Formatting drops anything below a millisecond toward earlier time: one millisecond before the
  // epoch prints as .999 of the previous second.
  const Case cases[] = {
      {"sample", sample_time(), "2025-03-05T08:09:10.123Z"},
      {"epoch", TimePoint{}, "1970-01-01T00:00:00.000Z"},
      {"sub-millisecond part truncated", sample_time() + microseconds(999),
       "2025-03-05T08:09:10.123Z"},
      {"last millisecond of a year",
       sys_days(year{1999} / December / 31) + hours(23) + minutes(59) + seconds(59) +
           milliseconds(999),
       "1999-12-31T23:59:59.999Z"},
      {"leap day", sys_days(year{2024} / February / 29) + hours(12), "2024-02-29T12:00:00.000Z"},
      {"before the epoch", TimePoint{} - milliseconds(1), "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = format_timestamp(c.time);
    EXPECT_EQ(text, c.text);
    // Every case is 24 characters long, whatever the year or the fraction.
    EXPECT_EQ(text.size(), 24u);
  }
}

TEST(Timestamp, SameMillisecondIsEqualTextAndLaterSortsAfter) {
  // 500 microseconds later is still the same millisecond, so the text is equal.
  EXPECT_EQ(format_timestamp(sample_time()), format_timestamp(sample_time() + microseconds(500)));
  std::vector<TimePoint> times;
  // Steps from one millisecond up to 400 days each change a different field, and the fixed width
  // makes text order match time order.
  for (const milliseconds step : {milliseconds(1), milliseconds(seconds(1)), milliseconds(hours(1)),
                                  milliseconds(hours(24 * 40)), milliseconds(hours(24 * 400))}) {
    times.push_back(sample_time() + step);
  }
  std::vector<std::string> texts;
  for (const auto t : times) texts.push_back(format_timestamp(t));
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
}

TEST(Timestamp, OtherTimeNames) {
  const TimePoint time = sample_time() + nanoseconds(456'789);
  EXPECT_EQ(format_date(time), "2025-03-05");
  // The precise name keeps all nine fraction digits: 123 milliseconds plus 456,789 nanoseconds
  // gives 123456789.
  EXPECT_EQ(format_precise_name(time), "2025-03-05_08-09-10-123456789");
}

TEST(ParseRfc3339, AcceptedForms) {
  // base is the sample with its 123 milliseconds removed, so it is a whole second.
  const TimePoint base = sample_time() - milliseconds(123);  // 2025-03-05T08:09:10Z
  struct Case {
    const char* text;
    TimePoint time;
  };
  // Lowercase t and z and a space separator are accepted, and a one-digit fraction means 100 ms;
  // digits past the ninth are dropped. An offset is subtracted, so 10:09:10+02:00 and
  // 02:39:10-05:30 are both 08:09:10 UTC. A seconds field of 60 rolls into the next minute, giving
  // base plus 50 seconds.
  const Case cases[] = {
      {"2025-03-05T08:09:10Z", base},
      {"2025-03-05t08:09:10z", base},
      {"2025-03-05 08:09:10Z", base},
      {"2025-03-05T08:09:10.123Z", base + milliseconds(123)},
      {"2025-03-05T08:09:10.1Z", base + milliseconds(100)},
      {"2025-03-05T08:09:10.000000001Z", base + nanoseconds(1)},
      {"2025-03-05T08:09:10.1234567891234Z", base + nanoseconds(123'456'789)},
      {"2025-03-05T10:09:10+02:00", base},
      {"2025-03-05T02:39:10-05:30", base},
      {"2025-03-05T08:09:10.5+00:00", base + milliseconds(500)},
      {"2025-03-05T08:09:10-00:00", base},
      {"2025-03-04T23:59:10-08:10", base},
      {"2025-03-05T08:09:60Z", base + seconds(50)},
      {"2024-02-29T00:00:00Z", sys_days(year{2024} / February / 29)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, instant_of(c.time));
  }
}

// Years outside what the system clock's type can hold still read exactly.
TEST(ParseRfc3339, YearsFarFromToday) {
  struct Case {
    const char* text;
    sys_seconds seconds;
    nanoseconds part;
  };
  // The last case's -23:59 offset carries the result into the next day, past the four-digit years,
  // and it still comes out exact to the nanosecond.
  const Case cases[] = {
      {"0000-01-01T00:00:00Z", sys_days(year{0} / January / 1), nanoseconds(0)},
      {"1000-03-01T12:00:00.25+12:00", sys_days(year{1000} / March / 1), milliseconds(250)},
      {"2500-06-30T00:00:01Z", sys_days(year{2500} / June / 30) + seconds(1), nanoseconds(0)},
      {"9999-12-31T23:59:59.999999999-23:59",
       sys_days(year{10000} / January / 1) + hours(23) + minutes(58) + seconds(59),
       nanoseconds(999'999'999)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->seconds, c.seconds);
    EXPECT_EQ(parsed->nanoseconds, c.part);
  }
}

TEST(WholeSecondsBetween, TruncatesTowardZero) {
  const sys_seconds base = sys_days(year{2025} / March / 5);
  struct Case {
    const char* name;
    Instant from;
    Instant to;
    std::int64_t seconds;
  };
  // Partial seconds are dropped toward zero in both directions: 4.8 seconds gives 4 and -4.8 gives
  // -4.
  const Case cases[] = {
      {"equal", {base, milliseconds(5)}, {base, milliseconds(5)}, 0},
      {"under a second forward",
       {base, milliseconds(900)},
       {base + seconds(1), milliseconds(899)},
       0},
      {"exactly a second", {base, milliseconds(900)}, {base + seconds(1), milliseconds(900)}, 1},
      {"4.8 seconds", {base, milliseconds(500)}, {base + seconds(5), milliseconds(300)}, 4},
      {"-4.8 seconds", {base + seconds(5), milliseconds(300)}, {base, milliseconds(500)}, -4},
      {"under a second back", {base + seconds(1), milliseconds(1)}, {base, milliseconds(2)}, 0},
      {"thousands of years",
       {sys_days(year{0} / January / 1), nanoseconds(0)},
       {sys_days(year{9999} / January / 1), nanoseconds(0)},
       (sys_days(year{9999} / January / 1) - sys_days(year{0} / January / 1)) / seconds(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(whole_seconds_between(c.from, c.to), c.seconds);
  }
}

TEST(ParseRfc3339, ReadsBackWhatTheStoreWrites) {
  const TimePoint time = sample_time();
  // What format_timestamp writes parses back to the same instant, since the sample has no part
  // below a millisecond.
  EXPECT_EQ(parse_rfc3339(format_timestamp(time)), instant_of(time));
}

TEST(ParseRfc3339, Rejects) {
  // Rejected: a missing seconds field or zone, an empty fraction, offsets without a colon or
  // without minutes, offsets of 24 hours or 60 minutes, surrounding spaces, a doubled zone,
  // impossible months, days, hours and minutes, a second of 61, other separators, years that are
  // not four digits, and a letter among the digits.
  const char* cases[] = {
      "",
      "yesterday",
      "2025-03-05",
      "2025-03-05T08:09Z",
      "2025-03-05T08:09:10",
      "2025-03-05X08:09:10Z",
      "2025-03-05T08:09:10.Z",
      "2025-03-05T08:09:10.123",
      "2025-03-05T08:09:10+0200",
      "2025-03-05T08:09:10+02",
      "2025-03-05T08:09:10+24:00",
      "2025-03-05T08:09:10+02:60",
      "2025-03-05T08:09:10Z ",
      " 2025-03-05T08:09:10Z",
      "2025-03-05T08:09:10ZZ",
      "2025-13-05T08:09:10Z",
      "2025-00-05T08:09:10Z",
      "2025-02-29T08:09:10Z",
      "2025-04-31T08:09:10Z",
      "2025-03-05T24:00:00Z",
      "2025-03-05T08:60:00Z",
      "2025-03-05T08:09:61Z",
      "2025/03/05T08:09:10Z",
      "25-03-05T08:09:10Z",
      "2025-3-05T08:09:10Z",
      "+025-03-05T08:09:10Z",
      "2025-03-05T08:09:1aZ",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339(text));
  }
}

TEST(Uuid, RandomVersionFourInLowercase) {
  // Version digit 4 and a variant digit from 8 to b, lowercase only.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // All 200 ids differ.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace lanjian
