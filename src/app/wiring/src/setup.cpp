/*
 * Brings the application up in a fixed order: saved settings, selection watcher, main window,
 * hotkeys, clipboard monitor, tray and finally the update tasks. Work that can wait goes to the
 * runtime as timers or posts, so setup_app does not wait for it. A watcher or tray that cannot
 * start ends setup with that error, while a window that cannot be placed is only logged and shown
 * where it is.
 */
#include "korvanta/app/setup.hpp"

#include <asio/post.hpp>
#include <chrono>

#include "korvanta/app/seams.hpp"
#include "korvanta/autostart/autostart.hpp"
#include "korvanta/commands/main_window.hpp"
#include "korvanta/commands/window_commands.hpp"
#include "korvanta/db/query.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/run_after.hpp"

namespace korvanta::app {
namespace {

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

void startup_db_check_task(asio::io_context& runtime, std::shared_ptr<db::DbPool> pool) {
  // The closure shares ownership of the pool, which keeps it alive until the timer fires; the pool
  // must not be null, as the check dereferences it.
  util::run_after(runtime, std::chrono::seconds(2), [pool = std::move(pool)] {
    auto answered = pool->execute(db::Query("SELECT 1"));
    if (answered) {
      console::out("🟢 DB connection test passed");
    } else {
      console::err("❌ DB connection test failed: " + answered.error().text());
    }
  });
}

void autostart_defaults_task(asio::io_context& runtime, autostart::LaunchAtLogin& facility,
                             const settings::LocalSettingsFile& settings) {
  // Only pointers go into the timer's closure, so both objects must still exist when it fires
  // three seconds later.
  autostart::LaunchAtLogin* entry = &facility;
  const settings::LocalSettingsFile* file = &settings;
  util::run_after(runtime, std::chrono::seconds(3), [entry, file] { autostart::apply_autostart_defaults(*entry, *file); });
}

void handle_tray_menu_event(host::AppHandle& app, const std::string& id) {
  if (id == "open") {
    auto placed = commands::position_main_window(app, commands::MAIN_WINDOW, commands::MAIN_WINDOW_HEIGHT);
    if (!placed) {
      console::err("Failed to open main window: " + placed.error());
      commands::show_main_window_in_place(app);
    }
  } else if (id == "settings") {
    if (auto opened = commands::open_tags_window(app); !opened)
      console::err("Failed to open settings: " + opened.error());
  } else if (id == "quit") {
    app.request_exit(0);
  }
}

Result<void> setup_app(SetupPorts ports) {
  host::AppHandle& app = ports.app;

  const bool filter = ports.settings.read_filter_secrets();
  // Stored before the clipboard monitor is posted below, so capture starts with the saved choice
  // and not the flag's initial value.
  host::SECRET_FILTER_ENABLED.store(filter, std::memory_order_relaxed);
  console::out(std::string("🔒 Secret filter loaded from local settings: ") + bool_text(filter));

  const bool popup = ports.settings.read_bool_setting("selection_popup_enabled", true);
  host::apply_selection_popup_enabled(app, popup);
  if (popup && ports.start_selection_watcher) {
    if (auto started = ports.start_selection_watcher(); !started) return started;
  }
  console::out(std::string("📋 Selection copy button ready (enabled: ") + bool_text(popup) + ")");

  autostart_defaults_task(ports.runtime, ports.launch_at_login, ports.settings);

  if (ports.autostart_launch) {
    if (app.window_exists(commands::MAIN_WINDOW)) (void)app.hide_window(commands::MAIN_WINDOW);
    console::out("🌙 Started at login — staying in the tray");
  } else if (auto placed = commands::position_main_window(app, commands::MAIN_WINDOW, commands::MAIN_WINDOW_HEIGHT);
             placed) {
    if (app.window_exists(commands::MAIN_WINDOW)) app.apply_rounded_corners(commands::MAIN_WINDOW);
  } else {
    console::err("Failed to show main window on startup: " + placed.error());
    commands::show_main_window_in_place(app);
  }

  ports.start_hotkey_listener();
  startup_db_check_task(ports.runtime, ports.pool);
  // The start function is copied into the closure because ports is gone once setup_app returns,
  // which may be before the runtime gets to this post.
  asio::post(ports.runtime, [start = ports.start_clipboard_monitor] {
    console::out("📋 Starting clipboard monitoring automatically...");
    start();
  });

  // The tray's callbacks run after this function has returned, so they keep a pointer to the
  // host's object, which must outlive the tray.
  host::AppHandle* handle = &app;
  TrayRequest tray;
  tray.title = TRAY_TITLE;
  tray.items = {{"open", "Open Korvanta"}, {"settings", "Settings"}, {"quit", "Quit"}};
  tray.on_menu_item = [handle](const std::string& id) { handle_tray_menu_event(*handle, id); };
  tray.on_icon_click = [handle] { commands::toggle_main_window(*handle); };
  // A failure here returns before the update tasks are started, but the timers and the monitor's
  // post made above stay queued.
  if (auto made = ports.create_tray(std::move(tray)); !made) return made;

  start_background_tasks(app, ports.runtime);
  return {};
}

}  // namespace korvanta::app
