#include "korvanta/app/register_all.hpp"

#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/commands/shell_commands.hpp"
#include "korvanta/health/connectivity.hpp"
#include "korvanta/images/image_commands.hpp"

#ifdef KORVANTA_HAVE_X11
#include "korvanta/platform/x11_clipboard_owner.hpp"
#endif

namespace korvanta::app {
namespace {

// The one owner of the clipboard's pictures for the whole process (none without X11).
std::shared_ptr<images::ImageClipboard> image_clipboard() {
#ifdef KORVANTA_HAVE_X11
  static const auto owner = std::make_shared<platform::X11ClipboardOwner>();
  return owner;
#else
  return nullptr;
#endif
}

}  // namespace

void register_all_commands(commands::Dispatcher& dispatcher, const AppDeps& deps) {
  commands::register_shell_commands(dispatcher, deps.app, deps.settings);
  accounts::register_account_commands(dispatcher);
  clips::register_clip_commands(dispatcher, deps.pool);
  health::register_connectivity_commands(dispatcher, deps.pool);
  images::register_image_commands(dispatcher, images::real_image_ports(image_clipboard()));
}

}  // namespace korvanta::app
