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

FailureScope failure_scope(const DbError& error) {
  using Kind = DbError::Kind;
  switch (error.kind) {
    case Kind::Tls:
    case Kind::PoolTimedOut:
    case Kind::PoolClosed:
      return FailureScope::Unreachable;
    case Kind::Io:
      // A connection that could not be made says the server is out of reach;
      // one lost during a statement may be that statement's.
      return error.connecting ? FailureScope::Unreachable : FailureScope::ThisStatement;
    case Kind::Database: {
      const std::string code = error.sqlstate.value_or("");
      // 08: connection exception; 57P: shutting down or not yet accepting
      // connections.
      if (code.starts_with("08") || code.starts_with("57P")) return FailureScope::Unreachable;
      // 53: insufficient resources (out of memory, disk full, too many
      // connections). Refused at connecting it is the server's; refused for a
      // statement it may be that statement's alone (one very large value)
      // while the server answers others.
      if (code.starts_with("53")) return error.connecting ? FailureScope::Unreachable : FailureScope::ThisStatement;
      // 40: the transaction was rolled back (serialization, deadlock); 57014:
      // cancelled (the statement time-out); 55P03: a lock not available in time;
      // 25P03: the idle transaction time-out.
      if (code.starts_with("40") || code == "57014" || code == "55P03" || code == "25P03") {
        return FailureScope::ThisStatement;
      }
      return FailureScope::Refusal;
    }
    default:
      return FailureScope::Refusal;
  }
}

}  // namespace korvanta::db
