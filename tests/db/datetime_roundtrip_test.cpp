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
    Query q("SELECT to_char(timestamp AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US') AS utc "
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

}  // namespace
}  // namespace korvanta::db
