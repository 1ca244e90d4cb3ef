#include <mutex>

#include "korvanta/autostart/autostart.hpp"

namespace korvanta::autostart {

void register_autostart_commands(commands::Dispatcher& dispatcher, LaunchAtLogin& facility,
                                 const settings::LocalSettingsFile& settings) {
  LaunchAtLogin* entry = &facility;
  const settings::LocalSettingsFile* file = &settings;

  dispatcher.add("get_autostart", commands::Kind::sync, [entry](const commands::CallContext&) -> commands::BodyResult {
    auto enabled = entry->is_enabled();
    return commands::ok_json(json::Value(enabled.ok() && *enabled));
  });

  // Disk work stays off the event loop; one change at a time, so the entry
  // and the settings file end as the last call left them.
  static std::mutex one_change_at_a_time;
  dispatcher.add("set_autostart", commands::Kind::async,
                 [entry, file](const commands::CallContext& call) -> commands::BodyResult {
                   auto enabled = call.arguments().boolean("enabled");
                   if (!enabled) return enabled.failure();
                   const std::lock_guard lock(one_change_at_a_time);
                   auto changed = *enabled ? entry->enable() : entry->disable();
                   if (!changed) return fail(changed.error());
                   (void)file->write_bool_setting(KEY_INITIALIZED, true);
                   return commands::ok_json(json::Value(*enabled));
                 });
}

}  // namespace korvanta::autostart
