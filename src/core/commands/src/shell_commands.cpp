/*
 * Registers the shell's commands with bodies that check their arguments and pass the work to the
 * host, the settings file or the window functions. The getters read process-wide flags. The two
 * switches check their argument on the dispatching thread, then post a task to the writer that
 * saves the value, applies it and answers, in that order.
 */
#include "korvanta/commands/shell_commands.hpp"

#include "korvanta/commands/window_commands.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/util/console.hpp"

namespace korvanta::commands {
namespace {

// Success without a value reaches the page as JSON null.
BodyResult null_or_error(const Result<void>& r) {
  if (!r) return fail(r.error());
  return ok_null();
}

}  // namespace

void register_shell_commands(Dispatcher& dispatcher, host::AppHandle& app, const settings::LocalSettingsFile& settings,
                             util::SerialWorker& writer, std::function<void()> start_selection_popup) {
  // The bodies and the queued writer tasks copy these plain pointers, so the objects must also
  // outlast tasks still waiting on the writer.
  host::AppHandle* handle = &app;
  const settings::LocalSettingsFile* file = &settings;
  util::SerialWorker* disk = &writer;

  dispatcher.add("get_secret_filter", Kind::sync, [](const CallContext&) -> BodyResult {
    // Relaxed order is enough because the flag is read on its own and guards no other data.
    return ok_json(json::Value(host::SECRET_FILTER_ENABLED.load(std::memory_order_relaxed)));
  });

  // The settings writes wait on a file lock and fsync: they run on the file
  // writer, in the order asked, and the reply comes once the file holds the value.
  dispatcher.add_deferred("update_secret_filter", [file, disk](const CallContext& call, Responder respond) {
    // Read before posting, since the context ends with this body; the task takes only the plain
    // bool.
    auto value = call.arguments().boolean("filterSecrets");
    if (!value) {
      respond(value.failure());
      return;
    }
    // The task's copy of `respond` keeps the call open. If the task is destroyed without running,
    // dropping the last copy answers with a failure.
    disk->post([file, enabled = *value, respond] {
      // The flag changes only once the file holds the new value.
      if (auto saved = file->write_filter_secrets(enabled); !saved) {
        respond(saved.failure());
        return;
      }
      host::SECRET_FILTER_ENABLED.store(enabled, std::memory_order_relaxed);
      respond(ok_json(json::Value(enabled)));
    });
  });

  dispatcher.add("get_selection_popup_enabled", Kind::sync, [](const CallContext&) -> BodyResult {
    return ok_json(json::Value(host::SELECTION_POPUP_ENABLED.load(std::memory_order_relaxed)));
  });

  dispatcher.add_deferred(
      "set_selection_popup_enabled",
      [file, handle, disk, start = std::move(start_selection_popup)](const CallContext& call, Responder respond) {
        auto value = call.arguments().boolean("enabled");
        if (!value) {
          respond(value.failure());
          return;
        }
        disk->post([file, handle, enabled = *value, respond, start] {
          // A failed write returns before the popup state is touched, so the running state does
          // not move ahead of the file.
          if (auto saved = file->write_bool_setting("selection_popup_enabled", enabled); !saved) {
            respond(saved.failure());
            return;
          }
          host::apply_selection_popup_enabled(*handle, enabled);  // posts any window change to the loop
          // Runs on every request to switch on, even if the popup was on already, so `start` must
          // tolerate repeated calls.
          if (enabled && start) start();
          respond(ok_json(json::Value(enabled)));
        });
      });

  dispatcher.add("send_test_event", Kind::sync, [handle](const CallContext& call) -> BodyResult {
    auto message = call.arguments().string("message");
    if (!message) return message.failure();
    console::out("Manual test event triggered: " + *message);
    // Dumping a JSON string adds the quotes and escapes: the message hi is emitted as
    // "MANUAL_TEST: hi", quotes included.
    const json::Value payload = "MANUAL_TEST: " + *message;
    return null_or_error(handle->emit("clipboard-update", json::dump(payload)));
  });

  dispatcher.add("hide_window", Kind::sync,
                 [handle](const CallContext&) -> BodyResult { return null_or_error(hide_window(*handle)); });

  dispatcher.add("resize_window", Kind::sync, [handle](const CallContext& call) -> BodyResult {
    // A missing or non-numeric height is answered here, before the window is touched.
    auto height = call.arguments().number("height");
    if (!height) return height.failure();
    return null_or_error(resize_window(*handle, *height));
  });

  dispatcher.add("open_tags_window", Kind::sync,
                 [handle](const CallContext&) -> BodyResult { return null_or_error(open_tags_window(*handle)); });
}

}  // namespace korvanta::commands
