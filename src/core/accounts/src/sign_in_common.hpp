#pragma once
// Steps shared by login_user and signup_user.
#include <memory>
#include <optional>
#include <string>

#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/db/schemas/users.hpp"

namespace korvanta::accounts::detail {

struct SignInStart {
  auth::VerifiedUser user;
  std::shared_ptr<db::DbPool> pool;  // the command's own pool
  std::optional<db::User> row;       // the user's row, when there is one
};

// Verifies the token, prints the verified lines, opens the command's own pool
// and looks the user's row up; the error is the command's reply.
Result<SignInStart> start_sign_in(const AccountDeps& deps, const std::string& firebase_token);

// `Some("text")` / `None`, as optional values are shown in the log lines.
std::string optional_debug(const std::optional<std::string>& v);

inline commands::BodyResult profile_reply(const db::User& user) {
  return db::user_profile_to_json(db::user_to_profile(user));
}

}  // namespace korvanta::accounts::detail
