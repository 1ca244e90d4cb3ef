/*
 * Helpers for process start: opening the database or ending the process, loading flags from the
 * settings, and tidying leftover files. Failures of the database end the process through
 * exit_process, while the results of the update and edit-folder sweeps are dropped.
 */
#include "korvanta/app/startup.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvanta/db/database.hpp"
#include "korvanta/editor/edit_file.hpp"
#include "korvanta/update/install.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/util/console.hpp"

namespace korvanta::app {

void exit_process(int code) {
  // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output
  // would be lost without these two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void fatal(std::string_view message) {
  console::err(message);
  exit_process(EXIT_FATAL);
}

std::shared_ptr<db::DbPool> open_database_or_exit(int stop_fd) {
  console::out("🚀 Initializing Korvanta...");
  db::PoolOptions options;
  options.start_cancel_fd = stop_fd;
  auto pool = db::init_database(options);
  // A pool closed during its start counts as a requested stop and exits with 0. This test must
  // stay ahead of the general one, which would report it as a database failure.
  if (!pool && pool.error().kind == db::DbError::Kind::PoolClosed) exit_process(0);
  if (!pool) {
    console::err("❌ Database setup failed: " + pool.error().text());
    exit_process(EXIT_DATABASE_FAILED);
  }
  return std::move(pool).value();
}

void load_process_flags(host::AppHandle& app, const settings::LocalSettingsFile& settings) {
  host::SECRET_FILTER_ENABLED.store(settings.read_filter_secrets(), std::memory_order_relaxed);
  host::apply_selection_popup_enabled(app, settings.read_bool_setting("selection_popup_enabled", true));
}

void tidy_files_at_start(const settings::LocalSettingsFile& settings, autostart::XdgAutostart* launch_at_login) {
  settings.tidy_at_start();
  // A null pointer skips this step only; the sweeps below still run.
  if (launch_at_login != nullptr) launch_at_login->tidy_at_start();
  if (auto program = update::running_executable_path()) (void)update::remove_interrupted_updates(*program);
  (void)editor::sweep_edit_folders(editor::system_temp_dir(), std::chrono::system_clock::now());
}

}  // namespace korvanta::app
