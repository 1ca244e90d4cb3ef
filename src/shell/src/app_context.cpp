#include "korvanta/assets/asset_table.hpp"
#include "korvanta/commands/main_window.hpp"
#include "korvanta/shell/shell.hpp"
#include "korvanta/update/built_in.hpp"
#include "korvanta/util/app_identity.hpp"

namespace korvanta::shell {

std::string PackageDetails::version_text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

host::WindowOptions main_window_options() {
  // The window the main-window commands rebuild, as the program starts it.
  host::WindowOptions o = commands::main_window_build_options();
  o.title = "Korvanta";
  o.height = 580;
  o.maximizable = true;
  o.minimizable = true;
  // The main window behaves like a pop-up panel: it hides when it loses the focus.
  o.hide_on_focus_loss = true;
  return o;
}

std::shared_ptr<const AppContext> build_app_context() {
  AppConfig config;
  config.product_name = "korvanta";
  config.version = "0.1.0";
  config.identifier = std::string(APP_IDENTIFIER);
  config.windows.push_back(ConfiguredWindow{main_window_options(), true, true});
  config.expose_global_api = true;
  config.dev_url = "http://127.0.0.1:1420/";
  config.frontend_dist = "../dist";

  json::Value updater = json::Value::object();
  updater["active"] = true;
  updater["dialog"] = true;
  // The feed address and key are supplied with a release build (CMake cache
  // variables KORVANTA_UPDATE_ENDPOINT and KORVANTA_UPDATE_PUBKEY).
  const auto& built_in_update = update::built_in_update_config();
  updater["endpoints"] = built_in_update.endpoints;
  updater["pubkey"] = built_in_update.pubkey;
  json::Value window = json::Value::object();
  for (const char* key :
       {"close", "hide", "maximize", "minimize", "show", "startDragging", "unmaximize", "unminimize"}) {
    window[key] = true;
  }
  config.plugin_settings = json::Value::object();
  config.plugin_settings["updater"] = std::move(updater);
  config.plugin_settings["window"] = std::move(window);

  PackageDetails package{"korvanta", 0, 1, 0};
  return std::make_shared<const AppContext>(
      AppContext{std::move(config), assets::build_embedded_asset_table(), DEFAULT_WINDOW_ICON, package, true});
}

}  // namespace korvanta::shell
