#pragma once
// What a window reports to the program's window-event handler.
namespace korvanta::host {

enum class WindowEvent {
  close_requested,     // the user or the window manager asked to close it
  focus_lost,          // another window took the keyboard focus
  focus_lost_to_grab,  // a keyboard grab took it (a global shortcut, a tray menu)
};

}  // namespace korvanta::host
