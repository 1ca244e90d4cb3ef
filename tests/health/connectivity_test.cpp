// The health check's body and its outcomes, with stand-in stores and a fixed clock.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvanta/health/connectivity.hpp"

namespace korvanta::health {
namespace {

// The fraction is shown in groups of three digits, as few as lose nothing: none, 3, 6 or 9.
TEST(HealthCheckBody, TimeEndsWithZeroOffsetAndShowsOnlyNeededFractionDigits) {
  struct Case {
    std::uint32_t nanos;
    const char* expected;
  };
  // 120'000'000 ns is .120 and not .12, because groups stay whole; 1'000 ns is one microsecond and
  // needs six digits; 1 ns needs all nine.
  const std::vector<Case> cases{
      {.nanos = 0, .expected = "2024-05-01T10:20:30+00:00"},
      {.nanos = 120'000'000, .expected = "2024-05-01T10:20:30.120+00:00"},
      {.nanos = 1'000, .expected = "2024-05-01T10:20:30.000001+00:00"},
      {.nanos = 123'456'789, .expected = "2024-05-01T10:20:30.123456789+00:00"},
      {.nanos = 1, .expected = "2024-05-01T10:20:30.000000001+00:00"},
  };
  for (const auto& c : cases) {
    const auto t = UtcDateTime::from_civil(2024, 5, 1, 10, 20, 30, c.nanos);
    EXPECT_EQ(rfc3339_utc_offset(t), c.expected);
    EXPECT_EQ(health_check_body(t), std::string("korvanta-r2-ok ") + c.expected);
  }
}

// A store in memory that records what was asked of it; `answer` replaces what it hands back.
struct FakeStore {
  // Each call with its key, and for a PUT its content type, in the order made.
  std::vector<std::string> calls;
  std::map<std::string, r2::Bytes> objects;
  // When set, a download returns these bytes whatever was uploaded, which plays a store that gives
  // back something else.
  std::optional<r2::Bytes> answer;
  // When set, an upload is recorded but fails with this text and stores nothing.
  std::optional<std::string> put_error;

  // The lambdas point at this object, so the store must outlive the ports made from it.
  HealthCheckPorts ports() {
    HealthCheckPorts p;
    p.upload = [this](std::string_view key, r2::Bytes body, std::string_view type) -> Result<void> {
      calls.push_back("PUT " + std::string(key) + " " + std::string(type));
      if (put_error) return fail(*put_error);
      objects[std::string(key)] = std::move(body);
      return {};
    };
    p.download = [this](std::string_view key) -> Result<r2::Bytes> {
      calls.push_back("GET " + std::string(key));
      if (answer) return *answer;
      // at() throws for a key never uploaded, so a check that read before writing could not pass
      // unnoticed.
      return objects.at(std::string(key));
    };
    // 6'000'000 ns is 6 ms, the .006 in the expected bodies.
    p.now = [] { return UtcDateTime::from_civil(2026, 1, 2, 3, 4, 5, 6'000'000); };
    return p;
  }
};

TEST(R2HealthCheck, WritesReadsBackAndCompares) {
  FakeStore store;
  auto r = r2_health_check(store.ports());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "\"R2 connectivity OK (write + read verified)\"");
  // The order matters as well as the calls: the read must follow the write and use the same key.
  EXPECT_EQ(store.calls, (std::vector<std::string>{"PUT healthcheck/ping.txt text/plain", "GET healthcheck/ping.txt"}));
  const auto& kept = store.objects.at("healthcheck/ping.txt");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "korvanta-r2-ok 2026-01-02T03:04:05.006+00:00");
}

TEST(R2HealthCheck, OtherBytesReadBackAreAMismatchShownAsLossyText) {
  FakeStore store;
  // 0xff is never valid in UTF-8, so the message shows it as the replacement character U+FFFD
  // while the bytes around it stay readable.
  store.answer = r2::Bytes{'o', 'l', 'd', 0xff, 'x'};
  auto r = r2_health_check(store.ports());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "R2 read-back mismatch: sent korvanta-r2-ok 2026-01-02T03:04:05.006+00:00, got old\uFFFDx");
}

TEST(R2HealthCheck, SameTextWithATrailingByteIsAMismatch) {
  FakeStore store;
  // The body the fixed clock produces, plus one blank at the end. The comparison covers every
  // byte, so a trimmed or prefix match would wrongly pass.
  const std::string sent = "korvanta-r2-ok 2026-01-02T03:04:05.006+00:00 ";
  store.answer = r2::Bytes(sent.begin(), sent.end());
  EXPECT_FALSE(r2_health_check(store.ports()).ok());
}

TEST(R2HealthCheck, FailedWriteIsAnsweredUnchangedAndNothingIsRead) {
  FakeStore store;
  store.put_error = "R2 PUT failed: 403 Forbidden \u2014 denied";
  auto r = r2_health_check(store.ports());
  ASSERT_FALSE(r.ok());
  // The upload's text already names the step, so the check hands it on without a prefix of its
  // own.
  EXPECT_EQ(r.error(), "R2 PUT failed: 403 Forbidden \u2014 denied");
  EXPECT_EQ(store.calls.size(), 1u);
}

TEST(TestDbConnection, NoPoolIsAFailure) {
  // A null pool comes back as an ordinary error with the usual prefix, so callers handle it like a
  // failed connection.
  auto r = test_db_connection(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Database connection failed: ")) << r.error();
}

}  // namespace
}  // namespace korvanta::health
