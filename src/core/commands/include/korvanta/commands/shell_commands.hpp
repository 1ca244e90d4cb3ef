#pragma once
// The shell's own commands: privacy filter, selection popup switch, test event,
// and the window commands hide_window, resize_window, open_tags_window. The two
// switches are deferred: their file write runs on `writer`, off the event loop.
#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/settings/local_settings.hpp"
#include "korvanta/util/serial_worker.hpp"

namespace korvanta::commands {

// app, settings and writer must outlive the dispatcher. start_selection_popup
// (if any) is called on the writer's thread each time the popup is switched on,
// once the file holds the value: it starts the popup's threads if they do not run.
void register_shell_commands(Dispatcher& dispatcher, host::AppHandle& app, const settings::LocalSettingsFile& settings,
                             util::SerialWorker& writer = util::file_writer(),
                             std::function<void()> start_selection_popup = {});

}  // namespace korvanta::commands
