/*
 * Joins the pool and current session into a SignedIn, which borrows the pool: callers must keep it
 * alive.
 */
#include "signed_in.hpp"

namespace korvanta::clips::detail {

Result<SignedIn> signed_in(const std::shared_ptr<db::DbPool>& pool) {
  if (!pool) return fail(kNoPool);
  auto user = session::get_user_session();
  if (!user) return fail(kNotLoggedIn);
  return SignedIn{*pool, std::move(*user)};
}

}  // namespace korvanta::clips::detail
