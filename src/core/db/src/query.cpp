/*
 * Collects the parameters of a query, each encoded in PostgreSQL's binary form. The order of the
 * bind calls decides which value is $1, $2 and so on. A value that cannot be encoded leaves a
 * message in encode_error_, where the first one is kept, and still adds a parameter so that later
 * numbers stay right.
 */
#include "korvanta/db/query.hpp"

#include "pg_types.hpp"

namespace korvanta::db {

Query& Query::push(unsigned int oid, std::optional<std::string> bytes) {
  params_.push_back(QueryParam{oid, {}, std::move(bytes)});
  return *this;
}

Query& Query::bind(std::string_view text) {
  // PostgreSQL text cannot hold NUL; sending it would cut the value silently.
  if (text.find('\0') != std::string_view::npos && !encode_error_) {
    encode_error_ = "parameter $" + std::to_string(params_.size() + 1) +
                    ": text contains a NUL byte, which PostgreSQL cannot store";
  }
  return push(pg::TEXT, std::string(text));
}

Query& Query::bind(const std::optional<std::string>& text) {
  // NULL keeps its type OID, so the parameter has the same type with or without a value.
  if (!text) return push(pg::TEXT, std::nullopt);
  return bind(std::string_view(*text));
}

Query& Query::bind(std::int64_t value) {
  std::string b;
  pg::put_be64(b, static_cast<std::uint64_t>(value));
  return push(pg::INT8, std::move(b));
}

Query& Query::bind(std::int32_t value) {
  std::string b;
  pg::put_be32(b, static_cast<std::uint32_t>(value));
  return push(pg::INT4, std::move(b));
}

Query& Query::bind(bool value) { return push(pg::BOOL, std::string(1, value ? '\1' : '\0')); }

Query& Query::bind(const std::optional<bool>& value) {
  if (!value) return push(pg::BOOL, std::nullopt);
  return bind(*value);
}

Query& Query::bind(const UtcDateTime& value) {
  // Microseconds since 2000, computed from seconds so that no instant the server
  // can hold overflows on the way; anything beyond 64 bits is refused.
  std::int64_t seconds = 0;
  std::int64_t micros = 0;
  // One nanosecond before 2000 has seconds 946,684,799 and nanos 999,999,999: the difference is -1
  // second, so -1,000,000 + 999,999 gives -1 microsecond. Digits below a microsecond are dropped.
  if (__builtin_sub_overflow(value.seconds, pg::PG_EPOCH_UNIX_MICROS / 1'000'000, &seconds) ||
      __builtin_mul_overflow(seconds, std::int64_t{1'000'000}, &micros) ||
      __builtin_add_overflow(micros, static_cast<std::int64_t>(value.nanos / 1000), &micros)) {
    if (!encode_error_) {
      encode_error_ = "parameter $" + std::to_string(params_.size() + 1) + ": date-time out of range";
    }
    // Eight zero bytes only fill the parameter's place; encode_error_ carries the failure.
    return push(pg::TIMESTAMPTZ, std::string(8, '\0'));
  }
  std::string b;
  pg::put_be64(b, static_cast<std::uint64_t>(micros));
  return push(pg::TIMESTAMPTZ, std::move(b));
}

// For a type without a fixed OID in pg_types.hpp: the entry has OID 0 and carries type_name in its
// place, with the label as its bytes.
Query& Query::bind_named(std::string type_name, std::string_view label) {
  params_.push_back(QueryParam{0, std::move(type_name), std::string(label)});
  return *this;
}

}  // namespace korvanta::db
