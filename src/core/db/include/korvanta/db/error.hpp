#pragma once
// Errors of the PostgreSQL layer. Their texts reach the console and the pages
// unchanged, so each kind has one fixed wording.
#include <optional>
#include <string>

#include "korvanta/util/result.hpp"

namespace korvanta::db {

struct DbError {
  enum class Kind {
    Configuration,   // the URL or an option is not acceptable
    Database,        // the server answered with an error
    Io,              // the connection failed or broke, or a statement timed out
    Tls,             // the TLS handshake failed
    Protocol,        // the server sent something we cannot read
    RowNotFound,     // a query that must return a row returned none
    ColumnNotFound,  // a row lacks a column asked for by name
    ColumnDecode,    // a column's type or value does not fit the field
    Decode,          // a value does not fit
    PoolTimedOut,    // no connection within the acquire time-out
    PoolClosed,      // the pool was closed
    Encode,          // a parameter cannot be sent (for example text holding a NUL byte)
    Message,         // a plain message of our own, shown as it is
  };

  Kind kind = Kind::Message;
  std::string message;                  // the inner detail
  std::optional<std::string> sqlstate;  // for Database errors, when the server sent one
  std::string column;                   // for ColumnNotFound / ColumnDecode
  bool connecting = false;              // it came while connecting: no statement was sent

  std::string text() const;

  static DbError configuration(std::string m) { return {Kind::Configuration, std::move(m), {}, {}}; }
  static DbError database(std::string m, std::optional<std::string> code) {
    return {Kind::Database, std::move(m), std::move(code), {}};
  }
  static DbError io(std::string m) { return {Kind::Io, std::move(m), {}, {}}; }
  static DbError tls(std::string m) { return {Kind::Tls, std::move(m), {}, {}}; }
  static DbError protocol(std::string m) { return {Kind::Protocol, std::move(m), {}, {}}; }
  static DbError row_not_found() { return {Kind::RowNotFound, {}, {}, {}}; }
  static DbError column_not_found(std::string col) { return {Kind::ColumnNotFound, {}, {}, std::move(col)}; }
  static DbError column_decode(std::string col, std::string m) {
    return {Kind::ColumnDecode, std::move(m), {}, std::move(col)};
  }
  static DbError decode(std::string m) { return {Kind::Decode, std::move(m), {}, {}}; }
  static DbError pool_timed_out() { return {Kind::PoolTimedOut, {}, {}, {}}; }
  static DbError pool_closed() { return {Kind::PoolClosed, {}, {}, {}}; }
  static DbError encode(std::string m) { return {Kind::Encode, std::move(m), {}, {}}; }
  static DbError plain(std::string m) { return {Kind::Message, std::move(m), {}, {}}; }
};

template <class T>
using DbResult = Result<T, DbError>;

// True only for a server error whose SQLSTATE is exactly "23505" (unique violation).
bool is_unique_violation(const DbError& error);

// What a failure tells a caller that would try again.
enum class FailureScope {
  Refusal,        // the statement is refused and will be again
  Unreachable,    // the server is out of reach (no connection, shutting down, out of resources
                  // already when connecting)
  ThisStatement,  // this statement failed in a way that may pass (a time-out, a conflict between
                  // transactions, the connection lost during it, out of resources for it): only
                  // whether the server answers something else tells it from the server being out
                  // of reach
};
FailureScope failure_scope(const DbError& error);

}  // namespace korvanta::db
