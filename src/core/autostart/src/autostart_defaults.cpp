#include "korvanta/autostart/autostart.hpp"
#include "korvanta/util/console.hpp"

namespace korvanta::autostart {
namespace {

bool flag_set(const settings::LocalSettingsFile& settings, const char* key) {
  const json::Value obj = settings.load_local_settings();
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

void rewrite_once(LaunchAtLogin& facility, const settings::LocalSettingsFile& settings) {
  auto enabled = facility.is_enabled();
  if (!enabled || !*enabled) {
    (void)settings.write_bool_setting(KEY_MIGRATED, true);
    return;
  }
  // One rewrite in place: removing the entry first and then failing to write
  // it would leave launch at login off for good.
  if (auto rewritten = facility.enable(); rewritten) {
    console::out("🔁 Autostart entry rewritten with launch flag");
    (void)settings.write_bool_setting(KEY_MIGRATED, true);
  } else {
    console::err("Autostart re-register failed: " + rewritten.error());
  }
}

}  // namespace

void apply_autostart_defaults(LaunchAtLogin& facility, const settings::LocalSettingsFile& settings) {
  if (!flag_set(settings, KEY_DEFAULTED)) {
    if (auto on = facility.enable(); on) {
      console::out("🚀 Autostart enabled by default (first run)");
      (void)settings.write_bool_setting(KEY_DEFAULTED, true);
    } else {
      console::err("Autostart default enable failed: " + on.error());
    }
  }

  if (!flag_set(settings, KEY_MIGRATED)) rewrite_once(facility, settings);

  // Every start: an enabled entry of ours that starts something else than this
  // start would write (an older build's program, another run folder) is rewritten.
  if (auto updated = facility.bring_up_to_date(); !updated) {
    console::err("Autostart entry update failed: " + updated.error());
  } else if (*updated) {
    console::out("🔁 Autostart entry brought up to date");
  }
}

}  // namespace korvanta::autostart
