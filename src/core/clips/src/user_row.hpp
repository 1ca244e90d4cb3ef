#pragma once
// The signed-in user's users row, looked up by the session's uid.
#include "korvanta/db/schemas/users.hpp"
#include "korvanta/db/users_repository.hpp"
#include "signed_in.hpp"

namespace korvanta::clips::detail {

// "Failed to get user: {}" on a database failure, "User not found" without a row.
inline Result<db::User> user_row(const SignedIn& in) {
  auto user = db::find_user_by_firebase_uid(in.pool, in.user.user_id);
  if (!user) return failed("Failed to get user: ", user.error());
  if (!*user) return fail("User not found");
  return std::move(**user);
}

}  // namespace korvanta::clips::detail
