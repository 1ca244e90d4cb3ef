/*
 * Turns PostgreSQL results held by libpq into typed values. Rows shares ownership of the result
 * and keeps the SQL type name of each column; a Row reads one row of it through rows_ and index_.
 * The typed getters take one path: find the column by name, test for NULL, compare the type's OID,
 * then decode the raw binary bytes. enum_label takes its own path, because it compares type names
 * instead of OIDs. Failures are returned as results that carry the column's name.
 */
#include "korvanta/db/rows.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <limits>

#include "pg_types.hpp"

namespace korvanta::db {
namespace {

std::string mismatch(std::string_view field_type, const std::string& sql_type) {
  return "mismatched types; field type `" + std::string(field_type) + "` is not compatible with SQL type `" + sql_type +
         "`";
}

constexpr std::string_view kUnexpectedNull = "unexpected null; try decoding as an `Option`";

}  // namespace

Rows::Rows(std::shared_ptr<pg_result> result, std::vector<std::string> column_type_names)
    : result_(std::move(result)), type_names_(std::move(column_type_names)) {
  // Reads result_ rather than the parameter, which the initializer list has already moved from.
  size_ = static_cast<std::size_t>(PQntuples(result_.get()));
}

// The count arrives as text, and is empty for a command that has none. v then keeps its 0, as it
// also does when from_chars finds no digits.
std::uint64_t Rows::rows_affected() const {
  const char* n = PQcmdTuples(result_.get());
  std::uint64_t v = 0;
  if (n != nullptr && *n != '\0') std::from_chars(n, n + std::char_traits<char>::length(n), v);
  return v;
}

// Adds up the payload only: a NULL has length 0, and libpq's own overhead is not counted.
std::size_t Rows::value_bytes() const {
  std::size_t total = 0;
  const int columns = PQnfields(result_.get());
  for (int row = 0; row < static_cast<int>(size_); ++row) {
    for (int col = 0; col < columns; ++col) total += static_cast<std::size_t>(PQgetlength(result_.get(), row, col));
  }
  return total;
}

// When two columns share a name, as a join can produce, the first one is returned and the later
// one cannot be reached by name.
DbResult<int> Row::column_index(std::string_view column) const {
  // Case-sensitive lookup (PQfnumber would fold unquoted names).
  const int n = PQnfields(rows_->result_.get());
  for (int i = 0; i < n; ++i) {
    if (column == PQfname(rows_->result_.get(), i)) return i;
  }
  return fail(DbError::column_not_found(std::string(column)));
}

bool Row::is_null(int col) const { return PQgetisnull(rows_->result_.get(), index_, col) != 0; }

// The view points into the libpq result and is valid only while that lives, so decoders copy what
// they keep. A NULL gives an empty view, just like an empty text; call is_null first to tell them
// apart.
std::string_view Row::raw(int col) const {
  return {PQgetvalue(rows_->result_.get(), index_, col),
          static_cast<std::size_t>(PQgetlength(rows_->result_.get(), index_, col))};
}

DbResult<std::string> Row::type_name(std::string_view column) const {
  auto col = column_index(column);
  if (!col) return col.failure();
  return rows_->type_names_[static_cast<std::size_t>(*col)];
}

// NULL is tested before the type, so a NULL in a column of an unaccepted type yields an empty
// optional, not a mismatch. The decoder runs only on a non-NULL value of an accepted type, and its
// error is rewrapped to add the column's name.
template <class T, class Decode>
DbResult<std::optional<T>> Row::decode_optional(std::string_view column, std::initializer_list<unsigned> oids,
                                                std::string_view field_type, Decode decode) const {
  auto col = column_index(column);
  if (!col) return col.failure();
  if (is_null(*col)) return std::optional<T>{};
  const unsigned oid = PQftype(rows_->result_.get(), *col);
  bool accepted = false;
  for (unsigned o : oids) accepted = accepted || o == oid;
  if (!accepted) {
    return fail(DbError::column_decode(std::string(column),
                                       mismatch(field_type, rows_->type_names_[static_cast<std::size_t>(*col)])));
  }
  DbResult<T> v = decode(raw(*col));
  if (!v) return fail(DbError::column_decode(std::string(column), std::move(v).error().message));
  return std::optional<T>(std::move(*v));
}

namespace {

// Makes an optional column mandatory: an earlier failure passes through unchanged, and an empty
// optional becomes the unexpected-null error.
template <class T>
DbResult<T> required(DbResult<std::optional<T>> v, std::string_view column) {
  if (!v) return v.failure();
  if (!v->has_value()) return fail(DbError::column_decode(std::string(column), std::string(kUnexpectedNull)));
  return std::move(**v);
}

DbResult<std::string> decode_text(std::string_view raw) { return std::string(raw); }

DbResult<std::int64_t> decode_int8(std::string_view raw) {
  // The length is checked before eight bytes are read from the view.
  if (raw.size() != 8) return fail(DbError::decode("expected 8 bytes for INT8"));
  return static_cast<std::int64_t>(pg::get_be64(raw.data()));
}

DbResult<bool> decode_bool(std::string_view raw) {
  if (raw.size() != 1) return fail(DbError::decode("expected 1 byte for BOOL"));
  return raw[0] != 0;
}

DbResult<UtcDateTime> decode_timestamptz(std::string_view raw) {
  if (raw.size() != 8) return fail(DbError::decode("expected 8 bytes for TIMESTAMPTZ"));
  const auto us = static_cast<std::int64_t>(pg::get_be64(raw.data()));
  // PostgreSQL stores infinity and -infinity as the two extreme 64-bit values, so they must be
  // caught before the arithmetic treats them as instants.
  if (us == std::numeric_limits<std::int64_t>::max() || us == std::numeric_limits<std::int64_t>::min()) {
    return fail(DbError::decode("infinite timestamps are not supported"));
  }
  // Split into seconds before moving the epoch: the server's latest instants are
  // closer to the 64-bit limit than 1970 is to 2000 in microseconds.
  const std::int64_t seconds = us / 1'000'000 - (us % 1'000'000 < 0 ? 1 : 0);
  const std::int64_t micros = us - seconds * 1'000'000;
  // micros lies in 0 to 999999, so the nanoseconds reach at most 999999000 and fit in 32 bits.
  return UtcDateTime{seconds + pg::PG_EPOCH_UNIX_MICROS / 1'000'000, static_cast<std::uint32_t>(micros * 1000)};
}

constexpr std::initializer_list<unsigned> kTextOids = {pg::TEXT, pg::VARCHAR, pg::BPCHAR, pg::NAME};

}  // namespace

DbResult<std::optional<std::string>> Row::optional_text(std::string_view column) const {
  return decode_optional<std::string>(column, kTextOids, "TEXT", decode_text);
}

DbResult<std::string> Row::text(std::string_view column) const { return required(optional_text(column), column); }

// Accepts INT8 alone: an INT4 column is a mismatch and is not widened, while COUNT(*) is already
// INT8.
DbResult<std::int64_t> Row::int64(std::string_view column) const {
  return required(decode_optional<std::int64_t>(column, {pg::INT8}, "INT8", decode_int8), column);
}

DbResult<bool> Row::boolean(std::string_view column) const {
  return required(decode_optional<bool>(column, {pg::BOOL}, "BOOL", decode_bool), column);
}

DbResult<std::optional<UtcDateTime>> Row::optional_datetime(std::string_view column) const {
  return decode_optional<UtcDateTime>(column, {pg::TIMESTAMPTZ}, "TIMESTAMPTZ", decode_timestamptz);
}

DbResult<UtcDateTime> Row::datetime(std::string_view column) const {
  return required(optional_datetime(column), column);
}

DbResult<std::string> Row::enum_label(std::string_view column, std::string_view type_name) const {
  auto col = column_index(column);
  if (!col) return col.failure();
  // The type is checked first, whatever the value: a NULL of another type is a mismatch.
  const std::string& actual = rows_->type_names_[static_cast<std::size_t>(*col)];
  if (actual != type_name) {
    return fail(DbError::column_decode(std::string(column), mismatch(type_name, actual)));
  }
  if (is_null(*col)) return fail(DbError::column_decode(std::string(column), std::string(kUnexpectedNull)));
  return std::string(raw(*col));
}

}  // namespace korvanta::db
