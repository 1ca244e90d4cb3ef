#include "korvanta/app/register_all.hpp"

#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/commands/shell_commands.hpp"
#include "korvanta/selection/commands.hpp"

namespace korvanta::app {

void register_all_commands(commands::Dispatcher& dispatcher, const AppDeps& deps) {
  commands::register_shell_commands(dispatcher, deps.app, deps.settings);
  accounts::register_account_commands(dispatcher);
  selection::register_selection_commands(dispatcher, deps.app);
}

}  // namespace korvanta::app
