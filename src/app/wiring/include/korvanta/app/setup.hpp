#pragma once
// The setup routine: turns the started shell into the tray program. Runs once
// on the event-loop thread, after the window "main" has been built unmapped.
#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvanta/autostart/launch_at_login.hpp"
#include "korvanta/db/pool.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/settings/local_settings.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::app {

inline constexpr const char* TRAY_TITLE = "Korvanta — running";

// The notification-area icon as the setup routine asks for it.
struct TrayRequest {
  std::string title;
  std::vector<std::pair<std::string, std::string>> items;  // id, label, in menu order
  std::function<void(const std::string& id)> on_menu_item;
  std::function<void()> on_icon_click;  // toggles like the shortcut
};

// What the routine works with; everything outlives the process's event loop.
struct SetupPorts {
  host::AppHandle& app;
  const settings::LocalSettingsFile& settings;
  std::shared_ptr<db::DbPool> pool;
  asio::io_context& runtime;  // worker threads and timers
  autostart::LaunchAtLogin& launch_at_login;
  bool autostart_launch;  // the process was started with --autostart
  // Starts the selection popup's threads (when the saved switch is on).
  std::function<Result<void>()> start_selection_watcher;
  std::function<void()> start_hotkey_listener;
  std::function<void()> start_clipboard_monitor;  // starts capture on its own thread
  std::function<Result<void>(TrayRequest)> create_tray;
};

Result<void> setup_app(SetupPorts ports);

// The tray menu's items by id: "open", "settings", "quit"; others are ignored.
void handle_tray_menu_event(host::AppHandle& app, const std::string& id);

// Sleeps 2 s, runs "SELECT 1" and prints whether the database answered.
void startup_db_check_task(asio::io_context& runtime, std::shared_ptr<db::DbPool> pool);
// Sleeps 3 s, then the launch-at-login defaults.
void autostart_defaults_task(asio::io_context& runtime, autostart::LaunchAtLogin& facility,
                             const settings::LocalSettingsFile& settings);

}  // namespace korvanta::app
