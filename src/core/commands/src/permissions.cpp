/*
 * Decides whether a window may call a command and whether the opener may take an address. A
 * command without the plugin prefix passes for any window; a prefixed one passes only from "main"
 * and only if its full name is in the granted list. That list is built on first use, kept for the
 * life of the program and searched by bisection, so it must stay sorted.
 */
#include "korvanta/commands/permissions.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace korvanta::commands {
namespace {

constexpr std::string_view kPrefix = "plugin:";

struct PluginGrant {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// What the pages of "main" may call of the framework: the default sets of the
// core plugins, window dragging and the opener's default set. Nothing of the
// launch-at-login and updater plugins.
std::vector<std::string> build_granted() {
  // The array size must follow the rows: an extra row without a larger size does not compile.
  const std::array<PluginGrant, 10> grants{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "theme",
        "title"}},
  }};
  std::vector<std::string> out;
  for (const auto& g : grants) {
    for (auto c : g.commands) {
      // Plugin "app" with command "version" becomes "plugin:app|version", the form in which
      // callers send it.
      std::string name(kPrefix);
      name.append(g.plugin).append("|").append(c);
      out.push_back(std::move(name));
    }
  }
  // The rows above are not in order ("version" stands before "shell_version"), and binary_search
  // gives wrong answers on an unsorted list.
  std::sort(out.begin(), out.end());
  return out;
}

std::string refusal(std::string_view command) {
  std::string s = "Command ";
  s.append(command).append(" not allowed by ACL");
  return s;
}

}  // namespace

bool is_framework_command(std::string_view command) { return command.starts_with(kPrefix); }

// The local static is initialised once, even if several threads arrive together, and the returned
// reference stays valid afterwards.
const std::vector<std::string>& granted_framework_commands() {
  static const std::vector<std::string> granted = build_granted();
  return granted;
}

// "tags_window" may call hide_window, which has no prefix, but is refused plugin:event|listen,
// which "main" may call.
Result<void> check_command_permission(std::string_view window_label, std::string_view command) {
  if (!is_framework_command(command)) return {};
  if (window_label == "main") {
    const auto& granted = granted_framework_commands();
    // Matches the whole name exactly; a granted name with anything added or cut off is refused.
    if (std::binary_search(granted.begin(), granted.end(), command)) return {};
  }
  return fail(refusal(command));
}

// Compares the start of the address with each scheme, letter case included, so an upper-case HTTPS
// is refused. The refusal repeats the address as given.
Result<void> check_opener_url(std::string_view url) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(scheme)) return {};
  }
  std::string s = "Not allowed to open url ";
  s.append(url);
  return fail(s);
}

}  // namespace korvanta::commands
