#include "korvanta/app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvanta/db/database.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/util/console.hpp"

namespace korvanta::app {

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void fatal(std::string_view message) {
  console::err(message);
  exit_process(EXIT_FATAL);
}

std::shared_ptr<db::DbPool> open_database_or_exit() {
  console::out("🚀 Initializing Korvanta...");
  auto pool = db::init_database();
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

}  // namespace korvanta::app
