// The program: opens the database, wires the commands, builds the application
// context on a large stack and runs the desktop shell on the main thread.
#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "korvanta/app/big_stack_thread.hpp"
#include "korvanta/app/process_memory.hpp"
#include "korvanta/app/register_all.hpp"
#include "korvanta/app/runtime.hpp"
#include "korvanta/app/startup.hpp"
#include "korvanta/util/env.hpp"

#ifdef KORVANTA_HAVE_SHELL
#include "korvanta/shell/shell.hpp"
#endif

namespace {

using namespace korvanta;

#ifdef KORVANTA_HAVE_SHELL
// The body of the context thread.
void context_thread_main(std::shared_ptr<const shell::AppContext>& out) { out = shell::build_app_context(); }

// Builds the application context on a thread with an 8 MiB stack and waits for it.
std::shared_ptr<const shell::AppContext> create_app_context() {
  std::shared_ptr<const shell::AppContext> context;
  auto built = app::run_on_big_stack([&context] { context_thread_main(context); });
  if (!built) {
    if (built.error().kind == app::BigStackFailure::thread_not_created) {
      app::fatal("❌ unable to create thread with 8MiB stack: " + built.error().detail);
    }
    app::fatal("❌ The generated application context panicked during creation: " + built.error().detail);
  }
  return context;
}
#endif

// The start-up sequence, then the desktop event loop on this (the main) thread.
[[noreturn]] void run_app(app::Runtime& runtime) {
  auto pool = app::open_database_or_exit();

#ifdef KORVANTA_HAVE_SHELL
  auto shell = shell::Shell::create();
  static const auto settings = settings::LocalSettingsFile::for_app();
  static commands::Dispatcher dispatcher(runtime.command_spawner());
  app::register_all_commands(dispatcher, app::AppDeps{*shell, pool, settings});

  auto context = create_app_context();

  auto setup = [](host::AppHandle& handle) -> Result<void> {
    app::load_process_flags(handle, settings);
    return {};
  };
  auto ran = shell->run(context, dispatcher, setup);
  if (!ran) app::fatal("❌ Error while running the desktop application: " + ran.error());
  app::exit_process(*ran);
#else
  (void)runtime;
  (void)pool;
  app::fatal("❌ Error while running the desktop application: this build has no desktop shell");
#endif
}

}  // namespace

int main() {
  // Before any thread exists: the environment is written only here.
  korvanta::env::load_dotenv_at_startup();
  korvanta::app::limit_process_memory();
  // A closed console pipe must not end the program; writes then just fail.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    std::optional<korvanta::app::Runtime> runtime;
    try {
      runtime.emplace();
    } catch (const std::exception& e) {
      korvanta::app::fatal(std::string("❌ Failed building the Runtime: ") + e.what());
    }
    run_app(*runtime);
  } catch (const std::exception& e) {
    korvanta::app::fatal(std::string("❌ Fatal error: ") + e.what());
  } catch (...) {
    korvanta::app::fatal("❌ Fatal error");
  }
}
