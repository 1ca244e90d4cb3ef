// What a failure tells a caller that would try again.
#include <gtest/gtest.h>

#include "korvanta/db/error.hpp"

namespace korvanta::db {
namespace {

TEST(FailureScope, FollowsTheErrorsKindAndSqlstate) {
  struct Case {
    DbError error;
    FailureScope scope;
  };
  const Case cases[] = {
      {DbError::pool_timed_out(), FailureScope::Unreachable},
      {DbError::pool_closed(), FailureScope::Unreachable},
      {DbError::tls("handshake"), FailureScope::Unreachable},
      {DbError::database("the database system is shutting down", "57P01"), FailureScope::Unreachable},
      {DbError::database("connection failure", "08006"), FailureScope::Unreachable},
      {[] {
         DbError e = DbError::database("too many connections", "53300");
         e.connecting = true;
         return e;
       }(),
       FailureScope::Unreachable},
      // Out of resources for one statement: whether the server answers others tells.
      {DbError::database("out of memory", "53200"), FailureScope::ThisStatement},
      {DbError::database("could not extend file: No space left on device", "53100"), FailureScope::ThisStatement},
      {DbError::database("too many connections", "53300"), FailureScope::ThisStatement},
      {DbError::io("statement timed out"), FailureScope::ThisStatement},
      {[] {
         DbError e = DbError::io("server closed the connection unexpectedly");
         e.connecting = true;
         return e;
       }(),
       FailureScope::Unreachable},
      {DbError::io("server closed the connection unexpectedly"), FailureScope::ThisStatement},
      {DbError::database("canceling statement due to statement timeout", "57014"), FailureScope::ThisStatement},
      {DbError::database("deadlock detected", "40P01"), FailureScope::ThisStatement},
      {DbError::database("could not serialize access", "40001"), FailureScope::ThisStatement},
      {DbError::database("could not obtain lock", "55P03"), FailureScope::ThisStatement},
      {DbError::database("idle-in-transaction timeout", "25P03"), FailureScope::ThisStatement},
      {DbError::database("value too long", "22001"), FailureScope::Refusal},
      {DbError::database("permission denied", "42501"), FailureScope::Refusal},
      {DbError::database("no code", std::nullopt), FailureScope::Refusal},
      {DbError::encode("NUL byte"), FailureScope::Refusal},
      {DbError::row_not_found(), FailureScope::Refusal},
      {DbError::plain("ours"), FailureScope::Refusal},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_scope(c.error), c.scope) << c.error.text();
}

}  // namespace
}  // namespace korvanta::db
