/*
 * Takes mouse events from the channel and handles them one after another on the calling thread. A
 * press can only hide the popup; a candidate passes the enabled flag and the window test before
 * any text is read, and then goes through capture to showing. The readers, the popup and the
 * screen are reached through WorkerPorts.
 */
#include "korvanta/selection/worker.hpp"

#include <poll.h>

#include <string>

#include "korvanta/host/process_flags.hpp"
#include "korvanta/selection/captured_selection.hpp"
#include "korvanta/selection/placement.hpp"
#include "korvanta/selection/selection_text.hpp"
#include "korvanta/util/console.hpp"

namespace korvanta::selection {

std::optional<std::string> read_focused_selection(const WorkerPorts& ports, const SelectionEvent& event) {
  std::optional<std::string> text;
  AccessibleAnswer answer;
  // Without a reader the verdict keeps its default, NoAnswer, and the PRIMARY selection is tried.
  if (ports.accessible != nullptr) answer = ports.accessible->read_focused_selection();
  switch (answer.verdict) {
    case AccessibleVerdict::Text:
      text = std::move(answer.text);
      break;
    case AccessibleVerdict::Password:
    case AccessibleVerdict::Unreadable:
      return std::nullopt;
    case AccessibleVerdict::NoAnswer:
      text = ports.primary.read_fresh(event.press_time);
      break;
  }
  // A blank accessibility text ends here too, without a try at PRIMARY.
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

void handle_selection_event(const WorkerPorts& ports, const SelectionEvent& event) {
  const auto where = std::to_string(event.x) + "," + std::to_string(event.y);
  if (event.kind == SelectionEventKind::ButtonDown) {
    // Presses are handled before the enabled flag is tested, so a popup still on screen can be
    // hidden after the feature is turned off.
    if (!is_point_in_selection_popup(ports.screen(), event.x, event.y)) ports.popup.hide();
    return;
  }
  if (!host::SELECTION_POPUP_ENABLED.load(std::memory_order_relaxed)) return;
  if (is_point_in_app_window(ports.screen(), event.x, event.y)) return;
  std::optional<std::string> text = read_focused_selection(ports, event);
  if (!text) {
    console::out("[sel] candidate " + where + ": no readable selection");
    return;
  }
  // Prints the length only, so the selected text stays out of the output.
  console::out("[sel] candidate " + where + ": " + std::to_string(code_point_count(*text)) + " chars");
  // Stored before the popup is asked for, so a copy command sent from it finds this text.
  store_captured_selection(std::move(*text));
  ports.popup.show_at(event.x, event.y);
}

void run_selection_worker(const WorkerPorts& ports, SelectionChannel& channel, int stop_fd) {
  while (true) {
    // poll skips a negative descriptor and reports no events for it, so a missing one needs no
    // case of its own.
    pollfd fds[3] = {{channel.ready_fd(), POLLIN, 0}, {ports.primary.event_fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // Without a channel or stop descriptor, look again every 20 ms.
    const int timeout = channel.ready_fd() < 0 || stop_fd < 0 ? 20 : -1;
    (void)::poll(fds, 3, timeout);
    // Stop comes first: events still waiting in the channel are left unhandled.
    if (fds[2].revents != 0) return;
    // Owner changes are taken in before the events, so a candidate handled below can be judged
    // against them.
    if (fds[1].revents != 0) ports.primary.pump();
    while (auto event = channel.try_receive()) handle_selection_event(ports, *event);
  }
}

}  // namespace korvanta::selection
