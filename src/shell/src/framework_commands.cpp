// The framework commands the pages use (events, window dragging, application
// details, opener) and the delivery of events to subscribed pages.
#include <string>
#include <string_view>

#include "bridge_script.hpp"
#include "event_loop_check.hpp"
#include "gtk_shell.hpp"
#include "korvanta/commands/permissions.hpp"
#include "korvanta/platform/app_launch.hpp"

namespace korvanta::shell {

// What one framework command's handler sees of its call.
struct FrameworkCall {
  // References only: the struct lives for one framework_command() call, and a handler must not
  // keep it after returning.
  ShellWindow& window;
  const json::Value& args;
  const commands::Args& a;
  const AppContext& ctx;

  // Event delivery belongs to the shell; the handlers reach it through here.
  void deliver(const std::string& event, const std::string& payload_json, const std::string* only_label) const {
    window.shell->deliver_event(event, payload_json, only_label);
  }
};

namespace {

using FrameworkHandler = Result<std::string> (*)(const FrameworkCall&);

struct FrameworkCommand {
  std::string_view name;
  FrameworkHandler handler;
};

// Events

Result<std::string> event_listen(const FrameworkCall& call) {
  auto event = call.a.string("event");
  if (!event) return event.failure();
  auto id = call.a.i64("handler");
  if (!id) return id.failure();
  // The first listener creates the event's entry, which is what deliver_event() looks for.
  call.window.listeners[*event].insert(*id);
  // The handler id goes back unchanged as the event id, the value event_unlisten() expects as
  // `eventId`.
  return json::dump(json::Value(*id));
}

Result<std::string> event_unlisten(const FrameworkCall& call) {
  auto event = call.a.string("event");
  if (!event) return event.failure();
  auto id = call.a.i64("eventId");
  if (!id) return id.failure();
  if (auto it = call.window.listeners.find(*event); it != call.window.listeners.end()) {
    it->second.erase(*id);
    // Dropping the emptied entry keeps the map to events that still have listeners. An unknown
    // event or id is no error; the answer is null either way.
    if (it->second.empty()) call.window.listeners.erase(it);
  }
  return std::string("null");
}

// A missing payload, or arguments that are not an object, become JSON null, so an event can be
// emitted without a payload.
std::string event_payload(const json::Value& args) {
  return json::dump(args.is_object() && args.contains("payload") ? args["payload"] : json::Value());
}

Result<std::string> event_emit(const FrameworkCall& call) {
  auto event = call.a.string("event");
  if (!event) return event.failure();
  // A null label means every window that listens, the sender's own included.
  call.deliver(*event, event_payload(call.args), nullptr);
  return std::string("null");
}

Result<std::string> event_emit_to(const FrameworkCall& call) {
  auto event = call.a.string("event");
  if (!event) return event.failure();
  const std::string payload = event_payload(call.args);
  auto target = call.a.any("target");
  if (!target) return target.failure();
  // The target is a bare label or an object with a string `label`: "main" and {"label": "main"}
  // reach the same window. Anything else gives an empty label, which matches nothing because
  // create_window() refuses empty labels; the page still gets null.
  std::string label = target->is_string()                                     ? target->get<std::string>()
                      : target->is_object() && (*target)["label"].is_string() ? (*target)["label"].get<std::string>()
                                                                              : std::string();
  call.deliver(*event, payload, &label);
  return std::string("null");
}

// Window

Result<std::string> window_start_dragging(const FrameworkCall& call) {
  // The move needs the pointer's position on the screen. The call carries no GDK event to take it
  // from, so the device is asked.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(call.window.window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("No pointer device");
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 is taken to be the one held down. No event time reaches this handler either, hence
  // GDK_CURRENT_TIME.
  gtk_window_begin_move_drag(GTK_WINDOW(call.window.window), 1, x, y, GDK_CURRENT_TIME);
  return std::string("null");
}

// Answers null whether or not the window may be maximised. The window manager carries out the
// request, so window_is_maximized() may still give the old state right afterwards.
Result<std::string> window_toggle_maximize(const FrameworkCall& call) {
  // The window's maximum size (if any) still bounds a maximised window.
  if (call.window.options.maximizable) {
    if (gtk_window_is_maximized(GTK_WINDOW(call.window.window))) {
      gtk_window_unmaximize(GTK_WINDOW(call.window.window));
    } else {
      gtk_window_maximize(GTK_WINDOW(call.window.window));
    }
  }
  return std::string("null");
}

Result<std::string> window_is_visible(const FrameworkCall& call) {
  return json::dump(json::Value(gtk_widget_get_visible(call.window.window) != FALSE));
}
Result<std::string> window_is_focused(const FrameworkCall& call) {
  return json::dump(json::Value(gtk_window_is_active(GTK_WINDOW(call.window.window)) != FALSE));
}
Result<std::string> window_is_maximized(const FrameworkCall& call) {
  return json::dump(json::Value(gtk_window_is_maximized(GTK_WINDOW(call.window.window)) != FALSE));
}
// This answer and the next two, like the title, come from the stored options and not from GTK, so
// code that changes such a property on the window must change the option too.
Result<std::string> window_is_decorated(const FrameworkCall& call) {
  return json::dump(json::Value(call.window.options.decorations));
}
Result<std::string> window_is_resizable(const FrameworkCall& call) {
  return json::dump(json::Value(call.window.options.resizable));
}
Result<std::string> window_is_always_on_top(const FrameworkCall& call) {
  return json::dump(json::Value(call.window.options.always_on_top));
}
Result<std::string> window_title(const FrameworkCall& call) {
  return json::dump(json::Value(call.window.options.title));
}
// GTK's scale factor is a whole number: a page can get 1 or 2, but not 1.5.
Result<std::string> window_scale_factor(const FrameworkCall& call) {
  return json::dump(json::Value(gtk_widget_get_scale_factor(call.window.window)));
}

// Application

Result<std::string> app_name(const FrameworkCall& call) { return json::dump(json::Value(call.ctx.package.name)); }
Result<std::string> app_version(const FrameworkCall& call) {
  return json::dump(json::Value(call.ctx.package.version_text()));
}
Result<std::string> app_identifier(const FrameworkCall& call) {
  return json::dump(json::Value(call.ctx.config.identifier));
}

// Opener

Result<std::string> opener_open_url(const FrameworkCall& call) {
  auto url = call.a.string("url");
  if (!url) return url.failure();
  // The check comes before the launch because a page can pass any string here; a refusal goes back
  // as the call's failure.
  if (auto ok = commands::check_opener_url(*url); !ok) return ok.failure();
  // The browser gets the user's environment, without what we set for our own
  // libraries, and the user's umask.
  if (auto launched = platform::launch_default_for_uri(*url); !launched) return launched.failure();
  return std::string("null");
}

// Names must match exactly, and the first matching row wins. `shell_version` has no value of its
// own: it answers with the application's version.
constexpr FrameworkCommand kFrameworkCommands[] = {
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:event|emit", event_emit},
    {"plugin:event|emit_to", event_emit_to},
    {"plugin:window|start_dragging", window_start_dragging},
    {"plugin:window|internal_toggle_maximize", window_toggle_maximize},
    {"plugin:window|is_visible", window_is_visible},
    {"plugin:window|is_focused", window_is_focused},
    {"plugin:window|is_maximized", window_is_maximized},
    {"plugin:window|is_decorated", window_is_decorated},
    {"plugin:window|is_resizable", window_is_resizable},
    {"plugin:window|is_always_on_top", window_is_always_on_top},
    {"plugin:window|title", window_title},
    {"plugin:window|scale_factor", window_scale_factor},
    {"plugin:app|name", app_name},
    {"plugin:app|version", app_version},
    {"plugin:app|shell_version", app_version},
    {"plugin:app|identifier", app_identifier},
    {"plugin:opener|open_url", opener_open_url},
};

}  // namespace

// A success is already JSON text, so a handler with nothing to report returns the word null and
// not an empty string.
Result<std::string> GtkShell::framework_command(ShellWindow& window, const std::string& command,
                                                const json::Value& args) {
  expect_event_loop("framework_command");
  // Required arguments are read through Args, whose lookups can fail; event_payload() reads the
  // raw value, where a missing entry is allowed.
  const commands::Args a(command, args);
  const FrameworkCall call{window, args, a, *context_};
  for (const FrameworkCommand& row : kFrameworkCommands) {
    if (row.name == command) return row.handler(call);
  }
  return fail("Command " + command + " is not available in this shell");
}

// The listener ids only decide whether a window is called at all: with ids 3 and 7 on one event,
// its page still gets a single call.
void GtkShell::deliver_event(const std::string& event, const std::string& payload_json, const std::string* only_label) {
  expect_event_loop("deliver_event");
  for (auto& [label, window] : windows_) {
    if (only_label != nullptr && label != *only_label) continue;
    auto it = window->listeners.find(event);
    if (it == window->listeners.end() || it->second.empty()) continue;
    // Name and payload travel as arguments (data), never spliced into script text.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // g_variant_new_string() accepts only UTF-8, which is why emit() validates the name before it
    // posts the delivery.
    g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    // The call returns at once and the script runs in the web process, so no page code can change
    // windows_ during this loop. Without a callback, the outcome of the script is not looked at.
    webkit_web_view_call_async_javascript_function(window->view, DELIVER_EVENT_BODY, -1,
                                                   g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  }
}

}  // namespace korvanta::shell
