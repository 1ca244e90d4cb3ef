// The framework commands the pages use (events, window dragging, application
// details, opener) and the delivery of events to subscribed pages.
#include <string>

#include "bridge_script.hpp"
#include "event_loop_check.hpp"
#include "gtk_shell.hpp"
#include "korvanta/commands/permissions.hpp"

namespace korvanta::shell {

Result<std::string> GtkShell::framework_command(ShellWindow& window, const std::string& command,
                                                const json::Value& args) {
  expect_event_loop("framework_command");
  const commands::Args a(command, args);
  const AppContext& ctx = *context_;

  if (command == "plugin:event|listen") {
    auto event = a.string("event");
    if (!event) return event.failure();
    auto id = a.i64("handler");
    if (!id) return id.failure();
    window.listeners[*event].insert(*id);
    return json::dump(json::Value(*id));
  }
  if (command == "plugin:event|unlisten") {
    auto event = a.string("event");
    if (!event) return event.failure();
    auto id = a.i64("eventId");
    if (!id) return id.failure();
    if (auto it = window.listeners.find(*event); it != window.listeners.end()) {
      it->second.erase(*id);
      if (it->second.empty()) window.listeners.erase(it);
    }
    return std::string("null");
  }
  if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
    auto event = a.string("event");
    if (!event) return event.failure();
    const std::string payload = json::dump(args.is_object() && args.contains("payload") ? args["payload"] : json::Value());
    if (command == "plugin:event|emit") {
      deliver_event(*event, payload, nullptr);
    } else {
      auto target = a.any("target");
      if (!target) return target.failure();
      std::string label = target->is_string()                                   ? target->get<std::string>()
                          : target->is_object() && (*target)["label"].is_string() ? (*target)["label"].get<std::string>()
                                                                                  : std::string();
      deliver_event(*event, payload, &label);
    }
    return std::string("null");
  }
  if (command == "plugin:window|start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window.window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return fail("No pointer device");
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window.window), 1, x, y, GDK_CURRENT_TIME);
    return std::string("null");
  }
  if (command == "plugin:window|internal_toggle_maximize") {
    // The window's maximum size (if any) still bounds a maximised window.
    if (window.options.maximizable) {
      if (gtk_window_is_maximized(GTK_WINDOW(window.window))) {
        gtk_window_unmaximize(GTK_WINDOW(window.window));
      } else {
        gtk_window_maximize(GTK_WINDOW(window.window));
      }
    }
    return std::string("null");
  }
  if (command == "plugin:window|is_visible") return json::dump(json::Value(gtk_widget_get_visible(window.window) != FALSE));
  if (command == "plugin:window|is_focused") return json::dump(json::Value(gtk_window_is_active(GTK_WINDOW(window.window)) != FALSE));
  if (command == "plugin:window|is_maximized") return json::dump(json::Value(gtk_window_is_maximized(GTK_WINDOW(window.window)) != FALSE));
  if (command == "plugin:window|is_decorated") return json::dump(json::Value(window.options.decorations));
  if (command == "plugin:window|is_resizable") return json::dump(json::Value(window.options.resizable));
  if (command == "plugin:window|is_always_on_top") return json::dump(json::Value(window.options.always_on_top));
  if (command == "plugin:window|title") return json::dump(json::Value(window.options.title));
  if (command == "plugin:window|scale_factor") return json::dump(json::Value(gtk_widget_get_scale_factor(window.window)));
  if (command == "plugin:app|name") return json::dump(json::Value(ctx.package.name));
  if (command == "plugin:app|version" || command == "plugin:app|shell_version") {
    return json::dump(json::Value(ctx.package.version_text()));
  }
  if (command == "plugin:app|identifier") return json::dump(json::Value(ctx.config.identifier));
  if (command == "plugin:opener|open_url") {
    auto url = a.string("url");
    if (!url) return url.failure();
    if (auto ok = commands::check_opener_url(*url); !ok) return ok.failure();
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "Failed to open url";
      if (error != nullptr) g_error_free(error);
      return fail(text);
    }
    return std::string("null");
  }
  return fail("Command " + command + " is not available in this shell");
}

void GtkShell::deliver_event(const std::string& event, const std::string& payload_json, const std::string* only_label) {
  expect_event_loop("deliver_event");
  for (auto& [label, window] : windows_) {
    if (only_label != nullptr && label != *only_label) continue;
    auto it = window->listeners.find(event);
    if (it == window->listeners.end() || it->second.empty()) continue;
    // Name and payload travel as arguments (data), never spliced into script text.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    webkit_web_view_call_async_javascript_function(window->view, DELIVER_EVENT_BODY, -1,
                                                   g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
  }
}

}  // namespace korvanta::shell
