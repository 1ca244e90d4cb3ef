#pragma once
// Launch at login: the start-up default, the page's two commands and the
// launch argument.
#include <string>
#include <vector>

#include "korvanta/autostart/launch_at_login.hpp"
#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/settings/local_settings.hpp"
#include "korvanta/util/serial_worker.hpp"

namespace korvanta::autostart {

inline constexpr const char* KEY_DEFAULTED = "autostart_defaulted";
inline constexpr const char* KEY_MIGRATED = "autostart_flag_migrated";
inline constexpr const char* KEY_INITIALIZED = "autostart_initialized";

// Some argument (the program path included) is exactly "--autostart".
bool is_autostart_launch(const std::vector<std::string>& args);
// The same over this process's own arguments (/proc/self/cmdline).
bool is_autostart_launch();
std::vector<std::string> process_arguments();

// The work of the start-up task after its 3 s wait: switches launch at login
// on once ("🚀 Autostart enabled by default (first run)") and rewrites an
// enabled entry once ("🔁 Autostart entry rewritten with launch flag"),
// recording both in the settings file; then, at every start, brings an enabled
// entry of the program's that starts something else than this start would
// write up to date ("🔁 Autostart entry brought up to date").
void apply_autostart_defaults(LaunchAtLogin& facility, const settings::LocalSettingsFile& settings);

// get_autostart (sync; an error reads as false) and set_autostart (deferred: the
// entry and the settings file are written on the file writer, one change at a
// time, and the reply comes once they are). All three must outlive the dispatcher.
void register_autostart_commands(commands::Dispatcher& dispatcher, LaunchAtLogin& facility,
                                 const settings::LocalSettingsFile& settings,
                                 util::SerialWorker& writer = util::file_writer());

}  // namespace korvanta::autostart
