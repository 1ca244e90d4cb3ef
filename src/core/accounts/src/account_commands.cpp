#include "korvanta/accounts/account_commands.hpp"

namespace korvanta::accounts {

void register_account_commands(commands::Dispatcher& dispatcher, AccountDeps deps) {
  using commands::CallContext;
  using commands::Kind;
  auto shared = std::make_shared<const AccountDeps>(std::move(deps));

  dispatcher.add(
      "login_user", Kind::async,
      [shared](const CallContext& call) -> commands::BodyResult {
        const auto args = call.arguments();
        auto token = args.string("firebaseToken");
        if (!token) return token.failure();
        auto name = args.string("displayName");
        if (!name) return name.failure();
        return login_user(*shared, *token, *name);
      },
      commands::Lane::slow);

  dispatcher.add(
      "signup_user", Kind::async,
      [shared](const CallContext& call) -> commands::BodyResult {
        const auto args = call.arguments();
        auto token = args.string("firebaseToken");
        if (!token) return token.failure();
        auto name = args.string("displayName");
        if (!name) return name.failure();
        auto org = args.string("organizationId");
        if (!org) return org.failure();
        return signup_user(*shared, *token, *name, *org);
      },
      commands::Lane::slow);

  dispatcher.add("logout_user", Kind::async, [](const CallContext&) { return logout_user(); });
  dispatcher.add("debug_get_specific_fields", Kind::async,
                 [](const CallContext&) { return debug_get_specific_fields(); });
}

}  // namespace korvanta::accounts
