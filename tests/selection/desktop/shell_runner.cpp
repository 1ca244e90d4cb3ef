#include "shell_runner.hpp"

#include "korvanta/platform/selection_watcher.hpp"
#include "korvanta/selection/commands.hpp"
#include "korvanta/testing/shell_beside.hpp"

namespace korvanta::selection::testing {

int run_shell_with_watcher(const std::function<int(shell::Shell&)>& body) {
  korvanta::testing::ShellBeside run;
  run.register_commands = [](shell::Shell& shell, commands::Dispatcher& dispatcher, const std::filesystem::path&) {
    register_selection_commands(dispatcher, shell);
  };
  run.on_start = [](host::AppHandle& app) { platform::start_selection_watcher(app); };
  run.cases = body;
  return korvanta::testing::run_beside_shell(run);
}

}  // namespace korvanta::selection::testing
