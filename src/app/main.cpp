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
#include "korvanta/app/search_index_task.hpp"
#include "korvanta/app/startup.hpp"
#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/util/env.hpp"
#include "korvanta/util/private_files.hpp"

#ifdef KORVANTA_HAVE_SHELL
#include "korvanta/app/setup.hpp"
#include "korvanta/autostart/autostart.hpp"
#include "korvanta/autostart/xdg_autostart.hpp"
#include "korvanta/commands/main_window.hpp"
#include "korvanta/app/clipboard_capture_task.hpp"
#include "korvanta/platform/x11_hotkey.hpp"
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

// "main" is built unmapped: the placement maps it once, already in place, and
// a launch at login never maps it.
std::shared_ptr<const shell::AppContext> with_main_unmapped(std::shared_ptr<const shell::AppContext> context) {
  auto changed = std::make_shared<shell::AppContext>(*context);
  for (auto& window : changed->config.windows) {
    if (window.options.label == commands::MAIN_WINDOW) window.options.visible = false;
  }
  return changed;
}

shell::TrayOptions tray_options(app::TrayRequest request) {
  shell::TrayOptions options;
  options.tooltip = std::move(request.title);
  for (auto& [id, label] : request.items) options.items.push_back({id, label});
  options.on_menu_item = std::move(request.on_menu_item);
  // The host opens the menu on a left click; the middle click toggles.
  options.secondary_activate_item = "open";
  options.on_secondary_activate = std::move(request.on_icon_click);
  return options;
}
#endif

// The start-up sequence, then the desktop event loop on this (the main) thread.
[[noreturn]] void run_app(app::Runtime& runtime) {
  auto pool = app::open_database_or_exit();
  app::spawn_search_index_step(runtime, pool);
  auto object_sweeper = clips::start_object_sweeper(pool);

#ifdef KORVANTA_HAVE_SHELL
  auto shell = shell::Shell::create();
  static const auto settings = settings::LocalSettingsFile::for_app();
  // Read now: once the file is replaced the link reads "... (deleted)".
  static auto launch_at_login = autostart::XdgAutostart::for_user(autostart::own_executable());
  app::tidy_files_at_start(settings, &launch_at_login);
  static commands::Dispatcher dispatcher(runtime.command_spawner(), runtime.slow_command_spawner());
  app::register_all_commands(dispatcher, app::AppDeps{*shell, pool, settings, &runtime.io(), &launch_at_login, object_sweeper});

  auto context = with_main_unmapped(create_app_context());

  shell::Shell* desktop = shell.get();
  desktop->set_window_event_handler([desktop](std::string_view label, host::WindowEvent event) {
    return commands::handle_window_event(*desktop, label, event);
  });
  auto setup = [desktop, &runtime, pool](host::AppHandle& handle) -> Result<void> {
    static std::unique_ptr<app::ClipboardCaptureTask> capture;
    return app::setup_app(app::SetupPorts{
        .app = handle,
        .settings = settings,
        .pool = pool,
        .runtime = runtime.io(),
        .launch_at_login = launch_at_login,
        .autostart_launch = autostart::is_autostart_launch(),
        .start_hotkey_listener =
            [desktop] {
              platform::start_hotkey_listener([desktop](std::uint32_t x_time) {
                // Checked and acted on in one go on the event loop.
                (void)desktop->post_to_main([desktop, x_time] {
                  desktop->set_user_action_time(x_time);
                  commands::toggle_main_window(*desktop);
                });
              });
            },
        .start_clipboard_monitor = [&handle, pool] { capture = app::clipboard_monitor_task(handle, pool); },
        .create_tray =
            [desktop](app::TrayRequest request) { return desktop->create_tray(tray_options(std::move(request))); },
    });
  };
  auto ran = shell->run(context, dispatcher, setup);
  if (!ran) app::fatal("❌ Error while running the desktop application: " + ran.error());
  app::exit_process(*ran);
#else
  (void)runtime;
  (void)pool;
  (void)object_sweeper;
  app::fatal("❌ Error while running the desktop application: this build has no desktop shell");
#endif
}

}  // namespace

int main() {
  // Before any thread exists: the environment is written only here.
  korvanta::env::load_dotenv_at_startup();
  korvanta::files::keep_new_files_private();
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
