#include "korvanta/db/error.hpp"

#include "korvanta/util/text.hpp"

namespace korvanta::db {

std::string DbError::text() const {
  switch (kind) {
    case Kind::Configuration:
      return "error with configuration: " + message;
    case Kind::Database:
      return "error returned from database: " + message;
    case Kind::Io:
      return "error communicating with database: " + message;
    case Kind::Tls:
      return "error occurred while attempting to establish a TLS connection: " + message;
    case Kind::Protocol:
      return "encountered unexpected or invalid data: " + message;
    case Kind::RowNotFound:
      return "no rows returned by a query that expected to return at least one row";
    case Kind::ColumnNotFound:
      return "no column found for name: " + column;
    case Kind::ColumnDecode:
      return "error occurred while decoding column " + text::quoted(column) + ": " + message;
    case Kind::Decode:
      return "error occurred while decoding: " + message;
    case Kind::PoolTimedOut:
      return "pool timed out while waiting for an open connection";
    case Kind::PoolClosed:
      return "attempted to acquire a connection on a closed pool";
    case Kind::Encode:
      return "error occurred while encoding a value: " + message;
    case Kind::Message:
      return message;
  }
  return message;
}

bool is_unique_violation(const DbError& error) {
  return error.kind == DbError::Kind::Database && error.sqlstate == "23505";
}

}  // namespace korvanta::db
