/*
 * Checks how UTC times, built from civil fields or from Unix microseconds, turn into text. One
 * table drives both RFC 3339 writers, so the returning and the appending form have to agree. The
 * other tests cover the microsecond round trip and the compact forms, which carry no fraction.
 */
#include <gtest/gtest.h>

#include "korvanta/util/datetime.hpp"

namespace korvanta {
namespace {

struct Rfc3339Case {
  UtcDateTime t;
  const char* expected;
};

TEST(Rfc3339, WritesFractionOnlyWhenNeededWithThreeSixOrNineDigits) {
  // The last argument is in nanoseconds and picks the width: 120'000'000 fits milliseconds and
  // gives .120, 1000 needs six digits, 1 needs nine. Years outside 0 to 9999 carry a sign.
  const Rfc3339Case cases[] = {
      {UtcDateTime::from_civil(2024, 3, 9, 8, 30, 0), "2024-03-09T08:30:00Z"},
      {UtcDateTime::from_civil(2024, 3, 9, 8, 30, 0, 120'000'000), "2024-03-09T08:30:00.120Z"},
      {UtcDateTime::from_civil(2024, 3, 9, 8, 30, 0, 123'456'000), "2024-03-09T08:30:00.123456Z"},
      {UtcDateTime::from_civil(2024, 3, 9, 8, 30, 0, 1), "2024-03-09T08:30:00.000000001Z"},
      {UtcDateTime::from_civil(2024, 3, 9, 8, 30, 0, 1000), "2024-03-09T08:30:00.000001Z"},
      {UtcDateTime::from_civil(1970, 1, 1), "1970-01-01T00:00:00Z"},
      {UtcDateTime::from_unix_micros(-1), "1969-12-31T23:59:59.999999Z"},
      {UtcDateTime::from_civil(2000, 2, 29, 23, 59, 59), "2000-02-29T23:59:59Z"},
      {UtcDateTime::from_civil(0, 1, 1), "0000-01-01T00:00:00Z"},
      {UtcDateTime::from_civil(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
      {UtcDateTime::from_civil(10000, 1, 1), "+10000-01-01T00:00:00Z"},
      {UtcDateTime::from_civil(-1, 12, 31), "-0001-12-31T00:00:00Z"},
      {UtcDateTime::from_civil(294276, 12, 31, 23, 59, 59, 999'999'000), "+294276-12-31T23:59:59.999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_rfc3339(c.t), c.expected);
    // The prefix shows that appending keeps what the string held.
    std::string after = "at ";
    append_rfc3339(after, c.t);
    EXPECT_EQ(after, std::string("at ") + c.expected);
  }
}

TEST(UtcDateTime, MicrosRoundTripIncludingNegative) {
  // Negative counts need flooring: -1 belongs to the second before 1970, not to second 0.
  for (std::int64_t us : {0LL, 1LL, -1LL, 1'700'000'000'123'456LL, -946'684'800'000'001LL}) {
    EXPECT_EQ(UtcDateTime::from_unix_micros(us).unix_micros(), us);
  }
}

TEST(SigningFormats, CompactAndDateStamp) {
  // The 999 nanoseconds must vanish from both forms.
  const auto t = UtcDateTime::from_civil(2013, 5, 24, 0, 0, 0, 999);
  EXPECT_EQ(format_compact_datetime(t), "20130524T000000Z");
  EXPECT_EQ(format_date_stamp(t), "20130524");
}

}  // namespace
}  // namespace korvanta
