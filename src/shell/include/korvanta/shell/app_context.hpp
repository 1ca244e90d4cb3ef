#pragma once
// The built-in application context: configuration, embedded assets, default
// window icon, package details and the bridge scripts. Built once per process
// and read-only afterwards.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/assets/asset_table.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::shell {

inline constexpr std::string_view APP_SCHEME = "korvanta";
// Pages live at korvanta://localhost/<path>.
inline constexpr std::string_view APP_ORIGIN = "korvanta://localhost";

// A window the shell builds at start-up.
struct ConfiguredWindow {
  host::WindowOptions options;
  bool create = true;
  bool devtools = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<ConfiguredWindow> windows;
  bool expose_global_api = true;
  // No content-security policy: pages are served without one.
  std::string dev_url;
  std::string frontend_dist;
  // plugin name -> settings object ("updater", "window").
  json::Value plugin_settings;
};

struct PackageDetails {
  std::string name;
  int major = 0, minor = 0, patch = 0;
  std::string version_text() const;
};

// 32 x 32 RGBA, rows top to bottom.
struct WindowIcon {
  int width;
  int height;
  const std::array<std::uint8_t, 32 * 32 * 4>& rgba;
};
extern const WindowIcon DEFAULT_WINDOW_ICON;

struct AppContext {
  AppConfig config;
  assets::AssetTable assets;
  const WindowIcon& default_window_icon;
  PackageDetails package;
  bool bridge_enabled;  // the global bridge object is injected into our pages
};

// The options of "main" as the configuration has them.
host::WindowOptions main_window_options();

}  // namespace korvanta::shell
