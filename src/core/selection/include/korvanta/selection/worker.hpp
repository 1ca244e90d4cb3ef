#pragma once
// The selection worker: a press away from the popup hides it; a candidate away
// from our own windows reads the selected text (accessibility first, then the
// PRIMARY selection when it changed since the press), keeps it as the captured
// selection and shows the popup next to the pointer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "korvanta/host/app_handle.hpp"
#include "korvanta/selection/channel.hpp"
#include "korvanta/selection/event.hpp"
#include "korvanta/selection/popup.hpp"

namespace korvanta::selection {

// The longest selected text either reader takes (16 MiB); a longer one is not read.
inline constexpr std::size_t MAX_SELECTION_TEXT_BYTES = std::size_t{16} * 1024 * 1024;

// The accessibility verdict on the focused control of the focused program.
enum class AccessibleVerdict {
  Text,        // a selection was read (text may be blank)
  Password,    // a password field: nothing is read, no fallback
  Unreadable,  // the control's role could not be read: fail closed, no fallback
  NoAnswer,    // no bus, program not accessible, no text interface or no selection
};
struct AccessibleAnswer {
  AccessibleVerdict verdict = AccessibleVerdict::NoAnswer;
  std::string text;
};

class AccessibleReader {
 public:
  virtual ~AccessibleReader() = default;
  virtual AccessibleAnswer read_focused_selection() = 0;
};

class PrimaryReader {
 public:
  virtual ~PrimaryReader() = default;
  // The PRIMARY text when its owner changed at or after press_time (X server
  // time) and is not this process; waits briefly for owners that claim on release.
  virtual std::optional<std::string> read_fresh(std::uint32_t press_time) = 0;
  // A descriptor that becomes readable when owner changes arrive (-1: none),
  // and the call that takes them in.
  virtual int event_fd() { return -1; }
  virtual void pump() {}
};

struct WorkerPorts {
  AccessibleReader* accessible = nullptr;  // none: no accessibility bus
  PrimaryReader& primary;
  PopupPort& popup;
  std::function<host::ScreenSnapshot()> screen;
};

// The selected text for a candidate, or none (no readable, non-blank selection).
std::optional<std::string> read_focused_selection(const WorkerPorts& ports, const SelectionEvent& event);

// Handles one event (the decisions and lines of the worker).
void handle_selection_event(const WorkerPorts& ports, const SelectionEvent& event);

// Waits on the channel (and the PRIMARY reader's descriptor) and handles what
// arrives, until stop_fd becomes readable.
void run_selection_worker(const WorkerPorts& ports, SelectionChannel& channel, int stop_fd);

}  // namespace korvanta::selection
