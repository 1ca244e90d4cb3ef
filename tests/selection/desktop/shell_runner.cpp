#include "shell_runner.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/commands/main_window.hpp"
#include "korvanta/platform/selection_watcher.hpp"
#include "korvanta/platform/x11_hotkey.hpp"
#include "korvanta/selection/commands.hpp"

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
  char pattern[] = "/tmp/korvanta-selection-test.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path home = pattern;
  auto shell = shell::Shell::create({home / "data", home / "cache"});
  commands::Dispatcher dispatcher([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  register_selection_commands(dispatcher, *shell);

  int rc = 1;
  std::thread cases;
  shell::Shell* running = shell.get();
  // The program's window handling: main hides when another window takes the
  // focus, and the shortcut toggles it with the key press's time.
  running->set_window_event_handler([running](std::string_view label, host::WindowEvent event) {
    return commands::handle_window_event(*running, label, event);
  });
  auto ran = shell->run(context_with_main_unmapped(), dispatcher, [&](host::AppHandle& app) {
    platform::start_selection_watcher(app);
    platform::start_hotkey_listener([running](std::uint32_t x_time) {
      (void)running->post_to_main([running, x_time] {
        running->set_user_action_time(x_time);
        commands::toggle_main_window(*running);
      });
    });
    cases = std::thread([&rc, &app, &body, running] {
      rc = body(*running);
      app.request_exit(rc);
    });
    return Result<void>{};
  });
  if (cases.joinable()) cases.join();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  if (!ran) {
    std::fprintf(stderr, "the shell did not run: %s\n", ran.error().c_str());
    return 1;
  }
  return rc;
}

}  // namespace korvanta::selection::testing
