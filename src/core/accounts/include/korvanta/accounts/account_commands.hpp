#pragma once
// Sign-in and account commands: login_user, signup_user, logout_user,
// debug_get_specific_fields.
#include <functional>
#include <memory>
#include <string>

#include "korvanta/auth/verify_firebase_token.hpp"
#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/db/database.hpp"

namespace korvanta::accounts {

struct AccountDeps {
  auth::VerifyOptions verify;
  // Each sign-in opens a pool of its own; the program uses init_database.
  std::function<db::DbResult<std::shared_ptr<db::DbPool>>()> open_database = [] { return db::init_database(); };
};

// The command bodies; each returns the reply (profile JSON text) or the error text.
commands::BodyResult login_user(const AccountDeps& deps, const std::string& firebase_token,
                                const std::string& display_name);
commands::BodyResult signup_user(const AccountDeps& deps, const std::string& firebase_token,
                                 const std::string& display_name, const std::string& organization_id);
commands::BodyResult logout_user();
commands::BodyResult debug_get_specific_fields();

void register_account_commands(commands::Dispatcher& dispatcher, AccountDeps deps = {});

}  // namespace korvanta::accounts
