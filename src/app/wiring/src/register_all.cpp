/*
 * Fills the dispatcher with the commands of each feature area, passing along what they need from
 * AppDeps. The dependencies decide what exists: without timers the editor commands are left out,
 * and without launch_at_login the autostart ones are. In a build without X11 the helpers supply a
 * null picture clipboard and a launcher that always fails, so the image and editor groups can
 * still be registered.
 */
#include "korvanta/app/register_all.hpp"

#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/autostart/autostart.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/commands/shell_commands.hpp"
#include "korvanta/editor/asio_scheduler.hpp"
#include "korvanta/health/connectivity.hpp"
#include "korvanta/images/image_commands.hpp"
#include "korvanta/selection/commands.hpp"

#ifdef KORVANTA_HAVE_X11
#include "korvanta/platform/gio_editor_launcher.hpp"
#include "korvanta/platform/x11_clipboard_owner.hpp"
#endif

namespace korvanta::app {
namespace {

// The one owner of the clipboard's pictures for the whole process (none without X11).
std::shared_ptr<images::ImageClipboard> image_clipboard() {
#ifdef KORVANTA_HAVE_X11
  // Built on the first call and shared by later ones; the language makes this initialisation
  // thread-safe.
  static const auto owner = std::make_shared<platform::X11ClipboardOwner>();
  return owner;
#else
  return nullptr;
#endif
}

// Starts the desktop's text editor (none in a build without the desktop libraries).
std::shared_ptr<editor::EditorLauncher> editor_launcher() {
#ifdef KORVANTA_HAVE_X11
  return std::make_shared<platform::GioEditorLauncher>();
#else
  struct NoEditor final : editor::EditorLauncher {
    Result<void> launch(const std::filesystem::path&) override {
      return fail(std::string("this build cannot start a desktop program"));
    }
  };
  return std::make_shared<NoEditor>();
#endif
}

}  // namespace

void register_all_commands(commands::Dispatcher& dispatcher, const AppDeps& deps) {
  commands::register_shell_commands(dispatcher, deps.app, deps.settings, util::file_writer(),
                                    deps.start_selection_popup);
  accounts::register_account_commands(dispatcher);
  clips::register_clip_commands(dispatcher, deps.pool, deps.object_sweeper);
  health::register_connectivity_commands(dispatcher, deps.pool);
  // A clipboard given in deps wins, and image_clipboard() is then not called, so this line creates
  // no X11 owner of its own.
  images::register_image_commands(dispatcher, images::real_image_ports(deps.image_clipboard ? deps.image_clipboard : image_clipboard()));
  if (deps.timers) {
    editor::register_editor_commands(
        dispatcher, editor::EditorPorts{.launcher = editor_launcher(),
                                        .scheduler = std::make_shared<editor::AsioEditScheduler>(*deps.timers)});
  }
  if (deps.launch_at_login != nullptr) {
    autostart::register_autostart_commands(dispatcher, *deps.launch_at_login, deps.settings);
  }
  selection::register_selection_commands(dispatcher, deps.app);
}

}  // namespace korvanta::app
