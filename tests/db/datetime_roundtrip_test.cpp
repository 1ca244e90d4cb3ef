#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "korvanta/db/clip_repository.hpp"

namespace korvanta::db {
namespace {

class DateTimeRoundTrip : public SchemaDb {};

// The test server runs with a time zone far from UTC; values must not move.
TEST_F(DateTimeRoundTrip, UtcAndMicrosecondsSurviveWhateverTheServerTimeZone) {
  auto tz = pool_->fetch(Query("SELECT current_setting('TimeZone') AS tz"));
  ASSERT_TRUE(tz.ok());
  const auto zone = (*tz)[0].text("tz");
  ASSERT_TRUE(zone.ok());
  EXPECT_NE(*zone, "UTC") << "the test server should run in another zone to prove the point";

  const UtcDateTime cases[] = {
      UtcDateTime::from_civil(2024, 12, 31, 23, 59, 59, 999'999'000),
      UtcDateTime::from_civil(1999, 1, 1, 0, 0, 0, 1000),
      UtcDateTime::from_civil(1969, 7, 20, 20, 17, 40),
      UtcDateTime::from_civil(2030, 6, 1, 8, 30, 0, 120'000'000),
  };
  int n = 0;
  for (const auto& t : cases) {
    auto clip = new_clip("t" + std::to_string(n++), "org");
    clip.timestamp = t;
    auto saved = save_clipboard_entry(*pool_, clip);
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    EXPECT_EQ(saved->timestamp, t) << to_rfc3339(t);
    // The server sees the same instant.
    Query q(
        "SELECT to_char(timestamp AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US') AS utc "
        "FROM clipboard_entries WHERE id = $1");
    q.bind(saved->id);
    auto rows = pool_->fetch(q);
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    const auto text = (*rows)[0].text("utc");
    ASSERT_TRUE(text.ok());
    auto expected = to_rfc3339(UtcDateTime{t.seconds, 0});
    expected.pop_back();  // "Z"
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06u", t.nanos / 1000);
    EXPECT_EQ(*text, expected + frac);
  }
}

TEST_F(DateTimeRoundTrip, NanosecondsAreTruncatedToTheServersMicroseconds) {
  auto clip = new_clip("ns", "org");
  clip.timestamp = UtcDateTime::from_civil(2024, 1, 1, 0, 0, 0, 123'456'789);
  auto saved = save_clipboard_entry(*pool_, clip);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->timestamp.nanos, 123'456'000u);
  EXPECT_EQ(to_rfc3339(saved->timestamp), "2024-01-01T00:00:00.123456Z");
}

TEST_F(DateTimeRoundTrip, ExtremeInstantsOfTheServerDecodeAndBindBack) {
  struct Case {
    std::string literal;
    std::string rfc3339;
  };
  const Case cases[] = {
      {"294276-12-31 23:59:59.999999+00", "+294276-12-31T23:59:59.999999Z"},
      {"294247-01-10 04:00:54.775807+00", "+294247-01-10T04:00:54.775807Z"},
      {"4713-11-24 00:00:00+00 BC", "-4712-11-24T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto rows = pool_->fetch(Query("SELECT '" + c.literal + "'::timestamptz AS t"));
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    const auto t = (*rows)[0].datetime("t");
    ASSERT_TRUE(t.ok()) << t.error().text();
    EXPECT_EQ(to_rfc3339(*t), c.rfc3339) << c.literal;
    Query back("SELECT $1 = '" + c.literal + "'::timestamptz AS same");
    back.bind(*t);
    auto same = pool_->fetch(back);
    ASSERT_TRUE(same.ok()) << same.error().text();
    EXPECT_TRUE(*(*same)[0].boolean("same")) << c.literal;
  }
}

TEST_F(DateTimeRoundTrip, InstantBeyondSixtyFourBitMicrosecondsIsRefusedBeforeSending) {
  Query q("SELECT $1::timestamptz AS t");
  q.bind(UtcDateTime::from_civil(300000, 1, 1));
  auto r = pool_->fetch(q);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "error occurred while encoding a value: parameter $1: date-time out of range");
}

}  // namespace
}  // namespace korvanta::db
