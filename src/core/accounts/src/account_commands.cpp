/*
 * Registers the four account commands with the dispatcher, each handler reading its arguments and
 * calling the matching command body. The two sign-in commands share one immutable AccountDeps and
 * run in the slow lane; the other two take no arguments and name no lane.
 */
#include "korvanta/accounts/account_commands.hpp"

#include <string>
#include <utility>

namespace korvanta::accounts {
namespace {

struct SignInArgs {
  std::string token;
  std::string display_name;
};

// What login_user and signup_user both read first, in this order.
Result<SignInArgs> read_sign_in_args(const commands::Args& args) {
  // The first argument that fails decides the reply, so when both are bad the caller sees the
  // error for firebaseToken.
  auto token = args.string("firebaseToken");
  if (!token) return token.failure();
  auto name = args.string("displayName");
  if (!name) return name.failure();
  return SignInArgs{std::move(*token), std::move(*name)};
}

}  // namespace

void register_account_commands(commands::Dispatcher& dispatcher, AccountDeps deps) {
  using commands::CallContext;
  using commands::Kind;
  // Both sign-in handlers hold this pointer, so the dependencies live as long as either handler
  // and are not copied for each call.
  auto shared = std::make_shared<const AccountDeps>(std::move(deps));

  dispatcher.add(
      "login_user", Kind::async,
      [shared](const CallContext& call) -> commands::BodyResult {
        auto in = read_sign_in_args(call.arguments());
        if (!in) return in.failure();
        return login_user(*shared, in->token, in->display_name);
      },
      commands::Lane::slow);

  dispatcher.add(
      "signup_user", Kind::async,
      [shared](const CallContext& call) -> commands::BodyResult {
        const auto args = call.arguments();
        auto in = read_sign_in_args(args);
        if (!in) return in.failure();
        // Read after the shared arguments, so an error in the token or display name is reported
        // before one in organizationId.
        auto org = args.string("organizationId");
        if (!org) return org.failure();
        return signup_user(*shared, in->token, in->display_name, *org);
      },
      commands::Lane::slow);

  dispatcher.add("logout_user", Kind::async, [](const CallContext&) { return logout_user(); });
  dispatcher.add("debug_get_specific_fields", Kind::async,
                 [](const CallContext&) { return debug_get_specific_fields(); });
}

}  // namespace korvanta::accounts
