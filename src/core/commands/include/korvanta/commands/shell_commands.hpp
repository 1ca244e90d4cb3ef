#pragma once
// The shell's own sync commands: privacy filter, selection popup switch, test
// event, and the window commands hide_window, resize_window, open_tags_window.
#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/settings/local_settings.hpp"

namespace korvanta::commands {

// app and settings must outlive the dispatcher.
void register_shell_commands(Dispatcher& dispatcher, host::AppHandle& app,
                             const settings::LocalSettingsFile& settings);

}  // namespace korvanta::commands
