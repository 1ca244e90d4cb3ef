#pragma once
// The desktop shell (GTK3 + WebKitGTK): windows with web views, the app scheme,
// the page bridge, events, and the event loop on the main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/host/window_event.hpp"
#include "korvanta/shell/app_context.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::shell {

// Builds the application context. Called once, on a thread of its own with an
// 8 MiB stack. May throw only on a broken built-in constant or exhausted memory.
std::shared_ptr<const AppContext> build_app_context();

// The setup routine: runs once on the event-loop thread after the configured
// window "main" exists. An error ends the run with "Failed to setup app: {}".
using SetupFn = std::function<Result<void>(host::AppHandle&)>;

// Where the web views keep their persistent data (local storage, cookies,
// caches). By default folders named after the identifier under the user's
// XDG data and cache directories.
struct ShellOptions {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;
  // A descriptor that becomes (and stays) readable once the program is asked to
  // end (its own catch of SIGTERM and SIGINT): the loop then ends like
  // request_exit(0), at once when it already is at the start of the loop. -1:
  // the shell watches SIGTERM and SIGINT itself while its loop runs.
  int stop_fd = -1;
};

// The notification-area icon and its menu.
struct TrayMenuItem {
  std::string id;
  std::string label;
};
struct TrayOptions {
  std::string tooltip;
  std::vector<TrayMenuItem> items;
  // Runs on the event-loop thread with the id of the chosen item.
  std::function<void(const std::string& id)> on_menu_item;
  // The item a middle click on the icon triggers (the tray host opens the
  // menu on a left click); empty for none.
  std::string secondary_activate_item;
  // When set, a middle click (the host's SecondaryActivate call) runs this
  // instead of choosing secondary_activate_item.
  std::function<void()> on_secondary_activate;
};

// Runs on the event-loop thread for every window event; answers true to
// refuse a close request.
using WindowEventHandler = std::function<bool(std::string_view label, host::WindowEvent event)>;

class Shell : public host::AppHandle {
 public:
  // Touches no GTK yet, so it works without a display. post_to_main and emit
  // may be used at once (work queues until the loop runs); window operations
  // before run() answer "Window not found".
  static std::unique_ptr<Shell> create(ShellOptions options = {});

  // On the main thread: starts GTK, builds the configured window "main", runs
  // setup once, then serves the event loop until request_exit(code), or until
  // SIGTERM or SIGINT arrives (which ends it like request_exit(0); see
  // ShellOptions::stop_fd).
  // Answers the exit code, or an error text when GTK cannot start (no display)
  // or the setup routine fails ("Failed to setup app: {}").
  // Page calls go: check_command_permission -> framework command (shell) or
  // dispatcher.dispatch(); the dispatcher must outlive the run.
  virtual Result<int> run(std::shared_ptr<const AppContext> context, const commands::Dispatcher& dispatcher,
                          SetupFn setup) = 0;

  // Event-loop thread only. The icon is the default window icon; one tray per run.
  virtual Result<void> create_tray(TrayOptions options) = 0;

  // Event-loop thread only. Replaces the built-in handling (a close request
  // hides the window; "main" and windows with hide_on_focus_loss hide when
  // another window takes the focus).
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  // Event-loop thread only. The X server time of the user action (a key press)
  // that the next focus_window answers, so the window manager's focus-stealing
  // prevention lets it through; used once.
  virtual void set_user_action_time(std::uint32_t time) = 0;

  // --- event-loop thread only: inspection for tests and diagnostics --------
  // Chooses a tray menu item as a click would.
  virtual Result<void> activate_tray_item(std::string_view id) = 0;
  // Runs an async function body in the window's page (awaiting a returned
  // promise) and answers its value as JSON text, or the script's error.
  using ScriptDone = std::function<void(Result<std::string>)>;
  virtual Result<void> evaluate_in_page(std::string_view label, const std::string& function_body, ScriptDone done) = 0;
  // The address the window's web view shows.
  virtual Result<std::string> window_uri(std::string_view label) = 0;
  // The latest addresses (at most 32) whose navigation or new window was
  // refused, oldest first.
  virtual std::vector<std::string> refused_navigations() const = 0;
};

}  // namespace korvanta::shell
