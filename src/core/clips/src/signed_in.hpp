#pragma once
// What every clip, tag and purge body starts from: the pool and one snapshot of
// the session, so the organization and the uid always belong to one user.
#include <memory>
#include <string>

#include "korvanta/commands/reply.hpp"
#include "korvanta/db/pool.hpp"
#include "korvanta/session/user_session.hpp"

namespace korvanta::clips::detail {

struct SignedIn {
  db::DbPool& pool;
  session::UserSession user;
  const std::string& org() const { return user.organization_id; }
};

inline constexpr const char* kNoPool = "Database pool not available";
inline constexpr const char* kNotLoggedIn = "User not logged in";

// "Database pool not available" without a pool, "User not logged in" without a session.
Result<SignedIn> signed_in(const std::shared_ptr<db::DbPool>& pool);

// A body's reply from a database result: the client's error text unchanged, or
// the value written by `to_json`.
template <class T, class F>
commands::BodyResult reply_or_error(db::DbResult<T> r, F to_json) {
  if (!r) return fail(r.error().text());
  return to_json(*r);
}

// "{prefix}{error text}".
inline Failure<std::string> failed(const char* prefix, const db::DbError& e) { return fail(prefix + e.text()); }

}  // namespace korvanta::clips::detail
