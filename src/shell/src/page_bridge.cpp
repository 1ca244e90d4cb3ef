// The bridge between a page and the native side: the injected script and the
// message handler with reply, which checks permissions and routes each call.
#include <cstdio>
#include <string>

#include "bridge_script.hpp"
#include "callback_guard.hpp"
#include "event_loop_check.hpp"
#include "gtk_shell.hpp"
#include "korvanta/commands/permissions.hpp"

namespace korvanta::shell {
namespace {

// Keeps the WebKit reply alive until the command answers. Made, used and freed
// on the event-loop thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    expect_event_loop("~PendingReply");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The page's promise receives one JSON envelope; the injected script
  // resolves with `value` or rejects with the bare `error` text.
  void send(commands::Reply reply) {
    expect_event_loop("PendingReply::send");
    const std::string envelope = commands::reply_envelope(std::move(reply));
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Answers one page call; what it throws becomes the call's error.
void answer_page_call(ShellWindow& window, JSCValue* value, const std::shared_ptr<PendingReply>& pending) {
  try {
    // Only our own pages may call in; navigation elsewhere is refused anyway.
    if (!is_app_uri(webkit_web_view_get_uri(window.view))) {
      pending->send(commands::Reply::error("Command calls are only accepted from the application's pages"));
      return;
    }
    if (!jsc_value_is_string(value)) {
      pending->send(commands::Reply::error(std::string(commands::MALFORMED_CALL_TEXT)));
      return;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text != nullptr ? text : "");
    g_free(text);
    window.shell->handle_page_call(window, message, [pending](commands::Reply r) { pending->send(std::move(r)); });
  } catch (const std::exception& e) {
    pending->send(commands::Reply::error(e.what()));
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  guarded("Page call", [&] {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    answer_page_call(*window, value, pending);
  });
  return TRUE;
}

}  // namespace

WebKitUserContentManager* make_bridge(ShellWindow& window, bool inject_bridge) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (inject_bridge) {
    const std::string source = bridge_script(window.options.label, identity_emulator_url());
    const std::string pattern = std::string(APP_SCHEME) + "://*/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
  expect_event_loop("handle_page_call");
  // The call's envelope adds one level to its arguments; deeper text could run
  // the copies below out of stack, so it is refused before it is parsed.
  if (!commands::json_nesting_within(message, commands::MAX_ARGUMENT_NESTING + 1)) {
    reply(commands::Reply::error(commands::arguments_too_deep_text()));
    return;
  }
  const json::Value call = json::Value::parse(message, nullptr, false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    reply(commands::Reply::error(std::string(commands::MALFORMED_CALL_TEXT)));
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
  // Async bodies answer from a pool thread: the reply goes back through the
  // loop. It is moved into the posted closure, so the pool thread keeps no
  // reference and the WebKit reply is only ever freed on this thread.
  dispatcher_->dispatch(
      commands::Call{label, command, std::move(args), [this, reply = std::move(reply)](commands::Reply r) mutable {
                       if (loop_gone_) {
                         // Nobody is waiting any more, and no thread may free WebKit
                         // objects now: the reply is left to the process's end.
                         (void)new PageReply(std::move(reply));
                         return;
                       }
                       auto posted = post_to_main([reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
                       (void)posted;  // the loop ended just now: the source is never run
                     }});
}

}  // namespace korvanta::shell
