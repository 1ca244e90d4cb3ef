#include "korvanta/autostart/autostart.hpp"

namespace korvanta::autostart {

void register_autostart_commands(commands::Dispatcher& dispatcher, LaunchAtLogin& facility,
                                 const settings::LocalSettingsFile& settings, util::SerialWorker& writer) {
  LaunchAtLogin* entry = &facility;
  const settings::LocalSettingsFile* file = &settings;
  util::SerialWorker* disk = &writer;

  dispatcher.add("get_autostart", commands::Kind::sync, [entry](const commands::CallContext&) -> commands::BodyResult {
    auto enabled = entry->is_enabled();
    return commands::ok_json(json::Value(enabled.ok() && *enabled));
  });

  // Disk work stays off the event loop: the file writer runs the changes in the
  // order asked, so the entry and the settings file end as the last call left them.
  dispatcher.add_deferred("set_autostart",
                          [entry, file, disk](const commands::CallContext& call, commands::Responder respond) {
                            auto enabled = call.arguments().boolean("enabled");
                            if (!enabled) {
                              respond(enabled.failure());
                              return;
                            }
                            disk->post([entry, file, on = *enabled, respond] {
                              auto changed = on ? entry->enable() : entry->disable();
                              if (!changed) {
                                respond(fail(changed.error()));
                                return;
                              }
                              (void)file->write_bool_setting(KEY_INITIALIZED, true);
                              respond(commands::ok_json(json::Value(on)));
                            });
                          });
}

}  // namespace korvanta::autostart
