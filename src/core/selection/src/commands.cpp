/*
 * Registers the popup's two commands: one takes the captured text, writes it to the clipboard,
 * hides the popup and replies with the text; the other only hides the popup.
 */
#include "korvanta/selection/commands.hpp"

#include "korvanta/selection/captured_selection.hpp"
#include "korvanta/selection/popup.hpp"

namespace korvanta::selection {

void register_selection_commands(commands::Dispatcher& dispatcher, host::AppHandle& app) {
  host::AppHandle* handle = &app;
  dispatcher.add("copy_selection_text", commands::Kind::sync, [handle](const commands::CallContext&) {
    std::optional<std::string> text = take_captured_selection();
    // Taking empties the slot, so a second copy with no new capture in between ends here.
    if (!text) return commands::BodyResult(fail("Nothing captured to copy"));
    if (auto written = handle->write_clipboard_text(*text); !written) {
      return commands::BodyResult(fail("Could not write to clipboard: " + written.error()));
    }
    // On the event loop this hides at once, before the reply leaves.
    hide_selection_popup(*handle);
    return commands::ok_json(json::Value(*text));
  });
  dispatcher.add("dismiss_selection_popup", commands::Kind::sync, [handle](const commands::CallContext&) {
    hide_selection_popup(*handle);
    return commands::ok_null();
  });
}

}  // namespace korvanta::selection
