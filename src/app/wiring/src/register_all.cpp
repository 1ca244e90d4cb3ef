#include "korvanta/app/register_all.hpp"

#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/autostart/autostart.hpp"
#include "korvanta/commands/shell_commands.hpp"

namespace korvanta::app {

void register_all_commands(commands::Dispatcher& dispatcher, const AppDeps& deps) {
  commands::register_shell_commands(dispatcher, deps.app, deps.settings);
  accounts::register_account_commands(dispatcher);
  if (deps.launch_at_login != nullptr) {
    autostart::register_autostart_commands(dispatcher, *deps.launch_at_login, deps.settings);
  }
}

}  // namespace korvanta::app
