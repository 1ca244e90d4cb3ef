/*
 * Signs a user in: the token is verified, a pool is opened, and the user's row is looked up or
 * created. The session is set only once a row is in hand, so a failed login leaves the previous
 * session as it was. The reply is the profile built from that same row.
 */
#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/db/users_repository.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/text.hpp"
#include "sign_in_common.hpp"

namespace korvanta::accounts {
namespace detail {

Result<SignInStart> start_sign_in(const AccountDeps& deps, const std::string& firebase_token) {
  auto user = auth::verify_firebase_token(firebase_token, deps.verify);
  if (!user) return user.failure();
  console::out("✅ Firebase UID verified: " + user->uid);
  console::out("📧 User email: " + user->email);
  // Opened only after the token has passed, so a rejected token costs no database connection.
  auto pool = deps.open_database();
  if (!pool) return fail("Database connection failed: " + pool.error().text());
  // A failed lookup replies the database's text without a prefix.
  auto row = db::find_user_by_firebase_uid(**pool, user->uid);
  if (!row) return fail(row.error().text());
  return SignInStart{std::move(*user), std::move(*pool), std::move(*row)};
}

std::string optional_debug(const std::optional<std::string>& v) {
  return v ? "Some(" + text::quoted(*v) + ")" : "None";
}

}  // namespace detail

namespace {

// A row without an organization signs in under its bare uid.
std::string session_organization(const db::User& row) {
  // For example, a row with firebase_uid "abc" and no organization gives "abc", not the "org_abc"
  // that a newly created account gets.
  return row.organization_id ? *row.organization_id : row.firebase_uid;
}

}  // namespace

commands::BodyResult login_user(const AccountDeps& deps, const std::string& firebase_token,
                                const std::string& display_name) {
  console::out("🔐 Starting login_user command...");
  console::out("👤 Received display name: " + display_name);
  auto start = detail::start_sign_in(deps, firebase_token);
  if (!start) return start.failure();
  // Both references point into start, which must therefore stay alive and unmoved until the
  // command returns; it also holds the pool.
  const auto& uid = start->user.uid;
  db::DbPool& pool = *start->pool;

  // For an existing user the stored row wins: the display name sent with this call is not written,
  // and the e-mail comes from the row rather than the token.
  if (start->row) {
    const db::User& row = *start->row;
    console::out("🟢 Returning existing user: " + row.email);
    const std::string org = session_organization(row);
    console::out("🏢 Real organization ID from DB: " + text::quoted(org));
    session::set_user_session(row.firebase_uid, org, row.email);
    console::out("👤 Session set for existing user");
    return detail::profile_reply(row);
  }

  // A uid of "abc" gives "org_abc". signup_user refuses that id to any other uid and relies on
  // this exact form, so the two must change together.
  const std::string org = "org_" + uid;
  const db::NewUser new_user{uid, start->user.email, display_name, org};
  console::out("📝 Creating user with generated organization ID: " + org);
  auto created = db::create_user(pool, new_user);
  if (created) {
    console::out("✅ User created successfully");
    session::set_user_session(created->firebase_uid, org, created->email);
    console::out("👤 Session set for new user");
    return detail::profile_reply(*created);
  }
  // Only this error leads to a second lookup; any other failure of the insert is replied as it is.
  if (db::is_unique_violation(created.error())) {
    // Another sign-in of the same identity created the row in between.
    console::out("⚠️ User already exists (race during signup), loading existing user");
    auto again = db::find_user_by_firebase_uid(pool, uid);
    if (!again) return fail(again.error().text());
    // The insert clashed, yet no row has this uid, so there is no user to sign in and the command
    // fails.
    if (!again->has_value()) return fail("User should exist after duplicate key error");
    const db::User& row = **again;
    // The organization is taken from the row, not from org above: the row may have been created by
    // signup_user with an organization id of its own choosing.
    session::set_user_session(row.firebase_uid, session_organization(row), row.email);
    return detail::profile_reply(row);
  }
  console::out("❌ Failed to create user: " + created.error().text());
  return fail("Failed to create user: " + created.error().text());
}

}  // namespace korvanta::accounts
