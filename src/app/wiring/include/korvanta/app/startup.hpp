#pragma once
// Steps of the start-up shared by the program and the test host.
#include <memory>
#include <string_view>

#include "korvanta/autostart/xdg_autostart.hpp"
#include "korvanta/db/pool.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/settings/local_settings.hpp"

namespace korvanta::app {

inline constexpr int EXIT_DATABASE_FAILED = 1;
inline constexpr int EXIT_FATAL = 101;

// Ends the process at once with the code, after flushing the console: for a
// fatal failure (and the test host), where nothing is stopped or saved. The
// program's ordinary end returns from main after its shutdown steps instead.
[[noreturn]] void exit_process(int code);

// Prints the line on standard error and ends the process with 101.
[[noreturn]] void fatal(std::string_view message);

// "🚀 Initializing Korvanta...", then the database; on failure prints
// "❌ Database setup failed: {}" and ends the process with 1. stop_fd: once it
// is readable (the program was asked to end), the first connection is given up
// at once and the process ends with 0 instead, having started nothing else.
std::shared_ptr<db::DbPool> open_database_or_exit(int stop_fd = -1);

// The parts of the setup routine that belong to the shell: the privacy filter
// and the selection popup switch, read from the local settings file.
void load_process_flags(host::AppHandle& app, const settings::LocalSettingsFile& settings);

// At start, before the settings writer or an update can run: the program's
// folders and files made private (an earlier version made them readable by
// all), and what earlier runs left removed: settings writes a kill cut short,
// an interrupted update's new file beside the program, and edit folders.
void tidy_files_at_start(const settings::LocalSettingsFile& settings, autostart::XdgAutostart* launch_at_login);

}  // namespace korvanta::app
