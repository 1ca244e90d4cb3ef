#pragma once
// Steps of the start-up shared by the program and the test host.
#include <memory>
#include <string_view>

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
// "❌ Database setup failed: {}" and ends the process with 1.
std::shared_ptr<db::DbPool> open_database_or_exit();

// The parts of the setup routine that belong to the shell: the privacy filter
// and the selection popup switch, read from the local settings file.
void load_process_flags(host::AppHandle& app, const settings::LocalSettingsFile& settings);

}  // namespace korvanta::app
