#include "korvanta/app/register_all.hpp"

#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/commands/shell_commands.hpp"

namespace korvanta::app {

void register_all_commands(commands::Dispatcher& dispatcher, const AppDeps& deps) {
  commands::register_shell_commands(dispatcher, deps.app, deps.settings);
  accounts::register_account_commands(dispatcher);
  clips::register_clip_commands(dispatcher, deps.pool);
}

}  // namespace korvanta::app
