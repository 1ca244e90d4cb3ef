/*
 * Runs test cases on their own thread while the shell holds the calling thread, and returns their
 * exit code. The shell's start callback launches the cases, which request the app's exit when
 * done; after run returns, the thread is joined and the temporary home is deleted.
 */
#include "korvanta/testing/shell_beside.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace korvanta::testing {

int run_beside_shell(const ShellBeside& run) {
  char pattern[] = "/tmp/korvanta-shell-test.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path home = pattern;
  // Stays 1 if the cases never start.
  int rc = 1;
  {
    auto shell = shell::Shell::create({home / "data", home / "cache"});
    commands::Dispatcher dispatcher([](std::function<void()> task) {
      std::thread([task = std::move(task)] {
        task();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }).detach();
    });
    if (run.register_commands) run.register_commands(*shell, dispatcher, home);

    std::thread cases;
    shell::Shell* running = shell.get();
    auto ran =
        shell->run(run.context ? run.context : shell::build_app_context(), dispatcher, [&](host::AppHandle& app) {
          if (run.on_start) run.on_start(app);
          cases = std::thread([&rc, &app, &run, running] {
            rc = run.cases(*running);
            app.request_exit(rc);
          });
          return Result<void>{};
        });
    // The cases write rc and use the shell, so they must end before rc is read or the shell
    // destroyed.
    if (cases.joinable()) cases.join();
    if (!ran) {
      std::fprintf(stderr, "the shell did not run: %s\n", ran.error().c_str());
      rc = 1;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return rc;
}

}  // namespace korvanta::testing
