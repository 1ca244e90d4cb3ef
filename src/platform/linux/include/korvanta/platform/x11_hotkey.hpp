#pragma once
// The global shortcut: Super+Alt+V, or Super+Alt+C when another program holds
// Super+Alt+V, grabbed on the root window by a thread with its own X connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "korvanta/util/unique_fd.hpp"

namespace korvanta::platform {

// Called on the hotkey thread once per press (holding the keys down does not
// repeat it), with the X server time of the press.
using HotkeyPressed = std::function<void(std::uint32_t x_time)>;

// The hotkey thread's owner: stop() (or the destructor) wakes the thread, which
// releases its grab and closes its X connection, and joins it.
class HotkeyListener {
 public:
  HotkeyListener(HotkeyPressed on_press, std::string display);
  ~HotkeyListener();
  HotkeyListener(const HotkeyListener&) = delete;
  HotkeyListener& operator=(const HotkeyListener&) = delete;
  void stop();

 private:
  util::WakeFd stopping_;
  std::thread thread_;
};

// Starts the hotkey thread and returns at once. It prints "Global shortcut
// registered: Win+Alt+V", or "Win+Alt+V unavailable — using fallback
// Win+Alt+C", or "Could not register Win+Alt+V or Win+Alt+C — shortcut may be
// in use." and then ends. display: empty for $DISPLAY. Throws
// std::system_error when no thread can be started.
std::unique_ptr<HotkeyListener> start_hotkey_listener(HotkeyPressed on_press, std::string display = {});

}  // namespace korvanta::platform
