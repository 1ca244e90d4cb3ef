#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/session/user_session.hpp"

namespace korvanta::accounts {

commands::BodyResult logout_user() {
  session::clear_user_session();
  return commands::ok_json(json::Value("User logged out"));
}

commands::BodyResult debug_get_specific_fields() {
  // One read of the session, so the fields always belong to one user.
  const auto s = session::get_user_session();
  json::Value reply = json::Value::object();
  reply["user_id"] = s ? json::Value(s->user_id) : json::Value(nullptr);
  reply["organization_id"] = s ? json::Value(s->organization_id) : json::Value(nullptr);
  reply["email"] = s ? json::Value(s->email) : json::Value(nullptr);
  reply["is_logged_in"] = s.has_value();
  return commands::ok_json(reply);
}

}  // namespace korvanta::accounts
