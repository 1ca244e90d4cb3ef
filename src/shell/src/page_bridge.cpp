// The bridge between a page and the native side: the injected script, the
// message handler with reply, framework commands and event delivery.
#include <cstdio>
#include <string>

#include "bridge_script.hpp"
#include "gtk_shell.hpp"
#include "korvanta/commands/permissions.hpp"

namespace korvanta::shell {
namespace {

// Keeps the WebKit reply alive until the command answers.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The page's promise receives one JSON envelope; the injected script
  // resolves with `value` or rejects with the bare `error` text.
  void send(const commands::Reply& reply) {
    const std::string envelope = reply.ok ? "{\"ok\":true,\"value\":" + reply.text + "}"
                                          : json::dump(json::Value{{"ok", false}, {"error", reply.text}});
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  try {
    // Only our own pages may call in; navigation elsewhere is refused anyway.
    if (!is_app_uri(webkit_web_view_get_uri(window->view))) {
      pending->send(commands::Reply::error("Command calls are only accepted from the application's pages"));
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      pending->send(commands::Reply::error("Malformed command call"));
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text != nullptr ? text : "");
    g_free(text);
    window->shell->handle_page_call(*window, message, [pending](const commands::Reply& r) { pending->send(r); });
  } catch (const std::exception& e) {
    pending->send(commands::Reply::error(e.what()));
  }
  return TRUE;
}

}  // namespace

WebKitUserContentManager* make_bridge(ShellWindow& window, bool inject_bridge) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (inject_bridge) {
    const std::string source = bridge_script(window.options.label);
    const std::string pattern = std::string(APP_SCHEME) + "://*/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(on_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, nullptr);
  return content;
}

void GtkShell::handle_page_call(ShellWindow& window, const std::string& message, PageReply reply) {
  const json::Value call = json::Value::parse(message, nullptr, false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    reply(commands::Reply::error("Malformed command call"));
    return;
  }
  const std::string command = call["cmd"].get<std::string>();
  json::Value args = call.contains("args") ? call["args"] : json::Value::object();
  const std::string label = window.options.label;

  if (auto allowed = commands::check_command_permission(label, command); !allowed) {
    reply(commands::Reply::error(allowed.error()));
    return;
  }
  if (commands::is_framework_command(command)) {
    auto result = framework_command(window, command, args);
    reply(result ? commands::Reply::success(*result) : commands::Reply::error(result.error()));
    return;
  }
  if (dispatcher_ == nullptr) {
    reply(commands::Reply::error(commands::command_not_found(command)));
    return;
  }
  // Async bodies answer from a pool thread: the reply goes back through the loop.
  dispatcher_->dispatch(commands::Call{label, command, std::move(args), [this, reply](commands::Reply r) {
                                         auto posted = post_to_main([reply, r = std::move(r)] { reply(r); });
                                         (void)posted;  // the loop is gone: nobody is waiting any more
                                       }});
}

Result<std::string> GtkShell::framework_command(ShellWindow& window, const std::string& command,
                                                const json::Value& args) {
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
    if (window.options.maximizable && window.options.resizable) {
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
