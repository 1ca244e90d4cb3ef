/*
 * Converts between UTC date-times, held as whole Unix seconds plus nanoseconds, and calendar
 * fields or text. The factories that take a count split it with floor_div, so the nanoseconds
 * count forward from the second even before 1970; the formatters get calendar fields back through
 * civil_from_seconds. Both calendar conversions use integer arithmetic on 400-year eras of 146097
 * days, with years that begin on 1 March, and must stay inverses of each other.
 */
#include "korvanta/util/datetime.hpp"

#include <cstdio>

namespace korvanta {
namespace {

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil civil_from_seconds(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Division truncates toward zero, so a time before 1970 borrows a day: -1 gives day 0 and rem
  // -1, then day -1 and rem 86399, which is 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Moves day 0 to 0000-03-01. Counting years from March puts the leap day at the year's end,
  // where it shifts no month. Day -1 gives era 4, doe 135079, yoe 369, doy 305 and mp 9: 31
  // December 1969.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const auto r = static_cast<unsigned>(rem);
  return Civil{m <= 2 ? y + 1 : y, m, d, r / 3600, (r % 3600) / 60, r % 60};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year that began the March before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // -1 / 1000000 truncates to 0; the step down to -1 leaves a rest of 999999 microseconds, which
  // is not negative.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

UtcDateTime UtcDateTime::now() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return from_unix_nanos(ns);
}

UtcDateTime UtcDateTime::from_unix_micros(std::int64_t micros) {
  const std::int64_t s = floor_div(micros, 1'000'000);
  return UtcDateTime{s, static_cast<std::uint32_t>((micros - s * 1'000'000) * 1000)};
}

UtcDateTime UtcDateTime::from_unix_nanos(std::int64_t nanos) {
  const std::int64_t s = floor_div(nanos, 1'000'000'000);
  return UtcDateTime{s, static_cast<std::uint32_t>(nanos - s * 1'000'000'000)};
}

// The fields are not range-checked: hour 24 carries into the next day.
UtcDateTime UtcDateTime::from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                    unsigned second, std::uint32_t nanos) {
  const std::int64_t days = days_from_civil(year, month, day);
  return UtcDateTime{days * 86400 + hour * 3600 + minute * 60 + second, nanos};
}

std::int64_t UtcDateTime::unix_micros() const { return seconds * 1'000'000 + nanos / 1000; }

namespace {

// Zero-padded decimal digits of v, width of them, written without a format
// string: clip lists write two date-times per clip.
void append_digits(std::string& out, std::uint64_t v, int width) {
  // Twenty digits hold any 64-bit value, and width must not exceed that. Digits beyond width are
  // lost on the left: 123 with width 2 gives 23.
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace

void append_rfc3339(std::string& out, const UtcDateTime& t) {
  const Civil c = civil_from_seconds(t.seconds);
  if (c.year >= 0 && c.year <= 9999) {
    append_digits(out, static_cast<std::uint64_t>(c.year), 4);
  } else {
    // The sign marks a year outside the four-digit form: 10000 becomes +10000 and -1 becomes
    // -0001.
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(c.year));
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += '-';
  append_digits(out, c.month, 2);
  out += '-';
  append_digits(out, c.day, 2);
  out += 'T';
  append_digits(out, c.hour, 2);
  out += ':';
  append_digits(out, c.minute, 2);
  out += ':';
  append_digits(out, c.second, 2);
  if (t.nanos != 0) {
    out += '.';
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives .500, 120000
    // gives .000120 and 1500 gives .000001500.
    if (t.nanos % 1'000'000 == 0) {
      append_digits(out, t.nanos / 1'000'000, 3);
    } else if (t.nanos % 1000 == 0) {
      append_digits(out, t.nanos / 1000, 6);
    } else {
      append_digits(out, t.nanos, 9);
    }
  }
  out += 'Z';
}

std::string to_rfc3339(const UtcDateTime& t) {
  std::string out;
  out.reserve(32);
  append_rfc3339(out, t);
  return out;
}

std::string format_compact_datetime(const UtcDateTime& t) {
  const Civil c = civil_from_seconds(t.seconds);
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%04lld%02u%02uT%02u%02u%02uZ", static_cast<long long>(c.year), c.month,
                              c.day, c.hour, c.minute, c.second);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string format_date_stamp(const UtcDateTime& t) {
  const Civil c = civil_from_seconds(t.seconds);
  char buf[48];
  const int n = std::snprintf(buf, sizeof buf, "%04lld%02u%02u", static_cast<long long>(c.year), c.month, c.day);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace korvanta
