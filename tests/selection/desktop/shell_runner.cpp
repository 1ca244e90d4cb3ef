#include "shell_runner.hpp"

#include <cstdint>

#include "korvanta/commands/main_window.hpp"
#include "korvanta/platform/selection_watcher.hpp"
#include "korvanta/platform/x11_hotkey.hpp"
#include "korvanta/selection/commands.hpp"
#include "korvanta/testing/shell_beside.hpp"

namespace korvanta::selection::testing {
namespace {

// As the program builds it: "main" starts unmapped and only the shortcut shows it.
std::shared_ptr<const shell::AppContext> context_with_main_unmapped() {
  auto context = std::make_shared<shell::AppContext>(*shell::build_app_context());
  for (auto& window : context->config.windows) {
    if (window.options.label == commands::MAIN_WINDOW) window.options.visible = false;
  }
  return context;
}

}  // namespace

int run_shell_with_watcher(const std::function<int(shell::Shell&)>& body) {
  korvanta::testing::ShellBeside run;
  shell::Shell* running = nullptr;
  run.context = context_with_main_unmapped();
  run.register_commands = [&running](shell::Shell& shell, commands::Dispatcher& dispatcher,
                                     const std::filesystem::path&) {
    register_selection_commands(dispatcher, shell);
    running = &shell;
    // The program's window handling: main hides when another window takes the
    // focus, and the shortcut toggles it with the key press's time.
    shell.set_window_event_handler([&shell](std::string_view label, host::WindowEvent event) {
      return commands::handle_window_event(shell, label, event);
    });
  };
  // Stopped and joined once the run is over, as the program does.
  std::unique_ptr<platform::SelectionWatcher> watcher;
  std::unique_ptr<platform::HotkeyListener> hotkey;
  run.on_start = [&running, &watcher, &hotkey](host::AppHandle& app) {
    if (auto started = platform::SelectionWatcher::start(app); started) watcher = std::move(*started);
    hotkey = platform::start_hotkey_listener([shell = running](std::uint32_t x_time) {
      (void)shell->post_to_main([shell, x_time] {
        shell->set_user_action_time(x_time);
        commands::toggle_main_window(*shell);
      });
    });
  };
  run.cases = body;
  return korvanta::testing::run_beside_shell(run);
}

}  // namespace korvanta::selection::testing
