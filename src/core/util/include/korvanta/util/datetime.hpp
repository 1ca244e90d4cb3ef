#pragma once
// A UTC instant with nanosecond resolution and a range wide enough for every
// PostgreSQL TIMESTAMPTZ value (std::chrono's nanosecond clock is not).
#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace korvanta {

struct UtcDateTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, may be negative
  std::uint32_t nanos = 0;   // 0 .. 999'999'999

  static UtcDateTime now();
  static UtcDateTime from_unix_micros(std::int64_t micros);
  static UtcDateTime from_unix_nanos(std::int64_t nanos);
  static UtcDateTime from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                                unsigned second = 0, std::uint32_t nanos = 0);

  // Microseconds since the Unix epoch, sub-microsecond part dropped (truncated toward the past).
  std::int64_t unix_micros() const;

  auto operator<=>(const UtcDateTime&) const = default;
};

// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z"; no fraction
// when the sub-second part is zero; years outside 0..9999 get a sign.
std::string to_rfc3339(const UtcDateTime& t);
// The same text appended to out.
void append_rfc3339(std::string& out, const UtcDateTime& t);

// strftime-style UTC formats used by request signing.
std::string format_compact_datetime(const UtcDateTime& t);  // %Y%m%dT%H%M%SZ
std::string format_date_stamp(const UtcDateTime& t);        // %Y%m%d

}  // namespace korvanta
