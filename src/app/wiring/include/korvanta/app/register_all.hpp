#pragma once
// The one place that knows every subsystem's commands.
#include <asio/io_context.hpp>
#include <functional>
#include <memory>

#include "korvanta/autostart/launch_at_login.hpp"
#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/db/pool.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/images/image_commands.hpp"
#include "korvanta/settings/local_settings.hpp"

namespace korvanta::app {

// What the command bodies are given besides their JSON arguments. Everything
// here outlives the dispatcher.
struct AppDeps {
  host::AppHandle& app;
  std::shared_ptr<db::DbPool> pool;
  const settings::LocalSettingsFile& settings;
  // The runtime's timer workers (the editor's looks run there); none: no editor command.
  asio::io_context* timers = nullptr;
  // The launch-at-login entry; get_autostart/set_autostart are registered when set.
  autostart::LaunchAtLogin* launch_at_login = nullptr;
  // Deletes the store objects of deleted image clips; none: they wait for the next start.
  std::shared_ptr<clips::ObjectSweeper> object_sweeper = nullptr;
  // Starts the selection popup's threads when the switch is turned on (none: it is not).
  std::function<void()> start_selection_popup = {};
  // Where copy_image puts pictures; none: the process-wide X11 owner (or none without X11).
  std::shared_ptr<images::ImageClipboard> image_clipboard = {};
};

// Registers every body that is built; a subsystem's register call is added here
// when its bodies land.
void register_all_commands(commands::Dispatcher& dispatcher, const AppDeps& deps);

}  // namespace korvanta::app
