#include "shell_runner.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/platform/selection_watcher.hpp"
#include "korvanta/selection/commands.hpp"

namespace korvanta::selection::testing {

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
  auto ran = shell->run(shell::build_app_context(), dispatcher, [&](host::AppHandle& app) {
    platform::start_selection_watcher(app);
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
