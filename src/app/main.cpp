// The program: opens the database, wires the commands, builds the application
// context on a large stack, runs the desktop shell on the main thread and, once
// its loop ends, stops everything else in order and exits with its code.
#include <chrono>
#include <csignal>
#include <cstdio>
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
#include "korvanta/app/stop_signals.hpp"
#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/util/env.hpp"
#include "korvanta/util/private_files.hpp"

#ifdef KORVANTA_HAVE_SHELL
#include "korvanta/app/seams.hpp"
#include "korvanta/app/setup.hpp"
#include "korvanta/app/shutdown.hpp"
#include "korvanta/autostart/autostart.hpp"
#include "korvanta/autostart/xdg_autostart.hpp"
#include "korvanta/commands/main_window.hpp"
#include "korvanta/app/clipboard_capture_task.hpp"
#include "korvanta/platform/x11_clipboard_owner.hpp"
#include "korvanta/platform/x11_hotkey.hpp"
#include "korvanta/session/saved_sign_in.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/serial_worker.hpp"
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

// How long the end waits for start-up tasks and command bodies still running
// (a slow network call) before it goes on without them.
constexpr auto kRunningWorkGrace = std::chrono::milliseconds(800);

// The start-up sequence, the desktop event loop on this (the main) thread,
// then the orderly end; answers the exit code. Sets `abandoned` when a body
// still ran at the end: what it uses must then outlive it.
int run_app(app::Runtime& runtime, bool& abandoned) {
  // A stop signal while the database opens ends the process with 0 from here.
  auto pool = app::open_database_or_exit(app::stop_signals::fd());
  auto long_text_pieces = app::spawn_search_index_step(runtime, pool);
  auto object_sweeper = clips::start_object_sweeper(pool);

#ifdef KORVANTA_HAVE_SHELL
  static const auto settings = settings::LocalSettingsFile::for_app();
  // Read now: once the file is replaced the link reads "... (deleted)".
  static auto launch_at_login = autostart::XdgAutostart::for_user(autostart::own_executable());
  app::tidy_files_at_start(settings, &launch_at_login);
  // Before the page can sign in: which organization was signed in at the last
  // end, so capture can hold what is copied until the page has restored it.
  if (auto saved_sign_in = session::default_saved_sign_in_file()) session::keep_sign_in_saved(*saved_sign_in);

  // Everything that runs beside the event loop, owned here and stopped in order
  // once the loop has ended (SIGTERM, SIGINT or the tray's Quit).
  app::SelectionWatcherOwner selection_watcher;
  std::unique_ptr<platform::HotkeyListener> hotkey;
  app::CaptureOwner capture;
  const auto image_clipboard = std::make_shared<platform::X11ClipboardOwner>();
  app::ShutdownSteps shutdown;
  // No new work: timers, start-up tasks and command bodies end first (running
  // ones get a grace; the settings writes they asked for are queued by then).
  // One still running after it (a network call) is let go: it holds its
  // runtime queues by shared ownership, and everything else it may use (the
  // shell, the pools, the settings) is left undestroyed, as the process then
  // ends without destructors once every step below has run.
  shutdown.add("the runtime", [&runtime, &abandoned] { abandoned = !runtime.stop_within(kRunningWorkGrace); });
  shutdown.add("clipboard capture", [&capture] { capture.stop(); });
  shutdown.add("the global shortcut", [&hotkey] {
    if (hotkey) hotkey->stop();
  });
  shutdown.add("the selection popup", [&selection_watcher] { selection_watcher.stop(); });
  shutdown.add("the clipboard owner", [&image_clipboard] { image_clipboard->stop(); });
  shutdown.add("the settings writes", [] { util::file_writer().stop(); });
  // Closed before the sweeper stops: a sweep in progress on a database gone
  // silent then ends at once (what it has not cleared stays recorded for the
  // next start), as does any body let go above; stopping the sweeper cancels
  // its request to a store gone silent.
  shutdown.add("the database pool", [&pool] { pool->close(); });
  shutdown.add("the image object sweeper", [&object_sweeper] { object_sweeper->stop(); });
  // After the pool's close, which ends the text it may be taking the pieces of.
  shutdown.add("the long texts' search pieces", [&long_text_pieces] { long_text_pieces->stop(); });

  // Asked to end while the database opened: nothing of the desktop is started.
  if (app::stop_signals::requested()) {
    app::stop_signals::end_begins();
    shutdown.run();
    return 0;
  }

  commands::Dispatcher dispatcher(runtime.command_spawner(), runtime.slow_command_spawner());
  // A stop signal that came during the rest of the start-up ends the loop as
  // soon as it runs.
  shell::ShellOptions shell_options;
  shell_options.stop_fd = app::stop_signals::fd();
  auto shell = shell::Shell::create(std::move(shell_options));
  shell::Shell* desktop = shell.get();
  app::register_all_commands(
      dispatcher, app::AppDeps{.app = *shell,
                               .pool = pool,
                               .settings = settings,
                               .timers = &runtime.io(),
                               .launch_at_login = &launch_at_login,
                               .object_sweeper = object_sweeper,
                               .start_selection_popup =
                                   [desktop, &selection_watcher] {
                                     (void)desktop->post_to_main([desktop, &selection_watcher] {
                                       if (auto started = selection_watcher.start(*desktop); !started) {
                                         console::err(started.error());
                                       }
                                     });
                                   },
                               .image_clipboard = image_clipboard});

  auto context = with_main_unmapped(create_app_context());

  desktop->set_window_event_handler([desktop](std::string_view label, host::WindowEvent event) {
    return commands::handle_window_event(*desktop, label, event);
  });
  auto setup = [desktop, &runtime, pool, &selection_watcher, &hotkey, &capture,
                &object_sweeper](host::AppHandle& handle) {
    return app::setup_app(app::SetupPorts{
        .app = handle,
        .settings = settings,
        .pool = pool,
        .runtime = runtime.io(),
        .launch_at_login = launch_at_login,
        .autostart_launch = autostart::is_autostart_launch(),
        .start_selection_watcher = [&selection_watcher, &handle] { return selection_watcher.start(handle); },
        .start_hotkey_listener =
            [desktop, &hotkey] {
              hotkey = platform::start_hotkey_listener([desktop](std::uint32_t x_time) {
                // Checked and acted on in one go on the event loop.
                (void)desktop->post_to_main([desktop, x_time] {
                  desktop->set_user_action_time(x_time);
                  commands::toggle_main_window(*desktop);
                });
              });
            },
        .start_clipboard_monitor = [&handle, pool, &capture, &object_sweeper] {
          capture.start(handle, pool, object_sweeper);
        },
        .create_tray =
            [desktop](app::TrayRequest request) { return desktop->create_tray(tray_options(std::move(request))); },
    });
  };
  auto ran = shell->run(context, dispatcher, setup);
  if (!ran) app::fatal("❌ Error while running the desktop application: " + ran.error());
  app::stop_signals::end_begins();
  shutdown.run();
  return *ran;
#else
  (void)runtime;
  (void)abandoned;
  (void)pool;
  (void)object_sweeper;
  (void)long_text_pieces;
  app::fatal("❌ Error while running the desktop application: this build has no desktop shell");
#endif
}

}  // namespace

int main() {
  // First: from here on SIGTERM and SIGINT end the program in order, with 0.
  korvanta::app::stop_signals::catch_from_now();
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
    bool abandoned = false;
    const int code = run_app(*runtime, abandoned);
    // Every step of the end has run; a body let go still uses objects that
    // destructors would free under it.
    if (abandoned) korvanta::app::exit_process(code);
    runtime.reset();
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
  } catch (const std::exception& e) {
    korvanta::app::fatal(std::string("❌ Fatal error: ") + e.what());
  } catch (...) {
    korvanta::app::fatal("❌ Fatal error");
  }
}
