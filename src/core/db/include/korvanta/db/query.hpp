#pragma once
// A statement with parameters bound by value and explicit type; values are
// always sent separately from the SQL text (binary format).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/util/datetime.hpp"

namespace korvanta::db {

struct QueryParam {
  unsigned int type_oid = 0;         // built-in type, or 0 when named
  std::string type_name;             // a server type resolved by name (enums)
  std::optional<std::string> bytes;  // binary value; none is NULL
};

class Query {
 public:
  explicit Query(std::string sql) : sql_(std::move(sql)) {}

  Query& bind(std::string_view text);  // TEXT
  Query& bind(const char* text) { return bind(std::string_view(text)); }
  Query& bind(const std::string& text) { return bind(std::string_view(text)); }
  Query& bind(const std::optional<std::string>& text);  // TEXT or NULL
  Query& bind(std::int64_t value);                      // INT8
  Query& bind(std::int32_t value);                      // INT4
  Query& bind(bool value);                              // BOOL
  Query& bind(const std::optional<bool>& value);        // BOOL or NULL
  Query& bind(const UtcDateTime& value);                // TIMESTAMPTZ
  // A value of a server type known by name (an enum), sent as its label text.
  Query& bind_named(std::string type_name, std::string_view label);

  // The same parameters with other SQL (for example the statement wrapped in EXPLAIN).
  Query with_sql(std::string sql) const {
    Query q(*this);
    q.sql_ = std::move(sql);
    return q;
  }

  const std::string& sql() const { return sql_; }
  const std::vector<QueryParam>& params() const { return params_; }
  // Set when a bound value cannot be sent; execution fails with it before any I/O.
  const std::optional<std::string>& encode_error() const { return encode_error_; }

 private:
  Query& push(unsigned int oid, std::optional<std::string> bytes);
  std::string sql_;
  std::vector<QueryParam> params_;
  std::optional<std::string> encode_error_;
};

}  // namespace korvanta::db
